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

bool WaveSurferConverter::readWaveSurferHeader()
{
    if (!h5Document.nameExists(QStringLiteral("VersionString"))) {
        appendLine(QStringLiteral("Error: file version number not found"));
        return false;
    }
    const QString version = h5Document.h5ReadString(QStringLiteral("VersionString"));
    checkForH5Error();

    double rate = 0.0;
    QStringList names;
    QStringList units;
    QVector<double> scales;
    QVector<QVector<double>> coefficients;
    bool haveCoefficients = true;
    bool haveActiveFlags = false;
    QVector<double> activeFlags;
    QStringList activeNames;

    const bool flat = h5Document.nameExists(QStringLiteral("AcquisitionSampleRate"));
    if (flat) {
        rate = h5Document.h5ReadDouble(QStringLiteral("AcquisitionSampleRate"));
        checkForH5Error();
        names = h5Document.h5ReadStringList(QStringLiteral("AIChannelNames"));
        checkForH5Error();
        units = h5Document.h5ReadStringList(QStringLiteral("AIChannelUnits"));
        checkForH5Error();
        scales = h5Document.h5ReadDoubleArray(QStringLiteral("AIChannelScales"));
        checkForH5Error();
        coefficients = h5Document.h5ReadDoubleArrays(QStringLiteral("AIScalingCoefficients"));
        checkForH5Error();
        haveActiveFlags = h5Document.nameExists(QStringLiteral("IsAIChannelActive"));
        if (haveActiveFlags) {
            activeFlags = h5Document.h5ReadDoubleArray(QStringLiteral("IsAIChannelActive"));
            checkForH5Error();
        }
    } else if (!h5Document.nameExists(QStringLiteral("Acquisition/SampleRate"))) {
        appendLine(QStringLiteral("Error: no acquisition channels found. This file format not supported."));
        return false;
    } else {
        rate = h5Document.h5ReadDouble(QStringLiteral("Acquisition/SampleRate"));
        checkForH5Error();
        activeNames = h5Document.h5ReadStringList(QStringLiteral("Acquisition/ActiveChannelNames"));
        checkForH5Error();
        names = h5Document.h5ReadStringList(QStringLiteral("Acquisition/AnalogChannelNames"));
        checkForH5Error();
        units = h5Document.h5ReadStringList(QStringLiteral("Acquisition/AnalogChannelUnits"));
        checkForH5Error();
        scales = h5Document.h5ReadDoubleArray(QStringLiteral("Acquisition/AnalogChannelScales"));
        checkForH5Error();
        haveCoefficients = h5Document.nameExists(QStringLiteral("Acquisition/AnalogScalingCoefficients"));
        if (haveCoefficients) {
            coefficients = h5Document.h5ReadDoubleArrays(QStringLiteral("Acquisition/AnalogScalingCoefficients"));
            checkForH5Error();
        }
        haveActiveFlags = h5Document.nameExists(QStringLiteral("Acquisition/IsAnalogChannelActive"));
        if (haveActiveFlags) {
            activeFlags = h5Document.h5ReadDoubleArray(QStringLiteral("Acquisition/IsAnalogChannelActive"));
            checkForH5Error();
        }
    }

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
