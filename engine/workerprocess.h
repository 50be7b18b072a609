// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WORKERPROCESS_H
#define WORKERPROCESS_H

#include "workermessages.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {
struct ForkedChild;
}

// How a worker is started: the front end's own executable with
// ConversionWorker::argument unless another program is set (the tests'
// worker), and whether it lets the HDF5 library print its error reports on
// standard error.
struct WorkerStart
{
    WorkerStart();
    QString program;
    QStringList arguments;
    bool libraryErrorsShown = true;
};

// A worker process as both engines use it: started (a program started anew,
// or a child forked by the front end before it set anything up, which
// starts in no time), given its Setup frame first, its frames read and
// checked, and ended without waiting.
//
// What the worker writes before its start mark (a library's output at load,
// before the worker could take its standard output) is not the worker's and
// is passed over. Its end is reported once, after every message it sent,
// with how it ended (as QProcess reports it: a crash's code is the signal or
// exception). The engine ends the worker it is done with (end()): nothing of
// it is reported after that, and it is collected from the event loop.
class WorkerProcess : public QObject
{
    Q_OBJECT

public:
    // Takes one message; throws ConversionFailure for one that is malformed.
    using Handler = std::function<void(WorkerMessages::Kind kind, const QByteArray &fields)>;

    // A program started anew; failedToStart() follows, queued, if it cannot.
    static WorkerProcess *start(const WorkerStart &how, QObject *parent);
    // The front end's forked child.
    static WorkerProcess *adopt(const platform::ForkedChild &child, bool libraryErrorsShown, QObject *parent);

    // The failure of a worker that ended while it did work (e.g.
    // "conversion") on a recording, as failureText gives it: an exit, its
    // own fault, or an end from outside.
    static QString endFailure(const QString &work, const QString &name, int exitCode, QProcess::ExitStatus status);

    ~WorkerProcess() override;

    void setHandler(Handler handler) { handle = std::move(handler); }
    qint64 processId() const;
    void send(WorkerMessages::Kind kind, const std::function<void(QDataStream &)> &fields = nullptr);
    // The worker sees the end of its input: it ends once it has done what it
    // was given.
    void closeInput();
    bool isInputClosed() const { return inputClosed; }
    // Hands every whole message that has come to the handler, until one
    // ends the worker.
    void readMessages();
    // Waits at most milliseconds for the worker to end by itself, handing
    // what it sends meanwhile to the handler; whether it ended (ended() is
    // emitted then).
    bool waitForEnd(int milliseconds);
    // Kills the worker; its end is reported as ever.
    void kill();
    // Kills the worker unless it has ended, and lets it go: no signal comes
    // from it any more, no one waits for it, and it is deleted once the
    // system has reported its end to the event loop.
    void end();
    // As end(), for a front end that is going and whose event loop will not
    // collect the worker: waits at most milliseconds for its end.
    void endBeforeExit(int milliseconds);

signals:
    // A message was malformed (why, as the failure's reason): the worker is
    // not what the engine thinks it is, and is to be ended.
    void malformed(const QString &reason);
    void ended(int exitCode, QProcess::ExitStatus status);
    void failedToStart(const QString &reason);

public:
    // The process underneath: a started program or a forked child.
    class Channel;

private:
    WorkerProcess(Channel *channel, bool libraryErrorsShown, QObject *parent);
    void channelEnded(int exitCode, QProcess::ExitStatus status);
    // What comes after the start mark, once it has come.
    QByteArray afterStartMark(const QByteArray &bytes);

    Channel *channel;
    Handler handle;
    WorkerMessages::FrameReader frames;
    QByteArray beforeStart;
    bool started = false;
    bool inputClosed = false;
    bool collected = false;
    bool ending = false;
};

#endif // WORKERPROCESS_H
