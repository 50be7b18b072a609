// drav-convert: converts WaveSurfer recordings from a terminal or a script,
// through the same conversion as the window, printing the window's lines.

#include "applicationidentity.h"
#include "wavesurferconverter.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

const char usage[] =
    "Usage: drav-convert [--help] [--version] PATH...\n"
    "Converts WaveSurfer recordings (*.h5) into Dravolt documents (*.dvlt) next to them.\n"
    "Each PATH is a recording or a folder; in a folder every file ending in .h5 is\n"
    "converted, subfolders included, in name order.\n"
    "Exit status: 0 when every file converted, 1 when any failed, 2 for a usage error.\n";

class ConsoleConverter : public WaveSurferConverter
{
public:
    explicit ConsoleConverter(bool showProgress) : showProgress(showProgress)
    {
        readFilesConvertedCounter();
    }

    bool convert(const QString &path, int index, int total)
    {
        fileIndex = index;
        fileTotal = total;
        fileLabel = QFileInfo(path).fileName().toLocal8Bit();
        lastPercent = -1;
        showFileProgress(0);
        const bool converted = convertFile(path);
        appendLine(QStringLiteral("------"));
        clearProgress();
        return converted;
    }

protected:
    void appendLine(const QString &line) override
    {
        clearProgress();
        std::fputs(line.toLocal8Bit().constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void reportProgress(qint64 done, qint64 total) override
    {
        if (total > 0)
            showFileProgress(int(done * 100 / total));
    }

private:
    void showFileProgress(int percent)
    {
        if (!showProgress || percent == lastPercent)
            return;
        lastPercent = percent;
        std::fprintf(stderr, "\r\033[K[%d/%d] %s %d%%", fileIndex, fileTotal, fileLabel.constData(), percent);
        std::fflush(stderr);
        progressShown = true;
    }

    void clearProgress()
    {
        if (!progressShown)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        progressShown = false;
        lastPercent = -1;
    }

    bool showProgress;
    bool progressShown = false;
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
    setApplicationIdentity();

    QStringList paths;
    bool optionsEnded = false;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &argument : arguments) {
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            paths << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fputs(usage, stdout);
            return 0;
        } else if (argument == QLatin1String("--version")) {
            std::printf("drav-convert %s\n", DRAV_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "drav-convert: unknown option %s\n%s", argument.toLocal8Bit().constData(), usage);
            return 2;
        }
    }
    if (paths.isEmpty()) {
        std::fputs("drav-convert: no PATH given\n", stderr);
        std::fputs(usage, stderr);
        return 2;
    }

    const QStringList files = recordingsIn(paths);
    ConsoleConverter converter(isatty(STDERR_FILENO));
    int failed = 0;
    for (int i = 0; i < files.size(); ++i) {
        if (!converter.convert(files[i], i + 1, files.size()))
            ++failed;
    }
    return failed == 0 ? 0 : 1;
}
