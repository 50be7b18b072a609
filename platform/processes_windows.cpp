// SPDX-License-Identifier: GPL-3.0-or-later
#include "processes.h"

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

bool processEndedByOwnFault(int code)
{
    // Exception codes have the error severity bits; TerminateProcess gives
    // whatever code its caller chose.
    return (DWORD(code) & 0xC0000000u) == 0xC0000000u;
}

QString processEndName(int code)
{
    switch (DWORD(code)) {
    case EXCEPTION_ACCESS_VIOLATION:
        return QStringLiteral("Access violation");
    case EXCEPTION_STACK_OVERFLOW:
        return QStringLiteral("Stack overflow");
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return QStringLiteral("Illegal instruction");
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return QStringLiteral("Integer division by zero");
    case EXCEPTION_IN_PAGE_ERROR:
        return QStringLiteral("In-page error");
    case 0xC0000409: // a fast fail, as abort() ends a process
        return QStringLiteral("Aborted");
    default:
        return QStringLiteral("exception 0x%1").arg(quint32(code), 8, 16, QLatin1Char('0'));
    }
}

namespace {

// This C library ends an abort (an escaping exception too) with exit status
// 3, as exit(3) would: the process ends as a fast fail instead, so that it is
// known for what it is.
void endAborted(int)
{
    TerminateProcess(GetCurrentProcess(), 0xC0000409);
}

} // namespace

void endFaultsQuietly()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    std::signal(SIGABRT, endAborted);
}

int takeStandardOutput()
{
    // Frames are bytes: no line-end translation.
    _setmode(_fileno(stdin), _O_BINARY);
    std::fflush(stdout);
    const int channel = _dup(_fileno(stdout));
    if (channel < 0)
        return -1;
    _setmode(channel, _O_BINARY);
    // Descriptor 1 and the process's standard output handle both go to the
    // null device from now on.
    const int elsewhere = _open("NUL", _O_WRONLY | _O_BINARY);
    if (elsewhere >= 0) {
        _dup2(elsewhere, _fileno(stdout));
        _close(elsewhere);
    } else {
        _dup2(_fileno(stderr), _fileno(stdout));
    }
    return channel;
}

bool writeAll(int handle, const char *data, qint64 size)
{
    while (size > 0) {
        const unsigned piece = unsigned(qMin<qint64>(size, qint64(1) << 30));
        const int written = _write(handle, data, piece);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

void releaseFreedMemory()
{
    _heapmin();
}

void prepareHeap(qint64) { }

// No fork: the worker is a program started anew.
ForkedChild forkChild()
{
    return ForkedChild();
}

qint64 sendSome(int, const char *, qint64)
{
    return -1;
}

qint64 receiveSome(int, char *, qint64)
{
    return -1;
}

void endSending(int) { }

ChildEnd waitForChild(const ForkedChild &, int)
{
    return ChildEnd();
}

void killChild(const ForkedChild &) { }

void dismissChild(ForkedChild &) { }

} // namespace platform
