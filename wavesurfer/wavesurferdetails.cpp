// SPDX-License-Identifier: GPL-3.0-or-later
#include "wavesurferreader.h"

#include "h5failure.h"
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

// The number of a sweep's group as the notes give it: sweep_0007 is sweep
// 7. A name without one stands for itself.
QString sweepNumberText(const QString &name)
{
    int start = sweepNumberStart(name);
    if (start == name.size())
        return name;
    while (start < name.size() - 1 && name.at(start) == QLatin1Char('0'))
        ++start;
    return name.mid(start);
}

} // namespace

RecordingFacts WaveSurferReader::recordingFacts() const
{
    RecordingFacts facts;
    facts.path = recordingPath;
    facts.fileName = displayName(recordingPath);
    facts.version = description.version;
    facts.versionInferred = description.earlyTrials;
    facts.sampleRate = description.sampleRate;
    facts.storedSampleRate = description.storedSampleRate;
    facts.recordedClock = clockText(clockFields);
    if (!facts.recordedClock.isEmpty())
        facts.recordedClockFields = clockFields;
    facts.calibrated = description.calibrated;
    for (int channel = 0; channel < description.numberOfChannels; ++channel)
        facts.analogChannels
            << RecordingChannel{description.channelNames.at(channel), description.channelUnits.at(channel),
                                description.channelScales.at(channel), description.scalingCoefficients.at(channel)};
    facts.digitalInputs = description.digitalChannelNames;
    for (int channel = 0; channel < stimulus.channelCount(); ++channel)
        facts.stimulusOutputs << StimulusOutput{stimulus.channelName(channel), stimulus.channelUnits(channel)};
    if (conversionOptions.selectSweeps)
        facts.sweepRange = sweepRangeText();
    if (conversionOptions.selectTime)
        facts.timeRange = timeRangeText();
    facts.sweepsGiven = totals.written;
    facts.longestSweep = totals.longest;
    facts.totalValues = totals.samples;
    facts.firstSample = description.firstSample;
    return facts;
}

SweepFacts WaveSurferReader::sweepFacts(const SweepPlan &plan, int index, bool startTime)
{
    SweepFacts facts;
    facts.index = index;
    facts.name = plan.name;
    facts.number = sweepNumber(plan.name).value_or(-1);
    facts.numberText = sweepNumberText(plan.name);
    if (startTime)
        facts.startTime = sweepStartTime(plan.name);
    facts.firstSample = plan.first;
    facts.samples = plan.samples;
    for (int channel = 0; channel < stimulus.channelCount(); ++channel)
        facts.stimulusDescriptions << stimulus.episode(channel, plan.name).description;
    return facts;
}

LeftOutSweep WaveSurferReader::leftOutFacts(const SweepPlan &plan)
{
    return {plan.name, sweepNumberText(plan.name), plan.refusal};
}

// Details never fail a conversion: what cannot be read is left out.
QVector<double> WaveSurferReader::recordedClock()
{
    QVector<double> fields;
    try {
        H5FailureScope::run([&] {
            const QString name = QLatin1String(h5Document.nameExists(QLatin1String(runClock)) ? runClock
                                                                                              : experimentClock);
            fields = h5Document.h5ReadOptionalDoubles(name, 6);
        });
    } catch (const ConversionFailure &) {
        fields.clear();
    }
    return fields;
}

double WaveSurferReader::sweepStartTime(const QString &name)
{
    QVector<double> start;
    try {
        H5FailureScope::run([&] { start = h5Document.h5ReadOptionalDoubles(name + QStringLiteral("/timestamp"), 1); });
    } catch (const ConversionFailure &) {
        start.clear();
    }
    return start.size() == 1 && std::isfinite(start[0]) ? start[0] : std::numeric_limits<double>::quiet_NaN();
}
