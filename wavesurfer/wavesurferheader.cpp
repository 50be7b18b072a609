#include "wavesurferconverter.h"

#include <QLocale>

#include <cmath>

namespace {

QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Releases before 0.9125, and the 0.9 betas, stored the nominal rate; the
// acquisition clock ran at 1e8 / floor(1e8 / rate).
bool storesNominalRate(const QString &version)
{
    if (version.startsWith(QStringLiteral("0.9-beta")))
        return true;
    bool isNumber = false;
    const double value = version.toDouble(&isNumber);
    return isNumber && value < 0.9125;
}

} // namespace

// Where a header layout keeps its tables, and how it says which channels are
// rows of analogScans. A layout is known by its sample-rate dataset; the first
// row whose rate exists is the file's layout.
struct WaveSurferHeaderLayout
{
    const char *sampleRate;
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
    {"AcquisitionSampleRate", "AIChannelNames", "AIChannelUnits", "AIChannelScales", "AIScalingCoefficients",
     false, "IsAIChannelActive", nullptr, "DIChannelNames", "IsDIChannelActive"},
    // The Acquisition group: written by 0.8 to 0.947.
    {"Acquisition/SampleRate", "Acquisition/AnalogChannelNames", "Acquisition/AnalogChannelUnits",
     "Acquisition/AnalogChannelScales", "Acquisition/AnalogScalingCoefficients", true,
     "Acquisition/IsAnalogChannelActive", "Acquisition/ActiveChannelNames", "Acquisition/DigitalChannelNames",
     "Acquisition/IsDigitalChannelActive"},
};

} // namespace

bool WaveSurferConverter::readWaveSurferHeader()
{
    QString version;
    if (!readVersion(version))
        return false;
    const WaveSurferHeaderLayout *layout = findLayout();
    if (!layout)
        return false;
    const WaveSurferHeaderTables tables = readTables(*layout);
    // A header that could not be read completely would give a document
    // without data, or with wrong values.
    if (h5Document.h5Error())
        return false;

    QVector<int> active;
    QVector<QVector<double>> coefficients;
    QStringList digital;
    if (!selectActiveChannels(*layout, tables, active) || !coefficientsOfActive(tables, active, coefficients))
        return false;
    if (conversionOptions.includeDigitalInputs && !readDigitalChannels(*layout, tables, digital))
        return false;

    description.sampleRate = trueSampleRate(tables.sampleRate, version);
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
    return true;
}

bool WaveSurferConverter::readVersion(QString &version)
{
    if (!h5Document.nameExists(QStringLiteral("VersionString"))) {
        appendLine(QStringLiteral("Error: file version number not found"));
        return false;
    }
    version = h5Document.h5ReadString(QStringLiteral("VersionString"));
    checkForH5Error();
    return true;
}

const WaveSurferHeaderLayout *WaveSurferConverter::findLayout()
{
    for (const WaveSurferHeaderLayout &layout : headerLayouts) {
        if (h5Document.nameExists(QLatin1String(layout.sampleRate)))
            return &layout;
    }
    appendLine(QStringLiteral("Error: no acquisition channels found. This file format not supported."));
    return nullptr;
}

WaveSurferHeaderTables WaveSurferConverter::readTables(const WaveSurferHeaderLayout &layout)
{
    // Every read is checked at once, so that its problem is reported in order.
    const auto checked = [this](auto value) {
        checkForH5Error();
        return value;
    };
    WaveSurferHeaderTables tables;
    tables.sampleRate = checked(h5Document.h5ReadDouble(layout.sampleRate));
    if (layout.activeNames)
        tables.activeNames = checked(h5Document.h5ReadStringList(layout.activeNames));
    tables.names = checked(h5Document.h5ReadStringList(layout.names));
    tables.units = checked(h5Document.h5ReadStringList(layout.units));
    tables.scales = checked(h5Document.h5ReadDoubleArray(layout.scales));
    tables.haveCoefficients = !layout.coefficientsOptional || h5Document.nameExists(layout.coefficients);
    if (tables.haveCoefficients)
        tables.coefficients = checked(h5Document.h5ReadDoubleArrays(layout.coefficients));
    tables.haveActiveFlags = h5Document.nameExists(layout.activeFlags);
    if (tables.haveActiveFlags)
        tables.activeFlags = checked(h5Document.h5ReadDoubleArray(layout.activeFlags));
    return tables;
}

bool WaveSurferConverter::inconsistentHeader(const QString &what)
{
    appendLine(QStringLiteral("Error: inconsistent WaveSurfer header: ") + what);
    return false;
}

// The rows of analogScans are the active channels only, in channel order.
bool WaveSurferConverter::selectActiveChannels(const WaveSurferHeaderLayout &layout, const WaveSurferHeaderTables &tables,
                                               QVector<int> &active)
{
    // One scale per analog channel; the other tables must describe as many.
    const int channelCount = tables.scales.size();
    if (tables.names.size() < channelCount || tables.units.size() < channelCount)
        return inconsistentHeader(QStringLiteral("%1 channel scales, but %2 channel names and %3 channel units")
                                      .arg(channelCount).arg(tables.names.size()).arg(tables.units.size()));

    if (tables.haveActiveFlags) {
        if (tables.activeFlags.size() != channelCount)
            return inconsistentHeader(QStringLiteral("%1 active-channel flags for %2 channels")
                                          .arg(tables.activeFlags.size()).arg(channelCount));
        for (int i = 0; i < channelCount; ++i) {
            if (tables.activeFlags[i] != 0.0)
                active << i;
        }
    } else if (layout.activeNames) {
        // Active digital channels follow the analog ones in this list; they
        // are not rows of analogScans. Rows come in channel order whatever
        // the order of the list.
        for (int i = 0; i < channelCount; ++i) {
            if (tables.activeNames.contains(tables.names[i]))
                active << i;
        }
    } else {
        for (int i = 0; i < channelCount; ++i)
            active << i;
    }
    return true;
}

// Coefficients written during a recording have one row per active channel;
// those added afterwards, one per channel.
bool WaveSurferConverter::coefficientsOfActive(const WaveSurferHeaderTables &tables, const QVector<int> &active,
                                               QVector<QVector<double>> &coefficients)
{
    const int channelCount = tables.scales.size();
    if (!tables.haveCoefficients) {
        coefficients.fill(QVector<double>{0.0, 1.0}, active.size());
        if (!active.isEmpty())
            appendLine(QStringLiteral("Warning: values are not calibrated: this file was recorded without "
                                      "scaling coefficients, so raw values are divided by the channel scales only"));
    } else if (tables.coefficients.size() == active.size()) {
        coefficients = tables.coefficients;
    } else if (tables.coefficients.size() == channelCount) {
        for (int index : active)
            coefficients << tables.coefficients[index];
    } else {
        return inconsistentHeader(QStringLiteral("%1 rows of scaling coefficients for %2 active of %3 channels")
                                      .arg(tables.coefficients.size()).arg(active.size()).arg(channelCount));
    }
    return true;
}

double WaveSurferConverter::trueSampleRate(double rate, const QString &version)
{
    if (!storesNominalRate(version) || !(rate > 0.0) || !std::isfinite(rate))
        return rate;
    const double ticks = 1e8 / rate;
    if (ticks == std::floor(ticks))
        return rate;
    const double corrected = 1e8 / std::floor(ticks);
    appendLine(QStringLiteral("Sample rate corrected from %1 Hz to %2 Hz (WaveSurfer %3 stored the nominal rate)")
                   .arg(number(rate), number(corrected), version));
    return corrected;
}

// Bit b of digitalScans is the b-th active digital input in channel order.
bool WaveSurferConverter::readDigitalChannels(const WaveSurferHeaderLayout &layout,
                                              const WaveSurferHeaderTables &tables, QStringList &active)
{
    // A recording made without digital inputs may not list any.
    if (!h5Document.nameExists(layout.digitalNames))
        return true;
    const QStringList names = h5Document.h5ReadStringList(layout.digitalNames);
    if (checkForH5Error())
        return false;
    if (h5Document.nameExists(layout.digitalFlags)) {
        const QVector<double> flags = h5Document.h5ReadDoubleArray(layout.digitalFlags);
        if (checkForH5Error())
            return false;
        if (flags.size() != names.size())
            return inconsistentHeader(QStringLiteral("%1 digital-input flags for %2 digital inputs")
                                          .arg(flags.size()).arg(names.size()));
        for (int i = 0; i < names.size(); ++i) {
            if (flags[i] != 0.0)
                active << names[i];
        }
    } else {
        for (const QString &name : names) {
            if (!name.isEmpty() && (!layout.activeNames || tables.activeNames.contains(name)))
                active << name;
        }
    }
    // digitalScans holds at most 32 bits per sample.
    if (active.size() > 32)
        return inconsistentHeader(QStringLiteral("%1 active digital inputs, at most 32 are recorded")
                                      .arg(active.size()));
    return true;
}
