// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferconverter.h"

#include "filesystem.h"
#include "h5failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <climits>
#include <exception>

namespace {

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

} // namespace

WaveSurferConverter::WaveSurferConverter(ConversionOptions options)
    : conversionOptions(options)
{
}

WaveSurferConverter::~WaveSurferConverter() = default;

void WaveSurferConverter::setLineSink(LineSink sink)
{
    lineSink = std::move(sink);
}

void WaveSurferConverter::setAfterCheckHook(std::function<void(const QString &path)> hook)
{
    afterCheckHook = std::move(hook);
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
    return documentPathNextTo(path);
}

ConversionResult WaveSurferConverter::convert(const QString &path, const QString &documentPath)
{
    // The recording's description is overwritten.
    previewLook = PreviewLook();
    reportedLines.clear();
    refusedSweeps = 0;
    sweepsOutsideTime = 0;
    recordingName.clear();
    const QString target = documentPath.isEmpty() ? outputPath(path) : documentPath;
    ConversionResult result;
    {
        // Nothing of the input stays open, and an unfinished document
        // replaces nothing, however the conversion ends.
        const auto closeAll = qScopeGuard([this] {
            h5Document.closeAll();
            dravoltDocument.discardDravoltFile();
        });
        try {
            H5FailureScope::run([&] { openAndConvert(path, target); });
            result.converted = true;
        } catch (const ConversionFailure &failure) {
            result.failure = reportFailure(path, failure, target);
        }
    }
    if (result.converted) {
        result.documentPath = target;
        result.sweepsLeftOut = refusedSweeps;
        noteDocument(path, target);
    }
    result.lines = reportedLines;
    return result;
}

namespace {

bool fileIdentity(const QString &path, QPair<quint64, quint64> &identity)
{
    const platform::FileStatus status = platform::fileStatus(path);
    if (!status.exists())
        return false;
    identity = qMakePair(status.device, status.index);
    return true;
}

} // namespace

// Only a document already written can be asked about; one of another run,
// or of this recording named again, is replaced as always.
QString WaveSurferConverter::earlierDocumentInTheWay(const QString &path, const QString &documentPath) const
{
    QPair<quint64, quint64> document;
    if (documentsWritten.isEmpty() || !fileIdentity(documentPath, document))
        return QString();
    const auto written = documentsWritten.constFind(document);
    if (written == documentsWritten.constEnd())
        return QString();
    // Still that document: its inode may have gone to another file since.
    QPair<quint64, quint64> earlierDocument;
    QPair<quint64, quint64> recording;
    if (!fileIdentity(written->documentPath, earlierDocument) || earlierDocument != document
        || (fileIdentity(path, recording) && recording == written->recording))
        return QString();
    return failureText(QStringLiteral("could not convert ") + path,
                       QStringLiteral("its document %1 is already the document of %2 in this run")
                           .arg(QDir::toNativeSeparators(documentPath), written->recordingText));
}

void WaveSurferConverter::noteDocument(const QString &path, const QString &documentPath)
{
    QPair<quint64, quint64> document;
    QPair<quint64, quint64> recording;
    if (fileIdentity(documentPath, document) && fileIdentity(path, recording))
        documentsWritten.insert(document, {documentPath, recording, path});
}

QString WaveSurferConverter::displayName(const QString &path)
{
    // A folder given as "lab/" still has a name to report.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? path : name;
}

QString WaveSurferConverter::reportFailure(const QString &path, const ConversionFailure &failure,
                                           const QString &documentPath)
{
    const QString name = displayName(path);
    QString text;
    switch (failure.source()) {
    case ConversionFailure::Source::Finding:
        text = failureText(QStringLiteral("could not convert ") + name, failure.reason());
        break;
    case ConversionFailure::Source::Library: {
        // A file the system will not let us read: its reason says more than
        // the library's.
        // Opened without waiting: a FIFO may have taken the file's place.
        platform::FileStatus status;
        const platform::OpenedHandle opened = platform::openToRead(path, &status);
        const QString reason = opened.ok() ? failure.reason() : opened.result.reason();
        platform::closeHandle(opened.handle);
        text = failureText(QStringLiteral("the HDF5 library could not read ") + name, reason);
        break;
    }
    case ConversionFailure::Source::Document:
        text = failureText(QStringLiteral("the Dravolt file could not be written"), failure.reason());
        break;
    case ConversionFailure::Source::Dataset:
    case ConversionFailure::Source::Recording:
        text = failure.reason();
        break;
    case ConversionFailure::Source::Header:
        appendLine(failureLine(failure.reason()));
        text = QStringLiteral("problem reading WaveSurfer header");
        break;
    case ConversionFailure::Source::NotHdf5: {
        // Said twice, as it always was: by the path, then by the name.
        const QString notWaveSurfer = QStringLiteral("Not a WaveSurfer file. %1: ").arg(failure.reason());
        appendLine(notWaveSurfer + QDir::toNativeSeparators(path));
        text = notWaveSurfer + name;
        appendLine(text);
        return text;
    }
    case ConversionFailure::Source::DocumentCreation:
        // What is in the way follows on a line of its own.
        text = failureText(QStringLiteral("Could not create a new file named"), documentPath);
        appendLine(failureLine(text));
        appendLine(failure.reason());
        return text;
    case ConversionFailure::Source::UnsyncedFolder:
        text = unsyncedFolderText(failure.reason());
        break;
    }
    appendLine(failureLine(text));
    return text;
}

void WaveSurferConverter::openRecording(const QString &path, platform::FileStatus &input, int &handle)
{
    recordingName = displayName(path);
    // Opening a FIFO or a device would wait for a writer that never comes;
    // only plain files are read. The file is opened once, without waiting,
    // and looked at as opened; the library opens that very file, whatever
    // has been put in its place since.
    handle = platform::openToRead(path, &input).handle;
    if (handle >= 0 && input.kind != platform::FileKind::Regular)
        throw ConversionFailure(QStringLiteral("not a regular file but ") + platform::kindText(input.kind));
    if (handle < 0)
        input = platform::fileStatus(path);
    if (afterCheckHook)
        afterCheckHook(path);

    bool hdf5 = false;
    try {
        hdf5 = h5Document.openFile(path, handle >= 0 ? platform::handleName(handle, path) : QString());
    } catch (const H5::Exception &) {
        // The library resolves the handle's name to the path, where the
        // file may no longer be.
        if (handle >= 0 && !input.isSameFile(platform::fileStatus(path)))
            throw ConversionFailure(QStringLiteral("it was replaced by another file while it was being opened"));
        throw;
    }
    if (!hdf5)
        throw ConversionFailure(QStringLiteral("Must be in HDF5 (*.h5) format"), ConversionFailure::Source::NotHdf5);
    appendLine(QStringLiteral("Reading file: ") + displayName(path));
}

void WaveSurferConverter::openAndConvert(const QString &path, const QString &documentPath)
{
    const QString inTheWay = earlierDocumentInTheWay(path, documentPath);
    if (!inTheWay.isEmpty())
        throw ConversionFailure(inTheWay, ConversionFailure::Source::Recording);
    platform::FileStatus input;
    int handle = -1;
    const auto closeHandle = qScopeGuard([&handle] { platform::closeHandle(handle); });
    openRecording(path, input, handle);

    // A link or a second name of the recording at the document's path: the
    // recording must not be replaced by its own document.
    if (input.isSameFile(platform::fileStatus(documentPath)))
        throw ConversionFailure(QStringLiteral("the document path %1 leads to the recording itself")
                                    .arg(QDir::toNativeSeparators(documentPath)));

    const DocumentResult opened = dravoltDocument.openDravoltFile(documentPath);
    if (!opened)
        throw ConversionFailure(creationProblem(documentPath, opened.errorString()),
                                ConversionFailure::Source::DocumentCreation);
    convertWaveSurfer();
    const DocumentResult closed = dravoltDocument.closeDravoltFile();
    if (!closed)
        throw ConversionFailure(closed.errorString(), dravoltDocument.isInPlace()
                                                          ? ConversionFailure::Source::UnsyncedFolder
                                                          : ConversionFailure::Source::Document);
    // Where the caller syncs the folder, the line is its to report.
    if (!dravoltDocument.isFolderSyncLeftToCaller())
        appendLine(QLatin1String(convertedLine));
}

void WaveSurferConverter::readHeaderGroup()
{
    stimulus = StimulusLibrary();
    h5Document.openGroup(QStringLiteral("/"));
    const bool header = h5Document.groupExists(QStringLiteral("header"));
    description.earlyTrials = (!header || !h5Document.nameExists(QStringLiteral("header/VersionString")))
                           && hasTrials();
    if (!header) {
        // Before 0.74 a trial held floating-point values and the header was
        // a file of its own.
        throw ConversionFailure(description.earlyTrials
                                    ? QStringLiteral("this recording's layout, trials without a header group, is of "
                                                     "WaveSurfer 0.73 or older, which is too old to convert")
                                    : QStringLiteral("no header group found in this file"),
                                ConversionFailure::Source::Header);
    }
    h5Document.openGroup(QStringLiteral("/header/"));
    try {
        readWaveSurferHeader();
    } catch (const ConversionFailure &failure) {
        // A table that cannot be read is a problem of the header, like one
        // that is implausible.
        if (failure.source() != ConversionFailure::Source::Dataset)
            throw;
        throw ConversionFailure(failure.reason(), ConversionFailure::Source::Header);
    }
    h5Document.closeGroup();
}

void WaveSurferConverter::planRecording(QVector<SweepPlan> &plans, SweepTotals &totals, bool keepSmallSweeps)
{
    readHeaderGroup();
    // A stimulus alone is no data.
    if (columnsPerSweep() == 0)
        throw ConversionFailure(QStringLiteral("no active analog channel in this file"),
                                ConversionFailure::Source::Recording);
    h5Document.openGroup(QStringLiteral("/"));
    readWaveSurferSweepNames();
    if (conversionOptions.selectSweeps && description.numberOfSweeps == 0)
        throw ConversionFailure(QStringLiteral("no sweep of this file is numbered ") + sweepRangeText(),
                                ConversionFailure::Source::Recording);
    if (conversionOptions.includeStimulus) {
        QStringList lines;
        stimulus.read(h5Document,
                      {description.version, description.sampleRate, description.sweepNames,
                       description.numberOfChannels + int(description.digitalChannelNames.size()),
                       description.earlyTrials},
                      lines);
        for (const QString &line : qAsConst(lines))
            appendLine(line);
    }
    // Columns each sweep gives: its analog channels, then its digital inputs
    // and its outputs' stimuli when they are converted.
    const int channels = columnsPerSweep();
    // The document counts its columns and traces in 32 bits.
    const qint64 columns = qint64(description.numberOfSweeps) * channels + 1;
    if (columns > INT_MAX) {
        throw ConversionFailure(QStringLiteral("%1 sweeps of %2 channels are %3 columns, more than a Dravolt file "
                                               "can hold")
                                    .arg(description.numberOfSweeps)
                                    .arg(channels)
                                    .arg(columns),
                                ConversionFailure::Source::Recording);
    }

    // Every sweep is looked at before the header is written, so that the
    // column count, the time column and the traces count only what is written.
    totals = SweepTotals();
    qint64 keepBytes = keepSmallSweeps ? keptTotalBytes : 0;
    SeenSamples seen;
    // A time range starts every sweep at the same sample.
    description.firstSample = 0;
    plans.reserve(plans.size() + description.sweepNames.size());
    for (const QString &name : qAsConst(description.sweepNames)) {
        plans << planSweep(name, keepSmallSweeps ? &keepBytes : nullptr, &seen);
        if (plans.last().written()) {
            description.firstSample = plans.last().first;
            ++totals.written;
            totals.longest = qMax(totals.longest, plans.last().samples);
            totals.samples += plans.last().samples * channels;
        }
    }

    if (totals.written == 0)
        reportNothingWritten(plans);
}

void WaveSurferConverter::convertWaveSurfer()
{
    QVector<SweepPlan> plans;
    SweepTotals totals;
    planRecording(plans, totals, true);
    const int channels = columnsPerSweep();
    const int writtenSweeps = totals.written;
    const qint64 longest = totals.longest;
    const qint64 samplesTotal = totals.samples;

    // Digital inputs follow the analog channels in the groups, without
    // units; the outputs' stimuli come last.
    QStringList units = description.channelUnits.mid(0, description.numberOfChannels);
    for (int i = 0; i < description.digitalChannelNames.size(); ++i)
        units << QStringLiteral("");
    QStringList stimulusNames;
    for (int channel = 0; channel < stimulus.channelCount(); ++channel) {
        stimulusNames << stimulusName(channel);
        units << stimulus.channelUnits(channel);
    }
    dravoltDocument.setChannelNameAndUnits(description.channelNames.mid(0, description.numberOfChannels)
                                               + description.digitalChannelNames + stimulusNames,
                                           units);
    dravoltDocument.writeDravoltHeader(writtenSweeps * channels + 1);
    description.numberOfSamples = int(longest);
    writeDravoltSeriesColumn();

    qint64 samplesDone = 0;
    for (const SweepPlan &plan : qAsConst(plans)) {
        if (plan.written()) {
            streamSweep(plan, samplesDone, samplesTotal);
            streamStimulus(plan, samplesDone, samplesTotal);
        } else if (plan.readable())
            reportSweepOutsideTime(plan);
        else
            reportRefusedSweep(plan);
    }
    reportRefusedSweepsBeyondLimit();
    const QString notes = documentNotes(plans);
    h5Document.closeGroup();

    dravoltDocument.writeDravoltCommentAndNotes(QString(), notes);
    dravoltDocument.writeDravoltTraces(channels, writtenSweeps);
    dravoltDocument.writeDravoltGroups(channels);
}

void WaveSurferConverter::reportRefusedSweep(const SweepPlan &plan)
{
    if (++refusedSweeps > refusedSweepsReported)
        return;
    appendLine(failureLine(plan.reason));
    appendLine(failureLine(QStringLiteral("problem reading WaveSurfer sweep named "), plan.name));
}

// Why no sweep is written: each sweep's reason, then the file's.
void WaveSurferConverter::reportNothingWritten(const QVector<SweepPlan> &plans)
{
    bool readable = false;
    for (const SweepPlan &plan : plans) {
        readable = readable || plan.readable();
        if (plan.readable())
            reportSweepOutsideTime(plan);
        else
            reportRefusedSweep(plan);
    }
    reportRefusedSweepsBeyondLimit();
    throw ConversionFailure(readable ? QStringLiteral("no sweep of this file has a sample from ") + timeRangeText()
                                     : QStringLiteral("no sweep with data in this file"),
                            ConversionFailure::Source::Recording);
}

void WaveSurferConverter::reportSweepOutsideTime(const SweepPlan &plan)
{
    if (++sweepsOutsideTime <= refusedSweepsReported)
        appendLine(QStringLiteral("Sweep %1 has no sample from %2: not converted").arg(plan.name, timeRangeText()));
}

void WaveSurferConverter::reportRefusedSweepsBeyondLimit()
{
    if (sweepsOutsideTime > refusedSweepsReported)
        appendLine(QStringLiteral("%1 more sweeps have no sample from %2: not converted")
                       .arg(sweepsOutsideTime - refusedSweepsReported)
                       .arg(timeRangeText()));
    if (refusedSweeps > refusedSweepsReported)
        appendLine(failureLine(
            QStringLiteral("%1 more sweeps were not converted").arg(refusedSweeps - refusedSweepsReported)));
}

QString WaveSurferConverter::columnTitle(int channel) const
{
    return description.channelNames.at(channel) + QStringLiteral(" (") + description.channelUnits.at(channel)
         + QStringLiteral(")");
}

QString WaveSurferConverter::stimulusName(int channel) const
{
    return stimulus.channelName(channel) + QStringLiteral(" stimulus");
}

void WaveSurferConverter::writeDravoltSeriesColumn()
{
    // Sample k is at (k + 1) / rate, the first one interval after the start.
    const double interval = 1.0 / description.sampleRate;
    const double start = double(description.firstSample + 1) / description.sampleRate;
    dravoltDocument.writeDravoltSeriesColumn(description.numberOfSamples, QStringLiteral("Time (s)"), start, interval);
}

void WaveSurferConverter::writeDravoltSweep()
{
    for (int channel = 0; channel < description.numberOfChannels; ++channel)
        dravoltDocument.writeDravoltDoubleColumn(description.numberOfSamples, columnTitle(channel),
                                                 description.sweepData[channel].data());
}
