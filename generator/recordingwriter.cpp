// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordingwriter.h"

#include "h5writer.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Columns written per block, 65,536. This bounds memory to rows × 65,536 shorts, however long the
// sweep.
const hsize_t blockColumns = 1 << 16;

// Serves both analog and digital channel lists. Order is kept and inactive channels are skipped.
template <typename Channels> QStringList namesOfActive(const Channels &channels)
{
    QStringList names;
    for (const auto &channel : channels) {
        if (channel.active)
            names << channel.name;
    }
    return names;
}

QStringList activeNames(const RecordingPlan &plan)
{
    return namesOfActive(plan.channels);
}

QStringList activeDigitalNames(const RecordingPlan &plan)
{
    return namesOfActive(plan.digitalChannels);
}

// An explicit plan.digitalBits wins. Otherwise the smallest of 8, 16 or 32 bits that gives one bit
// per active input is used; for example, 10 active inputs give 16.
int digitalBits(const RecordingPlan &plan)
{
    if (plan.digitalBits > 0)
        return plan.digitalBits;
    const int active = activeDigitalNames(plan).size();
    return active <= 8 ? 8 : active <= 16 ? 16 : 32;
}

// The names and flags cover every digital channel, but the stored count is of active ones only.
// The flat layout uses "DI" names, and the grouped layouts use "Digital" names.
void writeDigitalHeader(H5Writer &writer, const RecordingPlan &plan, const QString &prefix, bool flat)
{
    if (plan.digitalChannels.isEmpty())
        return;
    QStringList names;
    QVector<double> flags;
    for (const GeneratedDigitalChannel &channel : plan.digitalChannels) {
        names << channel.name;
        flags << (channel.active ? 1.0 : 0.0);
    }
    const hsize_t count = hsize_t(names.size());
    writer.writeFixedStrings(prefix + (flat ? "DIChannelNames" : "DigitalChannelNames"), names);
    if (plan.writeDigitalFlags)
        writer.writeDoubles(prefix + (flat ? "IsDIChannelActive" : "IsDigitalChannelActive"), flags, {count, 1});
    writer.writeDoubles(prefix + (flat ? "NDIChannels" : "NDigitalChannels"), {double(activeDigitalNames(plan).size())},
                        {1, 1});
}

void writeDigitalScans(H5Writer &writer, const RecordingPlan &plan, const GeneratedSweep &sweep, int sweepIndex)
{
    const int active = activeDigitalNames(plan).size();
    // No scans are stored without active inputs or for a sweep marked Missing.
    if (active == 0 || sweep.digital == GeneratedSweep::Digital::Missing)
        return;
    // A Shorter sweep stores one sample fewer digital scans than analog samples.
    const qint64 samples = sweep.samples - (sweep.digital == GeneratedSweep::Digital::Shorter ? 1 : 0);
    QVector<quint32> values;
    values.reserve(int(samples));
    for (qint64 k = 0; k < samples; ++k) {
        quint32 value = 0;
        for (int b = 0; b < active; ++b)
            value |= quint32(generatedDigitalBit(b, sweepIndex, k)) << b;
        values << value;
    }
    // OneDimension stores shape (samples); every other case stores (1, samples).
    const QVector<hsize_t> dims = sweep.digital == GeneratedSweep::Digital::OneDimension
                                    ? QVector<hsize_t>{hsize_t(samples)}
                                    : QVector<hsize_t>{1, hsize_t(samples)};
    writer.writeIntegers(QLatin1Char('/') + sweep.name + "/digitalScans", values, dims, digitalBits(plan),
                         sweep.digital == GeneratedSweep::Digital::Signed);
}

// One row per active channel, or per channel, padded with zeros to the
// longest polynomial.
void writeCoefficientTable(H5Writer &writer, const RecordingPlan &plan, const QString &prefix, bool flat)
{
    // PerChannel keeps a row for every channel; the remaining setting keeps rows for active
    // channels only.
    if (plan.coefficientRows == RecordingPlan::CoefficientRows::None)
        return;
    QVector<const GeneratedChannel *> rows;
    for (const GeneratedChannel &channel : plan.channels) {
        if (channel.active || plan.coefficientRows == RecordingPlan::CoefficientRows::PerChannel)
            rows << &channel;
    }
    // The width is the longest polynomial. Channels with 4 and 2 coefficients give a width of 4,
    // and the shorter row gets two trailing zeros from value(k, 0.0).
    int width = 0;
    for (const GeneratedChannel *channel : rows)
        width = std::max(width, int(channel->coefficients.size()));
    QVector<double> table;
    for (const GeneratedChannel *channel : rows) {
        for (int k = 0; k < width; ++k)
            table << channel->coefficients.value(k, 0.0);
    }
    writer.writeDoubles(prefix + (flat ? "AIScalingCoefficients" : "AnalogScalingCoefficients"), table,
                        {hsize_t(rows.size()), hsize_t(width)});
}

bool isEarly(const RecordingPlan &plan)
{
    return plan.layout == RecordingPlan::Layout::Early074 || plan.layout == RecordingPlan::Layout::Early078
        || plan.layout == RecordingPlan::Layout::Early080;
}

// The tables before 0.8 had no "Analog" in their names.
bool hasEarliestHeader(const RecordingPlan &plan)
{
    return plan.layout == RecordingPlan::Layout::Early074 || plan.layout == RecordingPlan::Layout::Early078;
}

// Names, units, scales and flags of the analog channels, under prefix.
void writeChannelTables(H5Writer &writer, const RecordingPlan &plan, const QString &prefix)
{
    const bool flat = plan.layout == RecordingPlan::Layout::Flat;
    const bool earliest = hasEarliestHeader(plan);
    // The tables' names: flat, Acquisition group, earliest.
    const auto table = [&](const char *flatName, const char *groupName, const char *earliestName) {
        return prefix + (flat ? flatName : earliest ? earliestName : groupName);
    };
    QStringList names, units;
    QVector<double> scales, active, identities;
    for (const GeneratedChannel &channel : plan.channels) {
        names << channel.name;
        units << channel.units;
        scales << channel.scale;
        active << (channel.active ? 1.0 : 0.0);
        // The ID of each channel is its position, 0, 1, 2 and so on, taken before the value is
        // appended.
        identities << double(identities.size());
    }
    const hsize_t channelCount = hsize_t(plan.channels.size());

    // The earliest headers carry per-channel IDs and device IDs (all 1.0) in place of a channel
    // count.
    if (earliest) {
        writer.writeDoubles(prefix + "ChannelIDs", identities, {channelCount, 1});
        writer.writeDoubles(prefix + "DeviceIDs", QVector<double>(int(channelCount), 1.0), {channelCount, 1});
    } else {
        writer.writeDoubles(prefix + (flat ? "NAIChannels" : "NAnalogChannels"), {double(channelCount)}, {1, 1});
    }
    const QString namesPath = table("AIChannelNames", "AnalogChannelNames", "ChannelNames");
    const QString unitsPath = table("AIChannelUnits", "AnalogChannelUnits", "ChannelUnits");
    // With no channels, names and units are each written as one unwritten variable-length string,
    // WaveSurfer's form of an empty list.
    if (channelCount == 0) {
        writer.writeUnwrittenVariableString(namesPath);
        writer.writeUnwrittenVariableString(unitsPath);
    } else {
        // The names' width comes from plan.channelNameWidth; units use the longest value's width.
        writer.writeFixedStrings(namesPath, names, H5Writer::Padding::Space, plan.channelNameWidth);
        writer.writeFixedStrings(unitsPath, units);
    }
    writer.writeDoubles(table("AIChannelScales", "AnalogChannelScales", "ChannelScales"), scales, {channelCount, 1});
    if (plan.writeActiveFlags)
        writer.writeDoubles(table("IsAIChannelActive", "IsAnalogChannelActive", "IsChannelActive"), active,
                            {channelCount, 1});
}

void writeHeader(H5Writer &writer, const RecordingPlan &plan)
{
    const bool flat = plan.layout == RecordingPlan::Layout::Flat;
    const QString prefix = flat ? QStringLiteral("/header/") : QStringLiteral("/header/Acquisition/");
    writer.createGroup(prefix);
    // Early layouts never get a version string.
    if (plan.writeVersion && !isEarly(plan))
        writer.writeFixedStrings(QStringLiteral("/header/VersionString"), {plan.version});
    // The clock goes under one of two names, chosen by plan.clockAtExperimentStart, as a column of
    // its values.
    if (!plan.clock.isEmpty())
        writer.writeDoubles(plan.clockAtExperimentStart ? QStringLiteral("/header/ClockAtExperimentStart")
                                                        : QStringLiteral("/header/ClockAtRunStart"),
                            plan.clock, {hsize_t(plan.clock.size()), 1});

    writer.writeDoubles(prefix + (flat ? "AcquisitionSampleRate" : "SampleRate"), {plan.sampleRate}, {1, 1});
    writeChannelTables(writer, plan, prefix);
    // The earliest headers have no digital tables.
    if (!hasEarliestHeader(plan))
        writeDigitalHeader(writer, plan, prefix, flat);
    if (!flat) {
        // The list holds active analog names, then plan.digitalChannelNames, then active digital
        // names. When all three are empty, an unwritten string is stored instead.
        const QStringList listed = activeNames(plan) + plan.digitalChannelNames + activeDigitalNames(plan);
        if (listed.isEmpty())
            writer.writeUnwrittenVariableString(prefix + "ActiveChannelNames");
        else
            writer.writeFixedStrings(prefix + "ActiveChannelNames", listed);
    }
    if (!isEarly(plan))
        writeCoefficientTable(writer, plan, prefix, flat);
}

void writeTimestamp(H5Writer &writer, const GeneratedSweep &sweep, const QString &group, int sweepIndex)
{
    // AsRecorded stores sweepIndex × 10 as a number, so sweep 2 gives 20.0. Text stores the same
    // value as a string. Oversized declares 2^40 doubles, never written. Any other setting stores
    // no timestamp.
    if (sweep.timestamp == GeneratedSweep::Timestamp::AsRecorded)
        writer.writeDoubles(group + "/timestamp", {sweepIndex * 10.0}, {1, 1});
    else if (sweep.timestamp == GeneratedSweep::Timestamp::Text)
        writer.writeFixedStrings(group + "/timestamp", {QString::number(sweepIndex * 10.0)});
    else if (sweep.timestamp == GeneratedSweep::Timestamp::Oversized)
        writer.declareUnwritten(group + "/timestamp", H5::PredType::IEEE_F64LE, {hsize_t(1) << 40, 1});
}

// One second per chunk, as WaveSurfer writes; filled block by block. The
// samples from recorded on are zeros.
void writeChunkedSamples(H5Writer &writer, const QString &path, hsize_t rows, hsize_t samples, hsize_t recorded,
                         double sampleRate, int sweepIndex)
{
    // A chunk is one second of samples, capped at the sweep's length and never below 1. 100,000
    // samples at 20,000 Hz give chunks of 20,000 columns; a rate under 1 Hz gives 1.
    const hsize_t chunk = std::max<hsize_t>(1, std::min<hsize_t>(samples, hsize_t(sampleRate)));
    H5::DataSet dataSet = writer.createShortMatrix(path, rows, samples, chunk);
    std::vector<short> block;
    // 100,000 samples are written as blocks at offset 0 (65,536 columns) and at offset 65,536
    // (34,464 columns).
    for (hsize_t offset = 0; offset < samples; offset += blockColumns) {
        const hsize_t count = std::min(blockColumns, samples - offset);
        block.resize(rows * count);
        for (hsize_t r = 0; r < rows; ++r) {
            for (hsize_t k = 0; k < count; ++k)
                block[r * count + k] = offset + k < recorded ? generatedSample(int(r), sweepIndex, qint64(offset + k))
                                                             : short(0);
        }
        H5Writer::writeShortBlock(dataSet, rows, offset, count, block.data());
    }
}

void writeSweep(H5Writer &writer, const RecordingPlan &plan, const GeneratedSweep &sweep, int sweepIndex,
                int activeCount)
{
    const QString group = QLatin1Char('/') + sweep.name;
    // A negative sweep.rows means one row per active analog channel.
    const hsize_t rows = hsize_t(sweep.rows >= 0 ? sweep.rows : activeCount);
    const hsize_t samples = hsize_t(sweep.samples);

    // A NotAGroup sweep is a 1×1 number at the sweep's own path, with nothing under it.
    if (sweep.kind == GeneratedSweep::Kind::NotAGroup) {
        writer.writeDoubles(group, {double(sweepIndex)}, {1, 1});
        return;
    }
    // The earliest trials are their samples' dataset.
    const bool groupOfItsOwn = plan.layout != RecordingPlan::Layout::Early074;
    // Only sweeps with their own group get a timestamp and digital scans.
    if (groupOfItsOwn) {
        writer.createGroup(group);
        writeTimestamp(writer, sweep, group, sweepIndex);
        writeDigitalScans(writer, plan, sweep, sweepIndex);
    }
    if (sweep.kind == GeneratedSweep::Kind::NoAnalogScans)
        return;

    // Early074 stores the samples at the sweep path itself, Early078 stores them under "scans",
    // and every other layout uses "analogScans".
    const QString path = !groupOfItsOwn                                 ? group
                       : plan.layout == RecordingPlan::Layout::Early078 ? group + "/scans"
                                                                        : group + "/analogScans";
    // Int16 sweeps with data are written chunked, block by block. An Int16 sweep with no rows or
    // no samples falls through to the contiguous little-endian write below.
    if (sweep.kind == GeneratedSweep::Kind::Int16 && rows > 0 && samples > 0) {
        const hsize_t recorded = sweep.recordedSamples >= 0 ? hsize_t(sweep.recordedSamples) : samples;
        writeChunkedSamples(writer, path, rows, samples, recorded, plan.sampleRate, sweepIndex);
        return;
    }

    QVector<short> values;
    values.reserve(int(rows * samples));
    for (hsize_t r = 0; r < rows; ++r) {
        for (hsize_t k = 0; k < samples; ++k)
            values << storedSample(sweep.kind, int(r), sweepIndex, qint64(k));
    }
    // Kinds stored in another integer type. Their values were already brought into range by
    // storedSample.
    const std::map<GeneratedSweep::Kind, H5::PredType> integerTypes = {
        {GeneratedSweep::Kind::Int8, H5::PredType::STD_I8LE},
        {GeneratedSweep::Kind::UInt8, H5::PredType::STD_U8LE},
        {GeneratedSweep::Kind::UInt16, H5::PredType::STD_U16LE},
        {GeneratedSweep::Kind::Int32, H5::PredType::STD_I32LE},
    };
    const auto integerType = integerTypes.find(sweep.kind);
    if (integerType != integerTypes.end()) {
        writer.writeShortsAs(path, values, {rows, samples}, integerType->second);
    } else if (sweep.kind == GeneratedSweep::Kind::Float32) {
        QVector<float> floats;
        for (short value : values)
            floats << float(value);
        writer.writeFloats(path, floats, {rows, samples});
    } else {
        // Every remaining kind is stored as int16, big-endian only for BigEndianInt16.
        const auto order = sweep.kind == GeneratedSweep::Kind::BigEndianInt16 ? H5Writer::ByteOrder::Big
                                                                              : H5Writer::ByteOrder::Little;
        writer.writeShorts(path, values, {rows, samples}, order);
    }
}

} // namespace

short generatedSample(int row, int sweepIndex, qint64 sample)
{
    // A sawtooth per channel and sweep, spanning negative and positive values.
    const qint64 period = 1000 + 250 * (row % 8) + 10 * (sweepIndex % 50);
    return short(((sample * 37 + qint64(row) * 1009 + qint64(sweepIndex) * 101) % period) * 16 - period * 8);
}

bool generatedDigitalBit(int bit, int sweepIndex, qint64 sample)
{
    // Pulses of a different period for each input and sweep.
    return ((sample + sweepIndex) / (bit + 2)) % 2 == 1;
}

short storedSample(GeneratedSweep::Kind kind, int row, int sweepIndex, qint64 sample)
{
    const short value = generatedSample(row, sweepIndex, sample);
    // Generated values lie within +-25920.
    switch (kind) {
    // Division truncates toward zero, so Int8 values lie within −101 to 101. UInt8 shifts the same
    // values by 128 into 27 to 229. UInt16 turns negative samples into 0.
    case GeneratedSweep::Kind::Int8:
        return short(value / 256);
    case GeneratedSweep::Kind::UInt8:
        return short(value / 256 + 128);
    case GeneratedSweep::Kind::UInt16:
        return std::max<short>(value, 0);
    default:
        return value;
    }
}

QVector<GeneratedSweep> generatedSweeps(int count, qint64 samples, int firstNumber)
{
    QVector<GeneratedSweep> sweeps;
    for (int i = 0; i < count; ++i) {
        GeneratedSweep sweep;
        // The number is zero-padded to at least four digits, so a first number of 1 gives
        // sweep_0001.
        sweep.name = QStringLiteral("sweep_%1").arg(firstNumber + i, 4, 10, QLatin1Char('0'));
        sweep.samples = samples;
        sweeps << sweep;
    }
    return sweeps;
}

QVector<GeneratedSweep> generatedTrials(int count, qint64 samples)
{
    QVector<GeneratedSweep> trials = generatedSweeps(count, samples);
    for (GeneratedSweep &trial : trials)
        trial.name.replace(QStringLiteral("sweep"), QStringLiteral("trial"));
    return trials;
}

QVector<GeneratedChannel> generatedChannels(int count)
{
    QVector<GeneratedChannel> channels;
    for (int i = 0; i < count; ++i) {
        GeneratedChannel channel;
        channel.name = QStringLiteral("AI%1").arg(i);
        // Even channels are in mV and odd ones in pA. The scale grows by 0.05 per channel, so AI2
        // gets 0.15. The constant term of each cubic rises by 0.001 per channel.
        channel.units = i % 2 ? QStringLiteral("pA") : QStringLiteral("mV");
        channel.scale = 0.05 * (i + 1);
        channel.coefficients = {-0.008 + 0.001 * i, 3.2e-4, -7.2e-14, 3.9e-18};
        channels << channel;
    }
    return channels;
}

RecordingPlan generatedRecording(int channels, int sweeps, qint64 samples)
{
    RecordingPlan plan;
    plan.channels = generatedChannels(channels);
    plan.sweeps = generatedSweeps(sweeps, samples);
    return plan;
}

QVector<GeneratedDigitalChannel> generatedDigitalChannels(const QVector<bool> &active)
{
    QVector<GeneratedDigitalChannel> channels;
    for (int i = 0; i < active.size(); ++i)
        channels << GeneratedDigitalChannel{QStringLiteral("DI%1").arg(i), active[i]};
    return channels;
}

void keepDigitalInputsOnly(RecordingPlan &plan)
{
    // Every analog channel is made inactive and every sweep loses its analog scans, leaving only
    // digital data.
    for (GeneratedChannel &channel : plan.channels)
        channel.active = false;
    for (GeneratedSweep &sweep : plan.sweeps)
        sweep.kind = GeneratedSweep::Kind::NoAnalogScans;
}

void writeRecording(const QString &fileName, const RecordingPlan &plan)
{
    // The file is created anew. The header is written first, then each sweep with its index, which
    // drives the generated samples and timestamps.
    H5Writer writer(fileName);
    writeHeader(writer, plan);
    // The active analog channel count is the default row count of each sweep's samples.
    const int activeCount = int(activeNames(plan).size());
    for (int i = 0; i < plan.sweeps.size(); ++i)
        writeSweep(writer, plan, plan.sweeps[i], i, activeCount);
}
