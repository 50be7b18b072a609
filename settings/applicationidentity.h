// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef APPLICATIONIDENTITY_H
#define APPLICATIONIDENTITY_H

#include <QByteArray>

// Gives the application the organisation name, organisation domain and
// application name that select the settings store. The window and the command
// line both call it before their first settings access, so they share one
// converted-files counter.
void setApplicationIdentity();

// What the tools print for --version: the program, the version, the copyright
// and the licence, one line each, ending in a newline.
QByteArray versionText(const char *program);

#endif // APPLICATIONIDENTITY_H
