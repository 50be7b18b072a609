// SPDX-License-Identifier: GPL-3.0-or-later
#include "workerprocess.h"

#include "conversionlines.h"
#include "conversionworker.h"
#include "filesystem.h"
#include "processes.h"

#include <QCoreApplication>
#include <QSocketNotifier>

// The program is the running application's own file, so unless a caller sets another, engine and
// worker come from the same build, as the frame format assumes.
WorkerStart::WorkerStart()
    : program(QCoreApplication::applicationFilePath())
    , arguments({QString::fromLatin1(ConversionWorker::argument)})
{
}

// What a process gives the worker: bytes both ways, its end once, a kill.
// Nothing here ever waits but waitForFinished().
class WorkerProcess::Channel : public QObject
{
public:
    using QObject::QObject;

    virtual qint64 processId() const = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // Everything received so far.
    virtual QByteArray readAll() = 0;
    virtual void closeInput() = 0;
    virtual void kill() = 0;
    // Whether it ended in time (ended was called then).
    virtual bool waitForFinished(int milliseconds) = 0;

    // Set by WorkerProcess's constructor before control returns to the event loop; a channel calls
    // them from its QProcess signals or notifiers, and ended may also be called from inside
    // waitForFinished().
    std::function<void()> readyRead;
    std::function<void(int exitCode, QProcess::ExitStatus status)> ended;
    std::function<void(const QString &reason)> failedToStart;
};

namespace {

// Wraps a QProcess owned by the channel; only the worker's standard output is read here.
class StartedChannel : public WorkerProcess::Channel
{
public:
    StartedChannel(const QString &program, const QStringList &arguments, QObject *parent)
        : Channel(parent)
        , process(new QProcess(this))
    {
        process->setProgram(program);
        process->setArguments(arguments);
        // The worker's standard error goes straight to the front end's own, so readAll() sees
        // nothing but standard output.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(process, &QProcess::readyReadStandardOutput, this, [this] { readyRead(); });
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [this](int exitCode, QProcess::ExitStatus status) { ended(exitCode, status); });
        // Queued: a failure inside start() must not be reported before the
        // caller has the worker.
        connect(
            process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error) {
                // Only a failure to start is passed on; a process that did start reports its end
                // through finished, crash or not.
                if (error == QProcess::FailedToStart)
                    failedToStart(process->errorString());
            },
            Qt::QueuedConnection);
        process->start();
    }

    qint64 processId() const override { return process->processId(); }
    void write(const QByteArray &bytes) override { process->write(bytes); }
    QByteArray readAll() override { return process->readAllStandardOutput(); }
    void closeInput() override { process->closeWriteChannel(); }
    void kill() override { process->kill(); }
    bool waitForFinished(int milliseconds) override { return process->waitForFinished(milliseconds); }

private:
    QProcess *process;
};

// Drives a child the front end forked: one handle carries bytes both ways, and endHandle becomes
// readable when the child ends; the read notifier drains input, the write notifier resends what
// did not fit, and the end notifier collects the child.
class ForkedChannel : public WorkerProcess::Channel
{
public:
    ForkedChannel(const platform::ForkedChild &child, QObject *parent)
        : Channel(parent)
        , child(child)
        , readable(new QSocketNotifier(qintptr(child.channel), QSocketNotifier::Read, this))
        , writable(new QSocketNotifier(qintptr(child.channel), QSocketNotifier::Write, this))
        , ending(new QSocketNotifier(qintptr(child.endHandle), QSocketNotifier::Read, this))
    {
        // Enabled only while unsent bytes wait (see send()); a level-triggered notifier on a
        // writable handle would otherwise fire on every pass of the event loop.
        writable->setEnabled(false);
        connect(readable, &QSocketNotifier::activated, this, [this] {
            if (receive())
                readyRead();
        });
        connect(writable, &QSocketNotifier::activated, this, [this] { send(); });
        connect(ending, &QSocketNotifier::activated, this, [this] {
            // A zero timeout polls without blocking: the notifier only says the end handle is
            // readable, and conclude() runs only when the end is really there.
            const platform::ChildEnd end = platform::waitForChild(this->child, 0);
            if (end.ended)
                conclude(end);
        });
    }

    // Only a worker that was never ended is deleted uncollected (its engine
    // went first): killed, it is collected with the front end.
    ~ForkedChannel() override
    {
        // A collected child is not signalled again; both handles are closed either way.
        if (!collected)
            platform::killChild(child);
        platform::closeHandle(child.channel);
        platform::closeHandle(child.endHandle);
    }

    qint64 processId() const override { return child.pid; }

    void write(const QByteArray &bytes) override
    {
        // After closeInput() nothing is queued, since it would come after the worker's end of
        // input.
        if (inputEnding)
            return;
        unsent += bytes;
        send();
    }

    QByteArray readAll() override
    {
        // Drains the handle first, so bytes that arrived since the last notification are included;
        // the swap hands them over and leaves received empty.
        receive();
        QByteArray all;
        all.swap(received);
        return all;
    }

    void closeInput() override
    {
        inputEnding = true;
        send();
    }

    void kill() override
    {
        if (!collected)
            platform::killChild(child);
    }

    bool waitForFinished(int milliseconds) override
    {
        if (collected)
            return true;
        const platform::ChildEnd end = platform::waitForChild(child, milliseconds);
        if (!end.ended)
            return false;
        conclude(end);
        return true;
    }

private:
    // False when nothing new came.
    bool receive()
    {
        // The notifier is disabled only after a failed read, so nothing more is tried then.
        if (!readable->isEnabled())
            return false;
        const qsizetype before = received.size();
        char buffer[65536];
        for (;;) {
            // Reads 64 KiB at a time until a round returns nothing; e.g. 150000 waiting bytes come
            // as 65536, 65536 and 18928, then 0.
            const qint64 got = platform::receiveSome(child.channel, buffer, sizeof buffer);
            if (got == 0)
                break;
            if (got < 0) {
                readable->setEnabled(false);
                break;
            }
            received.append(buffer, int(got));
        }
        return received.size() > before;
    }

    void send()
    {
        while (!unsent.isEmpty()) {
            // A partial send leaves the rest in unsent; 0 means the handle takes nothing now, and
            // the write notifier retries.
            const qint64 sent = platform::sendSome(child.channel, unsent.constData(), unsent.size());
            if (sent == 0)
                break;
            // The child is gone: its end tells the rest.
            if (sent < 0)
                unsent.clear();
            else
                unsent.remove(0, int(sent));
        }
        writable->setEnabled(!unsent.isEmpty());
        // The end of input follows only after every queued byte, so closing the input right after
        // a Convert never cuts its frame; inputEnded makes this happen once.
        if (unsent.isEmpty() && inputEnding && !inputEnded) {
            platform::endSending(child.channel);
            inputEnded = true;
        }
    }

    void conclude(const platform::ChildEnd &end)
    {
        // Marked first, so kill() and the destructor leave the reaped child alone; the last
        // receive() lets the ended handler read every byte the child wrote before it ended.
        collected = true;
        ending->setEnabled(false);
        writable->setEnabled(false);
        receive();
        // An end by a signal is reported as a crash whose code is that signal.
        ended(end.code, end.bySignal ? QProcess::CrashExit : QProcess::NormalExit);
    }

    platform::ForkedChild child;
    QSocketNotifier *readable;
    QSocketNotifier *writable;
    QSocketNotifier *ending;
    QByteArray received;
    QByteArray unsent;
    bool inputEnding = false;
    bool inputEnded = false;
    bool collected = false;
};

} // namespace

WorkerProcess *WorkerProcess::start(const WorkerStart &how, QObject *parent)
{
    // The channel is made without a parent; the constructor adopts it, so it is deleted with this
    // worker.
    return new WorkerProcess(new StartedChannel(how.program, how.arguments, nullptr), how.libraryErrorsShown, parent);
}

WorkerProcess *WorkerProcess::adopt(const platform::ForkedChild &child, bool libraryErrorsShown, QObject *parent)
{
    return new WorkerProcess(new ForkedChannel(child, nullptr), libraryErrorsShown, parent);
}

WorkerProcess::WorkerProcess(Channel *channel, bool libraryErrorsShown, QObject *parent)
    : QObject(parent)
    , channel(channel)
{
    channel->setParent(this);
    channel->readyRead = [this] { readMessages(); };
    channel->ended = [this](int exitCode, QProcess::ExitStatus status) { channelEnded(exitCode, status); };
    // Dropped once end() was called: a worker let go reports nothing.
    channel->failedToStart = [this](const QString &reason) {
        if (!ending)
            emit failedToStart(reason);
    };
    // Setup is queued before the caller can send anything, so it is always the first frame.
    send(WorkerMessages::Setup, [libraryErrorsShown](QDataStream &out) { out << libraryErrorsShown; });
}

// A worker deleted with its engine, never ended: its process must not hold
// the front end up as it goes.
WorkerProcess::~WorkerProcess()
{
    if (!collected)
        channel->kill();
}

qint64 WorkerProcess::processId() const
{
    return channel->processId();
}

void WorkerProcess::send(WorkerMessages::Kind kind, const std::function<void(QDataStream &)> &fields)
{
    // Once the input is closed the worker has seen its end, so a later message is dropped
    // silently.
    if (inputClosed)
        return;
    // A null writer gives a frame of the kind alone, as Stop is.
    channel->write(WorkerMessages::frame(
        kind, fields ? fields : [](QDataStream &) {}));
}

void WorkerProcess::closeInput()
{
    if (inputClosed)
        return;
    channel->closeInput();
    inputClosed = true;
}

QByteArray WorkerProcess::afterStartMark(const QByteArray &bytes)
{
    beforeStart += bytes;
    const QByteArray mark = WorkerMessages::startMark();
    // Searches everything held so far, so a mark split across two reads is still found.
    const int at = beforeStart.indexOf(mark);
    if (at < 0) {
        // Only the end of what came may be the start of the mark.
        beforeStart = beforeStart.right(mark.size() - 1);
        return QByteArray();
    }
    started = true;
    // Bytes after the mark already belong to the first frames.
    QByteArray after = beforeStart.mid(at + mark.size());
    beforeStart.clear();
    return after;
}

void WorkerProcess::readMessages()
{
    if (ending)
        return;
    QByteArray bytes = channel->readAll();
    if (!started)
        bytes = afterStartMark(bytes);
    frames.append(bytes);
    WorkerMessages::Kind kind;
    QByteArray fields;
    try {
        // The handler may end this worker (a receiver stops the run).
        while (!ending && frames.next(kind, fields))
            handle(kind, fields);
    } catch (const ConversionFailure &failure) {
        if (!ending)
            emit malformed(failure.reason());
    }
}

bool WorkerProcess::waitForEnd(int milliseconds)
{
    // Both channels report the end from inside waitForFinished(), so channelEnded() and ended()
    // may run before this returns.
    return collected || channel->waitForFinished(milliseconds);
}

void WorkerProcess::kill()
{
    if (!collected)
        channel->kill();
}

void WorkerProcess::channelEnded(int exitCode, QProcess::ExitStatus status)
{
    collected = true;
    // After end() the worker was only waited for; its end now lets it be deleted from the event
    // loop.
    if (ending) {
        deleteLater();
        return;
    }
    // What it sent before it ended counts; a malformed message reports
    // that instead.
    readMessages();
    if (!ending)
        emit ended(exitCode, status);
}

void WorkerProcess::end()
{
    if (ending)
        return;
    ending = true;
    // Cuts every connection from this object's signals, so nothing reaches the engine any more.
    disconnect();
    // Outlives its engine until the system reports its end.
    setParent(nullptr);
    if (collected)
        deleteLater();
    else
        channel->kill();
}

void WorkerProcess::endBeforeExit(int milliseconds)
{
    end();
    // The event loop will not run again, so the end is waited for here, at most milliseconds.
    if (!collected)
        channel->waitForFinished(milliseconds);
}

QString WorkerProcess::endFailure(const QString &work, const QString &name, int exitCode, QProcess::ExitStatus status)
{
    // An ordinary exit reports its exit status; otherwise the code is a signal or exception, named
    // by the platform.
    if (status == QProcess::NormalExit) {
        return failureText(QStringLiteral("the %1 of %2 ended unexpectedly").arg(work, name),
                           QStringLiteral("exit status %1").arg(exitCode));
    }
    // A crash of the worker's own while reading is told apart from an end imposed from outside.
    if (platform::processEndedByOwnFault(exitCode)) {
        return failureText(QStringLiteral("the %1 crashed while reading %2").arg(work, name),
                           platform::processEndName(exitCode));
    }
    return failureText(QStringLiteral("the %1 of %2 was stopped").arg(work, name), platform::processEndName(exitCode));
}
