// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PROCESSEND_H
#define PROCESSEND_H

#include <QString>

// How a process that Qt reports as crashed (QProcess::CrashExit) ended,
// from its exit code: the signal on Unix, the exception code on Windows.
// One file per platform.
namespace ProcessEnd {

// Ended by a fault of its own (a bad memory access, an abort), not from
// outside (killed, terminated).
bool ownFault(int code);
// The system's name of the end, e.g. "Segmentation fault".
QString name(int code);
// Called in the worker: a fault of its own ends it at once, without a
// crash dialog that would hold the run until someone closes it.
void endFaultsQuietly();

} // namespace ProcessEnd

#endif // PROCESSEND_H
