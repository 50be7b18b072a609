// SPDX-License-Identifier: GPL-3.0-or-later
#include "batchconversion.h"

#include "console.h"
#include "conversionlines.h"
#include "filesystem.h"
#include "stoplistener.h"
#include "stopsignals.h"

#include <QDir>
#include <QEventLoop>

#include <cstdio>

namespace {

void printSeparator()
{
    printLine(QLatin1String(conversionSeparatorLine));
}

} // namespace

// Flushed at once, so each line reaches a file or pipe in its order among the run's output rather
// than when the buffer fills.
void printLine(const QString &line)
{
    platform::writeText(stdout, printableLine(line) + QLatin1Char('\n'));
    std::fflush(stdout);
}

// The engine's reports carry its own item numbers; fileOfItem, filled in run(), maps each back to
// the file's index in files, and the lines of files the engine never sees are printed from steps
// in between.
BatchConversion::BatchConversion(const RecordingSearch &search, const BatchOptions &options, ConversionEngine &engine)
    : files(search.recordings)
    , search(search)
    , options(options)
    , progress(platform::standardErrorIsTerminal())
    , engine(engine)
{
    planner.setOutputFolder(options.outputDir);
    planner.setSkipExisting(options.skipExisting);
    QObject::connect(&engine, &ConversionEngine::fileStarted, [this](int item) {
        const int index = fileOfItem.value(item);
        printPlannedUpTo(index);
        // Positions count from 1: the file at index 2 of 5 is shown as 3 of 5.
        progress.startFile(files[index].text, index + 1, files.size());
    });
    // A file's first report, whichever it is, comes after the lines of the
    // files before it that are not converted.
    QObject::connect(&engine, &ConversionEngine::lineReported, [this](int item, const QString &line) {
        // The progress line is cleared first so that a printed line does not land inside it.
        progress.clear();
        printPlannedUpTo(fileOfItem.value(item));
        printLine(line);
    });
    QObject::connect(&engine, &ConversionEngine::progressReported,
                     [this](int, qint64 done, qint64 total) { progress.samplesWritten(done, total); });
    QObject::connect(&engine, &ConversionEngine::convertedWithSweepsLeftOut,
                     [this](int, int) { ++tally.convertedWithSweepsLeftOut; });
    QObject::connect(&engine, &ConversionEngine::fileFinished, [this](int item, ConversionEngine::Outcome outcome) {
        progress.clear();
        const int index = fileOfItem.value(item);
        printPlannedUpTo(index);
        // This file's own lines came through lineReported, so nextToPrint steps past it here
        // instead of printing its planned line.
        nextToPrint = index + 1;
        count(outcome == ConversionEngine::Converted ? Converted : Failed);
    });
}

BatchConversion::~BatchConversion()
{
    // The lambdas capture this while the engine outlives the batch; every connection from the
    // engine is removed, not only those made here.
    QObject::disconnect(&engine, nullptr, nullptr, nullptr);
}

bool BatchConversion::takeStopSignal()
{
    const int number = platform::takeStopSignal();
    if (number == 0)
        return false;
    // Only the first signal is kept for the exit status; later ones still make this return true.
    if (tally.stopSignal == 0)
        tally.stopSignal = number;
    return true;
}

BatchTally BatchConversion::run()
{
    // Each folder that could not be read counts as one failure and is printed before any
    // recording's line.
    for (const UnreadableFolder &folder : search.unreadable) {
        printLine(failureLine((folder.isFolder ? QStringLiteral("could not read the folder ")
                                               : QStringLiteral("could not look at "))
                                  + folder.text,
                              folder.reason));
        printSeparator();
        ++tally.failed;
    }
    for (const FoundRecording &recording : files)
        steps << plan(recording);

    // Only recordings planned for conversion are queued; the others wait in steps for
    // printPlannedUpTo.
    for (int index = 0; index < files.size(); ++index) {
        if (steps[index].result != Converted)
            continue;
        ConversionJob job;
        job.recording = files[index].text;
        job.document = steps[index].documentPath;
        job.name = files[index].text;
        job.options = options.conversion;
        fileOfItem.insert(engine.add(job), index);
    }
    // A stop taken during the search or planning skips the wait; otherwise the loop ends when the
    // engine is idle or when stopWhenAsked takes a signal and stops the engine.
    if (engine.isBusy() && !takeStopSignal()) {
        QEventLoop loop;
        QObject::connect(&engine, &ConversionEngine::idle, &loop, &QEventLoop::quit);
        const auto stopWhenAsked = [this, &loop] {
            if (!takeStopSignal())
                return;
            engine.stop();
            loop.quit();
        };
        const StopListener listener(stopWhenAsked);
        loop.exec();
    }
    // A signal that came after the loop still stops the engine; the final call prints the skipped
    // and failed files after the last converted one, or all of them when none was converted.
    if (engine.isBusy() || takeStopSignal())
        engine.stop();
    printPlannedUpTo(files.size());
    return tally;
}

BatchConversion::Step BatchConversion::plan(const FoundRecording &recording)
{
    const PlannedRecording planned = planner.plan(recording, recording.text);
    Step step;
    step.line = planned.line;
    step.documentPath = planned.documentPath;
    step.result = planned.action == PlannedRecording::Convert ? Converted
                : planned.action == PlannedRecording::Skip    ? Skipped
                                                              : Failed;
    for (const QString &path : planned.removedTemporaries) {
        if (options.verbose)
            platform::writeText(stderr, QStringLiteral("drav-convert: removed %1, left by an earlier run\n")
                                            .arg(printableLine(QDir::toNativeSeparators(path))));
    }
    return step;
}

void BatchConversion::printPlannedUpTo(int index)
{
    // nextToPrint only grows, so each step is printed and counted at most once. With steps Skip,
    // Convert, Fail: fileStarted for index 1 prints step 0, fileFinished for it sets nextToPrint
    // to 2, and run's final call with 3 prints step 2.
    for (; nextToPrint < index; ++nextToPrint) {
        const Step &step = steps[nextToPrint];
        if (step.result == Converted)
            continue;
        printLine(step.line);
        printSeparator();
        count(step.result);
    }
}

void BatchConversion::count(Result result)
{
    switch (result) {
    case Converted:
        ++tally.converted;
        break;
    case Failed:
        ++tally.failed;
        break;
    case Skipped:
        ++tally.skipped;
        break;
    }
}
