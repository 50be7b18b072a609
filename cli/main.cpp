// drav-convert: converts WaveSurfer recordings from a terminal or a script,
// through the same conversion as the window, printing the window's lines.
// The recordings are converted in a worker process of their own, so that a
// recording that crashes the HDF5 library fails alone and the batch goes on.

#include "applicationidentity.h"
#include "convertedfilescounter.h"
#include "h5failure.h"
#include "isolatedworker.h"
#include "progressline.h"
#include "recordingsearch.h"
#include "wavesurferconverter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTextCodec>
#include <qplatformdefs.h>

#include <cstdio>
#include <unistd.h>

namespace {

const char usage[] =
    "Usage: drav-convert [OPTION]... PATH...\n"
    "Converts WaveSurfer recordings (*.h5) into Dravolt documents (*.dvlt), by default\n"
    "next to them. Each PATH is a recording or a folder; in a folder every file ending\n"
    "in .h5 is converted, subfolders included, in name order.\n"
    "\n"
    "  --output-dir DIR  write the documents under DIR instead, mirroring each\n"
    "                    recording's path below the folder PATH it was found in\n"
    "                    (a recording named directly goes to DIR itself)\n"
    "  --skip-existing   skip a recording whose document exists and is at least as\n"
    "                    new as the recording\n"
    "  --verbose         show the HDF5 library's error reports and a summary\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Exit status: 0 when no file failed, 1 when any failed, 2 for a usage error.\n";

int usageError(const QString &problem)
{
    std::fprintf(stderr, "drav-convert: %s\n%s", qPrintable(problem), usage);
    return 2;
}

void printLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printSeparator()
{
    printLine(QLatin1String(conversionSeparatorLine));
}

QString failureLine(const QString &what, const QString &reason)
{
    return QStringLiteral("Error: ") + what + QStringLiteral(": ") + reason;
}

// The positional arguments as the bytes they were given in: the parser's
// text would turn a name that is not valid in the locale's encoding into
// another name.
QVector<QByteArray> positionalBytes(int argc, char *argv[], const QStringList &positional)
{
    QVector<QByteArray> bytes;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument.startsWith('-')) {
            if (argument == "--output-dir")
                ++i;
        } else {
            bytes << argument;
        }
    }
    bool matches = bytes.size() == positional.size();
    for (int i = 0; matches && i < bytes.size(); ++i)
        matches = QFile::decodeName(bytes[i]) == positional[i];
    if (!matches) {
        bytes.clear();
        for (const QString &path : positional)
            bytes << QFile::encodeName(path);
    }
    return bytes;
}

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    QString text;
};

bool notOlder(const QT_STATBUF &document, const QT_STATBUF &recording)
{
    if (document.st_mtim.tv_sec != recording.st_mtim.tv_sec)
        return document.st_mtim.tv_sec > recording.st_mtim.tv_sec;
    return document.st_mtim.tv_nsec >= recording.st_mtim.tv_nsec;
}

struct Tally
{
    int converted = 0;
    int failed = 0;
    int skipped = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(DRAV_VERSION));
    setApplicationIdentity();
    const QDateTime runStarted = QDateTime::currentDateTime();

    // The usage text is our own: the parser's would name the program by the
    // path it was started with.
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption outputDirOption(QStringLiteral("output-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption skipExistingOption(QStringLiteral("skip-existing"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"));
    parser.addOptions({outputDirOption, skipExistingOption, verboseOption});
    if (!parser.parse(QCoreApplication::arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty())
            return usageError(parser.errorText());
        const QString dashes = unknown.first().size() > 1 ? QStringLiteral("--") : QStringLiteral("-");
        return usageError(QStringLiteral("unknown option ") + dashes + unknown.first());
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("drav-convert %s\n", DRAV_VERSION);
        return 0;
    }
    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(QStringLiteral("no PATH given"));
    const bool verbose = parser.isSet(verboseOption);
    const bool skipExisting = parser.isSet(skipExistingOption);
    const QString outputDir = parser.value(outputDirOption);
    if (parser.isSet(outputDirOption) && outputDir.isEmpty())
        return usageError(QStringLiteral("--output-dir needs a folder"));

    // Each failure has its line; the library's own report of it is noise
    // unless asked for.
    H5FailureScope::setPrinting(verbose);

    const RecordingSearch search = findRecordings(positionalBytes(argc, argv, paths));
    for (const QString &folder : search.empty)
        std::fprintf(stderr, "drav-convert: no recordings (*.h5) in %s\n", folder.toLocal8Bit().constData());

    Tally tally;
    for (const UnreadableFolder &folder : search.unreadable) {
        printLine(failureLine(QStringLiteral("could not read the folder ") + folder.text, folder.reason));
        printSeparator();
        ++tally.failed;
    }

    ProgressLine progress(isatty(STDERR_FILENO));
    WaveSurferConverter converter;
    converter.setLineSink([&progress](const QString &line) {
        progress.clear();
        printLine(line);
    });
    converter.setProgressSink([&progress](qint64 done, qint64 total) { progress.samplesWritten(done, total); });

    const QVector<FoundRecording> &files = search.recordings;
    const auto convertOne = [&](int index, const QString &documentPath) {
        progress.startFile(files[index].text, index + 1, files.size());
        const bool converted = converter.convert(files[index].text, documentPath).converted;
        progress.clear();
        return converted;
    };
    // The worker has the list of files from the start: a request names the
    // file by its index, and its document.
    IsolatedWorker worker([&](const QByteArray &request) {
        QDataStream in(request);
        qint32 index = 0;
        QString documentPath;
        in >> index >> documentPath;
        return convertOne(index, documentPath) ? 0 : 1;
    });
    const QString localeEncoding = QString::fromLatin1(QTextCodec::codecForLocale()->name());
    // By absolute path, so that two spellings of one path are one document.
    QHash<QString, FileIdentity> documentsOfRun;
    QSet<QString> foldersCleaned;
    for (int i = 0; i < files.size(); ++i) {
        const FoundRecording &recording = files[i];
        if (!recording.decodable) {
            printLine(failureLine(QStringLiteral("could not convert ") + recording.text,
                                  QStringLiteral("its name is not valid in the locale's encoding (%1)")
                                      .arg(localeEncoding)));
            printSeparator();
            ++tally.failed;
            continue;
        }

        const QString documentPath = outputDir.isEmpty()
            ? WaveSurferConverter::outputPath(recording.text)
            : QDir(outputDir).filePath(WaveSurferConverter::outputPath(QFile::decodeName(recording.relativePath)));

        QT_STATBUF recordingInfo;
        const bool recordingFound = QT_STAT(recording.path.constData(), &recordingInfo) == 0;
        if (recordingFound) {
            // Two recordings with one document: the second would replace the
            // first one's document.
            const QString documentKey = QFileInfo(documentPath).absoluteFilePath();
            const auto earlier = documentsOfRun.constFind(documentKey);
            if (earlier != documentsOfRun.constEnd()
                && (earlier->device != recordingInfo.st_dev || earlier->inode != recordingInfo.st_ino)) {
                printLine(failureLine(QStringLiteral("could not convert ") + recording.text,
                                      QStringLiteral("its document %1 is already the document of %2 in this run")
                                          .arg(QDir::toNativeSeparators(documentPath), earlier->text)));
                printSeparator();
                ++tally.failed;
                continue;
            }
            documentsOfRun.insert(documentKey, {recordingInfo.st_dev, recordingInfo.st_ino, recording.text});
        }

        if (skipExisting && recordingFound) {
            QT_STATBUF documentInfo;
            if (QT_STAT(QFile::encodeName(documentPath).constData(), &documentInfo) == 0
                && S_ISREG(documentInfo.st_mode) && notOlder(documentInfo, recordingInfo)) {
                printLine(QStringLiteral("Skipped (already converted): ") + recording.text);
                printSeparator();
                ++tally.skipped;
                continue;
            }
        }

        // What killed runs left in a folder goes before this run writes there.
        const QString documentFolder = QFileInfo(documentPath).path();
        if (!foldersCleaned.contains(documentFolder)) {
            foldersCleaned.insert(documentFolder);
            if (!outputDir.isEmpty())
                QDir().mkpath(documentFolder);
            const QStringList removed = DravoltDocument::removeStaleTemporaries(documentFolder, runStarted);
            for (const QString &path : removed) {
                if (verbose)
                    std::fprintf(stderr, "drav-convert: removed %s, left by an earlier run\n",
                                 QDir::toNativeSeparators(path).toLocal8Bit().constData());
            }
        }

        QByteArray request;
        QDataStream(&request, QIODevice::WriteOnly) << qint32(i) << documentPath;
        const IsolatedOutcome outcome = worker.run(request);

        bool converted = false;
        switch (outcome.end) {
        case IsolatedOutcome::End::Returned:
            converted = outcome.status == 0;
            break;
        case IsolatedOutcome::End::Exited:
            progress.clearForeign();
            printLine(failureLine(QStringLiteral("the conversion of ") + recording.text + " ended unexpectedly",
                                  QStringLiteral("exit status %1").arg(outcome.status)));
            break;
        case IsolatedOutcome::End::Signalled:
            progress.clearForeign();
            printLine(failureLine(outcome.crashed()
                                      ? QStringLiteral("the HDF5 library crashed while reading ") + recording.text
                                      : QStringLiteral("the conversion of ") + recording.text + " was stopped",
                                  outcome.signalName()));
            break;
        case IsolatedOutcome::End::NotRun:
            // No process to spare: convert here, without the shield.
            converted = convertOne(i, documentPath);
            break;
        }
        // A worker that died may have left its temporary document named.
        if (outcome.end == IsolatedOutcome::End::Exited || outcome.end == IsolatedOutcome::End::Signalled)
            QFile::remove(DravoltDocument::temporaryPathFor(documentPath, outcome.pid));
        if (converted)
            ++tally.converted;
        else
            ++tally.failed;
        printSeparator();
    }

    // One update of the shared counter for the whole run.
    if (tally.converted > 0) {
        const ConvertedFilesCounter::Update update = ConvertedFilesCounter().add(tally.converted);
        if (!update.problem.isEmpty())
            std::fprintf(stderr, "drav-convert: %s\n", qPrintable(update.problem));
    }
    if (files.size() > 1 && (verbose || isatty(STDERR_FILENO)))
        std::fprintf(stderr, "drav-convert: %d converted, %d failed, %d skipped\n", tally.converted, tally.failed,
                     tally.skipped);
    return tally.failed == 0 ? 0 : 1;
}
