// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferreader.h"

#include "conversionlines.h"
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

QString WaveSurferReader::samplesPathOf(const QString &group, const QString &name)
{
    return group == QLatin1String(".") ? name : group + QLatin1Char('/') + name;
}

// Saturated at the largest qint64.
std::optional<qint64> WaveSurferReader::sweepNumber(const QString &name)
{
    const int start = sweepNumberStart(name);
    if (start == name.size())
        return std::nullopt;
    qint64 number = 0;
    for (int i = start; i < name.size(); ++i) {
        const int digit = name.at(i).unicode() - '0';
        number = number > (LLONG_MAX - digit) / 10 ? LLONG_MAX : number * 10 + digit;
    }
    return number;
}

bool WaveSurferReader::sweepSelected(const QString &name) const
{
    if (!conversionOptions.selectSweeps)
        return true;
    const std::optional<qint64> number = sweepNumber(name);
    return number && *number >= conversionOptions.firstSweep && *number <= conversionOptions.lastSweep;
}

QString WaveSurferReader::sweepRangeText() const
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

QString WaveSurferReader::timeRangeText() const
{
    return QStringLiteral("%1 s to %2 s")
        .arg(exactNumber(conversionOptions.timeFrom), exactNumber(conversionOptions.timeTo));
}

bool WaveSurferReader::hasTrials()
{
    const QStringList names = h5Document.subGroupNames();
    return std::any_of(names.begin(), names.end(),
                       [](const QString &name) { return name.startsWith(QStringLiteral("trial_")); });
}

void WaveSurferReader::readSweepNames()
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
}

WaveSurferReader::SweepPlan WaveSurferReader::planSweep(const QString &name, qint64 *keepBytes, SeenSamples *seen)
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
            if (!h5Document.nameExists(path))
                refuseSweep(h5Document.groupExists(name) ? QStringLiteral("dataSet not found - ") + path
                                                         : QStringLiteral("sweep group not found - ") + name);
            samples.emplace(h5Document.openSampleDataSet(plan.samplesGroup, plan.samplesName));
            const H5Document::DataSetLayout layout = samples->layout();
            // Names are cheap: one sweep under thousands of them would fill a
            // document thousands of times its recording.
            if (seen) {
                const auto first = seen->constFind(layout.address);
                if (first != seen->constEnd())
                    refuseSweep(QStringLiteral("sweep data is another name (hard link) of %1 in this file - %2")
                                    .arg(samplesPathOf(first->first, first->second), path));
                seen->insert(layout.address, {plan.samplesGroup, plan.samplesName});
            }
            if (digitalOnly)
                planDigitalOnlySweep(plan, layout);
            else
                planAnalogSweep(plan, path, layout);
            keepTimeRange(plan);
        });
    } catch (const ConversionFailure &failure) {
        // A sweep stored outside the recording is refused like any other.
        if (failure.source() == ConversionFailure::Source::Finding)
            plan.refusal = failure.reason();
        else if (failure.source() == ConversionFailure::Source::Library)
            plan.refusal = failureText(QStringLiteral("the HDF5 library could not open sweep ") + name,
                                       failure.reason());
        else
            throw;
        plan.refused = true;
        plan.samples = 0;
        plan.first = 0;
    }
    // Outside the look's checks: samples that cannot be read fail the file,
    // as they would while being given.
    if (keepBytes && plan.readable())
        keepSamples(plan, *samples, keepBytes);
    return plan;
}

void WaveSurferReader::refuseSweep(const QString &reason)
{
    throw ConversionFailure(failureText(reason), ConversionFailure::Source::Finding);
}

void WaveSurferReader::keepSamples(SweepPlan &plan, const H5Document::SampleDataSet &samples, qint64 *keepBytes) const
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
void WaveSurferReader::locateTrialSamples(SweepPlan &plan)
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

void WaveSurferReader::keepTimeRange(SweepPlan &plan) const
{
    if (!conversionOptions.selectTime)
        return;
    const double rate = description.sampleRate;
    const qint64 end = firstSampleAt(conversionOptions.timeTo, rate, plan.samples);
    plan.first = qMin(firstSampleAt(conversionOptions.timeFrom, rate, plan.samples), end);
    plan.samples = end - plan.first;
}

void WaveSurferReader::planDigitalOnlySweep(SweepPlan &plan, const H5Document::DataSetLayout &layout)
{
    plan.samples = layout.columns;
    checkDigitalScans(plan.name, plan.samples);
    if (layout.columns <= 0)
        refuseSweep(QStringLiteral("sweep holds no samples - ") + plan.name);
    if (layout.columns > INT_MAX)
        refuseSweep(QStringLiteral("sweep holds more samples than a Dravolt column can - ") + plan.name);
}

void WaveSurferReader::planAnalogSweep(SweepPlan &plan, const QString &path, const H5Document::DataSetLayout &layout)
{
    checkAnalogScans(plan.name, path, layout);
    plan.samples = layout.columns;
    plan.chunkCacheBytes = layout.filteredChunkBytes;
    plan.chunkSamples = layout.filteredChunkColumns;
    if (!description.digitalChannelNames.isEmpty())
        checkDigitalScans(plan.name, plan.samples);
}

void WaveSurferReader::checkAnalogScans(const QString &name, const QString &path,
                                        const H5Document::DataSetLayout &layout) const
{
    const int channels = description.numberOfChannels;
    if (!layout.integerClass)
        refuseSweep(QStringLiteral("Sweep data is not 'int' type - ") + path);
    if (layout.rank < 1 || layout.rank > 2)
        refuseSweep(QStringLiteral("dataSet contains multidimensional array - ") + path);
    // Wider values would be clipped to 16 bits without a word.
    if (!holdsShortSamples(layout))
        refuseSweep(QStringLiteral("Sweep data is %1 %2-bit integers, which do not fit in 16-bit signed samples - %3")
                        .arg(layout.integerSigned ? QStringLiteral("signed") : QStringLiteral("unsigned"))
                        .arg(layout.integerBytes * 8)
                        .arg(path));
    if (layout.rows < channels)
        refuseSweep(QStringLiteral("sweep %1 holds samples of %2 channels, the header describes %3")
                        .arg(name)
                        .arg(layout.rows)
                        .arg(channels));
    if (layout.rows == 0 || layout.columns <= 0)
        refuseSweep(QStringLiteral("sweep holds no samples - ") + name);
    if (layout.columns > INT_MAX)
        refuseSweep(QStringLiteral("sweep holds more samples than a Dravolt column can - ") + name);
    if (!layout.storedWhole)
        throw storedInPart(layout.columns, path);
}

// Refuses a sweep whose digitalScans cannot give its active digital inputs
// for samples samples.
void WaveSurferReader::checkDigitalScans(const QString &name, qint64 samples)
{
    const QString path = name + QStringLiteral("/digitalScans");
    if (!h5Document.nameExists(path))
        refuseSweep(QStringLiteral("dataSet not found - ") + path);
    const H5Document::DataSetLayout layout =
        h5Document.openSampleDataSet(name, QStringLiteral("digitalScans")).layout();
    const int inputs = description.digitalChannelNames.size();
    if (!layout.integerClass || layout.integerSigned)
        refuseSweep(QStringLiteral("digital inputs are not stored as unsigned integers - ") + path);
    // A damaged type may declare any width; the library reads through it.
    if (layout.integerBytes > 8)
        refuseSweep(QStringLiteral("digital inputs are stored as integers of %1 bytes, wider than any that "
                                   "is read - %2")
                        .arg(layout.integerBytes)
                        .arg(path));
    if (layout.rank < 1 || layout.rank > 2 || layout.rows != 1)
        refuseSweep(QStringLiteral("digital inputs are not stored as one row of samples - ") + path);
    if (layout.columns != samples)
        refuseSweep(QStringLiteral("%1 holds %2 samples, the sweep's analog inputs %3")
                        .arg(path)
                        .arg(layout.columns)
                        .arg(samples));
    if (layout.integerBytes * 8 < inputs)
        refuseSweep(QStringLiteral("%1 holds %2 bits per sample, too few for %3 active digital inputs")
                        .arg(path)
                        .arg(layout.integerBytes * 8)
                        .arg(inputs));
    if (!layout.storedWhole)
        throw storedInPart(layout.columns, path);
}

ConversionFailure WaveSurferReader::storedInPart(qint64 samples, const QString &path)
{
    return ConversionFailure(
        failureText(QStringLiteral("sweep declares %1 samples per channel, more than the file holds for it - %2")
                        .arg(samples)
                        .arg(path)),
        ConversionFailure::Source::Finding);
}

int WaveSurferReader::columnsPerSweep() const
{
    return description.numberOfChannels + description.digitalChannelNames.size() + stimulus.channelCount();
}
