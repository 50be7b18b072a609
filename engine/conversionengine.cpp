// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionengine.h"

#include "conversionlines.h"
#include "filesystem.h"
#include "processes.h"
#include "temporarydocuments.h"
#include "workermessages.h"
#include "workerprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>
#include <vector>

namespace {

// How long a worker told to stop may take to finish a document whose last
// samples are written (its final sync) before it is killed.
constexpr int finishingMilliseconds = 10000;
// How long a worker killed as the front end goes may take to end before it
// is left to the system.
constexpr int exitWaitMilliseconds = 5000;

QString documentOf(const ConversionJob &job)
{
    return job.document.isEmpty() ? documentPathNextTo(job.recording) : job.document;
}

} // namespace

struct ConversionEngine::CommitBatch
{
    int number = 0;
    std::vector<std::shared_ptr<Commit>> commits;
    // Each folder once, and what its sync returned.
    QStringList folders;
    std::vector<platform::SystemResult> results;
    std::thread thread;
};

ConversionEngine::ConversionEngine(QObject *parent)
    : QObject(parent)
    , killTimer(new QTimer(this))
{
    killTimer->setSingleShot(true);
    connect(killTimer, &QTimer::timeout, this, [this] {
        if (worker)
            worker->kill();
    });
}

ConversionEngine::~ConversionEngine()
{
    // As a stop, with no one left to tell.
    blockSignals(true);
    stop();
    if (worker) {
        worker->endBeforeExit(exitWaitMilliseconds);
        worker = nullptr;
    }
}

void ConversionEngine::setWorkerProgram(const QString &program, const QStringList &arguments)
{
    workerStart.program = program;
    workerStart.arguments = arguments;
}

void ConversionEngine::startWorkerAhead()
{
    if (!worker)
        startWorker();
}

void ConversionEngine::startWorkerAhead(platform::ForkedChild child)
{
    if (child.side != platform::ForkedChild::Parent)
        startWorkerAhead();
    else if (worker)
        platform::dismissChild(child);
    else
        useWorker(WorkerProcess::adopt(child, workerStart.libraryErrorsShown, this));
}

int ConversionEngine::add(const ConversionJob &job)
{
    Pending added;
    added.item = nextItem++;
    added.job = job;
    pending.append(added);
    // A worker whose input is closed ends soon; the next one takes this.
    // While a stop concludes, it is stopped with the rest, or taken by a new
    // worker once the stop has concluded.
    if (worker && !worker->isInputClosed())
        send(pending.last());
    else if (!worker && state != State::ConcludingStop)
        startWorker();
    return added.item;
}

void ConversionEngine::startWorker()
{
    useWorker(WorkerProcess::start(workerStart, this));
}

void ConversionEngine::useWorker(WorkerProcess *started)
{
    worker = started;
    worker->setHandler([this](WorkerMessages::Kind kind, const QByteArray &fields) { handleMessage(kind, fields); });
    connect(worker, &WorkerProcess::malformed, this, &ConversionEngine::workerSentMalformed);
    connect(worker, &WorkerProcess::ended, this, &ConversionEngine::workerEnded);
    connect(worker, &WorkerProcess::failedToStart, this, &ConversionEngine::workerFailedToStart);
    workerPid = worker->processId();
    for (Pending &waiting : pending)
        send(waiting);
}

void ConversionEngine::send(Pending &waiting)
{
    const ConversionJob &job = waiting.job;
    const qint32 item = waiting.item;
    worker->send(WorkerMessages::Convert,
                 [&](QDataStream &out) { out << item << job.recording << job.document << job.options; });
    waiting.sent = true;
}

// Every message is about the file the worker converts, the first pending
// one; anything else means the worker is not what the engine thinks it is.
void ConversionEngine::handleMessage(WorkerMessages::Kind kind, const QByteArray &fields)
{
    using namespace WorkerMessages;
    FieldReader in(kind, fields);
    if (pending.isEmpty() || !pending.first().sent)
        throw ConversionFailure(QStringLiteral("a message of kind %1 while no file converts").arg(int(kind)));
    Pending &current = pending.first();
    const qint32 item = in.read<qint32>();
    if (item != current.item)
        throw ConversionFailure(
            QStringLiteral("a message about file %1 while file %2 converts").arg(item).arg(current.item));
    if ((kind == Started) == current.started)
        throw ConversionFailure(current.started ? QStringLiteral("a second start of the file")
                                                : QStringLiteral("a message before the file started"));
    switch (kind) {
    case Started:
        current.started = true;
        deliver([this, item] { emit fileStarted(item); });
        break;
    case Line: {
        const quint8 lineKind = in.read<quint8>();
        if (lineKind > quint8(LineKind::Separator))
            throw ConversionFailure(QStringLiteral("a line of unknown kind %1").arg(lineKind));
        report(item, {LineKind(lineKind), in.read<QString>()});
        break;
    }
    case Progress: {
        const qint64 done = in.read<qint64>();
        const qint64 total = in.read<qint64>();
        if (done < 0 || done > total)
            throw ConversionFailure(QStringLiteral("progress of %1 samples out of %2").arg(done).arg(total));
        deliver([this, item, done, total] { emit progressReported(item, done, total); });
        break;
    }
    case Finished: {
        const bool converted = in.read<bool>();
        const qint32 sweepsLeftOut = in.read<qint32>();
        const QString failure = in.read<QString>();
        if (sweepsLeftOut < 0)
            throw ConversionFailure(QStringLiteral("%1 sweeps left out").arg(sweepsLeftOut));
        if (converted != failure.isEmpty())
            throw ConversionFailure(converted ? QStringLiteral("a file converted with a failure")
                                              : QStringLiteral("a file not converted without its failure"));
        const Pending finished = pending.takeFirst();
        closeInputWhenDone();
        if (converted)
            commit(finished, sweepsLeftOut);
        else
            finish(item, Failed, failure);
        break;
    }
    default:
        throw ConversionFailure(QStringLiteral("a frame of unknown kind %1").arg(int(kind)));
    }
}

void ConversionEngine::workerSentMalformed(const QString &reason)
{
    endWorker();
    if (!pending.isEmpty() && pending.first().sent) {
        failFirst(
            failureText(QStringLiteral("the conversion of %1 sent a malformed message").arg(pending.first().job.name),
                        reason));
    }
    goOnWithoutWorker();
}

void ConversionEngine::closeInputWhenDone()
{
    if (worker && pending.isEmpty())
        worker->closeInput();
}

void ConversionEngine::workerEnded(int exitCode, QProcess::ExitStatus status)
{
    // A stop that waits for this end concludes by itself.
    if (state == State::ConcludingStop)
        return;
    if (state == State::StopAsked) {
        concludeStop();
        return;
    }
    endWorker();
    // Ended in the middle of a file, not after what it was given.
    if (!pending.isEmpty() && pending.first().sent)
        failFirst(WorkerProcess::endFailure(QStringLiteral("conversion"), pending.first().job.name, exitCode, status));
    goOnWithoutWorker();
}

void ConversionEngine::goOnWithoutWorker()
{
    if (pending.isEmpty() || worker)
        return;
    // A stop asked for concludes at the end of the worker it was asked of.
    if (state == State::StopAsked)
        concludeStop();
    else if (state == State::Converting)
        startWorker();
}

void ConversionEngine::workerFailedToStart(const QString &reason)
{
    endWorker();
    while (!pending.isEmpty()) {
        failFirst(failureText(QStringLiteral("could not convert ") + pending.first().job.name,
                              QStringLiteral("the conversion process could not be started: ") + reason));
    }
}

void ConversionEngine::stop()
{
    if (pending.isEmpty()) {
        drainCommits();
        return;
    }
    killTimer->stop();
    const bool stopSent = state == State::StopAsked;
    state = State::ConcludingStop;
    // Asked rather than killed: a document that is being put in place is
    // put in place and reported, never left half-way. A worker that has not
    // ended by then is killed, and a worker told that nothing more comes has
    // nothing to finish.
    if (worker && !worker->isInputClosed()) {
        if (!stopSent)
            worker->send(WorkerMessages::Stop);
        worker->waitForEnd(finishingMilliseconds);
    }
    concludeStop();
}

void ConversionEngine::requestStop()
{
    if (pending.isEmpty() || state != State::Converting)
        return;
    state = State::StopAsked;
    if (!worker) {
        concludeStop();
        return;
    }
    if (worker->isInputClosed()) {
        worker->kill();
        return;
    }
    worker->send(WorkerMessages::Stop);
    killTimer->start(finishingMilliseconds);
}

void ConversionEngine::concludeStop()
{
    killTimer->stop();
    state = State::ConcludingStop;
    if (worker) {
        // Files it finished before the stop took effect stay finished.
        worker->readMessages();
        if (worker)
            endWorker();
    }
    // What is in place is reported converted before anything is stopped.
    // When that was all, the run is idle once it is reported, and what is
    // added then goes to a new worker.
    const bool allFinished = pending.isEmpty();
    drainCommits();
    if (!allFinished)
        reportStopped();
    state = State::Converting;
    if (!pending.isEmpty() && !worker)
        startWorker();
}

void ConversionEngine::reportStopped()
{
    if (pending.isEmpty())
        return;
    if (pending.first().started)
        endFirst(informationLine(QStringLiteral("Stopped: %1 was not converted").arg(pending.first().job.name)),
                 Stopped);
    int lastWaiting = 0;
    while (!pending.isEmpty()) {
        const Pending waiting = pending.takeFirst();
        report(waiting.item, informationLine(QStringLiteral("Not converted (stopped): ") + waiting.job.name));
        const int item = waiting.item;
        deliver([this, item] { emit fileFinished(item, NotStarted); });
        lastWaiting = waiting.item;
    }
    if (lastWaiting != 0) {
        report(lastWaiting, separatorLine());
        becomeIdle();
    }
}

void ConversionEngine::endWorker()
{
    killTimer->stop();
    worker->end();
    worker = nullptr;
}

void ConversionEngine::endFirst(const ConversionLine &line, Outcome outcome, const QString &failure)
{
    const Pending ended = pending.takeFirst();
    removeTemporary(ended);
    report(ended.item, line);
    finish(ended.item, outcome, failure);
}

void ConversionEngine::failFirst(const QString &failure)
{
    endFirst(failureLine(failure), Failed, failure);
}

void ConversionEngine::report(int item, const ConversionLine &line)
{
    deliver([this, item, line] { emit lineReported(item, line); });
}

void ConversionEngine::finish(int item, Outcome outcome, const QString &failure)
{
    report(item, separatorLine());
    if (outcome == Failed)
        deliver([this, item, failure] { emit fileFailed(item, failure); });
    deliver([this, item, outcome] { emit fileFinished(item, outcome); });
    if (pending.isEmpty() && held.empty())
        becomeIdle();
}

void ConversionEngine::deliver(std::function<void()> report)
{
    if (held.empty())
        report();
    else
        held.push_back({nullptr, std::move(report)});
}

void ConversionEngine::commit(const Pending &finished, int sweepsLeftOut)
{
    auto done = std::make_shared<Commit>();
    done->item = finished.item;
    done->document = documentOf(finished.job);
    done->sweepsLeftOut = sweepsLeftOut;
    held.push_back({done, nullptr});
    startBatch();
}

void ConversionEngine::startBatch()
{
    if (batch)
        return;
    auto started = std::make_unique<CommitBatch>();
    for (const Held &waiting : held) {
        if (!waiting.commit || waiting.commit->taken)
            continue;
        waiting.commit->taken = true;
        started->commits.push_back(waiting.commit);
        const QString folder = QFileInfo(waiting.commit->document).absolutePath();
        if (!started->folders.contains(folder))
            started->folders << folder;
    }
    if (started->commits.empty())
        return;
    started->number = ++batchesStarted;
    started->results.resize(size_t(started->folders.size()));
    CommitBatch *running = started.get();
    running->thread = std::thread([this, running] {
        for (int i = 0; i < running->folders.size(); ++i)
            running->results[size_t(i)] = platform::syncFolder(running->folders.at(i));
        const int number = running->number;
        QMetaObject::invokeMethod(
            this, [this, number] { collectBatch(number); }, Qt::QueuedConnection);
    });
    batch = std::move(started);
}

void ConversionEngine::collectBatch(int number)
{
    // Already collected by a wait for every commit.
    if (!batch || batch->number != number)
        return;
    batch->thread.join();
    for (const std::shared_ptr<Commit> &done : batch->commits) {
        done->synced = true;
        const platform::SystemResult &synced =
            batch->results[size_t(batch->folders.indexOf(QFileInfo(done->document).absolutePath()))];
        if (!synced)
            done->failure = synced.reason();
    }
    batch.reset();
    startBatch();
    releaseHeld();
}

void ConversionEngine::drainCommits()
{
    while (batch)
        collectBatch(batch->number);
}

void ConversionEngine::releaseHeld()
{
    // A receiver that waits for every commit lets the first call go on.
    if (releasing)
        return;
    releasing = true;
    bool released = false;
    while (!held.empty()) {
        const Held first = held.front();
        if (first.commit && !first.commit->synced)
            break;
        held.pop_front();
        released = true;
        if (first.commit)
            concludeCommit(*first.commit);
        else
            first.report();
    }
    releasing = false;
    if (released && held.empty() && pending.isEmpty())
        becomeIdle();
}

// Reported in place of the worker: nothing waits before it.
void ConversionEngine::concludeCommit(const Commit &done)
{
    const bool synced = done.failure.isNull();
    QString failure;
    if (synced) {
        emit lineReported(done.item, informationLine(QLatin1String(convertedLine)));
        if (done.sweepsLeftOut > 0)
            emit convertedWithSweepsLeftOut(done.item, done.sweepsLeftOut);
    } else {
        failure = unsyncedFolderText(QDir::toNativeSeparators(done.document) + QStringLiteral(": ") + done.failure);
        emit lineReported(done.item, failureLine(failure));
    }
    emit lineReported(done.item, separatorLine());
    if (!synced)
        emit fileFailed(done.item, failure);
    emit fileFinished(done.item, synced ? Converted : Failed);
}

void ConversionEngine::becomeIdle()
{
    // Everything finished before a stop asked for took effect: the worker
    // ends as asked (or is killed in time), and what is added meanwhile
    // waits for the next worker.
    if (state == State::StopAsked)
        state = State::Converting;
    else
        killTimer->stop();
    emit idle();
}

void ConversionEngine::removeTemporary(const Pending &ended)
{
    if (!ended.sent || workerPid <= 0)
        return;
    // Where the file system has unnamed files, there is none by this name.
    QFile::remove(TemporaryDocuments::pathFor(documentOf(ended.job), workerPid));
}
