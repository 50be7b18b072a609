// drav-convert: converts WaveSurfer recordings from a terminal or a script,
// through the same conversion as the window, printing the window's lines.

#include "applicationidentity.h"
#include "convertedfilescounter.h"
#include "wavesurferconverter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

const char usage[] =
    "Usage: drav-convert [--help] [--version] [--digital] PATH...\n"
    "Converts WaveSurfer recordings (*.h5) into Dravolt documents (*.dvlt) next to them.\n"
    "Each PATH is a recording or a folder; in a folder every file ending in .h5 is\n"
    "converted, subfolders included, in name order.\n"
    "  --digital  also convert each active digital input into a column of 0 and 1\n"
    "Exit status: 0 when every file converted, 1 when any failed, 2 for a usage error.\n";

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

// Progress on standard error, when it is a terminal: file k of n and the
// percentage of the current file's samples written.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled) : enabled(enabled) {}

    void startFile(const QString &path, int index, int total)
    {
        fileIndex = index;
        fileTotal = total;
        fileLabel = QFileInfo(path).fileName().toLocal8Bit();
        lastPercent = -1;
        show(0);
    }

    void samplesWritten(qint64 done, qint64 total)
    {
        if (total > 0)
            show(int(done * 100 / total));
    }

    void clear()
    {
        if (!shown)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown = false;
        lastPercent = -1;
    }

private:
    void show(int percent)
    {
        if (!enabled || percent == lastPercent)
            return;
        lastPercent = percent;
        std::fprintf(stderr, "\r\033[K[%d/%d] %s %d%%", fileIndex, fileTotal, fileLabel.constData(), percent);
        std::fflush(stderr);
        shown = true;
    }

    bool enabled;
    bool shown = false;
    int fileIndex = 0;
    int fileTotal = 0;
    int lastPercent = -1;
    QByteArray fileLabel;
};

// Files to convert, in the order given; a folder gives its recordings, at
// any depth, in name order.
QStringList recordingsIn(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths) {
        if (!QFileInfo(path).isDir()) {
            files << path;
            continue;
        }
        QStringList found;
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QStringLiteral(".h5")))
                found << file;
        }
        if (found.isEmpty())
            std::fprintf(stderr, "drav-convert: no recordings (*.h5) in %s\n", path.toLocal8Bit().constData());
        found.sort();
        files << found;
    }
    return files;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(DRAV_VERSION));
    setApplicationIdentity();

    // The usage text is our own: the parser's would name the program by the
    // path it was started with.
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption digitalOption(QStringLiteral("digital"));
    parser.addOption(digitalOption);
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

    ProgressLine progress(isatty(STDERR_FILENO));
    ConversionOptions options;
    options.includeDigitalInputs = parser.isSet(digitalOption);
    WaveSurferConverter converter(options);
    converter.setLineSink([&progress](const QString &line) {
        progress.clear();
        printLine(line);
    });
    converter.setProgressSink([&progress](qint64 done, qint64 total) { progress.samplesWritten(done, total); });

    const QStringList files = recordingsIn(paths);
    int converted = 0;
    for (int i = 0; i < files.size(); ++i) {
        progress.startFile(files[i], i + 1, files.size());
        if (converter.convert(files[i]).converted)
            ++converted;
        progress.clear();
        printLine(QLatin1String(conversionSeparatorLine));
    }

    // One update of the shared counter for the whole run.
    if (converted > 0) {
        const ConvertedFilesCounter::Update update = ConvertedFilesCounter().add(converted);
        if (!update.problem.isEmpty())
            std::fprintf(stderr, "drav-convert: %s\n", qPrintable(update.problem));
    }
    return converted == files.size() ? 0 : 1;
}
