// SPDX-License-Identifier: GPL-3.0-or-later
#include "batchconversion.h"

#include "console.h"
#include "filesystem.h"
#include "conversionlines.h"
#include "stoplistener.h"
#include "stopsignals.h"

#include <QDir>
#include <QEventLoop>

#include <cstdio>

void printLine(const QString &line)
{
    platform::writeText(stdout, printableLine(line) + QLatin1Char('\n'));
    std::fflush(stdout);
}

BatchConversion::BatchConversion(const BatchOptions &options, ConversionEngine &engine)
    : options(options)
    , progress(platform::standardErrorIsTerminal())
    , conversions(engine)
{
    // A folder without recordings is told of on standard error.
    conversions.setEmptyFolderLines(false);
    QObject::connect(&conversions, &ConversionRun::entryPlanned, [this](const RunEntry &entry) {
        if (entry.kind == RunEntry::Empty)
            platform::writeText(
                stderr, QStringLiteral("drav-convert: no recordings (*.h5) in %1\n").arg(printableLine(entry.name)));
        if (!this->options.verbose)
            return;
        for (const QString &path : entry.planned.removedTemporaries)
            platform::writeText(stderr, QStringLiteral("drav-convert: removed %1, left by an earlier run\n")
                                            .arg(printableLine(QDir::toNativeSeparators(path))));
    });
    QObject::connect(&conversions, &ConversionRun::lineAdded, [this](const ConversionLine &line) {
        progress.clear();
        printLine(line.text);
    });
    QObject::connect(&conversions, &ConversionRun::fileStarted, [this](int file) {
        const ConversionRun::File &started = conversions.files().at(file);
        progress.startFile(started.entry.recording, started.number, conversions.files().size());
    });
    QObject::connect(&conversions, &ConversionRun::samplesWritten,
                     [this](int, qint64 done, qint64 total) { progress.samplesWritten(done, total); });
}

bool BatchConversion::takeStopSignal()
{
    const int number = platform::takeStopSignal();
    if (number == 0)
        return false;
    if (tally.stopSignal == 0)
        tally.stopSignal = number;
    return true;
}

BatchTally BatchConversion::run(const QVector<QByteArray> &paths)
{
    RunRequest request;
    request.paths = paths;
    request.naming = RunNaming::Paths;
    request.options = options.conversion;
    request.outputFolder = options.outputDir;
    request.skipExisting = options.skipExisting;
    conversions.open(request);

    if (conversions.isRunning() && !takeStopSignal()) {
        QEventLoop loop;
        QObject::connect(&conversions, &ConversionRun::ended, &loop, &QEventLoop::quit);
        const auto stopWhenAsked = [this, &loop] {
            if (!takeStopSignal())
                return;
            conversions.stop();
            loop.quit();
        };
        const StopListener listener(stopWhenAsked);
        loop.exec();
    }
    if (conversions.isRunning() || takeStopSignal())
        conversions.stop();
    const ConversionRun::Tally counted = conversions.tally();
    tally.recordings = counted.recordings;
    tally.converted = counted.converted;
    tally.convertedWithSweepsLeftOut = counted.withSweepsLeftOut;
    // A file the stop left unconverted fails the run.
    tally.failed = counted.failed + counted.stopped;
    tally.skipped = counted.skipped;
    return tally;
}
