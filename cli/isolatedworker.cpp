#include "isolatedworker.h"

#include <QtEndian>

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

// A socket, not a pipe: writing to a worker that died must fail, not raise
// SIGPIPE.
bool sendAll(int channel, const char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(channel, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

bool receiveAll(int channel, char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t received = ::recv(channel, bytes, size, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        bytes += received;
        size -= size_t(received);
    }
    return true;
}

} // namespace

bool IsolatedOutcome::crashed() const
{
    if (end != End::Signalled)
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

QString IsolatedOutcome::signalName() const
{
    return QString::fromLocal8Bit(::strsignal(signal));
}

IsolatedWorker::IsolatedWorker(Work work)
    : work(std::move(work))
{
}

IsolatedWorker::~IsolatedWorker()
{
    if (workerPid < 0)
        return;
    // The worker ends when its channel closes.
    ::close(channel);
    while (::waitpid(workerPid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool IsolatedWorker::start(QString &reason)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        reason = systemReason(errno);
        return false;
    }
    // What this process has buffered must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    [[maybe_unused]] const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        reason = systemReason(errno);
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (child == 0) {
        ::close(ends[0]);
#ifdef __linux__
        // A run that is killed must not leave a conversion going on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
#endif
        serve(ends[1]);
    }
    ::close(ends[1]);
    workerPid = child;
    channel = ends[0];
    return true;
}

void IsolatedWorker::serve(int requests)
{
    for (;;) {
        quint32 size = 0;
        if (!receiveAll(requests, reinterpret_cast<char *>(&size), sizeof size))
            break;
        QByteArray request(int(qFromBigEndian(size)), Qt::Uninitialized);
        if (!receiveAll(requests, request.data(), size_t(request.size())))
            break;
        const char status = char(work(request));
        std::fflush(stdout);
        std::fflush(stderr);
        if (!sendAll(requests, &status, 1))
            break;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The objects inherited from the parent are the parent's to tear down.
    ::_exit(0);
}

IsolatedOutcome IsolatedWorker::run(const QByteArray &request)
{
    const quint32 size = qToBigEndian(quint32(request.size()));
    // A worker that died between requests (killed from outside) never got
    // this one: the next worker gets it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        IsolatedOutcome outcome;
        if (workerPid < 0 && !start(outcome.reason))
            return outcome;
        outcome.pid = workerPid;
        if (!sendAll(channel, reinterpret_cast<const char *>(&size), sizeof size)
            || !sendAll(channel, request.constData(), size_t(request.size()))) {
            collectDeadWorker();
            continue;
        }
        char status = 0;
        if (!receiveAll(channel, &status, 1))
            return collectDeadWorker();
        outcome.end = IsolatedOutcome::End::Returned;
        outcome.status = static_cast<unsigned char>(status);
        return outcome;
    }
    IsolatedOutcome outcome;
    outcome.reason = QStringLiteral("the worker process ended before it could take a request");
    return outcome;
}

IsolatedOutcome IsolatedWorker::collectDeadWorker()
{
    IsolatedOutcome outcome;
    outcome.pid = workerPid;
    ::close(channel);
    channel = -1;
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(workerPid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    workerPid = -1;
    if (waited < 0) {
        // It ran, but how it ended is unknown.
        outcome.end = IsolatedOutcome::End::Exited;
        outcome.status = 255;
    } else if (WIFSIGNALED(status)) {
        outcome.end = IsolatedOutcome::End::Signalled;
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.end = IsolatedOutcome::End::Exited;
        outcome.status = WEXITSTATUS(status);
    }
    return outcome;
}
