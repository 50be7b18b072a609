// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CONVERSIONENGINE_H
#define CONVERSIONENGINE_H

#include "conversionjob.h"
#include "workerprocess.h"

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

namespace platform {
struct ForkedChild;
}

// Converts recordings in a worker process, one after another, while the
// caller's event loop runs, and reports each file's lines, progress and end
// as they happen. Whatever a recording does to the worker (a crash in a
// library, a hang that is stopped) fails that recording alone: its
// temporary document goes, and a new worker takes the next recording.
//
// Every file's lines end with the separator line, but for the files a stop
// leaves waiting: their lines, one each, end with one separator together.
// A file is reported converted once its document is on the disk under its
// name and that name outlasts a power cut: the engine syncs the document's
// folder (once for the documents finished meanwhile) while the worker
// converts the next file, whose reports wait until then.
// The worker is the front end's own executable started with
// ConversionWorker::argument, unless setWorkerProgram() names another (the
// tests' worker).
class ConversionEngine : public QObject
{
    Q_OBJECT

public:
    enum Outcome {
        Converted,
        Failed,
        // Its conversion was going when the run was stopped.
        Stopped,
        // It was waiting when the run was stopped.
        NotStarted,
    };
    Q_ENUM(Outcome)

    explicit ConversionEngine(QObject *parent = nullptr);
    // Stops what is going, without a word.
    ~ConversionEngine() override;

    void setWorkerProgram(const QString &program, const QStringList &arguments);
    // Whether the worker lets the HDF5 library print its error reports on
    // standard error; from the next worker on.
    void setLibraryErrorsShown(bool shown) { workerStart.libraryErrorsShown = shown; }

    // Starts a worker before anything is added, so that its start overlaps
    // what the caller does before its first add() (finding the recordings).
    // Whether library errors are shown must be set before.
    void startWorkerAhead();
    // The same with the front end's forked child as the worker (see
    // platform::forkChild()); the engine owns it from here on (and ends it
    // when it has a worker already). Later workers, after a crash, are
    // started anew.
    void startWorkerAhead(platform::ForkedChild child);
    // Queues a recording behind those queued before; returns its number.
    int add(const ConversionJob &job);
    // Ends the run: the file converting is not converted (its lines end
    // with "Stopped: NAME was not converted"), each waiting file gets the
    // line "Not converted (stopped): NAME". A file whose last samples are
    // written is let finish first. Returns when all is reported.
    void stop();
    // The same stop, asked for: returns at once, and the stop's lines and
    // idle() follow once the worker has ended, while the caller's event loop
    // runs. Recordings added meanwhile are stopped with the rest.
    void requestStop();
    // Whether any recording added is not finished yet.
    bool isBusy() const { return !pending.isEmpty() || !held.empty(); }
    bool isStopping() const { return state == State::StopAsked; }

signals:
    void fileStarted(int item);
    void lineReported(int item, const QString &line);
    void progressReported(int item, qint64 done, qint64 total);
    // Before fileFinished of a file converted without some of its sweeps.
    void convertedWithSweepsLeftOut(int item, int sweeps);
    // After a failed file's last line, before its fileFinished: why it
    // failed, as its failure line says it after "Error: ".
    void fileFailed(int item, const QString &failure);
    // After the file's last line.
    void fileFinished(int item, ConversionEngine::Outcome outcome);
    // Everything added is finished.
    void idle();

private:
    struct Pending
    {
        int item = 0;
        ConversionJob job;
        bool sent = false;
        bool started = false;
    };

    // Where the run is. A run with nothing pending is idle in Converting.
    enum class State {
        // Files are sent to the worker as they are added; a worker that
        // ends or fails takes its file alone with it, and a new one takes
        // the rest. requestStop() leads to StopAsked, stop() to
        // ConcludingStop.
        Converting,
        // The worker is told to stop and its end concludes the stop (killed
        // if it takes too long). Everything finishing first goes back to
        // Converting.
        StopAsked,
        // The stop concludes: what the worker finished is reported, the
        // rest stopped, and no worker is started until it has; then
        // Converting.
        ConcludingStop,
    };

    void startWorker();
    void useWorker(WorkerProcess *started);
    void send(Pending &pending);
    // Throws ConversionFailure for a message that is malformed.
    void handleMessage(WorkerMessages::Kind kind, const QByteArray &fields);
    // The worker is ended, its file failed.
    void workerSentMalformed(const QString &reason);
    void workerEnded(int exitCode, QProcess::ExitStatus status);
    // Once the worker is gone: a new one for what is pending, unless the
    // run stops.
    void goOnWithoutWorker();
    void workerFailedToStart(const QString &reason);
    // Lets the worker go, killed unless it has ended.
    void endWorker();
    // Once a stopped worker has ended: what it finished stays finished, the
    // rest is reported stopped.
    void concludeStop();
    void reportStopped();
    void becomeIdle();
    // Ends the first pending file with a line of its own, or fails it with
    // the line of its failure.
    void endFirst(const QString &line, Outcome outcome, const QString &failure = QString());
    void failFirst(const QString &failure);
    void report(int item, const QString &line);
    void finish(int item, Outcome outcome, const QString &failure = QString());
    void removeTemporary(const Pending &pending);
    void closeInputWhenDone();

    // A document the worker has put in place whose folder is not synced yet.
    struct Commit
    {
        int item = 0;
        QString document;
        int sweepsLeftOut = 0;
        // Given to a sync, and why that sync failed (null: it did not).
        bool taken = false;
        bool synced = false;
        QString failure;
    };
    // In order: a commit, or a report that waits behind one.
    struct Held
    {
        std::shared_ptr<Commit> commit;
        std::function<void()> report;
    };
    struct CommitBatch;

    // Reports at once, or after the commits before it.
    void deliver(std::function<void()> report);
    void commit(const Pending &finished, int sweepsLeftOut);
    // Syncs the folders of the commits not taken yet, in a thread of its own.
    void startBatch();
    void collectBatch(int number);
    // Waits for every commit and reports what waited.
    void drainCommits();
    void releaseHeld();
    void concludeCommit(const Commit &done);

    WorkerStart workerStart;

    QList<Pending> pending;
    int nextItem = 1;
    State state = State::Converting;
    WorkerProcess *worker = nullptr;
    qint64 workerPid = 0;
    // Kills a worker that has not ended a while after it was asked to.
    QTimer *killTimer = nullptr;
    std::deque<Held> held;
    std::unique_ptr<CommitBatch> batch;
    int batchesStarted = 0;
    bool releasing = false;
};

#endif // CONVERSIONENGINE_H
