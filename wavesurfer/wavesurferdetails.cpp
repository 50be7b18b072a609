// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferconverter.h"

#include "h5failure.h"
#include "numbertext.h"
#include "sweepnames.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// The recording computer's clock as a run started; recordings older than
// that field kept it as the experiment started.
const char runClock[] = "header/ClockAtRunStart";
const char experimentClock[] = "header/ClockAtExperimentStart";

// Names and units may hold anything; each fact keeps to its own line.
QString oneLine(QString text)
{
    for (QChar &character : text) {
        const QChar::Category category = character.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            character = QLatin1Char(' ');
    }
    return text;
}

bool wholeNumberIn(double value, double lowest, double highest)
{
    return value >= lowest && value <= highest && value == std::floor(value);
}

// Year, month, day, hour, minute and seconds with their fraction, as the
// clock gave them; empty when they are not a time of day.
QString clockText(const QVector<double> &fields)
{
    if (fields.size() != 6 || !wholeNumberIn(fields[0], 1, 9999) || !wholeNumberIn(fields[1], 1, 12)
        || !wholeNumberIn(fields[2], 1, 31) || !wholeNumberIn(fields[3], 0, 23) || !wholeNumberIn(fields[4], 0, 59)
        || !(fields[5] >= 0.0 && fields[5] < 60.0))
        return QString();
    const QDate date{int(fields[0]), int(fields[1]), int(fields[2])};
    if (!date.isValid())
        return QString();
    // Rounded to the millisecond as decimal text, the same on every
    // platform; 59.9996 s carries into the next minute.
    const qint64 milliseconds = QString::number(fields[5], 'f', 3).remove(QLatin1Char('.')).toLongLong();
    // UTC only for the arithmetic: the clock has no time zone, and a local
    // one could skip the hour it names.
    const QDateTime time = QDateTime(date, QTime(int(fields[3]), int(fields[4])), Qt::UTC).addMSecs(milliseconds);
    if (time.date().year() > 9999)
        return QString();
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// The number of a sweep's group: sweep_0007 is sweep 7. A name without one
// stands for itself.
QString sweepNumber(const QString &name)
{
    int start = sweepNumberStart(name);
    if (start == name.size())
        return oneLine(name);
    while (start < name.size() - 1 && name.at(start) == QLatin1Char('0'))
        ++start;
    return name.mid(start);
}

} // namespace

QString WaveSurferConverter::documentNotes(const QVector<SweepPlan> &plans)
{
    QStringList lines{QStringLiteral("WaveSurfer file")};
    if (!conversionOptions.includeRecordingDetails)
        return lines.first();

    const RecordingDescription &recording = description;
    if (!recordingName.isEmpty())
        lines << QStringLiteral("Source: ") + oneLine(recordingName);
    const QString version = oneLine(recording.version).trimmed();
    if (recording.earlyTrials)
        lines << QStringLiteral("WaveSurfer version: ") + version
                     + QStringLiteral(" (not stored: the releases that wrote this layout)");
    else if (!version.isEmpty())
        lines << QStringLiteral("WaveSurfer version: ") + version;
    const QString recorded = recordedClock();
    if (!recorded.isEmpty())
        lines << QStringLiteral("Recorded: ") + recorded
                     + QStringLiteral(" (clock of the recording computer, no time zone)");
    QString rate = QStringLiteral("Sample rate: ") + exactNumber(recording.sampleRate) + QStringLiteral(" Hz");
    if (recording.sampleRate != recording.storedSampleRate)
        rate += QStringLiteral(" (recorded as ") + exactNumber(recording.storedSampleRate) + QStringLiteral(" Hz)");
    lines << rate;

    if (recording.numberOfChannels > 0)
        lines << (recording.calibrated ? QStringLiteral("Values: calibrated")
                                       : QStringLiteral("Values: not calibrated (no scaling coefficients)"));
    for (int channel = 0; channel < recording.numberOfChannels; ++channel) {
        QString line = QStringLiteral("Channel %1 (%2): scale %3")
                           .arg(oneLine(recording.channelNames.at(channel)),
                                oneLine(recording.channelUnits.at(channel)),
                                exactNumber(recording.channelScales.at(channel)));
        // Without coefficients of its own a recording's values were only divided by the scale.
        if (recording.calibrated) {
            line += QStringLiteral(", coefficients");
            for (double coefficient : recording.scalingCoefficients.at(channel))
                line += QLatin1Char(' ') + exactNumber(coefficient);
        }
        lines << line;
    }
    for (const QString &input : recording.digitalChannelNames)
        lines << QStringLiteral("Digital input ") + oneLine(input);

    if (conversionOptions.selectSweeps)
        lines << QStringLiteral("Sweeps: ") + sweepRangeText();
    if (conversionOptions.selectTime)
        lines << QStringLiteral("Time: ") + timeRangeText();
    return (lines + sweepNotes(plans)).join(QLatin1Char('\n'));
}

QStringList WaveSurferConverter::sweepNotes(const QVector<SweepPlan> &plans)
{
    QStringList lines;
    for (const SweepPlan &plan : plans) {
        const QString sweep = QStringLiteral("Sweep ") + sweepNumber(plan.name) + QStringLiteral(": ");
        if (plan.written()) {
            lines << sweep
                         + QStringLiteral("starts at %1 s, %2 samples")
                               .arg(sweepStart(plan.name), QString::number(plan.samples));
            for (int channel = 0; channel < stimulus.channelCount(); ++channel)
                lines << QStringLiteral("Stimulus %1 sweep %2: %3")
                             .arg(oneLine(stimulus.shownChannelName(channel)), sweepNumber(plan.name),
                                  oneLine(stimulus.episode(channel, plan.name).description));
        } else if (plan.readable()) {
            lines << sweep + QStringLiteral("not converted (no sample from ") + timeRangeText() + QLatin1Char(')');
        } else {
            lines << sweep + QStringLiteral("not converted (") + oneLine(plan.reason) + QLatin1Char(')');
        }
    }
    return lines;
}

// Details never fail a conversion: what cannot be read is left out.
QString WaveSurferConverter::recordedClock()
{
    QString text;
    try {
        H5FailureScope::run([&] {
            const QString name = QLatin1String(h5Document.nameExists(QLatin1String(runClock)) ? runClock
                                                                                              : experimentClock);
            text = clockText(h5Document.h5ReadOptionalDoubles(name, 6));
        });
    } catch (const ConversionFailure &) {
        return QString();
    }
    return text;
}

QString WaveSurferConverter::sweepStart(const QString &name)
{
    const double start = sweepStartTime(name);
    return std::isfinite(start) ? exactNumber(start) : QStringLiteral("unknown");
}

double WaveSurferConverter::sweepStartTime(const QString &name)
{
    QVector<double> start;
    try {
        H5FailureScope::run([&] { start = h5Document.h5ReadOptionalDoubles(name + QStringLiteral("/timestamp"), 1); });
    } catch (const ConversionFailure &) {
        start.clear();
    }
    return start.size() == 1 && std::isfinite(start[0]) ? start[0] : std::numeric_limits<double>::quiet_NaN();
}
