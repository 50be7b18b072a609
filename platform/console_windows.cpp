// SPDX-License-Identifier: GPL-3.0-or-later
#include "console.h"

#include <io.h>
#include <windows.h>

namespace platform {

void writeText(std::FILE *stream, const QString &text)
{
    // A console shows UTF-16 as it is; its narrow interface would read
    // bytes in its code page and turn other names into question marks.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = text.toStdWString();
        const wchar_t *next = wide.data();
        DWORD left = DWORD(wide.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, next, left, &written, nullptr) || written == 0)
                return;
            next += written;
            left -= written;
        }
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
}

} // namespace platform
