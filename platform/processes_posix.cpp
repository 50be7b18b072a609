// SPDX-License-Identifier: GPL-3.0-or-later
#include "processes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mman.h>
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

#ifdef __GLIBC__
// Freed memory the allocator may keep before it is handed back.
constexpr size_t keptFreeBytes = size_t(32) << 20;
#endif

void releaseFreedMemory()
{
#ifdef __GLIBC__
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
    if (mallinfo2().fordblks < keptFreeBytes)
        return;
#endif
    malloc_trim(0);
#endif
}

void prepareHeap(qint64 bytes)
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    if (bytes <= 0 || bytes > INT_MAX)
        return;
    mallopt(M_MMAP_THRESHOLD, int(bytes));
    // Kept rather than trimmed at once: releaseFreedMemory decides.
    mallopt(M_TRIM_THRESHOLD, int(keptFreeBytes));
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t grownFrom = reinterpret_cast<uintptr_t>(sbrk(0));
    // Under the bound, so that it comes from the heap.
    char *const block = static_cast<char *>(malloc(size_t(bytes) - page));
    if (!block)
        return;
    // The heap is one range below the break; a kernel without the request
    // leaves the pages to their faults, as before.
    char *const end = static_cast<char *>(sbrk(0));
    char *start = end - std::min<size_t>(mallinfo2().arena, reinterpret_cast<uintptr_t>(end));
    start -= reinterpret_cast<uintptr_t>(start) % page;
    if (block >= start && block < end) {
        // In pages of 2 MiB where the system gives them: one costs a fraction
        // of what its 512 small pages do. Only the range the heap has just
        // grown by holds no page yet.
        constexpr uintptr_t hugePage = uintptr_t(2) << 20;
        const uintptr_t endAt = reinterpret_cast<uintptr_t>(end);
        const uintptr_t hugeStartAt = (grownFrom + hugePage - 1) & ~(hugePage - 1);
        const uintptr_t hugeEndAt = endAt & ~(hugePage - 1);
        if (hugeEndAt > hugeStartAt)
            madvise(end - (endAt - hugeStartAt), hugeEndAt - hugeStartAt, MADV_HUGEPAGE);
        madvise(start, size_t(end - start), MADV_POPULATE_WRITE);
    }
    free(block);
#else
    Q_UNUSED(bytes)
#endif
}

ForkedChild forkChild()
{
    ForkedChild child;
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_open)
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return child;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return child;
    }
    if (pid == 0) {
        ::close(ends[0]);
        // Both duplicates lose close-on-exec; the original goes.
        ::dup2(ends[1], STDIN_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        child.side = ForkedChild::Child;
        return child;
    }
    ::close(ends[1]);
    // A process number alone may be reused once the child is collected; its
    // handle may not.
    const int endHandle = int(::syscall(SYS_pidfd_open, pid, 0));
    if (endHandle < 0) {
        ::close(ends[0]);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return child;
    }
    ::fcntl(endHandle, F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    child.side = ForkedChild::Parent;
    child.pid = pid;
    child.channel = ends[0];
    child.endHandle = endHandle;
#endif
    return child;
}

qint64 sendSome(int handle, const char *data, qint64 size)
{
    for (;;) {
        // Not a signal that ends the process when the child is gone.
        const ssize_t sent = ::send(handle, data, size_t(size), MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

qint64 receiveSome(int handle, char *data, qint64 size)
{
    for (;;) {
        const ssize_t received = ::recv(handle, data, size_t(size), 0);
        if (received > 0)
            return received;
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;
    }
}

void endSending(int handle)
{
    ::shutdown(handle, SHUT_WR);
}

ChildEnd waitForChild(const ForkedChild &child, int milliseconds)
{
    ChildEnd end;
    pollfd ended{child.endHandle, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&ended, 1, milliseconds)) < 0 && errno == EINTR) { }
    if (ready <= 0)
        return end;
    int status = 0;
    pid_t collected;
    while ((collected = ::waitpid(pid_t(child.pid), &status, WNOHANG)) < 0 && errno == EINTR) { }
    if (collected != pid_t(child.pid))
        return end;
    end.ended = true;
    end.bySignal = WIFSIGNALED(status);
    end.code = end.bySignal ? WTERMSIG(status) : WEXITSTATUS(status);
    return end;
}

void killChild(const ForkedChild &child)
{
#ifdef SYS_pidfd_send_signal
    // By its handle: never another process that took its number.
    if (::syscall(SYS_pidfd_send_signal, child.endHandle, SIGKILL, nullptr, 0) == 0)
        return;
#endif
    ::kill(pid_t(child.pid), SIGKILL);
}

void dismissChild(ForkedChild &child)
{
    if (child.side != ForkedChild::Parent)
        return;
    ::close(child.channel);
    constexpr int endWaitMilliseconds = 5000;
    if (!waitForChild(child, endWaitMilliseconds).ended) {
        killChild(child);
        static_cast<void>(waitForChild(child, -1));
    }
    ::close(child.endHandle);
    child = ForkedChild();
}

} // namespace platform
