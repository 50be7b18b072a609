// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef ISOLATEDWORKER_H
#define ISOLATEDWORKER_H

#include <QString>

#include <functional>

// How a worker process that ended early ended.
struct WorkerEnd
{
    enum class How {
        Finished,  // every item was done
        Exited,    // the worker's process exited during item, with status
        Signalled, // the worker's process was ended by signal during item
        NotRun,    // no worker process could be made; reason says why
    };
    How how = How::Finished;
    // The first item not done.
    int item = 0;
    int status = 0;
    int signal = 0;
    // The worker's process.
    qint64 pid = 0;
    QString reason;

    // Ended by a signal that a program gets from its own faults, not from
    // outside.
    bool crashed() const;
    // The system's name of the signal, e.g. "Segmentation fault".
    QString signalName() const;
};

// Does numbered items of work in a process of its own, made by fork() from
// this one, so that whatever an item does to its process (a crash inside a
// library it calls) ends only that process. The worker goes through the
// items in order without waiting for this process, and tells it each item's
// result (0..255) as it is done.
//
// A process per item would be simpler, but a new process pays its page
// faults and symbol lookups again each time, and a request and answer per
// item wait for the scheduler twice; both cost more than converting a small
// file.
//
// The worker shares standard output and error with this process; both are
// flushed before it is made, and the worker flushes both after each item.
// It dies with this process.
class IsolatedWorker
{
public:
    // Runs in the worker.
    using Work = std::function<int(int item)>;
    // Runs here, for each item the worker has done, in order.
    using Done = std::function<void(int item, int result)>;

    // Does the items from first up to end (excluded) in one worker; returns
    // at the end of the items or of the worker.
    static WorkerEnd run(int first, int end, const Work &work, const Done &done);
};

#endif // ISOLATEDWORKER_H
