// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLATFORM_PROCESSES_H
#define PLATFORM_PROCESSES_H

#include <QString>

// What the conversion engine and its worker process need of the system:
// how a process ended, the worker's channel to the engine, its memory. One
// implementation per system: processes_posix.cpp and processes_windows.cpp.
namespace platform {

// How a process that Qt reports as crashed (QProcess::CrashExit) ended,
// from its exit code: the signal on Unix, the exception code on Windows.
// Whether it was a fault of its own (a bad memory access, an abort), not an
// end from outside (killed, terminated).
bool processEndedByOwnFault(int code);
// The system's name of the end, e.g. "Segmentation fault".
QString processEndName(int code);
// Called in the worker: a fault of its own ends it at once, without a
// crash dialog that would hold the run until someone closes it.
void endFaultsQuietly();

// Takes the process's standard output for a channel of its own: returns a
// new handle (a C library descriptor) to where standard output went, and
// points standard output itself at the null device, so that nothing else
// the process writes there (a library's stray message) reaches the channel.
// The channel and standard input carry bytes as they are (no line-end
// translation). -1 when the channel could not be taken.
[[nodiscard]] int takeStandardOutput();
// Writes all of data to handle; false when it could not (the reader is gone).
[[nodiscard]] bool writeAll(int handle, const char *data, qint64 size);

// Hands the memory the allocator keeps free back to the system once it
// passes a bound, where the allocator can be asked to: the worker would
// otherwise hold one file's peak (a long sweep, thousands of small chunks)
// for all the files after it.
void releaseFreedMemory();

} // namespace platform

#endif // PLATFORM_PROCESSES_H
