// SPDX-License-Identifier: GPL-3.0-or-later
#include "workerprocess.h"

#include "conversionlines.h"
#include "filesystem.h"
#include "processes.h"

#include <QSocketNotifier>

namespace {

// How long a forked worker that is let go may take to end once killed.
constexpr int killWaitMilliseconds = 30000;

class StartedWorker : public WorkerProcess
{
public:
    StartedWorker(const QString &program, const QStringList &arguments, QObject *parent)
        : WorkerProcess(parent)
        , process(new QProcess(this))
    {
        process->setProgram(program);
        process->setArguments(arguments);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(process, &QProcess::readyReadStandardOutput, this, &WorkerProcess::readyRead);
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &WorkerProcess::finished);
        // Queued: a failure inside start() must not be reported before the
        // caller has the worker.
        connect(
            process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    emit failedToStart(process->errorString());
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

class ForkedWorker : public WorkerProcess
{
public:
    ForkedWorker(const platform::ForkedChild &child, QObject *parent)
        : WorkerProcess(parent)
        , child(child)
        , readable(new QSocketNotifier(qintptr(child.channel), QSocketNotifier::Read, this))
        , writable(new QSocketNotifier(qintptr(child.channel), QSocketNotifier::Write, this))
        , ending(new QSocketNotifier(qintptr(child.endHandle), QSocketNotifier::Read, this))
    {
        writable->setEnabled(false);
        connect(readable, &QSocketNotifier::activated, this, [this] {
            if (receive())
                emit readyRead();
        });
        connect(writable, &QSocketNotifier::activated, this, [this] { send(); });
        connect(ending, &QSocketNotifier::activated, this, [this] {
            const platform::ChildEnd end = platform::waitForChild(this->child, 0);
            if (end.ended)
                conclude(end);
        });
    }

    ~ForkedWorker() override
    {
        if (!collected) {
            platform::killChild(child);
            static_cast<void>(platform::waitForChild(child, killWaitMilliseconds));
        }
        platform::closeHandle(child.channel);
        platform::closeHandle(child.endHandle);
    }

    qint64 processId() const override { return child.pid; }

    void write(const QByteArray &bytes) override
    {
        if (inputEnding)
            return;
        unsent += bytes;
        send();
    }

    QByteArray readAll() override
    {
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
        if (!readable->isEnabled())
            return false;
        const qsizetype before = received.size();
        char buffer[65536];
        for (;;) {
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
        if (unsent.isEmpty() && inputEnding && !inputEnded) {
            platform::endSending(child.channel);
            inputEnded = true;
        }
    }

    void conclude(const platform::ChildEnd &end)
    {
        collected = true;
        ending->setEnabled(false);
        writable->setEnabled(false);
        receive();
        emit finished(end.code, end.bySignal ? QProcess::CrashExit : QProcess::NormalExit);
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

WorkerProcess *WorkerProcess::start(const QString &program, const QStringList &arguments, QObject *parent)
{
    return new StartedWorker(program, arguments, parent);
}

WorkerProcess *WorkerProcess::adopt(const platform::ForkedChild &child, QObject *parent)
{
    return new ForkedWorker(child, parent);
}

QString WorkerProcess::endFailure(const QString &work, const QString &name, int exitCode, QProcess::ExitStatus status)
{
    if (status == QProcess::NormalExit) {
        return failureText(QStringLiteral("the %1 of %2 ended unexpectedly").arg(work, name),
                           QStringLiteral("exit status %1").arg(exitCode));
    }
    if (platform::processEndedByOwnFault(exitCode)) {
        return failureText(QStringLiteral("the %1 crashed while reading %2").arg(work, name),
                           platform::processEndName(exitCode));
    }
    return failureText(QStringLiteral("the %1 of %2 was stopped").arg(work, name), platform::processEndName(exitCode));
}
