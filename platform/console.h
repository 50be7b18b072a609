// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLATFORM_CONSOLE_H
#define PLATFORM_CONSOLE_H

#include <QString>

#include <cstdio>

namespace platform {

// Writes text to standard output or standard error so that every character
// arrives: in the locale's encoding where that is the terminal's, on Windows
// through the console's wide-character interface when the stream is a
// console, and in UTF-8 when it is a file or a pipe.
void writeText(std::FILE *stream, const QString &text);

} // namespace platform

#endif // PLATFORM_CONSOLE_H
