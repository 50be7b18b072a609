// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PREVIEWENGINE_H
#define PREVIEWENGINE_H

#include "conversionlines.h"
#include "sweeppreview.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QTimer;
class WorkerProcess;

namespace WorkerMessages {
class FrameReader;
enum Kind : quint8;
} // namespace WorkerMessages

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
    void setLibraryErrorsShown(bool shown) { libraryErrorsShown = shown; }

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
    void readMessages();
    // Throws ConversionFailure for a message that is malformed.
    void handleMessage(WorkerMessages::Kind kind, const QByteArray &fields);
    void workerEnded(int exitCode, QProcess::ExitStatus status);
    void workerFailedToStart(const QString &reason);
    void endWorker(bool kill);
    // Ends the request being read with a failure line, unless it is stale.
    void failReading(const ConversionLine &line);
    void cutStaleReading();

    QString workerProgram;
    QStringList workerArguments;
    bool libraryErrorsShown = true;

    WorkerProcess *worker = nullptr;
    std::unique_ptr<WorkerMessages::FrameReader> frames;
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
