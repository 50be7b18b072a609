// SPDX-License-Identifier: GPL-3.0-or-later
#include "runplanning.h"

#include "conversionlines.h"
#include "filesystem.h"
#include "recordingsearch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <utility>

namespace {

// Entries go to the caller's thread at least this often while a search goes
// on, and in batches of at most this many.
constexpr qint64 deliveryMilliseconds = 50;
constexpr int deliveryEntries = 256;

} // namespace

void planRun(ConversionPlanner &planner, const RunRequest &request, const std::function<void(const RunEntry &)> &sink,
             const std::atomic<bool> *stop)
{
    // Set for every request, as one planner serves every request of a planning thread.
    planner.setOutputFolder(request.outputFolder);
    planner.setSkipExisting(request.skipExisting);
    planner.setFormats(request.options.writeDravolt, request.options.writeNwb);
    const bool belowOpened = request.naming == RunNaming::BelowOpened;
    // Folder names in unreadable and empty entries follow the same notation as recording names.
    const auto shown = [belowOpened](const QString &path) {
        return belowOpened ? QDir::toNativeSeparators(path) : path;
    };
    for (const QByteArray &path : request.paths) {
        const QString opened = platform::decodeName(path);
        const bool folder = platform::fileStatus(path).kind == platform::FileKind::Folder;
        SearchSink found;
        found.recording = [&](const FoundRecording &recording) {
            RunEntry entry;
            entry.recording = recording.text;
            entry.options = request.options;
            // On Unix, folder "/data/run" opened and relativePath "day1/cell.h5" give the name
            // "run/day1/cell.h5"; a file opened directly is named by its file name.
            if (!belowOpened)
                entry.name = recording.text;
            else if (folder)
                entry.name = QDir::toNativeSeparators(QDir(opened).dirName() + QLatin1Char('/')
                                                      + platform::decodeName(recording.relativePath));
            else
                entry.name = QFileInfo(opened).fileName();
            // Planned as soon as it is found, so the sink gets each entry before the search goes
            // on.
            entry.planned = planner.plan(recording, entry.name);
            sink(entry);
        };
        found.unreadable = [&](const UnreadableFolder &unreadable) {
            RunEntry entry;
            entry.kind = RunEntry::Unreadable;
            entry.name = shown(unreadable.text);
            entry.planned.failure = failureText((unreadable.isFolder ? QStringLiteral("could not read the folder ")
                                                                     : QStringLiteral("could not look at "))
                                                    + entry.name,
                                                unreadable.reason);
            entry.planned.line = failureLine(entry.planned.failure);
            sink(entry);
        };
        found.empty = [&](const QString &empty) {
            RunEntry entry;
            entry.kind = RunEntry::Empty;
            entry.name = shown(empty);
            entry.planned.line = informationLine(QStringLiteral("No recordings (*.h5) in ") + entry.name);
            sink(entry);
        };
        // One path per search, so the callbacks see that path's folder flag and opened name, which
        // they capture by reference.
        searchRecordings({path}, found, stop);
    }
}

// thread is declared last, so the mutex, condition and queue that work() uses are built before it
// starts.
BackgroundPlanning::BackgroundPlanning(QObject *parent)
    : QObject(parent)
    , thread([this] { work(); })
{
}

// ending ends the loop at its next wait and stopSearch cuts the search going short; requests still
// queued are dropped with no finished().
BackgroundPlanning::~BackgroundPlanning()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
        stopSearch = true;
    }
    wake.notify_one();
    thread.join();
}

void BackgroundPlanning::setTestHook(std::function<void(const RunEntry &)> hook)
{
    std::lock_guard<std::mutex> lock(mutex);
    testHook = std::move(hook);
}

void BackgroundPlanning::plan(const RunRequest &request, bool newRun)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stamped with the generation in force, so a later cancel() makes this request stale.
        queue.push_back({request, newRun, generation});
    }
    wake.notify_one();
}

void BackgroundPlanning::cancel()
{
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counting up makes the request being searched and all entries already sent stale.
        ++generation;
        stopSearch = true;
        dropped = queue.size();
        queue.clear();
    }
    // Queued, as the end of the request being searched comes.
    for (std::size_t request = 0; request < dropped; ++request)
        QMetaObject::invokeMethod(
            this, [this] { emit finished(); }, Qt::QueuedConnection);
}

void BackgroundPlanning::work()
{
    ConversionPlanner planner;
    for (;;) {
        Queued next;
        std::function<void(const RunEntry &)> hook;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return ending || !queue.empty(); });
            if (ending)
                return;
            next = std::move(queue.front());
            queue.pop_front();
            // Resets a stop left by an earlier cancel(), so this request is searched in full
            // unless it is already stale.
            stopSearch = next.generation != generation;
            // Copied under the lock, so setTestHook() may change it between requests.
            hook = testHook;
        }
        // A fresh planner forgets what earlier requests planned; otherwise a request is planned
        // after them.
        if (next.newRun)
            planner = ConversionPlanner();
        QVector<RunEntry> batch;
        QElapsedTimer sinceSent;
        sinceSent.start();
        planRun(
            planner, next.request,
            [&](const RunEntry &entry) {
                batch << entry;
                // A test holding the search sees what was found before.
                if (hook || batch.size() >= deliveryEntries || sinceSent.hasExpired(deliveryMilliseconds)) {
                    deliver(std::exchange(batch, {}), next.generation, false);
                    sinceSent.restart();
                }
                if (hook)
                    hook(entry);
            },
            &stopSearch);
        // Sent even when empty, so each request ends with exactly one finished().
        deliver(std::exchange(batch, {}), next.generation, true);
    }
}

void BackgroundPlanning::deliver(QVector<RunEntry> entries, quint64 requestGeneration, bool last)
{
    // Queued, so the signals come in the object's thread, in the order sent.
    QMetaObject::invokeMethod(
        this,
        [this, entries = std::move(entries), requestGeneration, last] {
            // generation is read in the receiving thread, so entries sent before a cancel() are
            // dropped there; finished() still comes.
            if (requestGeneration == generation && !entries.isEmpty())
                emit planned(entries);
            if (last)
                emit finished();
        },
        Qt::QueuedConnection);
}
