// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferconverter.h"

#include "conversionlines.h"
#include "filesystem.h"
#include "h5failure.h"
#include "nwbsink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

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

// Gives what the reader gives to each of its sinks that is there, so that
// one reading of the recording feeds both files.
class BothSinks : public RecordingSink
{
public:
    BothSinks(RecordingSink *first, RecordingSink *second)
    {
        for (RecordingSink *sink : {first, second}) {
            if (sink)
                sinks << sink;
        }
    }
    bool needsSweepStartTimes() const override
    {
        return std::any_of(sinks.begin(), sinks.end(),
                           [](RecordingSink *sink) { return sink->needsSweepStartTimes(); });
    }
    void beginRecording(const RecordingFacts &recording) override
    {
        for (RecordingSink *sink : qAsConst(sinks))
            sink->beginRecording(recording);
    }
    void sweepLeftOut(const LeftOutSweep &sweep) override
    {
        for (RecordingSink *sink : qAsConst(sinks))
            sink->sweepLeftOut(sweep);
    }
    void beginSweep(const SweepFacts &sweep) override
    {
        for (RecordingSink *sink : qAsConst(sinks))
            sink->beginSweep(sweep);
    }
    void beginColumn(const ColumnFacts &column) override
    {
        for (RecordingSink *sink : qAsConst(sinks))
            sink->beginColumn(column);
    }
    void addValues(const ColumnBlock &block) override
    {
        for (RecordingSink *sink : qAsConst(sinks))
            sink->addValues(block);
    }
    void endSweep(const SweepFacts &sweep) override
    {
        for (RecordingSink *sink : qAsConst(sinks))
            sink->endSweep(sweep);
    }
    void endRecording() override
    {
        for (RecordingSink *sink : qAsConst(sinks))
            sink->endRecording();
    }

private:
    QVector<RecordingSink *> sinks;
};

} // namespace

WaveSurferConverter::WaveSurferConverter(ConversionOptions options)
    : conversionOptions(std::move(options))
{
    reader.setLineSink([this](const ConversionLine &line) { appendLine(line); });
}

WaveSurferConverter::~WaveSurferConverter() = default;

void WaveSurferConverter::appendLine(const ConversionLine &line)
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
    // The reader's plan is replaced.
    previewLook = PreviewLook();
    reportedLines.clear();
    reader.setOptions(conversionOptions);
    documentSink.setDetails(conversionOptions.includeRecordingDetails);
    const QString target = documentPath.isEmpty() ? outputPath(path) : documentPath;
    ConversionResult result;
    {
        // Nothing of the input stays open, and an unfinished document
        // replaces nothing, however the conversion ends.
        const auto closeAll = qScopeGuard([this] {
            reader.close();
            documentSink.document().discardDravoltFile();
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
        result.sweepsLeftOut = reader.sweepsRefused();
        noteDocument(path, target);
    }
    for (const ConversionLine &line : qAsConst(reportedLines))
        result.lines << line.text;
    return result;
}

namespace {

std::optional<QPair<quint64, quint64>> fileIdentity(const QString &path)
{
    const platform::FileStatus status = platform::fileStatus(path);
    if (!status.exists())
        return std::nullopt;
    return qMakePair(status.device, status.index);
}

} // namespace

// Only a document already written can be asked about; one of another run,
// or of this recording named again, is replaced as always.
void WaveSurferConverter::checkEarlierDocument(const QString &path, const QString &documentPath) const
{
    if (documentsWritten.isEmpty())
        return;
    const auto document = fileIdentity(documentPath);
    const auto written = document ? documentsWritten.constFind(*document) : documentsWritten.constEnd();
    if (written == documentsWritten.constEnd())
        return;
    // Still that document: its inode may have gone to another file since.
    const auto recording = fileIdentity(path);
    if (fileIdentity(written->documentPath) != document || (recording && *recording == written->recording))
        return;
    throw ConversionFailure(failureText(QStringLiteral("could not convert ") + path,
                                        QStringLiteral("its document %1 is already the document of %2 in this run")
                                            .arg(QDir::toNativeSeparators(documentPath), written->recordingText)),
                            ConversionFailure::Source::Recording);
}

void WaveSurferConverter::noteDocument(const QString &path, const QString &documentPath)
{
    const auto document = fileIdentity(documentPath);
    const auto recording = fileIdentity(path);
    if (document && recording)
        documentsWritten.insert(*document, {documentPath, *recording, path});
}

QString WaveSurferConverter::reportFailure(const QString &path, const ConversionFailure &failure,
                                           const QString &documentPath)
{
    const QString name = WaveSurferReader::displayName(path);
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
        const QString reason = opened.ok() ? plainLibraryReason(failure.reason())
                                           : plainSystemReason(opened.result.error(), opened.result.reason());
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
        appendLine(failureLineAsIs(notWaveSurfer + QDir::toNativeSeparators(path)));
        text = notWaveSurfer + name;
        appendLine(failureLineAsIs(text));
        return text;
    }
    case ConversionFailure::Source::DocumentCreation:
        // What is in the way follows on a line of its own.
        text = failureText(QStringLiteral("Could not create a new file named"), documentPath);
        appendLine(failureLine(text));
        appendLine(informationLine(failure.reason()));
        return text;
    case ConversionFailure::Source::UnsyncedFolder:
        text = unsyncedFolderText(failure.reason());
        break;
    }
    appendLine(failureLine(text));
    return text;
}

void WaveSurferConverter::openAndConvert(const QString &path, const QString &documentPath)
{
    checkEarlierDocument(path, documentPath);
    platform::FileStatus input;
    reader.open(path, input);

    // A link or a second name of the recording at the document's path: the
    // recording must not be replaced by its own document.
    if (input.isSameFile(platform::fileStatus(documentPath)))
        throw ConversionFailure(QStringLiteral("the document path %1 leads to the recording itself")
                                    .arg(QDir::toNativeSeparators(documentPath)));

    // The NWB file's details are checked before anything is written.
    std::unique_ptr<nwb::NwbSink> nwbSink;
    const QString nwbPath = nwbPathFor(documentPath);
    if (conversionOptions.writeNwb) {
        QString refusal;
        const nwb::Metadata metadata = nwb::Metadata::fromJson(conversionOptions.nwbMetadata.toUtf8(), &refusal);
        if (!conversionOptions.nwbMetadata.isEmpty() && !refusal.isEmpty())
            throw ConversionFailure(QStringLiteral("NWB details: ") + refusal);
        if (input.isSameFile(platform::fileStatus(nwbPath)))
            throw ConversionFailure(QStringLiteral("the NWB file path %1 leads to the recording itself")
                                        .arg(QDir::toNativeSeparators(nwbPath)));
        nwbSink = std::make_unique<nwb::NwbSink>(nwbPath, metadata);
        nwbSink->setDetails(conversionOptions.includeRecordingDetails);
        const QString note = metadata.missingForArchive();
        if (!note.isEmpty())
            appendLine(informationLine(note));
    }

    const bool writeDravolt = conversionOptions.writeDravolt || !conversionOptions.writeNwb;
    DravoltDocument &document = documentSink.document();
    if (writeDravolt) {
        const DocumentResult opened = document.openDravoltFile(documentPath);
        if (!opened)
            throw ConversionFailure(creationProblem(documentPath, opened.errorString()),
                                    ConversionFailure::Source::DocumentCreation);
    }
    reader.plan(true);
    BothSinks sinks(writeDravolt ? &documentSink : nullptr, nwbSink.get());
    reader.read(sinks);
    if (nwbSink)
        appendLine(informationLine(QStringLiteral("NWB file written: ") + QDir::toNativeSeparators(nwbPath)));
    if (writeDravolt) {
        const DocumentResult closed = document.closeDravoltFile();
        if (!closed)
            throw ConversionFailure(closed.errorString(), document.isInPlace()
                                                              ? ConversionFailure::Source::UnsyncedFolder
                                                              : ConversionFailure::Source::Document);
    }
    // Where the caller syncs the folder, the line is its to report.
    if (!document.isFolderSyncLeftToCaller())
        appendLine(informationLine(QLatin1String(convertedLine)));
}
