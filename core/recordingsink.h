// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RECORDINGSINK_H
#define RECORDINGSINK_H

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <limits>

// What a recording reader gives to whatever it feeds (a document writer, the
// preview's reducer, another file format), and the order it gives it in:
//
//   beginRecording(recording)
//   for each sweep planned, in sweep order:
//       either sweepLeftOut(sweep)
//       or     beginSweep(sweep)
//              for each column of the sweep: analog inputs, then digital
//              inputs, then stimuli (RecordingFacts' order):
//                  beginColumn(column)
//                  addValues(block)  as often as it takes, in order
//              endSweep(sweep)
//   endRecording()
//
// Every sweep is planned before beginRecording(), so the counts and the
// longest sweep are known then. A reader asked for one sweep only (the
// preview) gives that sweep and no sweepLeftOut(). A sink never opens the recording and the
// reader never writes a file. When reading fails, the reader leaves by an
// exception (ConversionFailure) wherever it is: the sink gets no
// endRecording(), and its owner discards what it made. The reader's lines
// (warnings, sweeps left out) go to its line callback, never to a sink.

// One analog input as the header describes it. Raw count c becomes the value
// (coefficients[0] + coefficients[1] c + coefficients[2] c^2 + ...) / scale,
// Horner from the highest coefficient, the division last: exactly the values
// ColumnBlock::values holds. Two coefficients {offset, gain} make the scaling
// linear: value = (offset + gain c) / scale.
struct RecordingChannel
{
    QString name;  // "AI0"
    QString units; // "mV"
    double scale = 1.0;
    QVector<double> coefficients;

    bool isLinear() const { return coefficients.size() <= 2; }
};

// One analog output whose stimulus is rebuilt into a column per sweep.
struct StimulusOutput
{
    QString name;  // "AO0"; its column is stimulusColumnName(name)
    QString units; // "V"
};

// "AO0 stimulus": the name of an output's stimulus column.
inline QString stimulusColumnName(const QString &output)
{
    return output + QStringLiteral(" stimulus");
}

// The recording as a whole, given once before its first sweep.
struct RecordingFacts
{
    // As the recording was named to the reader, and its file name alone.
    QString path;
    QString fileName;

    // The version text as stored ("0.933"); for early recordings, which
    // stored none, the releases that wrote their layout ("0.74 to 0.787"),
    // with versionInferred set.
    QString version;
    bool versionInferred = false;
    // Samples per second of every column, as used (corrected where an old
    // release stored its nominal rate), and as stored.
    double sampleRate = 0.0;
    double storedSampleRate = 0.0;
    // The recording computer's clock as the run started, "yyyy-MM-dd
    // hh:mm:ss.zzz" without a time zone, and its six fields (year, month,
    // day, hour, minute, seconds); both empty when the header has no
    // readable clock.
    QString recordedClock;
    QVector<double> recordedClockFields;

    // The active analog inputs, in column order. calibrated is false where
    // the recording stored no coefficients: each channel's coefficients are
    // then {0, 1}, so its values are raw counts divided by the scale.
    QVector<RecordingChannel> analogChannels;
    bool calibrated = false;
    // The active digital inputs converted (none unless asked for): input b
    // is bit b of the recording's digital samples, each column 0 or 1.
    QStringList digitalInputs;
    // The outputs whose stimulus is converted (none unless asked for).
    QVector<StimulusOutput> stimulusOutputs;

    // The sweeps and time asked for, as texts ("2–7", "0.3 s to 0.7 s");
    // empty where all are converted.
    QString sweepRange;
    QString timeRange;

    // What the plan found: the sweeps that will be given (beginSweep), the
    // samples per column of the longest, and the values of every column of
    // every such sweep together.
    int sweepsGiven = 0;
    qint64 longestSweep = 0;
    qint64 totalValues = 0;
    // The index in its sweep of each given sweep's first sample: a time
    // range leaves out the samples before it (0 without a time range).
    qint64 firstSample = 0;

    int columnsPerSweep() const { return int(analogChannels.size() + digitalInputs.size() + stimulusOutputs.size()); }
};

// One sweep given.
struct SweepFacts
{
    // Its place among the sweeps given, from 0.
    int index = 0;
    // The name of its group ("sweep_0007"), the number its name ends in (7;
    // -1 when it ends in none), and the number as the notes write it ("7",
    // or the name when it ends in no number).
    QString name;
    qint64 number = -1;
    QString numberText;
    // Seconds from the run's start to the sweep's, as the recording stored
    // it; NaN when it stored none, or when the sink said it needs none.
    double startTime = std::numeric_limits<double>::quiet_NaN();
    // The sample of the sweep its columns start at, and the samples of each.
    // Sample k of a sweep is at (k + 1) / sampleRate seconds from its start.
    qint64 firstSample = 0;
    qint64 samples = 0;
    // Per stimulus output, what it played: "SquarePulse Delay=0.25
    // Duration=0.5 Amplitude=5 DCOffset=0", or why nothing was played.
    QStringList stimulusDescriptions;
};

// A sweep of the plan that is not given: it cannot be converted (reason
// says why, as failureText gives it), or it has no sample in the time range
// (reason empty).
struct LeftOutSweep
{
    QString name;
    QString numberText;
    QString reason;

    bool outsideTimeRange() const { return reason.isEmpty(); }
};

// One column of a sweep.
struct ColumnFacts
{
    enum class Kind { Analog, Digital, Stimulus };
    Kind kind = Kind::Analog;
    // Index into RecordingFacts' analogChannels, digitalInputs or
    // stimulusOutputs, by kind.
    int channel = 0;
    // The channel's name and units (no units for a digital input).
    QString name;
    QString units;
    qint64 samples = 0;
};

// Consecutive values of the column begun last.
struct ColumnBlock
{
    // Where the block starts within its column, from 0.
    qint64 offset = 0;
    qint64 count = 0;
    // The values in the channel's units (0 or 1 for a digital input).
    const double *values = nullptr;
    // Analog columns only: the raw counts the values were scaled from, for
    // a sink that stores integers with their scaling. Null otherwise.
    const short *raw = nullptr;
};

class RecordingSink
{
public:
    virtual ~RecordingSink() = default;

    // Whether the sink uses SweepFacts::startTime: reading it costs a look
    // at every sweep's group.
    virtual bool needsSweepStartTimes() const { return true; }

    virtual void beginRecording(const RecordingFacts &recording) = 0;
    virtual void sweepLeftOut(const LeftOutSweep &sweep) = 0;
    virtual void beginSweep(const SweepFacts &sweep) = 0;
    virtual void beginColumn(const ColumnFacts &column) = 0;
    // The block's buffers are the reader's and are reused once this returns.
    virtual void addValues(const ColumnBlock &block) = 0;
    virtual void endSweep(const SweepFacts &sweep) = 0;
    virtual void endRecording() = 0;

protected:
    RecordingSink() = default;
    RecordingSink(const RecordingSink &) = default;
    RecordingSink &operator=(const RecordingSink &) = default;
};

#endif // RECORDINGSINK_H
