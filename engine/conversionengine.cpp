// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionengine.h"

#include "conversionlines.h"
#include "conversionworker.h"
#include "dravoltdocument.h"
#include "processend.h"
#include "workermessages.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// How long a worker told to stop may take to finish a document whose last
// samples are written (its final sync) before it is killed.
constexpr int finishingMilliseconds = 10000;
// How long a killed worker may take to end before it is left to the system.
constexpr int stopWaitMilliseconds = 5000;

} // namespace

ConversionEngine::ConversionEngine(QObject *parent)
    : QObject(parent)
    , workerProgram(QCoreApplication::applicationFilePath())
    , workerArguments({QString::fromLatin1(ConversionWorker::argument)})
    , frames(std::make_unique<WorkerMessages::FrameReader>())
{
}

ConversionEngine::~ConversionEngine()
{
    // As a stop, with no one left to tell.
    blockSignals(true);
    stop();
    if (worker) {
        worker->disconnect(this);
        worker->kill();
        worker->waitForFinished(stopWaitMilliseconds);
    }
}

void ConversionEngine::setWorkerProgram(const QString &program, const QStringList &arguments)
{
    workerProgram = program;
    workerArguments = arguments;
}

int ConversionEngine::add(const ConversionJob &job)
{
    Pending added;
    added.item = nextItem++;
    added.job = job;
    pending.append(added);
    // A worker whose input is closed ends soon; the next one takes this.
    if (!worker)
        startWorker();
    else if (!inputClosed)
        send(pending.last());
    return added.item;
}

void ConversionEngine::startWorker()
{
    worker = new QProcess(this);
    frames = std::make_unique<WorkerMessages::FrameReader>();
    inputClosed = false;
    worker->setProgram(workerProgram);
    worker->setArguments(workerArguments);
    worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(worker, &QProcess::readyReadStandardOutput, this, &ConversionEngine::readMessages);
    connect(worker, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ConversionEngine::workerEnded);
    // Queued: a failure inside start() must not report files before add()
    // has returned their numbers.
    connect(worker, &QProcess::errorOccurred, this, &ConversionEngine::workerFailedToStart, Qt::QueuedConnection);
    worker->start();
    workerPid = worker->processId();
    const bool shown = libraryErrorsShown;
    worker->write(WorkerMessages::frame(WorkerMessages::Setup, [shown](QDataStream &out) { out << shown; }));
    for (Pending &waiting : pending)
        send(waiting);
}

void ConversionEngine::send(Pending &waiting)
{
    const ConversionJob &job = waiting.job;
    const qint32 item = waiting.item;
    worker->write(WorkerMessages::frame(WorkerMessages::Convert, [&](QDataStream &out) {
        out << item << job.recording << job.document << job.options;
    }));
    waiting.sent = true;
}

void ConversionEngine::readMessages()
{
    if (!worker)
        return;
    QProcess *reading = worker;
    frames->append(reading->readAllStandardOutput());
    WorkerMessages::Kind kind;
    QByteArray fields;
    // A receiver may stop the run, which ends this worker.
    while (worker == reading && frames->next(kind, fields))
        handleMessage(kind, fields);
}

void ConversionEngine::handleMessage(int kind, const QByteArray &fields)
{
    QDataStream in(fields);
    WorkerMessages::prepare(in);
    qint32 item = 0;
    const bool current = !pending.isEmpty();
    switch (kind) {
    case WorkerMessages::Started:
        in >> item;
        if (current && pending.first().item == item) {
            pending.first().started = true;
            emit fileStarted(item);
        }
        break;
    case WorkerMessages::Line: {
        QString line;
        in >> item >> line;
        emit lineReported(item, line);
        break;
    }
    case WorkerMessages::Progress: {
        qint64 done = 0;
        qint64 total = 0;
        in >> done >> total;
        if (current)
            emit progressReported(pending.first().item, done, total);
        break;
    }
    case WorkerMessages::Finished: {
        bool converted = false;
        qint32 sweepsLeftOut = 0;
        in >> item >> converted >> sweepsLeftOut;
        if (current && pending.first().item == item) {
            pending.removeFirst();
            closeInputWhenDone();
            if (converted && sweepsLeftOut > 0)
                emit convertedWithSweepsLeftOut(item, sweepsLeftOut);
            finish(item, converted ? Converted : Failed);
        }
        break;
    }
    default:
        break;
    }
}

void ConversionEngine::closeInputWhenDone()
{
    if (worker && !inputClosed && pending.isEmpty()) {
        worker->closeWriteChannel();
        inputClosed = true;
    }
}

void ConversionEngine::workerEnded(int exitCode, QProcess::ExitStatus status)
{
    // What it reported before it ended counts.
    readMessages();
    if (!worker)
        return;
    endWorker();
    if (pending.isEmpty())
        return;
    // It ended after what it was given; the files added since get a worker.
    if (!pending.first().sent) {
        startWorker();
        return;
    }
    const QString &name = pending.first().job.name;
    QString line;
    if (status == QProcess::NormalExit) {
        line = failureLine(QStringLiteral("the conversion of %1 ended unexpectedly").arg(name),
                           QStringLiteral("exit status %1").arg(exitCode));
    } else if (ProcessEnd::ownFault(exitCode)) {
        line = failureLine(QStringLiteral("the conversion crashed while reading ") + name, ProcessEnd::name(exitCode));
    } else {
        line = failureLine(QStringLiteral("the conversion of %1 was stopped").arg(name), ProcessEnd::name(exitCode));
    }
    failFirst(line, Failed);
    if (!pending.isEmpty() && !worker)
        startWorker();
}

void ConversionEngine::workerFailedToStart(QProcess::ProcessError error)
{
    QProcess *failed = qobject_cast<QProcess *>(sender());
    if (error != QProcess::FailedToStart || !failed || failed != worker)
        return;
    const QString reason = worker->errorString();
    endWorker();
    while (!pending.isEmpty()) {
        failFirst(failureLine(QStringLiteral("could not convert ") + pending.first().job.name,
                              QStringLiteral("the conversion process could not be started: ") + reason),
                  Failed);
    }
}

void ConversionEngine::stop()
{
    if (pending.isEmpty())
        return;
    if (worker) {
        QProcess *stopping = worker;
        disconnect(stopping, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, nullptr);
        // Asked rather than killed: a document that is being put in place
        // is put in place and reported, never left half-way.
        bool ended = false;
        if (!inputClosed) {
            stopping->write(WorkerMessages::frame(WorkerMessages::Stop, [](QDataStream &) {}));
            ended = stopping->waitForFinished(finishingMilliseconds);
        }
        if (!ended) {
            stopping->kill();
            stopping->waitForFinished(stopWaitMilliseconds);
        }
        // Files it finished before the stop took effect stay finished.
        readMessages();
        if (worker == stopping)
            endWorker();
    }
    if (pending.isEmpty())
        return;
    if (pending.first().started)
        failFirst(QStringLiteral("Stopped: %1 was not converted").arg(pending.first().job.name), Stopped);
    int lastWaiting = 0;
    while (!pending.isEmpty()) {
        const Pending waiting = pending.takeFirst();
        report(waiting.item, QStringLiteral("Not converted (stopped): ") + waiting.job.name);
        emit fileFinished(waiting.item, NotStarted);
        lastWaiting = waiting.item;
    }
    if (lastWaiting != 0) {
        report(lastWaiting, QLatin1String(conversionSeparatorLine));
        emit idle();
    }
}

void ConversionEngine::endWorker()
{
    worker->disconnect(this);
    worker->deleteLater();
    worker = nullptr;
}

void ConversionEngine::failFirst(const QString &line, Outcome outcome)
{
    const Pending failed = pending.takeFirst();
    removeTemporary(failed);
    report(failed.item, line);
    finish(failed.item, outcome);
}

void ConversionEngine::report(int item, const QString &line)
{
    emit lineReported(item, line);
}

void ConversionEngine::finish(int item, Outcome outcome)
{
    report(item, QLatin1String(conversionSeparatorLine));
    emit fileFinished(item, outcome);
    if (pending.isEmpty())
        emit idle();
}

QStringList ConversionEngine::removeStaleTemporaries(const QString &folder, const QDateTime &startedAt)
{
    return DravoltDocument::removeStaleTemporaries(folder, startedAt);
}

void ConversionEngine::removeTemporary(const Pending &ended)
{
    if (!ended.sent || workerPid <= 0)
        return;
    const QString document = ended.job.document.isEmpty() ? documentPathNextTo(ended.job.recording)
                                                          : ended.job.document;
    // Where the file system has unnamed files, there is none by this name.
    QFile::remove(DravoltDocument::temporaryPathFor(document, workerPid));
}
