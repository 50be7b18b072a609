#include "batchconversion.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <qplatformdefs.h>

#include <cstdio>
#include <unistd.h>

namespace {

void printSeparator()
{
    printLine(QLatin1String(conversionSeparatorLine));
}

QString failureLine(const QString &what, const QString &reason)
{
    return QStringLiteral("Error: ") + what + QStringLiteral(": ") + reason;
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
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

BatchConversion::BatchConversion(const RecordingSearch &search, const BatchOptions &options)
    : files(search.recordings)
    , search(search)
    , options(options)
    , started(QDateTime::currentDateTime())
    , progress(isatty(STDERR_FILENO))
    // The worker has the list of files from the start: a request names the
    // file by its index, and its document.
    , worker([this](const QByteArray &request) {
        QDataStream in(request);
        qint32 index = 0;
        QString documentPath;
        in >> index >> documentPath;
        return convertHere(index, documentPath) ? 0 : 1;
    })
{
    converter.setLineSink([this](const QString &line) {
        progress.clear();
        printLine(line);
    });
    converter.setProgressSink([this](qint64 done, qint64 total) { progress.samplesWritten(done, total); });
}

BatchTally BatchConversion::run()
{
    for (const UnreadableFolder &folder : search.unreadable) {
        printLine(failureLine(QStringLiteral("could not read the folder ") + folder.text, folder.reason));
        printSeparator();
        ++tally.failed;
    }
    for (int i = 0; i < files.size(); ++i) {
        convertFile(i);
        printSeparator();
    }
    return tally;
}

void BatchConversion::convertFile(int index)
{
    const FoundRecording &recording = files[index];
    const QString documentPath = documentPathFor(recording);
    const QString refused = refusal(recording, documentPath);
    if (!refused.isEmpty()) {
        printLine(refused);
        ++tally.failed;
        return;
    }
    if (options.skipExisting && upToDate(recording, documentPath)) {
        printLine(QStringLiteral("Skipped (already converted): ") + recording.text);
        ++tally.skipped;
        return;
    }
    prepareFolder(documentPath);

    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << qint32(index) << documentPath;
    const IsolatedOutcome outcome = worker.run(request);
    bool converted = false;
    switch (outcome.end) {
    case IsolatedOutcome::End::Returned:
        converted = outcome.status == 0;
        break;
    case IsolatedOutcome::End::Exited:
    case IsolatedOutcome::End::Signalled:
        reportWorkerDeath(outcome, recording);
        // It may have left its temporary document named.
        QFile::remove(DravoltDocument::temporaryPathFor(documentPath, outcome.pid));
        break;
    case IsolatedOutcome::End::NotRun:
        // No process to spare: convert here, without the shield.
        converted = convertHere(index, documentPath);
        break;
    }
    if (converted)
        ++tally.converted;
    else
        ++tally.failed;
}

QString BatchConversion::documentPathFor(const FoundRecording &recording) const
{
    if (options.outputDir.isEmpty())
        return WaveSurferConverter::outputPath(recording.text);
    return QDir(options.outputDir)
        .filePath(WaveSurferConverter::outputPath(QFile::decodeName(recording.relativePath)));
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
        && QT_STAT(QFile::encodeName(documentPath).constData(), &documentInfo) == 0
        && S_ISREG(documentInfo.st_mode) && notOlder(documentInfo, recordingInfo)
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

bool BatchConversion::convertHere(int index, const QString &documentPath)
{
    progress.startFile(files[index].text, index + 1, files.size());
    const bool converted = converter.convert(files[index].text, documentPath).converted;
    progress.clear();
    return converted;
}

void BatchConversion::reportWorkerDeath(const IsolatedOutcome &outcome, const FoundRecording &recording)
{
    progress.clearForeign();
    if (outcome.end == IsolatedOutcome::End::Exited) {
        printLine(failureLine(QStringLiteral("the conversion of ") + recording.text + " ended unexpectedly",
                              QStringLiteral("exit status %1").arg(outcome.status)));
    } else if (outcome.crashed()) {
        printLine(failureLine(QStringLiteral("the HDF5 library crashed while reading ") + recording.text,
                              outcome.signalName()));
    } else {
        printLine(failureLine(QStringLiteral("the conversion of ") + recording.text + " was stopped",
                              outcome.signalName()));
    }
}
