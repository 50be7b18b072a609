#include "wavesurferconverter.h"

#include "h5failure.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <exception>

namespace {

// Every line that reports a failure has this one form.
QString failureLine(const QString &what, const QString &reason)
{
    return QStringLiteral("Error: ") + what + QStringLiteral(": ") + reason;
}

} // namespace

WaveSurferConverter::WaveSurferConverter(ConversionOptions options)
    : conversionOptions(std::move(options))
{
}

WaveSurferConverter::~WaveSurferConverter() = default;

void WaveSurferConverter::setLineSink(LineSink sink)
{
    lineSink = std::move(sink);
}

void WaveSurferConverter::setProgressSink(ProgressSink sink)
{
    progressSink = std::move(sink);
}

void WaveSurferConverter::appendLine(const QString &line)
{
    reportedLines << line;
    if (lineSink)
        lineSink(line);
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

ConversionResult WaveSurferConverter::convert(const QString &path, const QString &documentPath)
{
    reportedLines.clear();
    const QString target = documentPath.isEmpty() ? outputPath(path) : documentPath;
    ConversionResult result;
    {
        H5FailureScope scope;
        failures = &scope;
        // Nothing of the input stays open, however the conversion ends.
        const auto closeInput = qScopeGuard([this] {
            failures = nullptr;
            h5Document.closeAll();
        });
        result.converted = convertOpenedFile(path, target);
    }
    if (result.converted)
        result.documentPath = target;
    result.lines = reportedLines;
    return result;
}

bool WaveSurferConverter::convertOpenedFile(const QString &path, const QString &documentPath)
{
    const QString name = QFileInfo(path).fileName();
    const auto libraryFailure = [&](const H5::Exception &exception) {
        QString reason = failures->describe(exception);
        QFile input(path);
        if (!input.open(QIODevice::ReadOnly))
            reason = input.errorString();
        appendLine(failureLine(QStringLiteral("the HDF5 library could not read ") + name, reason));
    };

    try {
        h5Document.openFile(path);
    } catch (const H5::Exception &exception) {
        libraryFailure(exception);
        return false;
    }
    if (checkForH5Error()) {
        appendLine(QStringLiteral("Not a WaveSurfer file. Must be in HDF5 (*.h5) format: ") + name);
        return false;
    }
    appendLine(QStringLiteral("Reading file: ") + name);

    if (!dravoltDocument.openDravoltFile(documentPath)) {
        appendLine(QStringLiteral("Error: Could not create a new file named: ") + documentPath);
        appendLine(QStringLiteral("Make sure that you have write permission for the export directory.\n"));
        return false;
    }

    bool converted = false;
    try {
        failures->clear();
        converted = convertWaveSurfer();
    } catch (const H5::Exception &exception) {
        libraryFailure(exception);
    } catch (const H5DocumentError &error) {
        appendLine(failureLine(QStringLiteral("could not convert ") + name, error.message()));
    } catch (const std::exception &exception) {
        // Whatever a recording holds, it fails its own conversion only.
        appendLine(failureLine(QStringLiteral("could not convert ") + name, QString::fromLocal8Bit(exception.what())));
    }
    if (!converted) {
        dravoltDocument.discardDravoltFile();
        return false;
    }
    if (!dravoltDocument.closeDravoltFile()) {
        appendLine(failureLine(QStringLiteral("the Dravolt file could not be written"), dravoltDocument.errorString()));
        return false;
    }
    appendLine(QStringLiteral("Successfully converted file to new Dravolt file"));
    return true;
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
    const int channels = description.numberOfChannels;
    QVector<SweepPlan> plans;
    int writtenSweeps = 0;
    qint64 longest = 0;
    qint64 samplesTotal = 0;
    qint64 keepBytes = keptTotalBytes;
    for (const QString &name : qAsConst(description.sweepNames)) {
        plans << planSweep(name, &keepBytes);
        if (plans.last().readable()) {
            ++writtenSweeps;
            longest = qMax(longest, plans.last().samples);
            samplesTotal += plans.last().samples * channels;
        }
    }

    dravoltDocument.setChannelNameAndUnits(description.channelNames, description.channelUnits);
    dravoltDocument.writeDravoltHeader(writtenSweeps * channels + 1);
    description.numberOfSamples = int(longest);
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
    dravoltDocument.writeDravoltTraces(channels, writtenSweeps);
    dravoltDocument.writeDravoltGroups(channels);
    return true;
}

QString WaveSurferConverter::columnTitle(int channel) const
{
    return description.channelNames.at(channel) + QStringLiteral(" (") + description.channelUnits.at(channel)
        + QStringLiteral(")");
}

void WaveSurferConverter::writeDravoltSeriesColumn()
{
    const double interval = 1.0 / description.sampleRate;
    dravoltDocument.writeDravoltSeriesColumn(description.numberOfSamples, QStringLiteral("Time (s)"), interval,
                                             interval);
}

void WaveSurferConverter::writeDravoltSweep()
{
    for (int channel = 0; channel < description.numberOfChannels; ++channel)
        dravoltDocument.writeDravoltDoubleColumn(description.numberOfSamples, columnTitle(channel),
                                                 description.sweepData[channel].data());
}
