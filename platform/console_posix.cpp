// SPDX-License-Identifier: GPL-3.0-or-later
#include "console.h"

namespace platform {

// Gives the text to the stream in the locale's encoding, whatever the stream is.
void writeText(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace platform
