// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RECORDINGWRITER_H
#define RECORDINGWRITER_H

#include <QString>
#include <QStringList>
#include <QVector>

// Describes a WaveSurfer-style recording to generate. The defaults give a
// well-formed recording in the flat header layout; tests change single
// fields to make the odd and broken variants.
struct GeneratedChannel
{
    QString name;
    QString units = QStringLiteral("mV");
    double scale = 1.0;
    QVector<double> coefficients{0.0, 1.0};
    bool active = true;
};

// A digital input: its name and whether it was recorded.
struct GeneratedDigitalChannel
{
    QString name;
    bool active = true;
};

struct GeneratedSweep
{
    // How the sweep holds its digital inputs, when the recording has active ones.
    enum class Digital {
        AsRecorded,  // (1, samples) unsigned, as narrow as the active inputs allow
        Missing,     // no digitalScans
        Signed,      // signed integers of the same width
        Shorter,     // one sample fewer than analogScans
        OneDimension // shape (samples) instead of (1, samples)
    };
    enum class Kind {
        Int16,          // little-endian int16, chunked, as recorded
        BigEndianInt16, // same samples, stored big-endian
        Float32,        // samples stored as 32-bit floats
        Int8,           // samples brought into the range of int8 (storedSample)
        UInt8,          // samples brought into the range of uint8 (storedSample)
        UInt16,         // the samples as uint16, negative ones clipped to 0
        Int32,          // the samples as int32
        NoAnalogScans,  // a sweep group without analogScans
        NotAGroup,      // a dataset where the sweep group should be
    };
    // How the sweep holds its start time.
    enum class Timestamp {
        AsRecorded, // (1, 1) float64: 10 s times the sweep's index
        Missing,    // no timestamp
        Text,       // a text where the number should be
        Oversized,  // declares 2^40 numbers, never written
    };
    QString name;
    qint64 samples = 0;
    // A trial stopped early keeps its full length: the samples from this
    // one on are zeros. -1: every sample recorded.
    qint64 recordedSamples = -1;
    Kind kind = Kind::Int16;
    int rows = -1; // rows of analogScans; -1: one per active channel
    Digital digital = Digital::AsRecorded;
    Timestamp timestamp = Timestamp::AsRecorded;
};

struct RecordingPlan
{
    // Early releases wrote no VersionString, numbered trials instead of
    // sweeps and had no scaling coefficients: Early074 (0.74 to 0.777) wrote
    // each trial's samples as the dataset trial_NNNN itself, Early078 (0.778
    // to 0.787) as trial_NNNN/scans, both under a header of ChannelNames,
    // ChannelScales, ...; Early080 (0.8 to 0.805) as trial_NNNN/analogScans
    // under the Acquisition layout's header.
    enum class Layout { Flat, Acquisition, Early074, Early078, Early080 };
    enum class CoefficientRows { PerActiveChannel, PerChannel, None };

    Layout layout = Layout::Flat;
    QString version = QStringLiteral("1.0.2");
    bool writeVersion = true;
    // Bytes of each stored channel name; 0: the longest name's.
    int channelNameWidth = 0;
    // The recording computer's clock as the run started (year, month, day,
    // hour, minute, seconds), stored (n, 1); empty: no clock. Recordings
    // before that field kept the clock as the experiment started.
    QVector<double> clock;
    bool clockAtExperimentStart = false;
    double sampleRate = 20000.0;
    QVector<GeneratedChannel> channels;
    bool writeActiveFlags = true;
    CoefficientRows coefficientRows = CoefficientRows::PerActiveChannel;
    // Acquisition layout: names listed after the analog ones in
    // ActiveChannelNames, as WaveSurfer lists active digital channels.
    QStringList digitalChannelNames;
    // Digital inputs: their names and flags in the header (without flags in
    // the Acquisition layout, the active ones are listed in
    // ActiveChannelNames instead) and, in each sweep, digitalScans.
    QVector<GeneratedDigitalChannel> digitalChannels;
    bool writeDigitalFlags = true;
    // Bits of each digitalScans value; 0: 8, 16 or 32, the narrowest that
    // holds the active inputs.
    int digitalBits = 0;
    QVector<GeneratedSweep> sweeps;
};

// The raw sample that generated recordings hold at (row, sample) of the
// sweep with the given index: deterministic, covering negative values.
short generatedSample(int row, int sweepIndex, qint64 sample);
// The raw sample a sweep of that kind holds there: the generated one, brought
// into the range of the 8-bit kinds and clipped at 0 for uint16.
short storedSample(GeneratedSweep::Kind kind, int row, int sweepIndex, qint64 sample);

// Bit b (the b-th active digital input) at sample of the sweep with the
// given index.
bool generatedDigitalBit(int bit, int sweepIndex, qint64 sample);

// Sweep names sweep_0001 ... for count sweeps of samples each.
QVector<GeneratedSweep> generatedSweeps(int count, qint64 samples, int firstNumber = 1);

// Trial names trial_0001 ... , as the early layouts number them.
QVector<GeneratedSweep> generatedTrials(int count, qint64 samples);

// Channels AI0, AI1, ... in mV with a cubic polynomial each.
QVector<GeneratedChannel> generatedChannels(int count);

// A recording of channels generated channels and sweeps generated sweeps of
// samples each, everything else as the defaults give it.
RecordingPlan generatedRecording(int channels, int sweeps, qint64 samples);

// Digital inputs DI0, DI1, ..., one for each flag, recorded where it is set.
QVector<GeneratedDigitalChannel> generatedDigitalChannels(const QVector<bool> &active);

// Makes the plan a recording of its digital inputs alone: no analog channel
// active, no sweep holding analogScans.
void keepDigitalInputsOnly(RecordingPlan &plan);

// Writes the recording, block by block, so that any length fits in memory.
void writeRecording(const QString &fileName, const RecordingPlan &plan);

#endif // RECORDINGWRITER_H
