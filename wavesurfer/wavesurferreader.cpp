// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferreader.h"

#include "conversionlines.h"
#include "filesystem.h"
#include "samplescaling.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <optional>
#include <utility>

namespace {

// Samples per channel read, scaled and given at a time: large enough for
// fast block I/O, small enough that memory does not grow with the sweep.
const qint64 blockSamples = 1 << 16;

// A compressed chunk is kept while it is read. The library decompresses the
// next chunk before it lets go of the last, so a sweep of several chunks
// larger than this is opened anew at each change of chunk, which empties the
// cache first.
const qint64 largeChunkBytes = qint64(1) << 20;

} // namespace

WaveSurferReader::WaveSurferReader(ConversionOptions options)
    : conversionOptions(std::move(options))
{
}

WaveSurferReader::~WaveSurferReader()
{
    close();
}

void WaveSurferReader::appendLine(const ConversionLine &line)
{
    if (lineSink)
        lineSink(line);
}

QString WaveSurferReader::displayName(const QString &path)
{
    // A folder given as "lab/" still has a name to report.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? path : name;
}

void WaveSurferReader::open(const QString &path, platform::FileStatus &input)
{
    close();
    refusedSweeps = 0;
    sweepsOutsideTime = 0;
    recordingPath = path;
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

    // The library resolves the handle's name to the path, where the file
    // may no longer be.
    const auto replaced = [&] {
        if (handle >= 0 && !input.isSameFile(platform::fileStatus(path)))
            throw ConversionFailure(QStringLiteral("it was replaced by another file while it was being opened"));
    };
    if (!h5Document.openFile(path, handle >= 0 ? platform::handleName(handle, path) : QString(), replaced))
        throw ConversionFailure(QStringLiteral("Must be in HDF5 (*.h5) format"), ConversionFailure::Source::NotHdf5);
    appendLine(informationLine(QStringLiteral("Reading file: ") + displayName(path)));
}

void WaveSurferReader::close() noexcept
{
    h5Document.closeAll();
    platform::closeHandle(handle);
    handle = -1;
}

void WaveSurferReader::readHeaderGroup()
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
        readHeader();
    } catch (const ConversionFailure &failure) {
        // A table that cannot be read is a problem of the header, like one
        // that is implausible.
        if (failure.source() != ConversionFailure::Source::Dataset)
            throw;
        throw ConversionFailure(failure.reason(), ConversionFailure::Source::Header);
    }
    h5Document.closeGroup();
}

void WaveSurferReader::plan(bool keepSmallSweeps)
{
    plans.clear();
    totals = SweepTotals();
    readHeaderGroup();
    // A stimulus alone is no data.
    if (columnsPerSweep() == 0)
        throw ConversionFailure(QStringLiteral("no active analog channel in this file"),
                                ConversionFailure::Source::Recording);
    h5Document.openGroup(QStringLiteral("/"));
    readSweepNames();
    if (conversionOptions.selectSweeps && description.sweepNames.isEmpty())
        throw ConversionFailure(QStringLiteral("no sweep of this file is numbered ") + sweepRangeText(),
                                ConversionFailure::Source::Recording);
    if (conversionOptions.includeStimulus) {
        QVector<ConversionLine> lines;
        stimulus.read(h5Document,
                      {description.version, description.sampleRate, description.sweepNames,
                       description.numberOfChannels + int(description.digitalChannelNames.size()),
                       description.earlyTrials},
                      lines);
        for (const ConversionLine &line : qAsConst(lines))
            appendLine(line);
    }
    // Columns each sweep gives: its analog channels, then its digital inputs
    // and its outputs' stimuli when they are converted.
    const int channels = columnsPerSweep();
    // A document counts its columns and traces in 32 bits.
    const qint64 columns = qint64(description.sweepNames.size()) * channels + 1;
    if (columns > INT_MAX) {
        throw ConversionFailure(QStringLiteral("%1 sweeps of %2 channels are %3 columns, more than a Dravolt file "
                                               "can hold")
                                    .arg(description.sweepNames.size())
                                    .arg(channels)
                                    .arg(columns),
                                ConversionFailure::Source::Recording);
    }

    // Every sweep is looked at before anything is given, so that the column
    // count, the time column and the traces count only what is given.
    qint64 keepBytes = keepSmallSweeps ? keptTotalBytes : 0;
    SeenSamples seen;
    // A time range starts every sweep at the same sample.
    description.firstSample = 0;
    plans.reserve(description.sweepNames.size());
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
        reportNothingWritten();
    clockFields = recordedClock();
}

void WaveSurferReader::resumePlan()
{
    h5Document.openGroup(QStringLiteral("/"));
}

void WaveSurferReader::read(RecordingSink &sink)
{
    sink.beginRecording(recordingFacts());
    const bool startTimes = sink.needsSweepStartTimes();
    qint64 samplesDone = 0;
    int index = 0;
    for (const SweepPlan &plan : qAsConst(plans)) {
        if (plan.written()) {
            const SweepFacts facts = sweepFacts(plan, index++, startTimes);
            sink.beginSweep(facts);
            giveSweep(plan, sink, samplesDone);
            sink.endSweep(facts);
            continue;
        }
        if (plan.readable())
            reportSweepOutsideTime(plan);
        else
            reportRefusedSweep(plan);
        sink.sweepLeftOut(leftOutFacts(plan));
    }
    reportRefusedSweepsBeyondLimit();
    sink.endRecording();
    h5Document.closeGroup();
}

void WaveSurferReader::readSweep(int position, RecordingSink &sink)
{
    int index = 0;
    for (const SweepPlan &plan : qAsConst(plans)) {
        if (!plan.written() || index++ != position)
            continue;
        sink.beginRecording(recordingFacts());
        const SweepFacts facts = sweepFacts(plan, position, sink.needsSweepStartTimes());
        sink.beginSweep(facts);
        qint64 samplesDone = 0;
        giveSweep(plan, sink, samplesDone);
        sink.endSweep(facts);
        sink.endRecording();
        break;
    }
    h5Document.closeGroup();
}

int WaveSurferReader::sweepPosition(int position, qint64 number) const
{
    QVector<int> written;
    for (int index = 0; index < plans.size(); ++index) {
        if (plans[index].written())
            written << index;
    }
    if (number < 0)
        return qMax(0, qMin(position, int(written.size()) - 1));
    for (int candidate = 0; candidate < written.size(); ++candidate) {
        const std::optional<qint64> found = sweepNumber(plans[written[candidate]].name);
        if (found && *found >= number)
            return candidate;
    }
    return qMax(0, int(written.size()) - 1);
}

void WaveSurferReader::progress(qint64 samplesDone) const
{
    if (progressSink)
        progressSink(samplesDone, totals.samples);
}

void WaveSurferReader::giveSweep(const SweepPlan &plan, RecordingSink &sink, qint64 &samplesDone)
{
    // The blocks' buffers serve every sweep: a new pair for each sweep cost
    // its allocation and page faults every time.
    const size_t block = size_t(qMin(blockSamples, plan.samples));
    if (scaledBlock.size() < block)
        scaledBlock.resize(block);
    streamAnalog(plan, sink, samplesDone);
    streamDigitalInputs(plan, sink, samplesDone);
    streamStimulus(plan, sink, samplesDone);
}

void WaveSurferReader::streamAnalog(const SweepPlan &plan, RecordingSink &sink, qint64 &samplesDone)
{
    if (description.numberOfChannels == 0)
        return;
    const bool kept = !plan.keptSamples.empty();
    std::optional<H5Document::SampleDataSet> samples;
    const auto open = [&] {
        samples.emplace(h5Document.openSampleDataSet(plan.samplesGroup, plan.samplesName, plan.chunkCacheBytes));
    };
    if (!kept)
        open();
    if (!kept && rawBlock.size() < size_t(qMin(blockSamples, plan.samples)))
        rawBlock.resize(size_t(qMin(blockSamples, plan.samples)));
    double *const scaled = scaledBlock.data();
    const qint64 chunk = plan.chunkSamples;
    // Chunks inflated here are kept by the reader, which must then stay open.
    const bool chunkByChunk = !kept && plan.chunkCacheBytes > largeChunkBytes && chunk < plan.samples
                           && !samples->inflatesChunks();
    // Offsets are the sweep's own: a time range starts at plan.first.
    const qint64 end = plan.first + plan.samples;
    for (int channel = 0; channel < description.numberOfChannels; ++channel) {
        sink.beginColumn({ColumnFacts::Kind::Analog, channel, description.channelNames.at(channel),
                          description.channelUnits.at(channel), plan.samples});
        const QVector<double> &coefficients = description.scalingCoefficients.at(channel);
        const double scale = description.channelScales.at(channel);
        qint64 count = 0;
        for (qint64 offset = plan.first; offset < end; offset += count) {
            count = qMin(blockSamples, end - offset);
            if (chunkByChunk) {
                count = qMin(count, (offset / chunk + 1) * chunk - offset);
                const bool newChunk = offset % chunk == 0 || offset == plan.first;
                if (newChunk && (channel > 0 || offset > plan.first)) {
                    // Closed before it is opened again: the library shares
                    // one cache between the handles of a dataset.
                    samples.reset();
                    open();
                }
            }
            const short *raw = rawSamples(plan, samples ? &*samples : nullptr, channel, offset, count);
            scaleSamples(raw, count, scale, coefficients.constData(), coefficients.size(), scaled);
            sink.addValues({offset - plan.first, count, scaled, raw});
            samplesDone += count;
            progress(samplesDone);
        }
    }
}

const short *WaveSurferReader::rawSamples(const SweepPlan &plan, const H5Document::SampleDataSet *samples, int channel,
                                          qint64 offset, qint64 count)
{
    if (!samples)
        return plan.keptSamples.data() + channel * plan.samples + (offset - plan.first);
    samples->readShortRowBlock(channel, offset, count, rawBlock.data());
    return rawBlock.data();
}

void WaveSurferReader::streamDigitalInputs(const SweepPlan &plan, RecordingSink &sink, qint64 &samplesDone)
{
    const QStringList &inputs = description.digitalChannelNames;
    if (inputs.isEmpty())
        return;
    const H5Document::SampleDataSet bits = h5Document.openSampleDataSet(plan.name, QStringLiteral("digitalScans"));
    std::vector<quint64> packed(size_t(qMin(blockSamples, plan.samples)));
    std::vector<double> values(packed.size());
    for (int bit = 0; bit < inputs.size(); ++bit) {
        sink.beginColumn({ColumnFacts::Kind::Digital, bit, inputs[bit], QString(), plan.samples});
        for (qint64 offset = 0; offset < plan.samples; offset += blockSamples) {
            const qint64 count = qMin(blockSamples, plan.samples - offset);
            bits.readUnsignedRowBlock(0, plan.first + offset, count, packed.data());
            for (qint64 k = 0; k < count; ++k)
                values[size_t(k)] = (packed[size_t(k)] >> bit) & 1u ? 1.0 : 0.0;
            sink.addValues({offset, count, values.data(), nullptr});
            samplesDone += count;
            progress(samplesDone);
        }
    }
}

void WaveSurferReader::streamStimulus(const SweepPlan &plan, RecordingSink &sink, qint64 &samplesDone)
{
    for (int channel = 0; channel < stimulus.channelCount(); ++channel) {
        const StimulusLibrary::Episode episode = stimulus.episode(channel, plan.name);
        sink.beginColumn({ColumnFacts::Kind::Stimulus, channel, stimulus.channelName(channel),
                          stimulus.channelUnits(channel), plan.samples});
        for (qint64 offset = 0; offset < plan.samples; offset += blockSamples) {
            const qint64 count = qMin(blockSamples, plan.samples - offset);
            stimulus.column(episode, channel, plan.first + offset, count, scaledBlock.data());
            sink.addValues({offset, count, scaledBlock.data(), nullptr});
            samplesDone += count;
            progress(samplesDone);
        }
    }
}

void WaveSurferReader::reportRefusedSweep(const SweepPlan &plan)
{
    if (++refusedSweeps > refusedSweepsReported)
        return;
    appendLine(failureLine(plan.refusal));
    appendLine(failureLine(QStringLiteral("problem reading WaveSurfer sweep named "), plan.name));
}

// Why no sweep is given: each sweep's reason, then the file's.
void WaveSurferReader::reportNothingWritten()
{
    bool readable = false;
    for (const SweepPlan &plan : qAsConst(plans)) {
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

void WaveSurferReader::reportSweepOutsideTime(const SweepPlan &plan)
{
    if (++sweepsOutsideTime <= refusedSweepsReported)
        appendLine(informationLine(
            QStringLiteral("Sweep %1 has no sample from %2: not converted").arg(plan.name, timeRangeText())));
}

void WaveSurferReader::reportRefusedSweepsBeyondLimit()
{
    if (sweepsOutsideTime > refusedSweepsReported)
        appendLine(informationLine(QStringLiteral("%1 more sweeps have no sample from %2: not converted")
                                       .arg(sweepsOutsideTime - refusedSweepsReported)
                                       .arg(timeRangeText())));
    if (refusedSweeps > refusedSweepsReported)
        appendLine(failureLine(
            QStringLiteral("%1 more sweeps were not converted").arg(refusedSweeps - refusedSweepsReported)));
}
