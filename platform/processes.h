// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLATFORM_PROCESSES_H
#define PLATFORM_PROCESSES_H

#include <QString>

// What the conversion engine and its worker process need of the system:
// how a process ended, the worker's channel to the engine, its memory. One
// implementation per system: processes_posix.cpp and processes_windows.cpp.
namespace platform {

// Handles are closed with closeHandle() (filesystem.h).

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

// Readies the heap for a conversion's buffers before the first one comes:
// blocks up to bytes stay in the heap when freed instead of being mapped
// anew for every sweep, and the heap so far plus bytes more are made the
// process's own now, in one request. A page first touched costs a fault,
// which on some machines (virtual ones above all) takes as long as copying
// tens of kilobytes; taken one by one, the first file's pages cost a
// worker milliseconds. Best done before the process starts a thread.
void prepareHeap(qint64 bytes);

// A child of this process, forked before the process has set anything up
// (no thread, no application object), so that it starts with every library
// loaded and initialised: a worker that costs no start of its own. Its
// standard input and output are one end of a local socket whose other end
// the parent holds. Where the system has no fork (Windows), Unavailable, and
// the caller starts a worker program instead.
struct ForkedChild
{
    enum Side { Unavailable, Parent, Child };
    Side side = Unavailable;
    // In the parent: the child, the parent's end of the socket, and a
    // handle that is readable once the child has ended.
    qint64 pid = 0;
    int channel = -1;
    int endHandle = -1;
};
[[nodiscard]] ForkedChild forkChild();

// The parent's side of a forked child's socket, which never waits (the
// handle does not block): sends what fits now, -1 when the child is gone.
qint64 sendSome(int handle, const char *data, qint64 size);
// Receives what is there now: 0 when nothing is, -1 at the end.
qint64 receiveSome(int handle, char *data, qint64 size);
// The child sees the end of its input; what it sends still arrives.
void endSending(int handle);

// How a child ended: by its own exit (its status), or by a signal.
struct ChildEnd
{
    bool ended = false;
    bool bySignal = false;
    int code = 0;
};
// Waits at most milliseconds (-1: without end) for a forked child to end,
// and collects it.
ChildEnd waitForChild(const ForkedChild &child, int milliseconds);
void killChild(const ForkedChild &child);
// A forked child no one took: ends its input and collects it (killed if it
// does not end soon), so that nothing of it outlives the parent.
void dismissChild(ForkedChild &child);

} // namespace platform

#endif // PLATFORM_PROCESSES_H
