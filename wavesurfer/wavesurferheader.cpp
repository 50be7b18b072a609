// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferreader.h"

#include "conversionfailure.h"
#include "conversionlines.h"
#include "numbertext.h"

#include "samplescaling.h"

#include <QSet>

#include <cmath>
#include <limits>

namespace {

// What a header may declare, checked before a table is read: far above any
// acquisition board, far below what would exhaust memory.
const qint64 maxChannels = 65536;
const qint64 maxCoefficients = 16;
// Names, units and version strings are short; a wider text is damage.
const qint64 maxTextBytes = 65536;
// All the texts of one table: names, units and active names together stay
// a few MiB, however many channels each declares.
const qint64 maxTableTextBytes = qint64(1) << 20;

// Releases before 0.9125, and the 0.9 betas, stored the nominal rate; the
// acquisition clock ran at 1e8 / floor(1e8 / rate). Those that stored no
// version at all are older still.
bool storesNominalRate(const QString &version, bool versioned)
{
    if (!versioned || version.startsWith(QStringLiteral("0.9-beta")))
        return true;
    bool isNumber = false;
    const double value = version.toDouble(&isNumber);
    return isNumber && value < 0.9125;
}

// The rate the acquisition clock ran at.
double trueSampleRate(double rate, const QString &version, bool versioned)
{
    if (!storesNominalRate(version, versioned) || !(rate > 0.0) || !std::isfinite(rate))
        return rate;
    const double ticks = 1e8 / rate;
    if (ticks == std::floor(ticks))
        return rate;
    return 1e8 / std::floor(ticks);
}

bool plausibleRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0;
}

// The largest magnitude any step of the scaling can reach for a raw sample
// of 16 bits: the polynomial of the coefficients' magnitudes at 32768,
// divided by the scale's. Rounding is monotonic, so when this is finite, so
// is every value the scaling gives.
double scalingBound(const QVector<double> &coefficients, double scale)
{
    double bound = 0.0;
    for (int m = coefficients.size() - 1; m >= 0; --m)
        bound = bound * 32768.0 + std::fabs(coefficients[m]);
    return bound / std::fabs(scale);
}

QSet<QString> nameSet(const QStringList &names)
{
    QSet<QString> set;
    set.reserve(names.size());
    for (const QString &name : names)
        set.insert(name);
    return set;
}

} // namespace

// Where a header layout keeps its tables, and how it says which channels are
// rows of analogScans. A layout is known by its sample-rate dataset and,
// where two share it, by one more; the first row whose datasets exist is the
// file's layout.
struct WaveSurferHeaderLayout
{
    const char *sampleRate;
    const char *alsoKnownBy;
    const char *names;
    const char *units;
    const char *scales;
    const char *coefficients;
    // Recordings made before coefficients were stored lack them.
    bool coefficientsOptional;
    // One flag per channel, non-zero for an active channel; when absent, the
    // active channels are those listed by activeNames, or all without one.
    const char *activeFlags;
    const char *activeNames;
    // Digital inputs: names and one flag per name; without flags, the active
    // ones are those listed by activeNames.
    const char *digitalNames;
    const char *digitalFlags;
    // The releases that wrote this layout without a VersionString, their
    // trials numbered instead of sweeps; null when none did.
    const char *unversionedReleases;
};

// The header's tables as stored, before the active channels are chosen.
struct WaveSurferHeaderTables
{
    double sampleRate = 0.0;
    QStringList activeNames;
    QStringList names;
    QStringList units;
    QVector<double> scales;
    bool haveCoefficients = false;
    QVector<QVector<double>> coefficients;
    bool haveActiveFlags = false;
    QVector<double> activeFlags;
};

namespace {

const WaveSurferHeaderLayout headerLayouts[] = {
    // Flat: written by 0.95 and later.
    {"AcquisitionSampleRate", nullptr, "AIChannelNames", "AIChannelUnits", "AIChannelScales", "AIScalingCoefficients",
     false, "IsAIChannelActive", nullptr, "DIChannelNames", "IsDIChannelActive", nullptr},
    // The Acquisition group before its tables were named analog: written by
    // 0.74 to 0.787, without coefficients or digital inputs.
    {"Acquisition/SampleRate", "Acquisition/ChannelScales", "Acquisition/ChannelNames", "Acquisition/ChannelUnits",
     "Acquisition/ChannelScales", nullptr, true, "Acquisition/IsChannelActive", "Acquisition/ActiveChannelNames",
     nullptr, nullptr, "0.74 to 0.787"},
    // The Acquisition group: written by 0.8 to 0.947.
    {"Acquisition/SampleRate", nullptr, "Acquisition/AnalogChannelNames", "Acquisition/AnalogChannelUnits",
     "Acquisition/AnalogChannelScales", "Acquisition/AnalogScalingCoefficients", true,
     "Acquisition/IsAnalogChannelActive", "Acquisition/ActiveChannelNames", "Acquisition/DigitalChannelNames",
     "Acquisition/IsDigitalChannelActive", "0.8 to 0.805"},
};

} // namespace

void WaveSurferReader::readHeader()
{
    QString version;
    // Early releases stored no version; their trials say what they are.
    const bool versioned = !description.earlyTrials;
    if (versioned)
        version = readVersion();
    const WaveSurferHeaderLayout &layout = findLayout();
    if (!versioned) {
        if (!layout.unversionedReleases)
            throw ConversionFailure(QStringLiteral("file version number not found"), ConversionFailure::Source::Header);
        version = QLatin1String(layout.unversionedReleases);
    }
    // A header that could not be read completely would give a document
    // without data, or with wrong values.
    const WaveSurferHeaderTables tables = readTables(layout);

    const QVector<int> active = selectActiveChannels(layout, tables);
    const QVector<QVector<double>> coefficients = coefficientsOfActive(tables, active);
    QStringList digital;
    if (conversionOptions.includeDigitalInputs)
        digital = readDigitalChannels(layout, tables);
    const double rate = trueSampleRate(tables.sampleRate, version, versioned);
    checkSampleRate(layout, tables.sampleRate, rate, version);
    checkScaling(layout, tables, active, coefficients);

    // Only a header that will be converted says how.
    if (!tables.haveCoefficients && !active.isEmpty())
        appendLine(
            warningLine(QStringLiteral("values are not calibrated: this file was recorded without "
                                       "scaling coefficients, so raw values are divided by the channel "
                                       "scales only")));
    if (rate != tables.sampleRate)
        appendLine(informationLine(
            QStringLiteral("Sample rate corrected from %1 Hz to %2 Hz (WaveSurfer %3 stored the nominal rate)")
                .arg(shortNumber(tables.sampleRate), shortNumber(rate), version)));

    description.sampleRate = rate;
    description.numberOfChannels = active.size();
    description.channelNames.clear();
    description.channelUnits.clear();
    description.channelScales.clear();
    for (int index : qAsConst(active)) {
        description.channelNames << tables.names[index];
        description.channelUnits << tables.units[index];
        description.channelScales << tables.scales[index];
    }
    description.scalingCoefficients = coefficients;
    description.digitalChannelNames = digital;
    description.version = version;
    description.storedSampleRate = tables.sampleRate;
    description.calibrated = tables.haveCoefficients;
}

QString WaveSurferReader::readVersion()
{
    if (!h5Document.nameExists(QStringLiteral("VersionString")))
        throw ConversionFailure(QStringLiteral("file version number not found"), ConversionFailure::Source::Header);
    checkTexts("VersionString", h5Document.h5DataSetLayout(QStringLiteral("VersionString")));
    return h5Document.h5ReadString(QStringLiteral("VersionString"));
}

const WaveSurferHeaderLayout &WaveSurferReader::findLayout()
{
    for (const WaveSurferHeaderLayout &layout : headerLayouts) {
        if (h5Document.nameExists(QLatin1String(layout.sampleRate))
            && (!layout.alsoKnownBy || h5Document.nameExists(QLatin1String(layout.alsoKnownBy))))
            return layout;
    }
    throw ConversionFailure(QStringLiteral("no acquisition channels found. This file format not supported."),
                            ConversionFailure::Source::Header);
}

// Reading stops at the first problem.
WaveSurferHeaderTables WaveSurferReader::readTables(const WaveSurferHeaderLayout &layout)
{
    WaveSurferHeaderTables tables;
    tables.sampleRate = h5Document.h5ReadDouble(layout.sampleRate);
    if (layout.activeNames)
        tables.activeNames = readChannelTexts(layout.activeNames);
    tables.names = readChannelTexts(layout.names);
    tables.units = readChannelTexts(layout.units);
    tables.scales = readChannelValues(layout.scales);
    tables.haveCoefficients = layout.coefficients
                           && (!layout.coefficientsOptional || h5Document.nameExists(layout.coefficients));
    if (tables.haveCoefficients)
        tables.coefficients = readCoefficientRows(layout.coefficients);
    tables.haveActiveFlags = h5Document.nameExists(layout.activeFlags);
    if (tables.haveActiveFlags)
        tables.activeFlags = readChannelValues(layout.activeFlags);
    return tables;
}

// A table is read only when the size it declares is plausible, so that a
// damaged header cannot make the conversion read gigabytes.
void WaveSurferReader::checkChannelTable(const char *name)
{
    const H5Document::DataSetLayout declared = h5Document.h5DataSetLayout(QLatin1String(name));
    if (declared.elements > maxChannels)
        implausibleHeader(QStringLiteral("%1 declares %2 channels, more than %3")
                              .arg(QLatin1String(name))
                              .arg(declared.elements)
                              .arg(maxChannels));
    checkTexts(name, declared);
    if (declared.textBytes * declared.elements > maxTableTextBytes)
        implausibleHeader(QStringLiteral("%1 declares %2 bytes of texts, more than %3")
                              .arg(QLatin1String(name))
                              .arg(declared.textBytes * declared.elements)
                              .arg(maxTableTextBytes));
}

void WaveSurferReader::checkTexts(const char *name, const H5Document::DataSetLayout &declared)
{
    if (declared.textBytes > maxTextBytes)
        implausibleHeader(QStringLiteral("%1 declares texts of %2 bytes, more than %3")
                              .arg(QLatin1String(name))
                              .arg(declared.textBytes)
                              .arg(maxTextBytes));
}

QStringList WaveSurferReader::readChannelTexts(const char *name)
{
    checkChannelTable(name);
    return h5Document.h5ReadStringList(QLatin1String(name));
}

QVector<double> WaveSurferReader::readChannelValues(const char *name)
{
    checkChannelTable(name);
    return h5Document.h5ReadDoubleArray(QLatin1String(name));
}

QVector<QVector<double>> WaveSurferReader::readCoefficientRows(const char *name)
{
    const H5Document::DataSetLayout declared = h5Document.h5DataSetLayout(QLatin1String(name));
    if (declared.rows > maxChannels)
        implausibleHeader(QStringLiteral("%1 declares %2 rows of scaling coefficients, more than %3")
                              .arg(QLatin1String(name))
                              .arg(declared.rows)
                              .arg(maxChannels));
    if (declared.columns > maxCoefficients)
        implausibleHeader(QStringLiteral("%1 declares %2 scaling coefficients per channel, more than %3")
                              .arg(QLatin1String(name))
                              .arg(declared.columns)
                              .arg(maxCoefficients));
    // A table without a single coefficient has no rows, whatever its shape.
    QVector<QVector<double>> rows = h5Document.h5ReadDoubleArrays(QLatin1String(name));
    if (declared.elements == 0)
        rows.clear();
    return rows;
}

void WaveSurferReader::inconsistentHeader(const QString &what)
{
    throw ConversionFailure(failureText(QStringLiteral("inconsistent WaveSurfer header"), what),
                            ConversionFailure::Source::Header);
}

void WaveSurferReader::implausibleHeader(const QString &what)
{
    throw ConversionFailure(failureText(QStringLiteral("implausible WaveSurfer header"), what),
                            ConversionFailure::Source::Header);
}

// The time column divides by the rate: it must be a finite number above 0,
// also once corrected for the versions that stored the nominal rate.
void WaveSurferReader::checkSampleRate(const WaveSurferHeaderLayout &layout, double stored, double rate,
                                       const QString &version)
{
    const QString rule = QStringLiteral("; it must be a finite number above 0");
    if (!plausibleRate(stored))
        implausibleHeader(QStringLiteral("sample rate %1 Hz in %2").arg(exactNumber(stored), layout.sampleRate) + rule);
    if (!plausibleRate(rate))
        implausibleHeader(QStringLiteral("sample rate %1 Hz in %2 becomes %3 Hz when corrected for "
                                         "WaveSurfer %4")
                              .arg(exactNumber(stored), layout.sampleRate, exactNumber(rate), version)
                          + rule);
    // A rate so close to 0 that one sample lasts longer than any number.
    const double step = 1.0 / rate;
    if (!std::isfinite(step) || step == 0.0)
        implausibleHeader(QStringLiteral("sample rate %1 Hz in %2 gives a time step of %3 s; it must be a "
                                         "finite number above 0")
                              .arg(exactNumber(rate), layout.sampleRate, exactNumber(step)));
}

// Every sample of a channel is divided by its scale and made from its
// coefficients: a scale of 0, or a value that is not finite, would turn the
// channel into infinities or NaN; no coefficient at all, into zeros.
void WaveSurferReader::checkScaling(const WaveSurferHeaderLayout &layout, const WaveSurferHeaderTables &tables,
                                    const QVector<int> &active, const QVector<QVector<double>> &coefficients)
{
    for (int i = 0; i < active.size(); ++i) {
        const QString &name = tables.names[active[i]];
        const double scale = tables.scales[active[i]];
        if (!std::isfinite(scale) || scale == 0.0)
            implausibleHeader(QStringLiteral("channel %1 has scale %2 in %3; it must be a finite number "
                                             "other than 0")
                                  .arg(name, exactNumber(scale), layout.scales));
        if (coefficients[i].isEmpty())
            implausibleHeader(
                QStringLiteral("channel %1 has no scaling coefficient in %2").arg(name, layout.coefficients));
        for (double coefficient : coefficients[i]) {
            if (!std::isfinite(coefficient))
                implausibleHeader(QStringLiteral("channel %1 has scaling coefficient %2 in %3; each must "
                                                 "be a finite number")
                                      .arg(name, exactNumber(coefficient), layout.coefficients));
        }
        // Finite coefficients and scale can still overflow: a tiny scale, or
        // a huge coefficient times a power of the sample.
        const auto overflows = [&](const QString &what) {
            implausibleHeader(QStringLiteral("channel %1 gives %2 with its scaling coefficients in %3 and its "
                                             "scale %4 in %5; each value must be a finite number")
                                  .arg(name, what, layout.coefficients, exactNumber(scale), layout.scales));
        };
        for (const short raw : {std::numeric_limits<short>::min(), std::numeric_limits<short>::max()}) {
            double value = 0.0;
            scaleSamples(&raw, 1, scale, coefficients[i].constData(), coefficients[i].size(), &value);
            if (!std::isfinite(value))
                overflows(QStringLiteral("%1 for raw value %2").arg(exactNumber(value)).arg(raw));
        }
        if (!std::isfinite(scalingBound(coefficients[i], scale)))
            overflows(
                QStringLiteral("values beyond the finite numbers for raw values between -32768 and "
                               "32767"));
    }
}

// The rows of analogScans are the active channels only, in channel order.
QVector<int> WaveSurferReader::selectActiveChannels(const WaveSurferHeaderLayout &layout,
                                                    const WaveSurferHeaderTables &tables)
{
    // One scale per analog channel; the other tables must describe as many.
    const int channelCount = tables.scales.size();
    if (tables.names.size() < channelCount || tables.units.size() < channelCount)
        inconsistentHeader(QStringLiteral("%1 channel scales, but %2 channel names and %3 channel units")
                               .arg(channelCount)
                               .arg(tables.names.size())
                               .arg(tables.units.size()));

    QVector<int> active;
    if (tables.haveActiveFlags) {
        if (tables.activeFlags.size() != channelCount)
            inconsistentHeader(QStringLiteral("%1 active-channel flags for %2 channels")
                                   .arg(tables.activeFlags.size())
                                   .arg(channelCount));
        for (int i = 0; i < channelCount; ++i) {
            if (tables.activeFlags[i] != 0.0)
                active << i;
        }
    } else if (layout.activeNames) {
        // Active digital channels follow the analog ones in this list; they
        // are not rows of analogScans. Rows come in channel order whatever
        // the order of the list.
        // By a hash: a list search per channel took minutes for tens of
        // thousands of names.
        const QSet<QString> listed = nameSet(tables.activeNames);
        for (int i = 0; i < channelCount; ++i) {
            if (listed.contains(tables.names[i]))
                active << i;
        }
    } else {
        for (int i = 0; i < channelCount; ++i)
            active << i;
    }
    return active;
}

// Coefficients written during a recording have one row per active channel;
// those added afterwards, one per channel.
QVector<QVector<double>> WaveSurferReader::coefficientsOfActive(const WaveSurferHeaderTables &tables,
                                                                const QVector<int> &active)
{
    const int channelCount = tables.scales.size();
    if (!tables.haveCoefficients)
        return QVector<QVector<double>>(active.size(), QVector<double>{0.0, 1.0});
    if (tables.coefficients.size() == active.size())
        return tables.coefficients;
    if (tables.coefficients.size() != channelCount)
        inconsistentHeader(QStringLiteral("%1 rows of scaling coefficients for %2 active of %3 channels")
                               .arg(tables.coefficients.size())
                               .arg(active.size())
                               .arg(channelCount));
    QVector<QVector<double>> coefficients;
    for (int index : active)
        coefficients << tables.coefficients[index];
    return coefficients;
}

// Bit b of digitalScans is the b-th active digital input in channel order.
QStringList WaveSurferReader::readDigitalChannels(const WaveSurferHeaderLayout &layout,
                                                  const WaveSurferHeaderTables &tables)
{
    // A recording made without digital inputs may not list any.
    if (!layout.digitalNames || !h5Document.nameExists(layout.digitalNames))
        return {};
    const QStringList names = readChannelTexts(layout.digitalNames);
    // Stored as one empty name (with a flag, and a count of 0) when there
    // are none: no nameless input, whatever its flag says.
    if (names == QStringList{QString()})
        return {};
    QStringList active;
    if (h5Document.nameExists(layout.digitalFlags)) {
        const QVector<double> flags = readChannelValues(layout.digitalFlags);
        if (flags.size() != names.size())
            inconsistentHeader(
                QStringLiteral("%1 digital-input flags for %2 digital inputs").arg(flags.size()).arg(names.size()));
        for (int i = 0; i < names.size(); ++i) {
            if (flags[i] != 0.0)
                active << names[i];
        }
    } else {
        const QSet<QString> listed = nameSet(tables.activeNames);
        for (const QString &name : names) {
            if (!name.isEmpty() && (!layout.activeNames || listed.contains(name)))
                active << name;
        }
    }
    // digitalScans holds at most 32 bits per sample.
    if (active.size() > 32)
        inconsistentHeader(QStringLiteral("%1 active digital inputs, at most 32 are recorded").arg(active.size()));
    return active;
}
