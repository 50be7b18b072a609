// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferconverter.h"

#include "h5failure.h"
#include "numbertext.h"
#include "samplescaling.h"
#include "sweepnames.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Samples per channel read, scaled and written at a time: large enough for
// fast block I/O, small enough that memory does not grow with the sweep.
const qint64 blockSamples = 1 << 16;

// A compressed chunk is kept while it is read. The library decompresses the
// next chunk before it lets go of the last, so a sweep of several chunks
// larger than this is opened anew at each change of chunk, which empties the
// cache first.
const qint64 largeChunkBytes = qint64(1) << 20;

struct SweepOrderKey
{
    QString stem;
    QString digits; // trailing digits without leading zeros
    bool numbered = false;
};

SweepOrderKey orderKey(const QString &name)
{
    const int start = sweepNumberStart(name);
    SweepOrderKey key;
    key.stem = name.left(start);
    key.numbered = start < name.size();
    int firstSignificant = start;
    while (firstSignificant < name.size() - 1 && name.at(firstSignificant) == QLatin1Char('0'))
        ++firstSignificant;
    key.digits = name.mid(firstSignificant);
    return key;
}

// Sweep numbers grow past four digits (sweep_10000 follows sweep_9999), so
// names that end in a number are ordered by it; others by name.
bool sweepComesBefore(const QString &a, const QString &b)
{
    const SweepOrderKey keyA = orderKey(a);
    const SweepOrderKey keyB = orderKey(b);
    if (keyA.stem != keyB.stem)
        return keyA.stem < keyB.stem;
    if (keyA.numbered != keyB.numbered)
        return !keyA.numbered;
    if (keyA.digits.size() != keyB.digits.size())
        return keyA.digits.size() < keyB.digits.size();
    if (keyA.digits != keyB.digits)
        return keyA.digits < keyB.digits;
    return a < b;
}

// Raw samples are 16-bit signed: every value of a narrower type fits, and
// every one of a 16-bit signed type.
bool holdsShortSamples(const H5Document::DataSetLayout &layout)
{
    return layout.integerBytes < 2 || (layout.integerBytes == 2 && layout.integerSigned);
}

// The number that ends a sweep's name (sweep_0007 is 7), saturated at the
// largest qint64; false when the name ends in none.
bool sweepNumberOf(const QString &name, qint64 &number)
{
    const int start = sweepNumberStart(name);
    number = 0;
    for (int i = start; i < name.size(); ++i) {
        const int digit = name.at(i).unicode() - '0';
        number = number > (LLONG_MAX - digit) / 10 ? LLONG_MAX : number * 10 + digit;
    }
    return start < name.size();
}

// The first sample k of a sweep of samples with k / rate >= time, or samples
// when none is: the same division as the time range's definition, so that
// a sample on its border falls as the text of the range says.
qint64 firstSampleAt(double time, double rate, qint64 samples)
{
    if (!(time > 0.0))
        return 0;
    const double guess = std::ceil(time * rate);
    if (!(guess < double(samples)))
        return samples;
    qint64 k = qint64(guess);
    while (k > 0 && double(k - 1) / rate >= time)
        --k;
    while (k < samples && double(k) / rate < time)
        ++k;
    return k;
}

} // namespace

QString WaveSurferConverter::samplesPathOf(const QString &group, const QString &name)
{
    return group == QLatin1String(".") ? name : group + QLatin1Char('/') + name;
}

bool WaveSurferConverter::numberOfSweep(const QString &name, qint64 &number)
{
    return sweepNumberOf(name, number);
}

bool WaveSurferConverter::sweepSelected(const QString &name) const
{
    qint64 number = 0;
    return !conversionOptions.selectSweeps
        || (sweepNumberOf(name, number) && number >= conversionOptions.firstSweep
            && number <= conversionOptions.lastSweep);
}

QString WaveSurferConverter::sweepRangeText() const
{
    const ConversionOptions &options = conversionOptions;
    if (options.firstSweep == options.lastSweep)
        return QString::number(options.firstSweep);
    if (options.lastSweep == std::numeric_limits<qint64>::max())
        return QStringLiteral("from %1").arg(options.firstSweep);
    if (options.firstSweep == 0)
        return QStringLiteral("up to %1").arg(options.lastSweep);
    return QStringLiteral("%1\u2013%2").arg(options.firstSweep).arg(options.lastSweep);
}

QString WaveSurferConverter::timeRangeText() const
{
    return QStringLiteral("%1 s to %2 s")
        .arg(exactNumber(conversionOptions.timeFrom), exactNumber(conversionOptions.timeTo));
}

bool WaveSurferConverter::hasTrials()
{
    const QStringList names = h5Document.subGroupNames();
    return std::any_of(names.begin(), names.end(),
                       [](const QString &name) { return name.startsWith(QStringLiteral("trial_")); });
}

void WaveSurferConverter::readWaveSurferSweepNames()
{
    QStringList &names = description.sweepNames;
    names.clear();
    // Early releases numbered trials instead.
    const QString kind = description.earlyTrials ? QStringLiteral("trial") : QStringLiteral("sweep");
    for (const QString &name : h5Document.subGroupNames()) {
        if (name.contains(kind) && sweepSelected(name))
            names << name;
    }
    std::stable_sort(names.begin(), names.end(), sweepComesBefore);
    description.numberOfSweeps = names.size();
}

WaveSurferConverter::SweepPlan WaveSurferConverter::planSweep(const QString &name, qint64 *keepBytes, SeenSamples *seen)
{
    SweepPlan plan;
    plan.name = name;
    // A recording with digital inputs only has no analogScans: its samples
    // are counted in digitalScans.
    const bool digitalOnly = description.numberOfChannels == 0 && !description.digitalChannelNames.isEmpty();
    plan.samplesGroup = name;
    plan.samplesName = digitalOnly ? QStringLiteral("digitalScans") : QStringLiteral("analogScans");
    std::optional<H5Document::SampleDataSet> samples;
    // A sweep that cannot be opened is refused, and the next one tried.
    try {
        H5FailureScope::run([&] {
            locateTrialSamples(plan);
            const QString path = plan.samplesPath();
            if (!h5Document.nameExists(path)) {
                plan.reason = failureText(h5Document.groupExists(name)
                                              ? QStringLiteral("dataSet not found - ") + path
                                              : QStringLiteral("sweep group not found - ") + name);
                return;
            }
            samples.emplace(h5Document.openSampleDataSet(plan.samplesGroup, plan.samplesName));
            const H5Document::DataSetLayout layout = samples->layout();
            // Names are cheap: one sweep under thousands of them would fill a
            // document thousands of times its recording.
            const auto first = seen ? seen->constFind(layout.address) : SeenSamples::const_iterator();
            const bool seenBefore = seen && first != seen->constEnd();
            if (seen && !seenBefore)
                seen->insert(layout.address, {plan.samplesGroup, plan.samplesName});
            if (seenBefore) {
                plan.reason = failureText(
                    QStringLiteral("sweep data is another name (hard link) of %1 in this file - %2")
                        .arg(samplesPathOf(first->first, first->second), path));
            } else if (digitalOnly) {
                planDigitalOnlySweep(plan, layout);
            } else {
                planAnalogSweep(plan, path, layout);
            }
            keepTimeRange(plan);
        });
    } catch (const ConversionFailure &failure) {
        // A sweep stored outside the recording is refused like any other.
        if (failure.source() == ConversionFailure::Source::Finding)
            plan.reason = failure.reason();
        else if (failure.source() == ConversionFailure::Source::Library)
            plan.reason = failureText(QStringLiteral("the HDF5 library could not open sweep ") + name,
                                      failure.reason());
        else
            throw;
    }
    if (!plan.readable())
        plan.samples = 0;
    // Outside the look's checks: samples that cannot be read fail the file,
    // as they would while being written.
    if (keepBytes && plan.readable())
        keepSamples(plan, *samples, keepBytes);
    return plan;
}

void WaveSurferConverter::keepSamples(SweepPlan &plan, const H5Document::SampleDataSet &samples,
                                      qint64 *keepBytes) const
{
    const qint64 channels = description.numberOfChannels;
    const qint64 bytes = channels * plan.samples * qint64(sizeof(short));
    if (bytes <= 0 || bytes > qMin(*keepBytes, keptSweepBytes))
        return;
    plan.keptSamples.resize(size_t(channels * plan.samples));
    samples.readShortRowBlock(0, plan.first, plan.samples, plan.keptSamples.data(), channels);
    *keepBytes -= bytes;
}

// 0.74 to 0.777 stored a trial as its samples' dataset, 0.778 to 0.787 as
// the scans of its group, later releases as analogScans.
void WaveSurferConverter::locateTrialSamples(SweepPlan &plan)
{
    if (!description.earlyTrials || plan.samplesName != QLatin1String("analogScans"))
        return;
    if (!h5Document.groupExists(plan.name)) {
        if (h5Document.nameExists(plan.name)) {
            plan.samplesGroup = QStringLiteral(".");
            plan.samplesName = plan.name;
        }
    } else if (!h5Document.nameExists(plan.name + QStringLiteral("/analogScans"))
               && h5Document.nameExists(plan.name + QStringLiteral("/scans"))) {
        plan.samplesName = QStringLiteral("scans");
    }
}

void WaveSurferConverter::keepTimeRange(SweepPlan &plan) const
{
    if (!conversionOptions.selectTime || !plan.readable())
        return;
    const double rate = description.sampleRate;
    const qint64 end = firstSampleAt(conversionOptions.timeTo, rate, plan.samples);
    plan.first = qMin(firstSampleAt(conversionOptions.timeFrom, rate, plan.samples), end);
    plan.samples = end - plan.first;
}

void WaveSurferConverter::planDigitalOnlySweep(SweepPlan &plan, const H5Document::DataSetLayout &layout)
{
    plan.samples = layout.columns;
    plan.reason = checkDigitalScans(plan.name, plan.samples);
    if (plan.reason.isEmpty() && layout.columns <= 0)
        plan.reason = failureText(QStringLiteral("sweep holds no samples - ") + plan.name);
    if (plan.reason.isEmpty() && layout.columns > INT_MAX)
        plan.reason = failureText(QStringLiteral("sweep holds more samples than a Dravolt column can - ") + plan.name);
}

void WaveSurferConverter::planAnalogSweep(SweepPlan &plan, const QString &path, const H5Document::DataSetLayout &layout)
{
    plan.reason = analogScansProblem(plan.name, path, layout);
    if (!plan.reason.isEmpty())
        return;
    plan.samples = layout.columns;
    plan.chunkCacheBytes = layout.filteredChunkBytes;
    plan.chunkSamples = layout.filteredChunkColumns;
    if (!description.digitalChannelNames.isEmpty())
        plan.reason = checkDigitalScans(plan.name, plan.samples);
}

QString WaveSurferConverter::analogScansProblem(const QString &name, const QString &path,
                                                const H5Document::DataSetLayout &layout) const
{
    const int channels = description.numberOfChannels;
    if (!layout.integerClass)
        return failureText(QStringLiteral("Sweep data is not 'int' type - ") + path);
    if (layout.rank < 1 || layout.rank > 2)
        return failureText(QStringLiteral("dataSet contains multidimensional array - ") + path);
    // Wider values would be clipped to 16 bits without a word.
    if (!holdsShortSamples(layout))
        return failureText(
            QStringLiteral("Sweep data is %1 %2-bit integers, which do not fit in 16-bit signed samples - %3")
                .arg(layout.integerSigned ? QStringLiteral("signed") : QStringLiteral("unsigned"))
                .arg(layout.integerBytes * 8)
                .arg(path));
    if (layout.rows < channels)
        return failureText(QStringLiteral("sweep %1 holds samples of %2 channels, the header describes %3")
                               .arg(name)
                               .arg(layout.rows)
                               .arg(channels));
    if (layout.rows == 0 || layout.columns <= 0)
        return failureText(QStringLiteral("sweep holds no samples - ") + name);
    if (layout.columns > INT_MAX)
        return failureText(QStringLiteral("sweep holds more samples than a Dravolt column can - ") + name);
    if (!layout.storedWhole)
        return storedInPart(layout.columns, path);
    return QString();
}

// Why a sweep's digitalScans cannot give its active digital inputs for
// samples samples, or an empty text when it can.
QString WaveSurferConverter::checkDigitalScans(const QString &name, qint64 samples)
{
    const QString path = name + QStringLiteral("/digitalScans");
    if (!h5Document.nameExists(path))
        return failureText(QStringLiteral("dataSet not found - ") + path);
    const H5Document::DataSetLayout layout =
        h5Document.openSampleDataSet(name, QStringLiteral("digitalScans")).layout();
    const int inputs = description.digitalChannelNames.size();
    if (!layout.integerClass || layout.integerSigned)
        return failureText(QStringLiteral("digital inputs are not stored as unsigned integers - ") + path);
    // A damaged type may declare any width; the library reads through it.
    if (layout.integerBytes > 8)
        return failureText(QStringLiteral("digital inputs are stored as integers of %1 bytes, wider than any that "
                                          "is read - %2")
                               .arg(layout.integerBytes)
                               .arg(path));
    if (layout.rank < 1 || layout.rank > 2 || layout.rows != 1)
        return failureText(QStringLiteral("digital inputs are not stored as one row of samples - ") + path);
    if (layout.columns != samples)
        return failureText(QStringLiteral("%1 holds %2 samples, the sweep's analog inputs %3")
                               .arg(path)
                               .arg(layout.columns)
                               .arg(samples));
    if (layout.integerBytes * 8 < inputs)
        return failureText(QStringLiteral("%1 holds %2 bits per sample, too few for %3 active digital inputs")
                               .arg(path)
                               .arg(layout.integerBytes * 8)
                               .arg(inputs));
    if (!layout.storedWhole)
        return storedInPart(layout.columns, path);
    return QString();
}

QString WaveSurferConverter::storedInPart(qint64 samples, const QString &path)
{
    return failureText(QStringLiteral("sweep declares %1 samples per channel, more than the file holds for it - %2")
                           .arg(samples)
                           .arg(path));
}

int WaveSurferConverter::columnsPerSweep() const
{
    return description.numberOfChannels + description.digitalChannelNames.size() + stimulus.channelCount();
}

void WaveSurferConverter::readScaledBlock(const H5Document::SampleDataSet &samples, int channel, qint64 offset,
                                          qint64 count, short *raw, double *scaled) const
{
    samples.readShortRowBlock(channel, offset, count, raw);
    scaleBlock(channel, raw, count, scaled);
}

void WaveSurferConverter::scaleBlock(int channel, const short *raw, qint64 count, double *scaled) const
{
    const QVector<double> &coefficients = description.scalingCoefficients.at(channel);
    scaleSamples(raw, count, description.channelScales.at(channel), coefficients.constData(), coefficients.size(),
                 scaled);
}

void WaveSurferConverter::streamSweep(const SweepPlan &plan, qint64 &samplesDone, qint64 samplesTotal)
{
    if (description.numberOfChannels == 0) {
        streamDigitalInputs(plan, samplesDone, samplesTotal);
        return;
    }
    const bool kept = !plan.keptSamples.empty();
    std::optional<H5Document::SampleDataSet> samples;
    const auto open = [&] {
        samples.emplace(h5Document.openSampleDataSet(plan.samplesGroup, plan.samplesName, plan.chunkCacheBytes));
    };
    if (!kept)
        open();
    // The blocks' buffers serve every sweep: a new pair for each sweep cost
    // its allocation and page faults every time.
    const size_t block = size_t(qMin(blockSamples, plan.samples));
    if (!kept && rawBlock.size() < block)
        rawBlock.resize(block);
    if (scaledBlock.size() < block)
        scaledBlock.resize(block);
    short *const raw = rawBlock.data();
    double *const scaled = scaledBlock.data();
    const qint64 chunk = plan.chunkSamples;
    const bool chunkByChunk = !kept && plan.chunkCacheBytes > largeChunkBytes && chunk < plan.samples;
    // Offsets are the sweep's own: a time range starts at plan.first.
    const qint64 end = plan.first + plan.samples;
    for (int channel = 0; channel < description.numberOfChannels; ++channel) {
        beginColumn(int(plan.samples), columnTitle(channel));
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
            sweepBlock(plan, samples ? &*samples : nullptr, channel, offset, count, raw, scaled);
            writeColumnValues(scaled, count);
            samplesDone += count;
            if (progressSink)
                progressSink(samplesDone, samplesTotal);
        }
    }
    streamDigitalInputs(plan, samplesDone, samplesTotal);
}

void WaveSurferConverter::sweepBlock(const SweepPlan &plan, const H5Document::SampleDataSet *samples, int channel,
                                     qint64 offset, qint64 count, short *raw, double *scaled) const
{
    if (samples)
        readScaledBlock(*samples, channel, offset, count, raw, scaled);
    else
        scaleBlock(channel, plan.keptSamples.data() + channel * plan.samples + (offset - plan.first), count, scaled);
}

void WaveSurferConverter::streamDigitalInputs(const SweepPlan &plan, qint64 &samplesDone, qint64 samplesTotal)
{
    const QStringList &inputs = description.digitalChannelNames;
    if (inputs.isEmpty())
        return;
    const H5Document::SampleDataSet bits = h5Document.openSampleDataSet(plan.name, QStringLiteral("digitalScans"));
    std::vector<quint64> packed(size_t(qMin(blockSamples, plan.samples)));
    std::vector<double> values(packed.size());
    for (int bit = 0; bit < inputs.size(); ++bit) {
        beginColumn(int(plan.samples), inputs[bit]);
        for (qint64 offset = 0; offset < plan.samples; offset += blockSamples) {
            const qint64 count = qMin(blockSamples, plan.samples - offset);
            bits.readUnsignedRowBlock(0, plan.first + offset, count, packed.data());
            for (qint64 k = 0; k < count; ++k)
                values[size_t(k)] = (packed[size_t(k)] >> bit) & 1u ? 1.0 : 0.0;
            writeColumnValues(values.data(), count);
            samplesDone += count;
            if (progressSink)
                progressSink(samplesDone, samplesTotal);
        }
    }
}

void WaveSurferConverter::streamStimulus(const SweepPlan &plan, qint64 &samplesDone, qint64 samplesTotal)
{
    if (stimulus.channelCount() == 0)
        return;
    if (scaledBlock.size() < size_t(qMin(blockSamples, plan.samples)))
        scaledBlock.resize(size_t(qMin(blockSamples, plan.samples)));
    for (int channel = 0; channel < stimulus.channelCount(); ++channel) {
        const StimulusLibrary::Episode episode = stimulus.episode(channel, plan.name);
        beginColumn(int(plan.samples), stimulusName(channel) + QStringLiteral(" (") + stimulus.channelUnits(channel)
                                           + QStringLiteral(")"));
        for (qint64 offset = 0; offset < plan.samples; offset += blockSamples) {
            const qint64 count = qMin(blockSamples, plan.samples - offset);
            stimulus.column(episode, channel, plan.first + offset, count, scaledBlock.data());
            writeColumnValues(scaledBlock.data(), count);
            samplesDone += count;
            if (progressSink)
                progressSink(samplesDone, samplesTotal);
        }
    }
}

bool WaveSurferConverter::readWaveSurferSweep(QString name)
{
    const SweepPlan plan = planSweep(name);
    description.numberOfSamples = int(plan.samples);
    if (!plan.readable()) {
        appendLine(failureLine(plan.reason));
        return false;
    }
    if (!plan.written()) {
        reportSweepOutsideTime(plan);
        return false;
    }
    const H5Document::SampleDataSet samples = h5Document.openSampleDataSet(plan.samplesGroup, plan.samplesName,
                                                                           plan.chunkCacheBytes);
    std::vector<short> raw(size_t(plan.samples));
    QVector<QVector<double>> &data = description.sweepData;
    data.resize(description.numberOfChannels);
    for (int channel = 0; channel < description.numberOfChannels; ++channel) {
        QVector<double> series(description.numberOfSamples, 0.0);
        readScaledBlock(samples, channel, plan.first, plan.samples, raw.data(), series.data());
        data[channel] = series;
    }
    return true;
}
