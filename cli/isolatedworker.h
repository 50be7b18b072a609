#ifndef ISOLATEDWORKER_H
#define ISOLATEDWORKER_H

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

// How one request to an isolated worker ended.
struct IsolatedOutcome
{
    enum class End {
        Returned,  // the work returned status; the worker goes on
        Exited,    // the worker's process exited during the work, with status
        Signalled, // the worker's process was ended by signal during the work
        NotRun,    // no worker process could be made; reason says why
    };
    End end = End::NotRun;
    int status = 0;
    int signal = 0;
    // The process that did the work.
    qint64 pid = 0;
    QString reason;

    // Ended by a signal that a program gets from its own faults, not from
    // outside.
    bool crashed() const;
    // The system's name of the signal, e.g. "Segmentation fault".
    QString signalName() const;
};

// Runs work in a process of its own, made by fork() from this one, so that
// whatever the work does to its process (a crash inside a library it calls)
// ends only that process. The process serves one request after another and
// is made anew for the next request after it died. A process per request
// would be simpler, but a new process pays its page faults and symbol
// lookups again each time, which costs more than converting a small file.
//
// The worker shares standard output and error with this process; both are
// flushed before it is made, and the worker flushes both before it answers.
// It dies with this process.
class IsolatedWorker
{
public:
    // status 0..255 is what work returns for a request.
    using Work = std::function<int(const QByteArray &request)>;

    explicit IsolatedWorker(Work work);
    ~IsolatedWorker();

    IsolatedWorker(const IsolatedWorker &) = delete;
    IsolatedWorker &operator=(const IsolatedWorker &) = delete;

    IsolatedOutcome run(const QByteArray &request);

private:
    bool start(QString &reason);
    [[noreturn]] void serve(int channel);
    IsolatedOutcome collectDeadWorker();

    Work work;
    pid_t workerPid = -1;
    int channel = -1;
};

#endif // ISOLATEDWORKER_H
