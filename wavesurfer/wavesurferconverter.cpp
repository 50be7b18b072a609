#include "wavesurferconverter.h"

#include "h5failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <qplatformdefs.h>

#include <climits>
#include <exception>

namespace {

// Every line that reports a failure has this one form.
QString failureLine(const QString &what, const QString &reason)
{
    return QStringLiteral("Error: ") + what + QStringLiteral(": ") + reason;
}

// Why a document could not be created, in terms of what is in its way; the
// system's reason when none of them is.
QString creationProblem(const QString &documentPath, const QString &systemReason)
{
    // A symbolic link in the way is replaced, never written through, so it
    // is no reason.
    const QFileInfo target(documentPath);
    if (target.isDir())
        return QStringLiteral("A folder of that name is in the way.");
    if (target.exists() && !target.isWritable())
        return QStringLiteral("A read-only file of that name is in the way.");
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("The export directory does not exist.");
    if (!folder.isWritable())
        return QStringLiteral("Make sure that you have write permission for the export directory.");
    return systemReason;
}

QString kindOfFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a special file");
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
    // A problem stays pending until the next file; it is reported once.
    const QString message = h5Document.h5ErrorMessage();
    if (!message.isEmpty() && message != reportedH5Error)
        appendLine(message);
    reportedH5Error = message;
    return h5Document.h5Error();
}

ConversionResult WaveSurferConverter::convert(const QString &path, const QString &documentPath)
{
    reportedLines.clear();
    reportedH5Error.clear();
    refusedSweeps = 0;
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
    if (result.converted) {
        result.documentPath = target;
        result.sweepsLeftOut = refusedSweeps;
    }
    result.lines = reportedLines;
    return result;
}

bool WaveSurferConverter::convertOpenedFile(const QString &path, const QString &documentPath)
{
    // A folder given as "lab/" still has a name to report.
    QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    if (name.isEmpty())
        name = path;
    const auto libraryFailure = [&](const H5::Exception &exception) {
        QString reason = failures->describe(exception);
        QFile input(path);
        if (!input.open(QIODevice::ReadOnly))
            reason = input.errorString();
        appendLine(failureLine(QStringLiteral("the HDF5 library could not read ") + name, reason));
    };

    // Opening a FIFO or a device would wait for a writer that never comes;
    // only plain files are read.
    QT_STATBUF input;
    const bool inputFound = QT_STAT(QFile::encodeName(path).constData(), &input) == 0;
    if (inputFound && !S_ISREG(input.st_mode)) {
        appendLine(failureLine(QStringLiteral("could not convert ") + name,
                               QStringLiteral("not a regular file but ") + kindOfFile(input.st_mode)));
        return false;
    }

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

    // A link or a second name of the recording at the document's path: the
    // recording must not be replaced by its own document.
    QT_STATBUF existing;
    if (inputFound && QT_STAT(QFile::encodeName(documentPath).constData(), &existing) == 0
        && existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) {
        appendLine(failureLine(QStringLiteral("could not convert ") + name,
                               QStringLiteral("the document path %1 leads to the recording itself")
                                   .arg(QDir::toNativeSeparators(documentPath))));
        return false;
    }

    if (!dravoltDocument.openDravoltFile(documentPath)) {
        appendLine(QStringLiteral("Error: Could not create a new file named: ") + documentPath);
        appendLine(creationProblem(documentPath, dravoltDocument.errorString()));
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
    // Columns each sweep gives: its analog channels, then its digital inputs
    // when they are converted.
    const int channels = columnsPerSweep();
    if (channels == 0) {
        appendLine(QStringLiteral("Error: no active analog channel in this file"));
        return false;
    }
    h5Document.openGroup(QStringLiteral("/"));
    readWaveSurferSweepNames();
    // The document counts its columns and traces in 32 bits.
    const qint64 columns = qint64(description.numberOfSweeps) * channels + 1;
    if (columns > INT_MAX) {
        appendLine(QStringLiteral("Error: %1 sweeps of %2 channels are %3 columns, more than a Dravolt file "
                                  "can hold")
                       .arg(description.numberOfSweeps).arg(channels).arg(columns));
        h5Document.closeGroup();
        return false;
    }

    // Every sweep is looked at before the header is written, so that the
    // column count, the time column and the traces count only what is written.
    QVector<SweepPlan> plans;
    int writtenSweeps = 0;
    qint64 longest = 0;
    qint64 samplesTotal = 0;
    qint64 keepBytes = keptTotalBytes;
    QHash<quint64, QString> seen;
    for (const QString &name : qAsConst(description.sweepNames)) {
        plans << planSweep(name, &keepBytes, &seen);
        if (plans.last().readable()) {
            ++writtenSweeps;
            longest = qMax(longest, plans.last().samples);
            samplesTotal += plans.last().samples * channels;
        }
    }

    if (writtenSweeps == 0) {
        for (const SweepPlan &plan : qAsConst(plans))
            reportRefusedSweep(plan);
        reportRefusedSweepsBeyondLimit();
        appendLine(QStringLiteral("Error: no sweep with data in this file"));
        h5Document.closeGroup();
        return false;
    }

    // Digital inputs follow the analog channels in the groups, without units.
    QStringList units = description.channelUnits.mid(0, description.numberOfChannels);
    for (int i = 0; i < description.digitalChannelNames.size(); ++i)
        units << QStringLiteral("");
    dravoltDocument.setChannelNameAndUnits(
        description.channelNames.mid(0, description.numberOfChannels) + description.digitalChannelNames, units);
    dravoltDocument.writeDravoltHeader(writtenSweeps * channels + 1);
    description.numberOfSamples = int(longest);
    writeDravoltSeriesColumn();

    qint64 samplesDone = 0;
    for (const SweepPlan &plan : qAsConst(plans)) {
        if (plan.readable())
            streamSweep(plan, samplesDone, samplesTotal);
        else
            reportRefusedSweep(plan);
    }
    reportRefusedSweepsBeyondLimit();
    h5Document.closeGroup();

    dravoltDocument.writeDravoltCommentAndNotes(QString(), QStringLiteral("WaveSurfer file"));
    dravoltDocument.writeDravoltTraces(channels, writtenSweeps);
    dravoltDocument.writeDravoltGroups(channels);
    return true;
}

void WaveSurferConverter::reportRefusedSweep(const SweepPlan &plan)
{
    if (++refusedSweeps > refusedSweepsReported)
        return;
    appendLine(plan.reason);
    appendLine(QStringLiteral("Error: problem reading WaveSurfer sweep named : ") + plan.name);
}

void WaveSurferConverter::reportRefusedSweepsBeyondLimit()
{
    if (refusedSweeps > refusedSweepsReported)
        appendLine(QStringLiteral("Error: %1 more sweeps were not converted").arg(refusedSweeps - refusedSweepsReported));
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
