// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionworker.h"

#include "processend.h"
#include "recordingconversion.h"
#include "workermessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace WorkerMessages;

// Progress that comes sooner than this after the last message sent waits
// for the next one (a file's first and last progress never wait): a small
// file's progress goes with its end, and a large file's is still seen
// moving.
constexpr qint64 progressIntervalMilliseconds = 40;

// Samples of a file after which the memory freed is handed back to the
// system: the allocator keeps it otherwise, and the worker would hold one
// large recording's peak for all the files after it.
constexpr qint64 largeFileSamples = qint64(1) << 20;

QElapsedTimer sinceSent;

void send(const QByteArray &frame, bool now = true)
{
    // The engine is gone: nobody waits for the rest.
    if (std::fwrite(frame.constData(), 1, size_t(frame.size()), stdout) != size_t(frame.size()))
        std::_Exit(1);
    if (now) {
        if (std::fflush(stdout) != 0)
            std::_Exit(1);
        sinceSent.start();
    }
}

// The next frame from the engine; false at the end of its input.
bool receive(Kind &kind, QByteArray &fields)
{
    unsigned char head[4];
    if (std::fread(head, 1, sizeof head, stdin) != sizeof head)
        return false;
    const quint32 length = quint32(head[0]) << 24 | quint32(head[1]) << 16 | quint32(head[2]) << 8 | head[3];
    if (length == 0)
        return false;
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

} // namespace

namespace ConversionWorker {

const char argument[] = "--conversion-worker";

bool isRequested(int argc, char *argv[])
{
    return argc == 2 && std::strcmp(argv[1], argument) == 0;
}

int run(int argc, char *argv[], const TestHook &testHook)
{
    ProcessEnd::endFaultsQuietly();
#ifdef Q_OS_WIN
    // Frames are bytes: no line-end translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // For the locale's encoding of file names, as in the front ends.
    QCoreApplication application(argc, argv);

    sinceSent.start();
    Inbox inbox;
    std::thread reader([&inbox] { inbox.receiveAll(); });

    RecordingConversion converter;
    qint32 item = 0;
    QString recording;
    bool writing = false;
    qint64 samplesOfFile = 0;
    std::unique_lock<std::mutex> finishing(inbox.finishing, std::defer_lock);
    converter.setLineSink(
        [&item](const QString &line) { send(frame(Line, [&](QDataStream &out) { out << item << line; })); });
    converter.setProgressSink([&](qint64 done, qint64 total) {
        // Taken before the engine can see that all is written.
        samplesOfFile = total;
        const bool last = done == total && !finishing.owns_lock();
        if (last)
            finishing.lock();
        send(frame(Progress, [&](QDataStream &out) { out << done << total; }),
             !writing || last || sinceSent.hasExpired(progressIntervalMilliseconds));
        if (!writing) {
            writing = true;
            if (testHook)
                testHook(recording, Stage::Writing);
        }
        if (last && testHook)
            testHook(recording, Stage::Finishing);
    });

    Kind kind;
    QByteArray fields;
    while (inbox.next(kind, fields)) {
        QDataStream in(fields);
        prepare(in);
        if (kind == Setup) {
            bool libraryErrorsShown = true;
            in >> libraryErrorsShown;
            RecordingConversion::setLibraryErrorsShown(libraryErrorsShown);
        } else if (kind == Convert) {
            QString document;
            ConversionOptions options;
            in >> item >> recording >> document >> options;
            // A stop that waited for the last recording to finish.
            if (inbox.stopping)
                std::_Exit(0);
            send(frame(Started, [&](QDataStream &out) { out << item; }));
            writing = false;
            samplesOfFile = 0;
            const ConversionResult result = converter.convert(recording, document, options);
            send(frame(Finished,
                       [&](QDataStream &out) { out << item << result.converted << qint32(result.sweepsLeftOut); }));
            if (finishing.owns_lock())
                finishing.unlock();
#ifdef __GLIBC__
            if (samplesOfFile >= largeFileSamples)
                malloc_trim(0);
#endif
        }
    }
    reader.join();
    return 0;
}

} // namespace ConversionWorker
