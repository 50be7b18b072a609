// SPDX-License-Identifier: GPL-3.0-or-later
// Holds a file open as a program showing it does on Windows: others may read
// and write it, but neither delete nor replace it, until the time is over.
// Usage: drav-test-hold-file FILE MILLISECONDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: drav-test-hold-file FILE MILLISECONDS\n", stderr);
        return 2;
    }
    const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "drav-test-hold-file: cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    Sleep(DWORD(std::strtoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
