// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionworker.h"

#include "processes.h"
#include "recordingconversion.h"
#include "stopsignals.h"
#include "workermessages.h"

#include <QElapsedTimer>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using namespace WorkerMessages;

// Progress that comes sooner than this after the last message sent waits
// for the next one (a file's first and last progress never wait): a small
// file's progress goes with its end, and a large file's is still seen
// moving.
constexpr qint64 progressIntervalMilliseconds = 40;

// The heap made ready before the first file: a sweep's blocks, the
// document's write buffer and the library's caches fit in it.
constexpr qint64 preparedHeapBytes = qint64(4) << 20;

QElapsedTimer sinceSent;
// The frames' own channel to the engine, and what waits to go there.
int channel = -1;
QByteArray unsent;

void send(const QByteArray &frame, bool now = true)
{
    unsent += frame;
    if (!now)
        return;
    // The engine is gone: nobody waits for the rest.
    if (!platform::writeAll(channel, unsent.constData(), unsent.size()))
        std::_Exit(1);
    unsent.clear();
    sinceSent.start();
}

// Ends the worker on a frame from the engine that it cannot read: the two
// no longer understand each other.
[[noreturn]] void malformed(const ConversionFailure &failure)
{
    std::fprintf(stderr, "conversion worker: a malformed message from the engine: %s\n", failure.what());
    std::_Exit(2);
}

// The fields of a Setup frame: whether the library's error reports are shown.
bool readSetup(const QByteArray &fields)
{
    try {
        return FieldReader(Setup, fields).read<bool>();
    } catch (const ConversionFailure &failure) {
        malformed(failure);
    }
}

// The fields of a Convert frame: the item and its job.
std::pair<qint32, ConversionJob> readConvert(const QByteArray &fields)
{
    try {
        FieldReader in(Convert, fields);
        std::pair<qint32, ConversionJob> request;
        request.first = in.read<qint32>();
        request.second.recording = in.read<QString>();
        request.second.document = in.read<QString>();
        request.second.options = in.read<ConversionOptions>();
        return request;
    } catch (const ConversionFailure &failure) {
        malformed(failure);
    }
}

// The fields of a Preview frame: the request's number and the request.
std::pair<qint32, PreviewRequest> readPreview(const QByteArray &fields)
{
    try {
        FieldReader in(Preview, fields);
        std::pair<qint32, PreviewRequest> request;
        request.first = in.read<qint32>();
        request.second.recording = in.read<QString>();
        request.second.options = in.read<ConversionOptions>();
        request.second.number = in.read<qint64>();
        request.second.position = in.read<qint32>();
        request.second.width = in.read<qint32>();
        return request;
    } catch (const ConversionFailure &failure) {
        malformed(failure);
    }
}

// Reads a preview and sends it, a strip a frame: a strip of the widest
// preview is some 130 kB, a frame of every strip could pass the limit.
void sendPreview(RecordingConversion &reader, const std::pair<qint32, PreviewRequest> &request,
                 const ConversionWorker::TestHook &testHook)
{
    if (testHook)
        testHook(request.second.recording, ConversionWorker::Stage::Previewing);
    const qint32 number = request.first;
    const SweepPreview preview = reader.preview(request.second);
    for (const PreviewStrip &strip : preview.strips) {
        send(frame(Strip,
                   [&](QDataStream &out) {
                       out << number << quint8(strip.kind) << strip.name << strip.units << strip.minima << strip.maxima;
                   }),
             false);
    }
    send(frame(PreviewReady, [&](QDataStream &out) {
        out << number << preview.failure << qint32(preview.position) << qint32(preview.sweepCount) << preview.number
            << preview.name << preview.startTime << preview.sampleRate << preview.firstSample << preview.samples
            << preview.samplesPerColumn;
    }));
    platform::releaseFreedMemory();
}

// The next frame from the engine; false at the end of its input.
bool receive(Kind &kind, QByteArray &fields)
{
    unsigned char head[4];
    if (std::fread(head, 1, sizeof head, stdin) != sizeof head)
        return false;
    const quint32 length = quint32(head[0]) << 24 | quint32(head[1]) << 16 | quint32(head[2]) << 8 | head[3];
    try {
        checkLength(length);
    } catch (const ConversionFailure &failure) {
        malformed(failure);
    }
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (std::fread(bytes.data(), 1, length, stdin) != length)
        return false;
    kind = Kind(quint8(bytes.at(0)));
    fields = bytes.mid(1);
    return true;
}

// What the engine sent, taken in by a thread of its own so that a Stop is
// seen while a recording converts.
class Inbox
{
public:
    // Runs in the reading thread until the engine's input ends.
    void receiveAll()
    {
        Kind kind;
        QByteArray fields;
        while (receive(kind, fields)) {
            if (kind == Stop)
                stop();
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back({kind, fields});
            arrived.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        arrived.notify_one();
    }

    // The next frame; false once the input has ended and all is taken.
    bool next(Kind &kind, QByteArray &fields)
    {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [this] { return ended || !frames.empty(); });
        if (frames.empty())
            return false;
        kind = frames.front().first;
        fields = frames.front().second;
        frames.pop_front();
        return true;
    }

    // Held from a recording's last samples until its end is reported: its
    // document is put in place and counted, or not written at all.
    std::mutex finishing;
    std::atomic<bool> stopping{false};

private:
    // The document being written is unnamed or the engine removes it; a
    // recording that is finishing is let finish first.
    [[noreturn]] void stop()
    {
        stopping = true;
        finishing.lock();
        std::_Exit(0);
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<Kind, QByteArray>> frames;
    bool ended = false;
};

// The recordings of the worker's life, converted one after another, their
// lines and progress sent as they come.
class Session
{
public:
    Session(Inbox &inbox, const ConversionWorker::TestHook &testHook)
        : inbox(inbox)
        , testHook(testHook)
        , finishing(inbox.finishing, std::defer_lock)
    {
        converter.setLineSink(
            [this](const QString &line) { send(frame(Line, [&](QDataStream &out) { out << item << line; })); });
        converter.setProgressSink([this](qint64 done, qint64 total) { progress(done, total); });
    }

    void convert(const std::pair<qint32, ConversionJob> &request)
    {
        item = request.first;
        recording = request.second.recording;
        // A stop that waited for the last recording to finish.
        if (inbox.stopping)
            std::_Exit(0);
        send(frame(Started, [&](QDataStream &out) { out << item; }));
        writing = false;
        const ConversionResult result = converter.convert(recording, request.second.document, request.second.options);
        send(frame(Finished, [&](QDataStream &out) {
            out << item << result.converted << qint32(result.sweepsLeftOut) << result.failure;
        }));
        if (finishing.owns_lock())
            finishing.unlock();
        platform::releaseFreedMemory();
    }

private:
    void progress(qint64 done, qint64 total)
    {
        using ConversionWorker::Stage;
        // Taken before the engine can see that all is written.
        const bool last = done == total && !finishing.owns_lock();
        if (last)
            finishing.lock();
        send(frame(Progress, [&](QDataStream &out) { out << item << done << total; }),
             !writing || last || sinceSent.hasExpired(progressIntervalMilliseconds));
        if (!writing) {
            writing = true;
            if (testHook)
                testHook(recording, Stage::Writing);
        }
        if (last && testHook)
            testHook(recording, Stage::Finishing);
    }

    Inbox &inbox;
    const ConversionWorker::TestHook &testHook;
    RecordingConversion converter;
    qint32 item = 0;
    QString recording;
    bool writing = false;
    std::unique_lock<std::mutex> finishing;
};

} // namespace

namespace ConversionWorker {

const char argument[] = "--conversion-worker";

bool isRequested(int argc, char *argv[])
{
    return argc == 2 && std::strcmp(argv[1], argument) == 0;
}

int run(int argc, char *argv[], const TestHook &testHook)
{
    platform::endFaultsQuietly();
    platform::leaveStopSignalsToParent();
    // Taken before anything can write to standard output.
    channel = platform::takeStandardOutput();
    if (channel < 0)
        return 1;
    send(startMark());
    // The locale's encoding of file names, as the front ends' application
    // object sets it; the worker needs nothing else of one (no event loop),
    // and making one would cost its start a few milliseconds.
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    std::setlocale(LC_ALL, "");
    // While the engine still reads its command line or the window its
    // files: the first file's buffers then cost no faults of their own.
    platform::prepareHeap(preparedHeapBytes);

    sinceSent.start();
    Inbox inbox;
    Session session(inbox, testHook);
    // Made when the first preview is asked for: a worker converts or previews.
    std::unique_ptr<RecordingConversion> previews;
    // Started last: while the worker has a single thread, the pages it takes
    // over from a parent it was forked from need no other processor told.
    std::thread reader([&inbox] { inbox.receiveAll(); });
    Kind kind;
    QByteArray fields;
    while (inbox.next(kind, fields)) {
        if (kind == Setup)
            RecordingConversion::setLibraryErrorsShown(readSetup(fields));
        else if (kind == Convert)
            session.convert(readConvert(fields));
        else if (kind == Preview) {
            if (!previews)
                previews = std::make_unique<RecordingConversion>();
            sendPreview(*previews, readPreview(fields), testHook);
        } else
            malformed(ConversionFailure(QStringLiteral("a frame of unknown kind %1").arg(int(kind))));
    }
    reader.join();
    return 0;
}

} // namespace ConversionWorker
