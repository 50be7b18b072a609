#include "batchconversion.h"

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
    , converter(options.conversion)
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
    for (const FoundRecording &recording : files)
        steps << plan(recording);

    // A worker that dies fails the file it was converting; the next worker
    // goes on with the file after it.
    const auto work = [this](int index) { return int(handle(index)); };
    const auto done = [this](int index, int result) {
        noteDocument(index, Result(result));
        count(Result(result));
    };
    int next = 0;
    while (next < files.size()) {
        const WorkerEnd end = IsolatedWorker::run(next, files.size(), work, done);
        if (end.how == WorkerEnd::How::NotRun) {
            // No process to spare: convert here, without the shield.
            for (int index = end.item; index < files.size(); ++index)
                count(handle(index));
            break;
        }
        if (end.how != WorkerEnd::How::Finished) {
            reportWorkerEnd(end);
            count(Failed);
        }
        next = end.item + 1;
    }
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

BatchConversion::Result BatchConversion::handle(int index)
{
    const Step &step = steps[index];
    Result result = step.result;
    const QString inTheWay = result == Converted ? earlierDocumentInTheWay(index) : QString();
    if (!inTheWay.isEmpty()) {
        printLine(inTheWay);
        result = Failed;
    } else if (result == Converted) {
        progress.startFile(files[index].text, index + 1, files.size());
        const ConversionResult conversion = converter.convert(files[index].text, step.documentPath);
        if (!conversion.converted)
            result = Failed;
        else if (conversion.sweepsLeftOut > 0)
            result = ConvertedWithSweepsLeftOut;
        progress.clear();
        noteDocument(index, result);
    } else {
        printLine(step.line);
    }
    printSeparator();
    return result;
}

namespace {

QPair<quint64, quint64> fileIdentity(const QT_STATBUF &info)
{
    return qMakePair(quint64(info.st_dev), quint64(info.st_ino));
}

bool statFile(const QByteArray &path, QT_STATBUF &info)
{
    return QT_STAT(path.constData(), &info) == 0;
}

} // namespace

// Two document paths are one file when the file system says so, whatever
// their spelling; only a document already written can be asked about.
QString BatchConversion::earlierDocumentInTheWay(int index) const
{
    QT_STATBUF document;
    if (writtenDocuments.isEmpty() || !statFile(QFile::encodeName(steps[index].documentPath), document))
        return QString();
    const auto written = writtenDocuments.constFind(fileIdentity(document));
    if (written == writtenDocuments.constEnd())
        return QString();
    const int earlier = written.value();
    // The earlier document must still be there: its inode may have gone to
    // another file since.
    QT_STATBUF earlierDocument;
    QT_STATBUF recording;
    QT_STATBUF earlierRecording;
    if (!statFile(QFile::encodeName(steps[earlier].documentPath), earlierDocument)
        || fileIdentity(earlierDocument) != fileIdentity(document))
        return QString();
    // The same recording named twice is converted twice.
    if (statFile(files[index].path, recording) && statFile(files[earlier].path, earlierRecording)
        && fileIdentity(recording) == fileIdentity(earlierRecording))
        return QString();
    return failureLine(QStringLiteral("could not convert ") + files[index].text,
                       QStringLiteral("its document %1 is already the document of %2 in this run")
                           .arg(QDir::toNativeSeparators(steps[index].documentPath), files[earlier].text));
}

void BatchConversion::noteDocument(int index, Result result)
{
    QT_STATBUF document;
    if ((result == Converted || result == ConvertedWithSweepsLeftOut)
        && statFile(QFile::encodeName(steps[index].documentPath), document))
        writtenDocuments.insert(fileIdentity(document), index);
}

void BatchConversion::count(Result result)
{
    switch (result) {
    case Converted:
        ++tally.converted;
        break;
    case ConvertedWithSweepsLeftOut:
        ++tally.converted;
        ++tally.convertedWithSweepsLeftOut;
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

void BatchConversion::reportWorkerEnd(const WorkerEnd &end)
{
    const QString &text = files[end.item].text;
    progress.clearForeign();
    if (end.how == WorkerEnd::How::Exited) {
        printLine(failureLine(QStringLiteral("the conversion of ") + text + " ended unexpectedly",
                              QStringLiteral("exit status %1").arg(end.status)));
    } else if (end.crashed()) {
        printLine(failureLine(QStringLiteral("the HDF5 library crashed while reading ") + text, end.signalName()));
    } else {
        printLine(failureLine(QStringLiteral("the conversion of ") + text + " was stopped", end.signalName()));
    }
    printSeparator();
    // It may have left its temporary document named.
    QFile::remove(DravoltDocument::temporaryPathFor(steps[end.item].documentPath, end.pid));
}
