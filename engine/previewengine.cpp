// SPDX-License-Identifier: GPL-3.0-or-later
#include "previewengine.h"

#include "conversionlines.h"
#include "workermessages.h"
#include "workerprocess.h"

#include <QFileInfo>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// How long a stale reading may go on before its worker is ended: paging
// through sweeps of a slow share must not queue up behind it.
constexpr int staleMilliseconds = 1500;
// More strips than any recording has columns per sweep in a document.
constexpr int maximumStrips = 4096;

// The recording as printableName() shows it, for the failure lines.
QString nameOf(const PreviewRequest &request)
{
    return printableName(request.recording);
}

} // namespace

PreviewEngine::PreviewEngine(QObject *parent)
    : QObject(parent)
    , staleTimer(new QTimer(this))
{
    // Single shot: request() starts it only when it is not running, so a run of requests is not
    // pushed back.
    staleTimer->setSingleShot(true);
    connect(staleTimer, &QTimer::timeout, this, &PreviewEngine::cutStaleReading);
}

PreviewEngine::~PreviewEngine()
{
    // As the front end goes: the worker is collected before the event loop
    // that would collect it has gone.
    constexpr int exitWaitMilliseconds = 5000;
    // Without a worker (none started yet, or ended) there is nothing to wait for.
    if (worker)
        worker->endBeforeExit(exitWaitMilliseconds);
}

void PreviewEngine::setWorkerProgram(const QString &program, const QStringList &arguments)
{
    // Used when startWorker() next starts one; a worker already running keeps its program.
    workerStart.program = program;
    workerStart.arguments = arguments;
}

void PreviewEngine::request(const PreviewRequest &asked)
{
    // Only the newest request waits: one not sent yet is replaced. Its width is bounded, so a
    // width of 0 becomes 1.
    waitingRequest = asked;
    waitingRequest.width = qBound(1, asked.width, maximumPreviewColumns);
    waiting = true;
    // The number this request will get when sent; an answer under any other number is not emitted.
    latest = nextRequest;
    // With no reading under way it goes out now; otherwise the reading under way is cut after
    // staleMilliseconds.
    if (reading == 0)
        sendWaiting();
    else if (!staleTimer->isActive())
        staleTimer->start(staleMilliseconds);
}

void PreviewEngine::cancel()
{
    // No reading while one is under way has the number 0, so no answer is emitted until the next
    // request.
    waiting = false;
    latest = 0;
}

void PreviewEngine::startWorker()
{
    worker = WorkerProcess::start(workerStart, this);
    // Each of the worker's signals below ends it; messages go to handleMessage().
    worker->setHandler([this](WorkerMessages::Kind kind, const QByteArray &fields) { handleMessage(kind, fields); });
    connect(worker, &WorkerProcess::malformed, this, &PreviewEngine::workerSentMalformed);
    connect(worker, &WorkerProcess::ended, this, &PreviewEngine::workerEnded);
    connect(worker, &WorkerProcess::failedToStart, this, &PreviewEngine::workerFailedToStart);
}

void PreviewEngine::sendWaiting()
{
    if (!waiting)
        return;
    if (!worker)
        startWorker();
    waiting = false;
    // Each reading has its own number, so the worker's messages for an earlier reading are told
    // apart; received starts empty with its recording, so a failure still names it.
    reading = nextRequest++;
    readingRequest = waitingRequest;
    received = SweepPreview();
    received.recording = readingRequest.recording;
    const qint32 number = reading;
    const PreviewRequest &asked = readingRequest;
    // The fields in order: the number, recording, options, sweep number, then position and width
    // as 32-bit values.
    worker->send(WorkerMessages::Preview, [&](QDataStream &out) {
        out << number << asked.recording << asked.options << asked.number << qint32(asked.position)
            << qint32(asked.width);
    });
}

void PreviewEngine::workerSentMalformed(const QString &reason)
{
    endWorker();
    failReading(
        failureLine(QStringLiteral("the preview of %1 sent a malformed message").arg(nameOf(readingRequest)), reason));
}

void PreviewEngine::handleMessage(WorkerMessages::Kind kind, const QByteArray &fields)
{
    using namespace WorkerMessages;
    FieldReader in(kind, fields);
    // Any message needs a reading under way and must carry its number; otherwise a
    // ConversionFailure is thrown.
    if (reading == 0)
        throw ConversionFailure(QStringLiteral("a message of kind %1 while no preview is read").arg(int(kind)));
    const qint32 number = in.read<qint32>();
    if (number != reading)
        throw ConversionFailure(
            QStringLiteral("a message about preview %1 while preview %2 is read").arg(number).arg(reading));
    switch (kind) {
    case Strip: {
        ::PreviewStrip strip;
        const quint8 stripKind = in.read<quint8>();
        // The kind is checked before the cast, so only kinds up to Stimulus are taken.
        if (stripKind > ::PreviewStrip::Stimulus)
            throw ConversionFailure(QStringLiteral("a strip of unknown kind %1").arg(stripKind));
        strip.kind = ::PreviewStrip::Kind(stripKind);
        strip.name = in.read<QString>();
        strip.units = in.read<QString>();
        // Each list is capped at maximumPreviewColumns numbers.
        strip.minima = in.readNumbers(maximumPreviewColumns);
        strip.maxima = in.readNumbers(maximumPreviewColumns);
        if (strip.minima.size() != strip.maxima.size())
            throw ConversionFailure(
                QStringLiteral("a strip of %1 minima and %2 maxima").arg(strip.minima.size()).arg(strip.maxima.size()));
        // The cap on strips bounds what one reading can hold.
        if (received.strips.size() >= maximumStrips)
            throw ConversionFailure(QStringLiteral("more than %1 strips").arg(maximumStrips));
        received.strips << strip;
        break;
    }
    case PreviewReady: {
        SweepPreview &preview = received;
        preview.failure = in.read<QString>();
        preview.position = in.read<qint32>();
        preview.sweepCount = in.read<qint32>();
        preview.number = in.read<qint64>();
        preview.name = in.read<QString>();
        preview.startTime = in.read<double>();
        preview.sampleRate = in.read<double>();
        preview.firstSample = in.read<qint64>();
        preview.samples = in.read<qint64>();
        preview.samplesPerColumn = in.read<qint64>();
        if (preview.failure.isEmpty()) {
            // A preview is kept only when its numbers agree: a position within its sweeps, a
            // finite positive rate, firstSample plus samples within qint64, at most
            // maximumPreviewColumns columns, and at least one strip.
            const bool plausible = preview.sweepCount > 0 && preview.position >= 0
                                && preview.position < preview.sweepCount && std::isfinite(preview.sampleRate)
                                && preview.sampleRate > 0 && preview.firstSample >= 0 && preview.samples > 0
                                && preview.firstSample <= std::numeric_limits<qint64>::max() - preview.samples
                                && preview.samplesPerColumn > 0 && preview.columns() <= maximumPreviewColumns
                                && !preview.strips.isEmpty();
            if (!plausible)
                throw ConversionFailure(QStringLiteral("a preview of %1 samples in %2 columns of %3 strips")
                                            .arg(preview.samples)
                                            .arg(preview.columns())
                                            .arg(preview.strips.size()));
            for (const ::PreviewStrip &strip : qAsConst(preview.strips)) {
                // Every strip must have one minimum per column; its maxima matched its minima
                // already.
                if (strip.minima.size() != preview.columns())
                    throw ConversionFailure(QStringLiteral("a strip of %1 columns in a preview of %2")
                                                .arg(strip.minima.size())
                                                .arg(preview.columns()));
            }
        } else {
            // A failed preview carries no strips.
            preview.strips.clear();
        }
        // Worked out before reading is cleared; the waiting request is sent before the answer is
        // emitted.
        const bool current = reading == latest;
        reading = 0;
        staleTimer->stop();
        const SweepPreview answer = received;
        received = SweepPreview();
        sendWaiting();
        if (current)
            emit previewReady(answer);
        break;
    }
    default:
        throw ConversionFailure(QStringLiteral("a frame of unknown kind %1").arg(int(kind)));
    }
}

void PreviewEngine::workerEnded(int exitCode, QProcess::ExitStatus status)
{
    endWorker();
    // A worker that ended between readings fails nothing; sendWaiting() starts another when one is
    // needed.
    if (reading == 0)
        return;
    failReading(
        failureLine(WorkerProcess::endFailure(QStringLiteral("preview"), nameOf(readingRequest), exitCode, status)));
}

void PreviewEngine::workerFailedToStart(const QString &reason)
{
    endWorker();
    // Whatever waits would fail the same way.
    waiting = false;
    failReading(failureLine(QStringLiteral("could not preview ") + nameOf(readingRequest),
                            QStringLiteral("the preview process could not be started: ") + reason));
}

void PreviewEngine::endWorker()
{
    // The stale timer stops with the worker, and the next sendWaiting() starts a new worker.
    staleTimer->stop();
    worker->end();
    worker = nullptr;
}

void PreviewEngine::failReading(const ConversionLine &line)
{
    // Worked out before reading is cleared: only a failure of the latest request is emitted, after
    // the waiting request goes out.
    const bool current = reading != 0 && reading == latest;
    SweepPreview failed;
    failed.recording = readingRequest.recording;
    failed.failure = line.text;
    reading = 0;
    received = SweepPreview();
    sendWaiting();
    if (current)
        emit previewReady(failed);
}

void PreviewEngine::cutStaleReading()
{
    // Only a reading that is no longer the latest request is cut; the latest one runs on. The cut
    // reading gets no answer, and the waiting request is sent to a new worker.
    if (reading == 0 || reading == latest || !worker)
        return;
    endWorker();
    reading = 0;
    received = SweepPreview();
    sendWaiting();
}
