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

// Where each header table lies in the two layouts.
struct HeaderNames
{
    const char *sampleRate;
    const char *activeNames; // only the Acquisition group lists active channels by name
    const char *names;
    const char *units;
    const char *scales;
    const char *coefficients;
    const char *activeFlags;
};

const HeaderNames flatLayout{"AcquisitionSampleRate", nullptr, "AIChannelNames", "AIChannelUnits",
                             "AIChannelScales", "AIScalingCoefficients", "IsAIChannelActive"};
const HeaderNames acquisitionLayout{"Acquisition/SampleRate", "Acquisition/ActiveChannelNames",
                                    "Acquisition/AnalogChannelNames", "Acquisition/AnalogChannelUnits",
                                    "Acquisition/AnalogChannelScales", "Acquisition/AnalogScalingCoefficients",
                                    "Acquisition/IsAnalogChannelActive"};

} // namespace

bool WaveSurferConverter::readWaveSurferHeader()
{
    if (!h5Document.nameExists(QStringLiteral("VersionString"))) {
        appendLine(QStringLiteral("Error: file version number not found"));
        return false;
    }
    const QString version = h5Document.h5ReadString(QStringLiteral("VersionString"));
    checkForH5Error();

    const bool flat = h5Document.nameExists(QStringLiteral("AcquisitionSampleRate"));
    if (!flat && !h5Document.nameExists(QStringLiteral("Acquisition/SampleRate"))) {
        appendLine(QStringLiteral("Error: no acquisition channels found. This file format not supported."));
        return false;
    }
    const HeaderNames &layout = flat ? flatLayout : acquisitionLayout;

    // Every read is checked at once, so that its problem is reported in order.
    const auto checked = [this](auto value) {
        checkForH5Error();
        return value;
    };
    double rate = checked(h5Document.h5ReadDouble(layout.sampleRate));
    const QStringList activeNames =
        layout.activeNames ? checked(h5Document.h5ReadStringList(layout.activeNames)) : QStringList();
    const QStringList names = checked(h5Document.h5ReadStringList(layout.names));
    const QStringList units = checked(h5Document.h5ReadStringList(layout.units));
    const QVector<double> scales = checked(h5Document.h5ReadDoubleArray(layout.scales));
    // Only the Acquisition group layout may lack coefficients (recordings
    // made before they were stored).
    const bool haveCoefficients = flat || h5Document.nameExists(layout.coefficients);
    const QVector<QVector<double>> coefficients =
        haveCoefficients ? checked(h5Document.h5ReadDoubleArrays(layout.coefficients)) : QVector<QVector<double>>();
    const bool haveActiveFlags = h5Document.nameExists(layout.activeFlags);
    const QVector<double> activeFlags =
        haveActiveFlags ? checked(h5Document.h5ReadDoubleArray(layout.activeFlags)) : QVector<double>();

    // A header that could not be read completely would give a document
    // without data, or with wrong values.
    if (h5Document.h5Error())
        return false;

    const auto inconsistent = [this](const QString &what) {
        appendLine(QStringLiteral("Error: inconsistent WaveSurfer header: ") + what);
        return false;
    };

    // One scale per analog channel; the other tables must describe as many.
    const int channelCount = scales.size();
    if (names.size() < channelCount || units.size() < channelCount)
        return inconsistent(QStringLiteral("%1 channel scales, but %2 channel names and %3 channel units")
                                .arg(channelCount).arg(names.size()).arg(units.size()));

    // The rows of analogScans are the active channels only, in channel order.
    QVector<int> active;
    if (haveActiveFlags) {
        if (activeFlags.size() != channelCount)
            return inconsistent(QStringLiteral("%1 active-channel flags for %2 channels")
                                    .arg(activeFlags.size()).arg(channelCount));
        for (int i = 0; i < channelCount; ++i) {
            if (activeFlags[i] != 0.0)
                active << i;
        }
    } else if (!flat) {
        // Active digital channels follow the analog ones in this list; they
        // are not rows of analogScans. Rows come in channel order whatever
        // the order of the list.
        const QStringList analogNames = names.mid(0, channelCount);
        for (int i = 0; i < channelCount; ++i) {
            if (activeNames.contains(analogNames[i]))
                active << i;
        }
    } else {
        for (int i = 0; i < channelCount; ++i)
            active << i;
    }

    QVector<QVector<double>> activeCoefficients;
    if (!haveCoefficients) {
        activeCoefficients.fill(QVector<double>{0.0, 1.0}, active.size());
        if (!active.isEmpty())
            appendLine(QStringLiteral("Warning: values are not calibrated: this file was recorded without "
                                      "scaling coefficients, so raw values are divided by the channel scales only"));
    } else if (coefficients.size() == active.size()) {
        activeCoefficients = coefficients;
    } else if (coefficients.size() == channelCount) {
        for (int index : qAsConst(active))
            activeCoefficients << coefficients[index];
    } else {
        return inconsistent(QStringLiteral("%1 rows of scaling coefficients for %2 active of %3 channels")
                                .arg(coefficients.size()).arg(active.size()).arg(channelCount));
    }

    if (storesNominalRate(version) && rate > 0.0 && std::isfinite(rate)) {
        const double ticks = 1e8 / rate;
        if (ticks != std::floor(ticks)) {
            const double corrected = 1e8 / std::floor(ticks);
            appendLine(QStringLiteral("Sample rate corrected from %1 Hz to %2 Hz (WaveSurfer %3 stored the "
                                      "nominal rate)").arg(number(rate), number(corrected), version));
            rate = corrected;
        }
    }

    sampleRate = rate;
    numberOfChannels = active.size();
    channelNames.clear();
    channelUnits.clear();
    channelScales.clear();
    for (int index : qAsConst(active)) {
        channelNames << names[index];
        channelUnits << units[index];
        channelScales << scales[index];
    }
    scalingCoefficients = activeCoefficients;
    return true;
}
