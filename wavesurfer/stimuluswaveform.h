// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef STIMULUSWAVEFORM_H
#define STIMULUSWAVEFORM_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The stimulus types whose output can be computed from their parameters.
// TwoSquarePulses was first an envelope type (amplitude, offset, duration
// around its pulses) and later stood on its own.
enum class StimulusShape {
    SquarePulse,
    SquarePulseTrain,
    Ramp,
    Sine,
    Chirp,
    TwoSquarePulses,
    TwoSquarePulsesAlone,
    SquarePulseLadder,
};

// The shape of a stimulus type; nullopt for a type that cannot be computed.
// hasAmplitude tells the two forms of TwoSquarePulses apart.
std::optional<StimulusShape> stimulusShape(const QString &type, bool hasAmplitude);
// The parameters of a shape, in the order StimulusWaveform takes them.
QStringList stimulusParameterNames(StimulusShape shape);

// One stimulus with its parameters evaluated for an episode: its value at
// any time after the episode's start, before the last sample is zeroed.
// Invalid parameters give zero (or the offset alone) as WaveSurfer played
// them. The default waveform is zero throughout.
class StimulusWaveform
{
public:
    StimulusWaveform() = default;
    StimulusWaveform(StimulusShape shape, const QVector<double> &parameters);

    double value(double time) const;
    // stimulusOutput() of value() at the times k * interval + half of count
    // consecutive samples k from first, each computed exactly as those compute it.
    void fill(qint64 first, qint64 count, double interval, double half, double multiplier, double scale,
              double *values) const;

private:
    double envelopeCore(double tau) const;
    template <typename Core>
    void fillEnvelope(qint64 first, qint64 count, double interval, double half, double multiplier, double scale,
                      double *values, Core core) const;
    double ladder(double tau) const;

    enum class Form { Zero, Envelope, TwoPulses, Ladder };
    Form form = Form::Zero;
    StimulusShape shape = StimulusShape::SquarePulse;
    bool coreValid = false;
    double delay = 0.0;
    double duration = 0.0;
    double amplitude = 0.0;
    double offset = 0.0;
    // The parameters after the envelope's, in stimulusParameterNames order.
    QVector<double> extra;
};

// WaveSurfer's own number for a version text: the decimal value when it is
// one ("0.933"), else major + 1e-4 minor + 1e-8 patch ("1.0.2"); 0 without.
double numericStimulusVersion(const QString &version);

// Where the stimulus samples of an episode fall on the acquisition's grid.
struct StimulusTiming
{
    // The rate the samples were computed for (their times k/rate + half a
    // sample) and how many there are.
    double stimulusRate = 0.0;
    qint64 sampleCount = 0;
    // Acquisition sample j holds stimulus sample j when these are 0, else
    // floor(j * acquisitionTicks / playbackTicks): both clocks count ticks
    // of the same 100 MHz timebase from the same trigger.
    qint64 acquisitionTicks = 0;
    qint64 playbackTicks = 0;
};

// The samples an episode of duration seconds has at rate: rounded before
// version 0.947, rounded up from it; 0 for what is not a finite count.
qint64 stimulusSampleCount(double version, double duration, double rate);

// The timing of an episode, or nullopt when the rates cannot be put on one
// grid (a rate that is not a finite number above 0, or beyond the timebase).
// Versions before 0.9125 stored the requested output rate; the board played
// the nearest its timebase could, samples computed for the requested one.
std::optional<StimulusTiming> stimulusTiming(double version, double duration, double stimulusRate,
                                             double acquisitionRate);

// What the output played for a stimulus value times its multiplier, in the
// channel's units: limited to what the +-10 V converter could produce (a
// value that is not a number drove it to +10 V).
double stimulusOutput(double multiplier, double value, double scale);

// The acquisition samples first ... first + count - 1 of an episode's
// column, zero past its end.
void stimulusColumn(const StimulusWaveform &waveform, double multiplier, double scale, const StimulusTiming &timing,
                    qint64 first, qint64 count, double *column);

#endif // STIMULUSWAVEFORM_H
