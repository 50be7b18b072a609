// SPDX-License-Identifier: GPL-3.0-or-later
#include "watchconversion.h"

#include "convertedfilescounter.h"
#include "console.h"
#include "conversionlines.h"
#include "filesystem.h"
#include "stoplistener.h"
#include "stopsignals.h"

#include <QDir>
#include <QEventLoop>

#include <cstdio>

WatchConversion::WatchConversion(const QVector<QByteArray> &folders, const BatchOptions &options,
                                 qint64 settleMilliseconds, ConversionEngine &engine)
    : folders(folders)
    , options(options)
    , engine(engine)
    , progress(platform::standardErrorIsTerminal())
{
    planner.setOutputFolder(options.outputDir);
    // Recordings that already have their output are skipped, so a restart does not convert them
    // again.
    planner.setSkipExisting(true);
    planner.setFormats(options.conversion.writeDravolt, options.conversion.writeNwb);
    watcher.setSettleTime(settleMilliseconds);
    // The lambdas capture this; the engine outlives the watch, which is why the destructor
    // disconnects it.
    QObject::connect(&watcher, &FolderWatcher::recordingReady,
                     [this](const FoundRecording &recording) { convert(recording); });
    QObject::connect(&watcher, &FolderWatcher::lineReported, [](const QString &line) { printLine(line); });
    QObject::connect(&engine, &ConversionEngine::fileStarted, [this](int item) {
        // The line reads "[started/queued]": both counts grow over the whole watch and never go
        // back.
        progress.startFile(converting.value(item).recording.text, ++started, queued);
    });
    QObject::connect(&engine, &ConversionEngine::lineReported, [this](int item, const ConversionLine &line) {
        // Lines are held until finish, which decides whether they are printed at all.
        const auto file = converting.find(item);
        if (file != converting.end())
            file->lines << line.text;
    });
    QObject::connect(&engine, &ConversionEngine::progressReported,
                     [this](int, qint64 done, qint64 total) { progress.samplesWritten(done, total); });
    QObject::connect(&engine, &ConversionEngine::convertedWithSweepsLeftOut,
                     [this](int, int) { ++tally.convertedWithSweepsLeftOut; });
    QObject::connect(&engine, &ConversionEngine::fileFinished,
                     [this](int item, ConversionEngine::Outcome outcome) { finish(item, outcome); });
}

WatchConversion::~WatchConversion()
{
    // This removes every connection from the engine's signals, not only the ones made in the
    // constructor.
    QObject::disconnect(&engine, nullptr, nullptr, nullptr);
}

BatchTally WatchConversion::run()
{
    for (const QByteArray &folder : qAsConst(folders)) {
        printLine(QStringLiteral("Watching %1 for new recordings (Ctrl+C to stop)")
                      .arg(QDir::toNativeSeparators(platform::decodeName(folder))));
    }
    watcher.watch(folders);
    QEventLoop loop;
    // Runs inside loop.exec(); takeStopSignal gives 0 when no stop came, so a wakeup without one
    // keeps the loop running.
    const StopListener listener([this, &loop] {
        const int number = platform::takeStopSignal();
        if (number == 0)
            return;
        tally.stopSignal = number;
        loop.quit();
    });
    // A stop that came before the loop runs.
    tally.stopSignal = platform::takeStopSignal();
    if (tally.stopSignal == 0)
        loop.exec();
    // The watcher stops first so that no new recording is queued, then the engine, and the
    // progress line is erased before the caller prints.
    watcher.stop();
    engine.stop();
    progress.clear();
    return tally;
}

void WatchConversion::convert(const FoundRecording &recording)
{
    const PlannedRecording planned = planner.plan(recording, recording.text);
    // A recording that is not converted has its line and separator printed at once; Skip counts as
    // skipped, any other action as failed.
    if (planned.action != PlannedRecording::Convert) {
        progress.clear();
        printLine(planned.line.text);
        printLine(QLatin1String(conversionSeparatorLine));
        if (planned.action == PlannedRecording::Skip)
            ++tally.skipped;
        else
            ++tally.failed;
        return;
    }
    // Only the printing depends on verbose; the temporaries were already removed by the planner.
    for (const QString &path : planned.removedTemporaries) {
        if (options.verbose)
            platform::writeText(stderr, QStringLiteral("drav-convert: removed %1, left by an earlier run\n")
                                            .arg(printableLine(QDir::toNativeSeparators(path))));
    }
    ConversionJob job;
    job.recording = recording.text;
    job.document = planned.documentPath;
    job.name = recording.text;
    job.options = options.conversion;
    // The engine's item number is the key that later signals use; the lines start empty.
    converting.insert(engine.add(job), {recording, {}});
    ++queued;
}

void WatchConversion::finish(int item, ConversionEngine::Outcome outcome)
{
    // take removes the entry, so a later lineReported for this item finds nothing and is dropped.
    const Converting file = converting.take(item);
    // Not complete after all (still held open, its header not written): it
    // is tried again, and only its last failure is said.
    if (outcome == ConversionEngine::Failed && !watcher.conversionFailed(file.recording.path))
        return;
    // The progress line is erased first so that the file's lines do not print on top of it.
    progress.clear();
    for (const QString &line : file.lines)
        printLine(line);
    if (outcome == ConversionEngine::Converted)
        countConverted();
    else
        ++tally.failed;
}

void WatchConversion::countConverted()
{
    ++tally.converted;
    // A fresh counter for each converted file; a problem it reports is printed, but the file stays
    // counted as converted.
    const ConvertedFilesCounter::Update update = ConvertedFilesCounter().add(1);
    if (!update.problem.isEmpty())
        platform::writeText(stderr, QStringLiteral("drav-convert: %1\n").arg(printableLine(update.problem)));
}
