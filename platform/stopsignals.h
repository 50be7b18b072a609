// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

namespace platform {

// From now on the requests to stop a terminal program (SIGINT, SIGTERM and
// SIGHUP; on Windows Ctrl+C, Ctrl+Break and closing the console) are kept
// for takeStopSignal() instead of ending the process; a second one ends it
// at once.
void catchStopSignals();
// The number of a stop request that has come, as the shell counts signals
// (2 for an interrupt), taken once; 0 when none has.
int takeStopSignal();
// A descriptor that becomes readable when a stop request comes, or -1 where
// there is none: takeStopSignal() is then asked from time to time.
int stopSignalDescriptor();
// Called first in a worker process: the stop requests that reach it with
// its parent's (a terminal's to its process group, a batch scheduler's to
// every process of the job) are left to the parent, which stops the run
// through its engine. A worker whose parent is gone ends at the end of its
// input.
void leaveStopSignalsToParent();

} // namespace platform

#endif // STOPSIGNALS_H
