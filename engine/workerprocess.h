// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WORKERPROCESS_H
#define WORKERPROCESS_H

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {
struct ForkedChild;
}

// The engine's worker process: frames go to its standard input and come
// from its channel, and its end is reported once, with how it ended (as
// QProcess reports it: a crash's code is the signal or exception). Either a
// program started anew, or a child forked by the front end before it set
// anything up, which starts in no time.
class WorkerProcess : public QObject
{
    Q_OBJECT

public:
    // A program started anew; failedToStart() follows, queued, if it cannot.
    static WorkerProcess *start(const QString &program, const QStringList &arguments, QObject *parent);
    // The front end's forked child.
    static WorkerProcess *adopt(const platform::ForkedChild &child, QObject *parent);

    // The failure of a worker that ended while it did work (e.g.
    // "conversion") on a recording, as failureText gives it: an exit, its
    // own fault, or an end from outside.
    static QString endFailure(const QString &work, const QString &name, int exitCode, QProcess::ExitStatus status);

    virtual qint64 processId() const = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // Everything received so far.
    virtual QByteArray readAll() = 0;
    // The worker sees the end of its input.
    virtual void closeInput() = 0;
    virtual void kill() = 0;
    // Waits for the end and reports it (finished()); false when it has not
    // come in time.
    virtual bool waitForFinished(int milliseconds) = 0;

signals:
    void readyRead();
    void finished(int exitCode, QProcess::ExitStatus status);
    void failedToStart(const QString &reason);

protected:
    using QObject::QObject;
};

#endif // WORKERPROCESS_H
