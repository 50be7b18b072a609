#ifndef CONVERSIONLINES_H
#define CONVERSIONLINES_H

// The line that the front ends write after each file's lines.
inline constexpr char conversionSeparatorLine[] = "------";

#endif // CONVERSIONLINES_H
