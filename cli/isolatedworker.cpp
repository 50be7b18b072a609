// SPDX-License-Identifier: GPL-3.0-or-later
#include "isolatedworker.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Runs in the child: only the low byte of each result is sent, and both streams are flushed first
// so an item's output is written before the parent learns it is done. A failed send means the
// parent is gone, and the child stops.
[[noreturn]] void serve(int channel, int first, int end, const IsolatedWorker::Work &work)
{
    for (int item = first; item < end; ++item) {
        const char result = char(work(item));
        std::fflush(stdout);
        std::fflush(stderr);
        // A socket, not a pipe: a parent that is gone must not raise SIGPIPE.
        ssize_t sent;
        do {
            sent = ::send(channel, &result, 1, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent != 1)
            break;
    }
    // The objects inherited from the parent are the parent's to tear down.
    ::_exit(0);
}

} // namespace

// Only these fault signals count; a signal sent from outside, such as SIGKILL or SIGTERM, does
// not.
bool WorkerEnd::crashed() const
{
    if (how != How::Signalled)
        return false;
    switch (signal) {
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

QString WorkerEnd::signalName() const
{
    return QString::fromLocal8Bit(::strsignal(signal));
}

WorkerEnd IsolatedWorker::run(int first, int end, const Work &work, const Done &done)
{
    WorkerEnd outcome;
    outcome.item = first;
    outcome.how = WorkerEnd::How::NotRun;
    int ends[2];
    // Close-on-exec keeps both ends out of any program either process starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        outcome.reason = systemReason(errno);
        return outcome;
    }
    // What this process has buffered must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    // Taken before fork so the child can tell whether its parent has already gone.
    [[maybe_unused]] const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        outcome.reason = systemReason(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(ends[0]);
#ifdef __linux__
        // A run that is killed must not leave a conversion going on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl, no death signal will come; the child then has a
        // different parent and ends itself.
        if (::getppid() != parent)
            ::_exit(1);
#endif
        serve(ends[1], first, end, work);
    }
    ::close(ends[1]);
    outcome.pid = child;

    char results[256];
    // Results arrive up to 256 at a time and are handed to done in order, one item per byte; end
    // of stream or an error ends the loop.
    while (outcome.item < end) {
        const ssize_t received = ::recv(ends[0], results, sizeof results, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        for (ssize_t i = 0; i < received; ++i)
            done(outcome.item++, static_cast<unsigned char>(results[i]));
    }
    ::close(ends[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Reaching end counts as Finished however the child then ended. With first 0, end 10 and four
    // bytes received before a SIGSEGV, item is 4, how is Signalled and signal is SIGSEGV.
    if (outcome.item >= end) {
        outcome.how = WorkerEnd::How::Finished;
    } else if (waited < 0) {
        // It ran, but how it ended is unknown.
        outcome.how = WorkerEnd::How::Exited;
        outcome.status = 255;
    } else if (WIFSIGNALED(status)) {
        outcome.how = WorkerEnd::How::Signalled;
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.how = WorkerEnd::How::Exited;
        outcome.status = WEXITSTATUS(status);
    }
    return outcome;
}
