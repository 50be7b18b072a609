// SPDX-License-Identifier: GPL-3.0-or-later
#include "batchconversion.h"

#include "conversionlines.h"
#include "filesystem.h"
#include "stopsignals.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextCodec>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void printSeparator()
{
    printLine(QLatin1String(conversionSeparatorLine));
}

bool notOlder(const platform::FileStatus &document, const platform::FileStatus &recording)
{
    if (document.modifiedSeconds != recording.modifiedSeconds)
        return document.modifiedSeconds > recording.modifiedSeconds;
    return document.modifiedNanoseconds >= recording.modifiedNanoseconds;
}

} // namespace

void printLine(const QString &line)
{
    std::fputs(printableLine(line).toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

BatchConversion::BatchConversion(const RecordingSearch &search, const BatchOptions &options)
    : files(search.recordings)
    , search(search)
    , options(options)
    , started(QDateTime::currentDateTime())
    , progress(platform::standardErrorIsTerminal())
{
    engine.setLibraryErrorsShown(options.verbose);
    QObject::connect(&engine, &ConversionEngine::fileStarted, [this](int item) {
        const int index = fileOfItem.value(item);
        printPlannedUpTo(index);
        progress.startFile(files[index].text, index + 1, files.size());
    });
    // A file's first report, whichever it is, comes after the lines of the
    // files before it that are not converted.
    QObject::connect(&engine, &ConversionEngine::lineReported, [this](int item, const QString &line) {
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
        nextToPrint = index + 1;
        count(outcome == ConversionEngine::Converted ? Converted : Failed);
    });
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

BatchTally BatchConversion::run()
{
    for (const UnreadableFolder &folder : search.unreadable) {
        printLine(failureLine(QStringLiteral("could not read the folder ") + folder.text, folder.reason));
        printSeparator();
        ++tally.failed;
    }
    for (const FoundRecording &recording : files)
        steps << plan(recording);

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
    if (engine.isBusy() && !takeStopSignal()) {
        QEventLoop loop;
        QObject::connect(&engine, &ConversionEngine::idle, &loop, &QEventLoop::quit);
        const auto stopWhenAsked = [this, &loop] {
            if (!takeStopSignal())
                return;
            engine.stop();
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
    if (engine.isBusy() || takeStopSignal())
        engine.stop();
    printPlannedUpTo(files.size());
    return tally;
}

BatchConversion::Step BatchConversion::plan(const FoundRecording &recording)
{
    Step step;
    step.documentPath = documentPathFor(recording);
    step.line = refusal(recording, step.documentPath);
    if (!step.line.isEmpty())
        return step;
    if (options.skipExisting && upToDate(recording, step.documentPath)) {
        step.line = QStringLiteral("Skipped (already converted): ") + recording.text;
        step.result = Skipped;
        return step;
    }
    step.result = Converted;
    prepareFolder(step.documentPath);
    return step;
}

void BatchConversion::printPlannedUpTo(int index)
{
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

QString BatchConversion::documentPathFor(const FoundRecording &recording) const
{
    if (options.outputDir.isEmpty())
        return documentPathNextTo(recording.text);
    return QDir(options.outputDir).filePath(documentPathNextTo(platform::decodeName(recording.relativePath)));
}

QString BatchConversion::refusal(const FoundRecording &recording, const QString &documentPath)
{
    if (!recording.decodable) {
        return failureLine(QStringLiteral("could not convert ") + recording.text,
                           QStringLiteral("its name is not valid in the locale's encoding (%1)")
                               .arg(QString::fromLatin1(QTextCodec::codecForLocale()->name())));
    }
    // A missing recording is the conversion's to report.
    const platform::FileStatus info = platform::fileStatus(recording.path);
    if (!info.exists())
        return QString();
    // The same recording twice is converted twice; another recording with
    // the same document would replace the first one's.
    const QString key = QFileInfo(documentPath).absoluteFilePath();
    const auto earlier = documentsOfRun.constFind(key);
    if (earlier != documentsOfRun.constEnd() && (earlier->device != info.device || earlier->inode != info.index)) {
        return failureLine(QStringLiteral("could not convert ") + recording.text,
                           QStringLiteral("its document %1 is already the document of %2 in this run")
                               .arg(QDir::toNativeSeparators(documentPath), earlier->text));
    }
    documentsOfRun.insert(key, {info.device, info.index, recording.text});
    return QString();
}

bool BatchConversion::upToDate(const FoundRecording &recording, const QString &documentPath) const
{
    const platform::FileStatus recordingInfo = platform::fileStatus(recording.path);
    const platform::FileStatus documentInfo = platform::fileStatus(documentPath);
    // A document path that leads to the recording itself is no document: the
    // conversion reports it.
    return recordingInfo.exists() && documentInfo.kind == platform::FileKind::Regular
        && notOlder(documentInfo, recordingInfo) && !documentInfo.isSameFile(recordingInfo);
}

void BatchConversion::prepareFolder(const QString &documentPath)
{
    const QString folder = QFileInfo(documentPath).path();
    if (preparedFolders.contains(folder))
        return;
    preparedFolders.insert(folder);
    if (!options.outputDir.isEmpty())
        QDir().mkpath(folder);
    // What killed runs left there goes before this run writes there.
    const QStringList removed = ConversionEngine::removeStaleTemporaries(folder, started);
    for (const QString &path : removed) {
        if (options.verbose)
            std::fprintf(stderr, "drav-convert: removed %s, left by an earlier run\n",
                         QDir::toNativeSeparators(path).toLocal8Bit().constData());
    }
}
