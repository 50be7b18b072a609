// SPDX-License-Identifier: GPL-3.0-or-later
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

bool processEndedByOwnFault(int code)
{
    switch (code) {
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

QString processEndName(int code)
{
    return QString::fromLocal8Bit(::strsignal(code));
}

void endFaultsQuietly() { }

int takeStandardOutput()
{
    std::fflush(stdout);
    const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (channel < 0)
        return -1;
    // Never left closed: the next file opened would get descriptor 1, and
    // stray output would go into it.
    int elsewhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (elsewhere < 0)
        elsewhere = STDERR_FILENO;
    while (::dup2(elsewhere, STDOUT_FILENO) < 0 && errno == EINTR) { }
    if (elsewhere != STDERR_FILENO)
        ::close(elsewhere);
    return channel;
}

bool writeAll(int handle, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(handle, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

void releaseFreedMemory()
{
#ifdef __GLIBC__
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
    constexpr size_t keptFreeBytes = size_t(32) << 20;
    if (mallinfo2().fordblks < keptFreeBytes)
        return;
#endif
    malloc_trim(0);
#endif
}

} // namespace platform
