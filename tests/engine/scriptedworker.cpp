// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the conversion worker that answers whatever it is sent with
// the bytes given in hexadecimal as its argument, then waits for the end of
// its input: the engine's tests send it malformed frames.

#include <QByteArray>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    const QByteArray bytes = QByteArray::fromHex(argv[1]);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    char ignored[4096];
    while (std::fread(ignored, 1, sizeof ignored, stdin) > 0) { }
    return 0;
}
