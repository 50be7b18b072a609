// SPDX-License-Identifier: GPL-3.0-or-later
#include "dravoltsink.h"

#include "numbertext.h"
#include "stimuluslibrary.h"

#include <cmath>

namespace {

// Names and units may hold anything; each fact keeps to its own line.
QString oneLine(QString text)
{
    // Each control character, line separator or paragraph separator becomes a space, so a name
    // holding a newline or tab cannot break a fact onto a second line. The text keeps its length,
    // and every other character stays as it is.
    for (QChar &character : text) {
        const QChar::Category category = character.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            character = QLatin1Char(' ');
    }
    return text;
}

QString withUnits(const QString &name, const QString &units)
{
    // For example, withUnits("Vm", "mV") gives "Vm (mV)". Empty units still give the parentheses:
    // "Vm ()".
    return name + QStringLiteral(" (") + units + QStringLiteral(")");
}

} // namespace

void DravoltDocumentSink::beginRecording(const RecordingFacts &recording)
{
    // The facts are kept for sweepLeftOut(), notes() and endRecording(), which all run later.
    // sweepNotes is cleared so that a sink used for another recording does not carry over the
    // previous recording's sweep lines.
    facts = recording;
    sweepNotes.clear();
    // Digital inputs follow the analog channels in the groups, without
    // units; the outputs' stimuli come last.
    QStringList names;
    QStringList units;
    for (const RecordingChannel &channel : recording.analogChannels) {
        names << channel.name;
        units << channel.units;
    }
    for (const QString &input : recording.digitalInputs) {
        names << input;
        units << QStringLiteral("");
    }
    for (const StimulusOutput &output : recording.stimulusOutputs) {
        names << stimulusColumnName(output.name);
        units << output.units;
    }
    dravoltDocument.setChannelNameAndUnits(names, units);
    // The header counts every sweep's columns plus one for the time column written just after it.
    // For example, 3 sweeps of 4 columns give 13.
    dravoltDocument.writeDravoltHeader(recording.sweepsGiven * recording.columnsPerSweep() + 1);
    // Sample k is at (k + 1) / rate, the first one interval after the start.
    const double interval = 1.0 / recording.sampleRate;
    // With firstSample 0 and a rate of 20000 Hz, start is 1/20000 = 0.00005 s, and the interval is
    // also 0.00005 s.
    const double start = double(recording.firstSample + 1) / recording.sampleRate;
    // The time column is as long as the longest sweep, so every sweep's columns share it. It is
    // given by a start and an interval.
    dravoltDocument.writeDravoltSeriesColumn(int(recording.longestSweep), QStringLiteral("Time (s)"), start, interval);
}

void DravoltDocumentSink::sweepLeftOut(const LeftOutSweep &sweep)
{
    // Without details the notes hold no sweep lines, so a left-out sweep leaves no trace in the
    // document.
    if (!withDetails)
        return;
    const QString line = QStringLiteral("Sweep ") + oneLine(sweep.numberText) + QStringLiteral(": ");
    // A sweep with no sample in the chosen time range is reported with the recording's range text.
    // Any other left-out sweep is reported with its own reason, kept to one line.
    if (sweep.outsideTimeRange())
        sweepNotes << line + QStringLiteral("not converted (no sample from ") + facts.timeRange + QLatin1Char(')');
    else
        sweepNotes << line + QStringLiteral("not converted (") + oneLine(sweep.reason) + QLatin1Char(')');
}

void DravoltDocumentSink::beginSweep(const SweepFacts &sweep)
{
    if (!withDetails)
        return;
    // A start time that is NaN or infinite is written as "unknown" instead of as a number.
    const QString start = std::isfinite(sweep.startTime) ? exactNumber(sweep.startTime) : QStringLiteral("unknown");
    sweepNotes << QStringLiteral("Sweep ") + oneLine(sweep.numberText)
                      + QStringLiteral(": starts at %1 s, %2 samples").arg(start, QString::number(sweep.samples));
    // One line is written per stimulus output. stimulusDescriptions is read at the same positions
    // as facts.stimulusOutputs.
    for (int channel = 0; channel < facts.stimulusOutputs.size(); ++channel)
        sweepNotes << QStringLiteral("Stimulus %1 sweep %2: %3")
                          .arg(oneLine(StimulusLibrary::shownName(facts.stimulusOutputs.at(channel).name)),
                               oneLine(sweep.numberText), oneLine(sweep.stimulusDescriptions.at(channel)));
}

void DravoltDocumentSink::beginColumn(const ColumnFacts &column)
{
    QString title;
    // Analog and stimulus titles carry their units in parentheses. A digital title is the bare
    // name, which matches the empty units given to digital inputs in beginRecording.
    switch (column.kind) {
    case ColumnFacts::Kind::Analog:
        title = withUnits(column.name, column.units);
        break;
    case ColumnFacts::Kind::Digital:
        title = column.name;
        break;
    case ColumnFacts::Kind::Stimulus:
        title = withUnits(stimulusColumnName(column.name), column.units);
        break;
    }
    dravoltDocument.beginDravoltDoubleColumn(int(column.samples), title);
}

void DravoltDocumentSink::addValues(const ColumnBlock &block)
{
    // Values pass through in the blocks the reader hands over, so a column is never held whole by
    // the sink.
    dravoltDocument.writeDravoltValues(block.values, block.count);
}

// Nothing is left to do at the end of a sweep: its note lines were added in beginSweep.
void DravoltDocumentSink::endSweep(const SweepFacts &) { }

void DravoltDocumentSink::endRecording()
{
    // The notes are written after every sweep has come, so sweepNotes is complete. Traces and
    // groups are laid out from the columns per sweep and the number of sweeps given.
    const int channels = facts.columnsPerSweep();
    dravoltDocument.writeDravoltCommentAndNotes(QString(), notes());
    dravoltDocument.writeDravoltTraces(channels, facts.sweepsGiven);
    dravoltDocument.writeDravoltGroups(channels);
}

// "WaveSurfer file", followed by the recording's details when they are
// asked for.
QString DravoltDocumentSink::notes() const
{
    QStringList lines{QStringLiteral("WaveSurfer file")};
    // Without details the notes are the single first line.
    if (!withDetails)
        return lines.first();

    if (!facts.fileName.isEmpty())
        lines << QStringLiteral("Source: ") + oneLine(facts.fileName);
    const QString version = oneLine(facts.version).trimmed();
    // An inferred version is labelled as not stored even when the version text is empty.
    if (facts.versionInferred)
        lines << QStringLiteral("WaveSurfer version: ") + version
                     + QStringLiteral(" (not stored: the releases that wrote this layout)");
    else if (!version.isEmpty())
        lines << QStringLiteral("WaveSurfer version: ") + version;
    if (!facts.recordedClock.isEmpty())
        lines << QStringLiteral("Recorded: ") + facts.recordedClock
                     + QStringLiteral(" (clock of the recording computer, no time zone)");
    QString rate = QStringLiteral("Sample rate: ") + exactNumber(facts.sampleRate) + QStringLiteral(" Hz");
    // When the rate used differs from the stored one, both are given, e.g. "Sample rate: 20000 Hz
    // (recorded as 19999.9 Hz)".
    if (facts.sampleRate != facts.storedSampleRate)
        rate += QStringLiteral(" (recorded as ") + exactNumber(facts.storedSampleRate) + QStringLiteral(" Hz)");
    lines << rate;

    if (!facts.analogChannels.isEmpty())
        lines << (facts.calibrated ? QStringLiteral("Values: calibrated")
                                   : QStringLiteral("Values: not calibrated (no scaling coefficients)"));
    for (const RecordingChannel &channel : facts.analogChannels) {
        QString line = QStringLiteral("Channel %1 (%2): scale %3")
                           .arg(oneLine(channel.name), oneLine(channel.units), exactNumber(channel.scale));
        // Without coefficients of its own a recording's values were only divided by the scale.
        if (facts.calibrated) {
            line += QStringLiteral(", coefficients");
            for (double coefficient : channel.coefficients)
                line += QLatin1Char(' ') + exactNumber(coefficient);
        }
        lines << line;
    }
    for (const QString &input : facts.digitalInputs)
        lines << QStringLiteral("Digital input ") + oneLine(input);

    if (!facts.sweepRange.isEmpty())
        lines << QStringLiteral("Sweeps: ") + facts.sweepRange;
    if (!facts.timeRange.isEmpty())
        lines << QStringLiteral("Time: ") + facts.timeRange;
    // The recording's lines come first, then the sweep lines in the order the sweeps arrived, one
    // per line.
    return (lines + sweepNotes).join(QLatin1Char('\n'));
}
