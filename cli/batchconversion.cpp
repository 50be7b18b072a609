// SPDX-License-Identifier: GPL-3.0-or-later
#include "batchconversion.h"

#include "console.h"
#include "filesystem.h"
#include "conversionlines.h"
#include "stopsignals.h"

#include <QDir>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>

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
    // From here on a stop signal stops the run instead of ending the tool.
    platform::catchStopSignals();

    if (conversions.isRunning() && !takeStopSignal()) {
        QEventLoop loop;
        QObject::connect(&conversions, &ConversionRun::ended, &loop, &QEventLoop::quit);
        const auto stopWhenAsked = [this, &loop] {
            if (!takeStopSignal())
                return;
            conversions.stop();
            loop.quit();
        };
        std::unique_ptr<QSocketNotifier> stopNotifier;
        QTimer stopPoll;
        if (platform::stopSignalDescriptor() >= 0) {
            stopNotifier.reset(new QSocketNotifier(platform::stopSignalDescriptor(), QSocketNotifier::Read));
            QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, stopWhenAsked);
        } else {
            QObject::connect(&stopPoll, &QTimer::timeout, stopWhenAsked);
            stopPoll.start(100);
        }
        loop.exec();
    }
    if (conversions.isRunning() || takeStopSignal())
        conversions.stop();
    tally.run = conversions.tally();
    tally.summary = conversions.summaryLine();
    return tally;
}
