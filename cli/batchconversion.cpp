// SPDX-License-Identifier: GPL-3.0-or-later
#include "batchconversion.h"

#include <QDir>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <qplatformdefs.h>

#include <csignal>
#include <memory>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A signal handler may only write: the signal's number goes through this
// pipe to the event loop.
int stopPipe[2] = {-1, -1};

void onStopSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    const ssize_t written = ::write(stopPipe[1], &number, 1);
    static_cast<void>(written);
}

void printSeparator()
{
    printLine(QLatin1String(conversionSeparatorLine));
}

bool notOlder(const QT_STATBUF &document, const QT_STATBUF &recording)
{
    if (document.st_mtim.tv_sec != recording.st_mtim.tv_sec)
        return document.st_mtim.tv_sec > recording.st_mtim.tv_sec;
    return document.st_mtim.tv_nsec >= recording.st_mtim.tv_nsec;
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
    , progress(isatty(STDERR_FILENO))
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

void BatchConversion::catchStopSignals()
{
    if (stopPipe[0] >= 0 || ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool BatchConversion::takeStopSignal()
{
    unsigned char number = 0;
    if (stopPipe[0] < 0 || ::read(stopPipe[0], &number, 1) != 1)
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
        std::unique_ptr<QSocketNotifier> stopNotifier;
        if (stopPipe[0] >= 0) {
            stopNotifier.reset(new QSocketNotifier(stopPipe[0], QSocketNotifier::Read));
            QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [this, &loop] {
                if (!takeStopSignal())
                    return;
                engine.stop();
                loop.quit();
            });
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
        return WaveSurferConverter::outputPath(recording.text);
    return QDir(options.outputDir).filePath(WaveSurferConverter::outputPath(QFile::decodeName(recording.relativePath)));
}

QString BatchConversion::refusal(const FoundRecording &recording, const QString &documentPath)
{
    if (!recording.decodable) {
        return failureLine(QStringLiteral("could not convert ") + recording.text,
                           QStringLiteral("its name is not valid in the locale's encoding (%1)")
                               .arg(QString::fromLatin1(QTextCodec::codecForLocale()->name())));
    }
    // A missing recording is the conversion's to report.
    QT_STATBUF info;
    if (QT_STAT(recording.path.constData(), &info) != 0)
        return QString();
    // The same recording twice is converted twice; another recording with
    // the same document would replace the first one's.
    const QString key = QFileInfo(documentPath).absoluteFilePath();
    const auto earlier = documentsOfRun.constFind(key);
    if (earlier != documentsOfRun.constEnd() && (earlier->device != info.st_dev || earlier->inode != info.st_ino)) {
        return failureLine(QStringLiteral("could not convert ") + recording.text,
                           QStringLiteral("its document %1 is already the document of %2 in this run")
                               .arg(QDir::toNativeSeparators(documentPath), earlier->text));
    }
    documentsOfRun.insert(key, {info.st_dev, info.st_ino, recording.text});
    return QString();
}

bool BatchConversion::upToDate(const FoundRecording &recording, const QString &documentPath) const
{
    QT_STATBUF recordingInfo;
    QT_STATBUF documentInfo;
    // A document path that leads to the recording itself is no document: the
    // conversion reports it.
    return QT_STAT(recording.path.constData(), &recordingInfo) == 0
        && QT_STAT(QFile::encodeName(documentPath).constData(), &documentInfo) == 0 && S_ISREG(documentInfo.st_mode)
        && notOlder(documentInfo, recordingInfo)
        && (documentInfo.st_dev != recordingInfo.st_dev || documentInfo.st_ino != recordingInfo.st_ino);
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
    const QStringList removed = DravoltDocument::removeStaleTemporaries(folder, started);
    for (const QString &path : removed) {
        if (options.verbose)
            std::fprintf(stderr, "drav-convert: removed %s, left by an earlier run\n",
                         QDir::toNativeSeparators(path).toLocal8Bit().constData());
    }
}
