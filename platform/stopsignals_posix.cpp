// SPDX-License-Identifier: GPL-3.0-or-later
#include "stopsignals.h"

#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A signal handler may only write: the signal's number goes through this
// pipe to the event loop.
int stopPipe[2] = {-1, -1};

// write() may be called from a handler. On a full non-blocking pipe it fails at once, and the
// request is dropped rather than the handler blocking.
void onStopSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    const ssize_t written = ::write(stopPipe[1], &number, 1);
    static_cast<void>(written);
}

} // namespace

namespace platform {

void catchStopSignals()
{
    // A second call returns here. If pipe2 fails, no handler is set and the signals keep their
    // defaults.
    if (stopPipe[0] >= 0 || ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default after the first signal, so a second one ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

int takeStopSignal()
{
    unsigned char number = 0;
    // Each call takes one byte, so two queued signals need two calls. The read does not block.
    if (stopPipe[0] < 0 || ::read(stopPipe[0], &number, 1) != 1)
        return 0;
    return number;
}

int stopSignalDescriptor()
{
    return stopPipe[0];
}

void leaveStopSignalsToParent()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, SIG_IGN);
}

} // namespace platform
