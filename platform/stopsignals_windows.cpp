// SPDX-License-Identifier: GPL-3.0-or-later
#include "stopsignals.h"

#include <atomic>

#include <windows.h>

namespace {

std::atomic<int> pendingSignal{0};
std::atomic<bool> stopRequested{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    int number = 0;
    switch (event) {
    case CTRL_C_EVENT:
        number = 2; // SIGINT
        break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        number = 15; // SIGTERM
        break;
    default:
        return FALSE;
    }
    // A second request ends the process at once, as the default would.
    if (stopRequested.exchange(true))
        return FALSE;
    pendingSignal = number;
    return TRUE;
}

// Every console event but the end of the session (a worker takes no part
// in ending one).
BOOL WINAPI ignoreConsoleEvent(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT;
}

} // namespace

namespace platform {

void catchStopSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int takeStopSignal()
{
    return pendingSignal.exchange(0);
}

int stopSignalDescriptor()
{
    return -1;
}

void leaveStopSignalsToParent()
{
    SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE);
}

} // namespace platform
