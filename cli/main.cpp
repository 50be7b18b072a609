// SPDX-License-Identifier: GPL-3.0-or-later
// drav-convert: converts WaveSurfer recordings from a terminal or a script,
// through the same conversion as the window, printing the window's lines.
// The recordings are converted in a worker process (a child forked from this
// one before it sets anything up, or this executable started again as the
// conversion engine's worker), so that a recording that crashes the
// conversion fails alone and the batch goes on.

#include "applicationidentity.h"
#include "batchconversion.h"
#include "console.h"
#include "conversionengine.h"
#include "conversionlines.h"
#include "conversionworker.h"
#include "convertedfilescounter.h"
#include "filesystem.h"
#include "nwbmetadata.h"
#include "processes.h"
#include "rangeoptions.h"
#include "stopsignals.h"
#include "watchconversion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    "  --digital         also convert each active digital input into a column of\n"
    "                    0 and 1 after its sweep's analog columns\n"
    "  --details         list the recording's details in the document's notes: when\n"
    "                    it was recorded, its version, rate and scaling, and when\n"
    "                    each sweep started\n"
    "  --stimulus        also write, after each sweep's inputs, a column per analog\n"
    "                    output with the stimulus it played, rebuilt from the\n"
    "                    recording's stimulus library\n"
    "  --format FORMAT   what to write: dravolt (the default), nwb (an NWB 2.7.0\n"
    "                    file NAME.nwb where the document would go), or dravolt,nwb\n"
    "                    (both, from one reading of the recording)\n"
    "  --nwb-metadata FILE.json\n"
    "                    the NWB files' details that only a person knows: session\n"
    "                    description, experimenter, institution, lab, time zone,\n"
    "                    subject and electrodes (see man drav-convert)\n"
    "  --sweeps A-B      convert only the sweeps numbered A to B (also A-, -B, N)\n"
    "  --time FROM-TO    convert only each sweep's samples from FROM up to TO\n"
    "                    seconds after its start\n"
    "  --watch           keep watching each PATH, a folder, after converting what it\n"
    "                    holds that is not converted yet (as --skip-existing): each\n"
    "                    recording that appears or changes is converted once it is\n"
    "                    complete, until Ctrl+C\n"
    "  --settle SECONDS  with --watch, how long a recording's size and time must stay\n"
    "                    unchanged before it counts as complete (3 by default)\n"
    "  --verbose         show the HDF5 library's error reports, and a summary\n"
    "                    when more than one recording was found\n"
    "  --help            show this text\n"
    "  --version         show the version and the licence\n"
    "\n"
    "Exit status: 0 when no file failed, 1 when any failed, 2 for a usage error.\n"
    "On Windows the lines are written in UTF-8 when the output is a file or a pipe,\n"
    "and as the console's own characters on a console, so that every name is shown\n"
    "as it is.\n";

// Reads --format and --nwb-metadata into options; the problem with them,
// naming the field at fault, or an empty text.
QString parseFormats(const QCommandLineParser &parser, const QCommandLineOption &formatOption,
                     const QCommandLineOption &metadataOption, ConversionOptions &options)
{
    if (parser.isSet(formatOption)) {
        options.writeDravolt = false;
        options.writeNwb = false;
        const QStringList formats = parser.value(formatOption).split(QLatin1Char(','));
        for (const QString &format : formats) {
            if (format == QLatin1String("dravolt"))
                options.writeDravolt = true;
            else if (format == QLatin1String("nwb"))
                options.writeNwb = true;
            else
                return QStringLiteral("--format takes dravolt, nwb or dravolt,nwb, not %1")
                    .arg(parser.value(formatOption));
        }
    }
    if (!parser.isSet(metadataOption))
        return QString();
    const QString path = parser.value(metadataOption);
    if (!options.writeNwb)
        return QStringLiteral("--nwb-metadata needs --format nwb or dravolt,nwb");
    QFile file(path);
    // Far more than any person's details.
    const qint64 limit = qint64(1) << 20;
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("--nwb-metadata %1: %2").arg(path, file.errorString());
    const QByteArray json = file.read(limit + 1);
    if (json.size() > limit)
        return QStringLiteral("--nwb-metadata %1: larger than 1 MiB").arg(path);
    QString refusal;
    nwb::Metadata::fromJson(json, &refusal);
    if (!refusal.isEmpty())
        return QStringLiteral("--nwb-metadata %1: %2").arg(path, refusal);
    options.nwbMetadata = QString::fromUtf8(json);
    return QString();
}

int usageError(const QString &problem)
{
    platform::writeText(stderr, QStringLiteral("drav-convert: ") + printableLine(problem) + QLatin1Char('\n'));
    std::fputs(usage, stderr);
    return 2;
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
            if (argument == "--output-dir" || argument == "--sweeps" || argument == "--time" || argument == "--settle")
                ++i;
        } else {
            bytes << argument;
        }
    }
    bool matches = bytes.size() == positional.size();
    for (int i = 0; matches && i < bytes.size(); ++i)
        matches = platform::decodeName(bytes[i]) == positional[i];
    if (!matches) {
        bytes.clear();
        for (const QString &path : positional)
            bytes << platform::encodeName(path);
    }
    return bytes;
}

// Whether the command line may convert anything: asked only for help or the
// version, no worker is needed.
bool mayConvert(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "-?") == 0
            || std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0)
            return false;
    }
    return argc > 1;
}

// A forked worker the engine did not take (a usage error) is told that
// nothing comes, and collected.
class WorkerForkedAtStart
{
public:
    explicit WorkerForkedAtStart(int argc, char *argv[])
    {
        if (mayConvert(argc, argv))
            child = platform::forkChild();
    }
    ~WorkerForkedAtStart() { platform::dismissChild(child); }
    WorkerForkedAtStart(const WorkerForkedAtStart &) = delete;
    WorkerForkedAtStart &operator=(const WorkerForkedAtStart &) = delete;

    bool isChild() const { return child.side == platform::ForkedChild::Child; }
    platform::ForkedChild take()
    {
        const platform::ForkedChild taken = child;
        child = platform::ForkedChild();
        return taken;
    }

private:
    platform::ForkedChild child;
};

struct WatchParse
{
    qint64 settleMilliseconds = FolderWatcher::defaultSettleMilliseconds;
    // Empty when the options are sound.
    QString problem;
};

WatchParse parseWatch(const QCommandLineParser &parser, const QCommandLineOption &watchOption,
                      const QCommandLineOption &settleOption, const QVector<QByteArray> &paths)
{
    WatchParse parse;
    const bool watch = parser.isSet(watchOption);
    if (parser.isSet(settleOption)) {
        bool number = false;
        const double seconds = parser.value(settleOption).toDouble(&number);
        if (!watch)
            parse.problem = QStringLiteral("--settle needs --watch");
        else if (!number || !(seconds >= 0) || seconds > 86400)
            parse.problem = QStringLiteral("--settle needs a number of seconds from 0 to 86400, not '%1'")
                                .arg(parser.value(settleOption));
        else
            parse.settleMilliseconds = qRound64(seconds * 1000);
    }
    for (int i = 0; watch && parse.problem.isEmpty() && i < paths.size(); ++i) {
        if (platform::fileStatus(paths[i]).kind != platform::FileKind::Folder)
            parse.problem = QStringLiteral("--watch needs folders: %1 is not one")
                                .arg(QDir::toNativeSeparators(platform::decodeName(paths[i])));
    }
    return parse;
}

void printSummary(const BatchTally &tally)
{
    ConversionRun::Tally counted;
    counted.converted = tally.converted;
    counted.withSweepsLeftOut = tally.convertedWithSweepsLeftOut;
    counted.failed = tally.failed;
    counted.skipped = tally.skipped;
    std::fprintf(stderr, "drav-convert: %s\n", qPrintable(ConversionRun::summaryLine(counted)));
}

int exitStatus(const BatchTally &tally)
{
    // As the shell reports a process ended by the signal.
    if (tally.stopSignal != 0)
        return 128 + tally.stopSignal;
    return tally.failed == 0 ? 0 : 1;
}

int convertFromCommandLine(int argc, char *argv[])
{
    if (ConversionWorker::isRequested(argc, argv))
        return ConversionWorker::run(argc, argv);
    // The worker is forked before anything is set up: it has the libraries
    // loaded already, and begins while the command line is read and the
    // recordings are searched for. A usage error leaves it no input, and it
    // ends.
    WorkerForkedAtStart worker(argc, argv);
    if (worker.isChild())
        return ConversionWorker::run(argc, argv);
    QCoreApplication application(argc, argv);
    setApplicationIdentity();

    // The usage text is our own: the parser's would name the program by the
    // path it was started with.
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption digitalOption(QStringLiteral("digital"));
    const QCommandLineOption detailsOption(QStringLiteral("details"));
    const QCommandLineOption stimulusOption(QStringLiteral("stimulus"));
    parser.addOptions({digitalOption, detailsOption, stimulusOption});
    const QCommandLineOption outputDirOption(QStringLiteral("output-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption skipExistingOption(QStringLiteral("skip-existing"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"));
    parser.addOptions({outputDirOption, skipExistingOption, verboseOption});
    const QCommandLineOption sweepsOption(QStringLiteral("sweeps"), QString(), QStringLiteral("A-B"));
    const QCommandLineOption timeOption(QStringLiteral("time"), QString(), QStringLiteral("FROM-TO"));
    parser.addOptions({sweepsOption, timeOption});
    const QCommandLineOption formatOption(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption metadataOption(QStringLiteral("nwb-metadata"), QString(), QStringLiteral("FILE"));
    parser.addOptions({formatOption, metadataOption});
    const QCommandLineOption watchOption(QStringLiteral("watch"));
    const QCommandLineOption settleOption(QStringLiteral("settle"), QString(), QStringLiteral("SECONDS"));
    parser.addOptions({watchOption, settleOption});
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
        std::fputs(versionText("drav-convert").constData(), stdout);
        return 0;
    }
    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(QStringLiteral("no PATH given"));
    const bool verbose = parser.isSet(verboseOption);
    const QString outputDir = parser.value(outputDirOption);
    if (parser.isSet(outputDirOption) && outputDir.isEmpty())
        return usageError(QStringLiteral("--output-dir needs a folder"));

    const bool watch = parser.isSet(watchOption);
    const QVector<QByteArray> pathBytes = positionalBytes(argc, argv, paths);
    const WatchParse watching = parseWatch(parser, watchOption, settleOption, pathBytes);
    if (!watching.problem.isEmpty())
        return usageError(watching.problem);

    BatchOptions options;
    const RangeParse ranges = parseRanges(parser, sweepsOption, timeOption, options.conversion);
    if (!ranges.ok())
        return usageError(ranges.problem);

    const QString formatProblem = parseFormats(parser, formatOption, metadataOption, options.conversion);
    if (!formatProblem.isEmpty())
        return usageError(formatProblem);

    // The worker starts while the recordings are searched for and planned.
    ConversionEngine engine;
    engine.setLibraryErrorsShown(verbose);
    engine.startWorkerAhead(worker.take());

    options.outputDir = outputDir;
    options.skipExisting = parser.isSet(skipExistingOption);
    // Each failure has its line; the library's own report of it is noise
    // unless asked for.
    options.verbose = verbose;
    options.conversion.includeDigitalInputs = parser.isSet(digitalOption);
    options.conversion.includeRecordingDetails = parser.isSet(detailsOption);
    options.conversion.includeStimulus = parser.isSet(stimulusOption);
    platform::catchStopSignals();
    if (watch) {
        WatchConversion conversion(pathBytes, options, watching.settleMilliseconds, engine);
        const BatchTally tally = conversion.run();
        printSummary(tally);
        return exitStatus(tally);
    }

    BatchConversion batch(options, engine);
    const BatchTally tally = batch.run(pathBytes);

    // One update of the shared counter for the whole run, while the worker,
    // told that nothing more comes, ends.
    if (tally.converted > 0) {
        const ConvertedFilesCounter::Update update = ConvertedFilesCounter().add(tally.converted);
        if (!update.problem.isEmpty())
            platform::writeText(stderr, QStringLiteral("drav-convert: %1\n").arg(printableLine(update.problem)));
    }
    if (tally.recordings > 1 && (verbose || platform::standardErrorIsTerminal()))
        printSummary(tally);
    return exitStatus(tally);
}

} // namespace

int main(int argc, char *argv[])
{
    const int status = convertFromCommandLine(argc, argv);
    // Everything of ours is closed and written by now; the libraries' own
    // clean-up at exit (the HDF5 library's above all) would take as long as
    // updating the counter, for nothing the system does not do anyway.
    std::fflush(nullptr);
    std::_Exit(status);
}
