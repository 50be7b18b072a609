// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the conversion worker that answers whatever it is sent with
// the bytes given in hexadecimal as its argument (its start mark first, and
// frames), then waits for the end of its input: the engine's tests send it
// malformed frames.

#include <QByteArray>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
#ifdef Q_OS_WIN
    // Frames are bytes: no line-end translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    const QByteArray bytes = QByteArray::fromHex(argv[1]);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    char ignored[4096];
    while (std::fread(ignored, 1, sizeof ignored, stdin) > 0) { }
    return 0;
}
