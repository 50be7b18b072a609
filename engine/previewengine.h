// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PREVIEWENGINE_H
#define PREVIEWENGINE_H

#include "sweeppreview.h"
#include "workerprocess.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTimer;

// Reads previews of sweeps in a worker process of its own, beside the
// conversion engine's: a preview never waits for a conversion, nor a
// conversion for a preview, and a recording that crashes or hangs the
// reading takes no conversion with it. Only the latest request is answered:
// one asked for while another is read waits for it, and replaces any that
// waited before; a reading that a newer request made stale and that takes
// long is cut short by ending its worker.
class PreviewEngine : public QObject
{
    Q_OBJECT

public:
    explicit PreviewEngine(QObject *parent = nullptr);
    ~PreviewEngine() override;

    // As ConversionEngine's.
    void setWorkerProgram(const QString &program, const QStringList &arguments);
    void setLibraryErrorsShown(bool shown) { workerStart.libraryErrorsShown = shown; }

    void request(const PreviewRequest &request);
    // Nothing asked so far is answered.
    void cancel();
    bool isBusy() const { return reading != 0 || waiting; }

signals:
    // The answer to the latest request, a failure line in place of the
    // strips when the sweep could not be read.
    void previewReady(const SweepPreview &preview);

private:
    void startWorker();
    void sendWaiting();
    // Throws ConversionFailure for a message that is malformed.
    void handleMessage(WorkerMessages::Kind kind, const QByteArray &fields);
    void workerSentMalformed(const QString &reason);
    void workerEnded(int exitCode, QProcess::ExitStatus status);
    void workerFailedToStart(const QString &reason);
    // Lets the worker go, killed unless it has ended.
    void endWorker();
    // Ends the request being read with a failure line, unless it is stale.
    void failReading(const QString &line);
    void cutStaleReading();

    WorkerStart workerStart;

    WorkerProcess *worker = nullptr;
    int nextRequest = 1;
    // The request the worker reads, 0 for none, and what it has sent of it.
    int reading = 0;
    PreviewRequest readingRequest;
    SweepPreview received;
    // The latest request, when it waits for the one being read.
    bool waiting = false;
    PreviewRequest waitingRequest;
    // The request to answer; every other one is stale.
    int latest = 0;
    QTimer *staleTimer = nullptr;
};

#endif // PREVIEWENGINE_H
