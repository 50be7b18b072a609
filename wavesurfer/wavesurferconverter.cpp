#include "wavesurferconverter.h"

#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <exception>

namespace {

const QString counterKey = QStringLiteral("numberOfFilesConverted");

QString libraryReason(const H5::Exception &exception)
{
    const QString function = QString::fromStdString(exception.getFuncName());
    const QString detail = QString::fromStdString(exception.getDetailMsg());
    QString reason = function.isEmpty() ? detail : function + QStringLiteral(": ") + detail;
    const QString cause = H5Document::lastLibraryFailure();
    if (!cause.isEmpty())
        reason += QStringLiteral(" (") + cause + QLatin1Char(')');
    return reason;
}

// Leaves the input closed on every way out of a file's conversion.
class InputCloser
{
public:
    explicit InputCloser(H5Document &document) : document(document) {}
    ~InputCloser()
    {
        try {
            document.closeDataSet();
            document.closeGroup();
            document.closeFile();
        } catch (const H5::Exception &) {
            // Closing a handle the library already gave up on; nothing to keep.
        }
    }

private:
    H5Document &document;
};

} // namespace

WaveSurferConverter::WaveSurferConverter() = default;

WaveSurferConverter::~WaveSurferConverter() = default;

void WaveSurferConverter::reportProgress(qint64, qint64)
{
}

void WaveSurferConverter::readFilesConvertedCounter()
{
    Settings settings;
    numberOfFilesConverted = settings.readInt(counterKey, 0);
}

QString WaveSurferConverter::outputPath(const QString &path)
{
    const QString suffix = QStringLiteral(".h5");
    const QString base = path.endsWith(suffix) ? path.chopped(suffix.size()) : path;
    return base + QStringLiteral(".dvlt");
}

bool WaveSurferConverter::checkForH5Error()
{
    if (h5Document.h5Error())
        appendLine(h5Document.h5ErrorMessage());
    return h5Document.h5Error();
}

void WaveSurferConverter::reportLibraryFailure(const QString &path, const H5::Exception &exception)
{
    QString reason = libraryReason(exception);
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        reason = input.errorString();
    appendLine(QStringLiteral("Error: the HDF5 library could not read ") + QFileInfo(path).fileName()
               + QStringLiteral(": ") + reason);
}

bool WaveSurferConverter::convertFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    InputCloser closer(h5Document);
    try {
        h5Document.openFile(path);
    } catch (const H5::Exception &exception) {
        reportLibraryFailure(path, exception);
        return false;
    }
    if (checkForH5Error()) {
        appendLine(QStringLiteral("Not a WaveSurfer file. Must be in HDF5 (*.h5) format: ") + name);
        return false;
    }
    appendLine(QStringLiteral("Reading file: ") + name);

    const QString output = outputPath(path);
    if (!dravoltDocument.openDravoltFile(output)) {
        appendLine(QStringLiteral("Error: Could not create a new file named: ") + output);
        appendLine(QStringLiteral("Make sure that you have write permission for the export directory.\n"));
        return false;
    }

    bool converted = false;
    try {
        converted = convertWaveSurfer();
    } catch (const H5::Exception &exception) {
        reportLibraryFailure(path, exception);
    } catch (const std::exception &exception) {
        // Whatever a recording holds, it fails its own conversion only.
        appendLine(QStringLiteral("Error: could not convert ") + name + QStringLiteral(": ")
                   + QString::fromLocal8Bit(exception.what()));
    }
    if (!converted) {
        dravoltDocument.discardDravoltFile();
        return false;
    }
    if (!dravoltDocument.closeDravoltFile()) {
        appendLine(QStringLiteral("Error: the Dravolt file could not be written: ") + dravoltDocument.errorString());
        return false;
    }

    appendLine(QStringLiteral("Successfully converted file to new Dravolt file"));
    countConvertedFile();
    return true;
}

void WaveSurferConverter::countConvertedFile()
{
    // Batch conversions run side by side and share the counter: count from
    // the stored value, one process at a time, so that no count is lost.
    // Should the lock not be had, the count is still written, only unguarded.
    const QString store = QSettings().fileName();
    QDir().mkpath(QFileInfo(store).absolutePath());
    QLockFile lock(store + QStringLiteral(".counter-lock"));
    lock.lock();
    Settings settings;
    numberOfFilesConverted = qMax(numberOfFilesConverted, settings.readInt(counterKey, 0)) + 1;
    settings.write(counterKey, numberOfFilesConverted);
}

bool WaveSurferConverter::convertWaveSurfer()
{
    h5Document.openGroup(QStringLiteral("/"));
    if (!h5Document.groupExists(QStringLiteral("header"))) {
        appendLine(QStringLiteral("Error: no header group found in this file"));
        appendLine(QStringLiteral("Error: problem reading WaveSurfer header"));
        h5Document.closeGroup();
        return false;
    }
    h5Document.openGroup(QStringLiteral("/header/"));
    if (!readWaveSurferHeader()) {
        appendLine(QStringLiteral("Error: problem reading WaveSurfer header"));
        h5Document.closeGroup();
        return false;
    }
    h5Document.closeGroup();
    h5Document.openGroup(QStringLiteral("/"));
    readWaveSurferSweepNames();

    // Every sweep is looked at before the header is written, so that the
    // column count, the time column and the traces count only what is written.
    QVector<SweepPlan> plans;
    int writtenSweeps = 0;
    qint64 longest = 0;
    qint64 samplesTotal = 0;
    for (const QString &name : qAsConst(sweepNames)) {
        plans << planSweep(name);
        if (plans.last().readable()) {
            ++writtenSweeps;
            longest = qMax(longest, plans.last().samples);
            samplesTotal += plans.last().samples * numberOfChannels;
        }
    }

    dravoltDocument.setChannelNameAndUnits(channelNames, channelUnits);
    dravoltDocument.writeDravoltHeader(writtenSweeps * numberOfChannels + 1);
    numberOfSamples = int(longest);
    writeDravoltSeriesColumn();

    qint64 samplesDone = 0;
    for (const SweepPlan &plan : qAsConst(plans)) {
        if (plan.readable()) {
            streamSweep(plan, samplesDone, samplesTotal);
        } else {
            appendLine(plan.reason);
            appendLine(QStringLiteral("Error: problem reading WaveSurfer sweep named : ") + plan.name);
        }
    }
    h5Document.closeGroup();

    dravoltDocument.writeDravoltCommentAndNotes(QString(), QStringLiteral("WaveSurfer file"));
    dravoltDocument.writeDravoltTraces(numberOfChannels, writtenSweeps);
    dravoltDocument.writeDravoltGroups(numberOfChannels);
    return true;
}

QString WaveSurferConverter::columnTitle(int channel) const
{
    return channelNames.at(channel) + QStringLiteral(" (") + channelUnits.at(channel) + QStringLiteral(")");
}

void WaveSurferConverter::writeDravoltSeriesColumn()
{
    dravoltDocument.writeDravoltSeriesColumn(numberOfSamples, QStringLiteral("Time (s)"), 1.0 / sampleRate,
                                             1.0 / sampleRate);
}

void WaveSurferConverter::writeDravoltSweep()
{
    for (int channel = 0; channel < numberOfChannels; ++channel)
        dravoltDocument.writeDravoltDoubleColumn(numberOfSamples, columnTitle(channel), sweepData[channel].data());
}
