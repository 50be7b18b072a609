#ifndef APPLICATIONIDENTITY_H
#define APPLICATIONIDENTITY_H

// Gives the application the organisation name, organisation domain and
// application name that select the settings store. The window and the command
// line both call it before their first settings access, so they share one
// converted-files counter.
void setApplicationIdentity();

#endif // APPLICATIONIDENTITY_H
