// SPDX-License-Identifier: GPL-3.0-or-later
#include "stimuluswaveform.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const double pi = 3.14159265358979323846;
// Ticks per second of the clock both output and acquisition count from; a rate is played as a
// whole number of these ticks per sample, so no rate above it can be played.
const double timebase = 1e8;
// The converter's range in volts, applied by stimulusOutput() on both sides of zero.
const double converterLimit = 10.0;
// Pulse counts past this cannot be told apart in a double.
const double largestCount = 9007199254740992.0;

// The four leading parameters of every envelope shape; the constructor reads them as parameters[0]
// to [3] in this order.
const QStringList envelope{QStringLiteral("Delay"), QStringLiteral("Duration"), QStringLiteral("Amplitude"),
                           QStringLiteral("DCOffset")};
// Read by pulsePair() as p[0] to p[4], so this order is the indexing there and in the
// constructor's width checks.
const QStringList twoPulses{QStringLiteral("FirstPulseAmplitude"), QStringLiteral("FirstPulseDuration"),
                            QStringLiteral("DelayBetweenPulses"), QStringLiteral("SecondPulseAmplitude"),
                            QStringLiteral("SecondPulseDuration")};

// A plain function, since std::isfinite is overloaded and cannot be handed to std::all_of by name.
bool isFinite(double value)
{
    return std::isfinite(value);
}

// An empty vector counts as all finite.
bool allFinite(const QVector<double> &values)
{
    return std::all_of(values.begin(), values.end(), isFinite);
}

// Times are in [start, start + width), tested as the board's samples were.
bool within(double tau, double start, double width)
{
    // A width of 0 or below, or a NaN anywhere, gives false.
    return start <= tau && tau < start + width;
}

// a1 for [0, d1) (from the start of the delay), a2 for [d1 + g, d1 + g + d2).
double pulsePair(const QVector<double> &p, double tau, bool fromZero)
{
    // Without fromZero the caller has already kept tau at 0 or more. Example: p = {2, 0.01, 0.005,
    // -1, 0.02}: tau 0.005 gives 2, tau 0.02 lies in [0.015, 0.035) and gives -1; overlapping
    // pulses add.
    const double first = (fromZero ? 0.0 <= tau && tau < p[1] : tau < p[1]) ? p[0] : 0.0;
    const double second = within(tau, p[1] + p[2], p[4]) ? p[3] : 0.0;
    return first + second;
}

} // namespace

// Only TwoSquarePulses depends on hasAmplitude; any other text gives nullopt.
std::optional<StimulusShape> stimulusShape(const QString &type, bool hasAmplitude)
{
    if (type == QLatin1String("SquarePulse"))
        return StimulusShape::SquarePulse;
    if (type == QLatin1String("SquarePulseTrain"))
        return StimulusShape::SquarePulseTrain;
    if (type == QLatin1String("Ramp"))
        return StimulusShape::Ramp;
    if (type == QLatin1String("Sine"))
        return StimulusShape::Sine;
    if (type == QLatin1String("Chirp"))
        return StimulusShape::Chirp;
    if (type == QLatin1String("TwoSquarePulses"))
        return hasAmplitude ? StimulusShape::TwoSquarePulses : StimulusShape::TwoSquarePulsesAlone;
    if (type == QLatin1String("SquarePulseLadder"))
        return StimulusShape::SquarePulseLadder;
    return std::nullopt;
}

// The length of this list is the parameter count the constructor requires.
QStringList stimulusParameterNames(StimulusShape shape)
{
    switch (shape) {
    case StimulusShape::SquarePulse:
    case StimulusShape::Ramp:
        return envelope;
    case StimulusShape::SquarePulseTrain:
        return envelope + QStringList{QStringLiteral("Period"), QStringLiteral("PulseDuration")};
    case StimulusShape::Sine:
        return envelope + QStringList{QStringLiteral("Frequency")};
    case StimulusShape::Chirp:
        return envelope + QStringList{QStringLiteral("InitialFrequency"), QStringLiteral("FinalFrequency")};
    case StimulusShape::TwoSquarePulses:
        return envelope + twoPulses;
    case StimulusShape::TwoSquarePulsesAlone:
        return QStringList{QStringLiteral("Delay")} + twoPulses;
    case StimulusShape::SquarePulseLadder:
        return {QStringLiteral("Delay"),
                QStringLiteral("FirstPulseAmplitude"),
                QStringLiteral("PulseDuration"),
                QStringLiteral("DelayBetweenPulses"),
                QStringLiteral("AmplitudeChangePerPulse"),
                QStringLiteral("PulseCount")};
    }
    // Reached only for a value outside the enumerators.
    return {};
}

StimulusWaveform::StimulusWaveform(StimulusShape kind, const QVector<double> &parameters)
    : shape(kind)
{
    // Each early return leaves form at Zero, so value() gives 0 whatever fields were set before
    // it.
    if (parameters.size() != stimulusParameterNames(kind).size())
        return;
    delay = parameters[0];
    // A delay that is not a time after the start silences every type.
    if (!isFinite(delay) || delay < 0.0)
        return;
    // For these two shapes extra holds the five values after the delay, and indexes 1 and 4 are
    // the first width and the second width or the count.
    if (kind == StimulusShape::TwoSquarePulsesAlone || kind == StimulusShape::SquarePulseLadder) {
        extra = parameters.mid(1);
        if (!allFinite(extra))
            return;
        // Both keep a width second and a width or count last, none below 0.
        if (extra[1] < 0.0 || extra[4] < 0.0)
            return;
        form = kind == StimulusShape::TwoSquarePulsesAlone ? Form::TwoPulses : Form::Ladder;
        return;
    }
    duration = parameters[1];
    amplitude = parameters[2];
    offset = parameters[3];
    // A bad envelope parameter leaves form Zero, so not even the offset is played.
    if (!isFinite(amplitude) || !isFinite(offset) || !isFinite(duration) || duration < 0.0)
        return;
    // Empty for SquarePulse and Ramp, whose cores never index it.
    extra = parameters.mid(4);
    form = Form::Envelope;
    // A core parameter that fails here still leaves the Envelope form; envelopeCore() then returns
    // 0, so only the offset plays inside the duration.
    switch (kind) {
    case StimulusShape::SquarePulseTrain:
        coreValid = allFinite(extra) && extra[0] > 0.0 && extra[1] > 0.0;
        break;
    case StimulusShape::Sine:
        coreValid = isFinite(extra[0]) && extra[0] > 0.0;
        break;
    case StimulusShape::Chirp:
        coreValid = allFinite(extra) && extra[0] >= 0.0 && extra[1] >= 0.0;
        break;
    case StimulusShape::TwoSquarePulses:
        coreValid = allFinite(extra) && extra[1] >= 0.0 && extra[4] >= 0.0;
        break;
    default:
        coreValid = true;
    }
}

double StimulusWaveform::value(double time) const
{
    const double tau = time - delay;
    switch (form) {
    case Form::Zero:
        return 0.0;
    case Form::Envelope:
        // The offset belongs to the stimulus's time only.
        if (!within(tau, 0.0, duration))
            return 0.0;
        return amplitude * envelopeCore(tau) + offset;
    case Form::TwoPulses:
        return pulsePair(extra, tau, true);
    case Form::Ladder:
        return ladder(tau);
    }
    return 0.0;
}

// The support's test, the envelope and the output in one loop per core, so
// that a sweep of millions of samples costs little more than writing them.
template <typename Core>
void StimulusWaveform::fillEnvelope(qint64 first, qint64 count, double interval, double half, double multiplier,
                                    double scale, double *values, Core core) const
{
    for (qint64 j = 0; j < count; ++j) {
        // The same time expression the per-sample path below hands to value(), so both paths give
        // the same results.
        const double tau = double(first + j) * interval + half - delay;
        const double value = within(tau, 0.0, duration) ? amplitude * core(tau) + offset : 0.0;
        values[j] = stimulusOutput(multiplier, value, scale);
    }
}

void StimulusWaveform::fill(qint64 first, qint64 count, double interval, double half, double multiplier, double scale,
                            double *values) const
{
    if (form == Form::Zero) {
        // Still passed through stimulusOutput(), so a NaN product gives the same as the per-sample
        // path would.
        std::fill(values, values + count, stimulusOutput(multiplier, 0.0, scale));
        return;
    }
    // Pulse forms, and envelopes whose core is invalid, go sample by sample through value().
    if (form != Form::Envelope || !coreValid) {
        for (qint64 j = 0; j < count; ++j)
            values[j] = stimulusOutput(multiplier, value(double(first + j) * interval + half), scale);
        return;
    }
    switch (shape) {
    case StimulusShape::SquarePulse:
        // SquarePulse and Sine get inline cores with no switch per sample; the Sine expression
        // matches envelopeCore()'s exactly.
        fillEnvelope(first, count, interval, half, multiplier, scale, values, [](double) { return 1.0; });
        return;
    case StimulusShape::Sine: {
        const double frequency = extra[0];
        fillEnvelope(first, count, interval, half, multiplier, scale, values,
                     [frequency](double tau) { return std::sin(2.0 * pi * frequency * tau); });
        return;
    }
    default:
        fillEnvelope(first, count, interval, half, multiplier, scale, values,
                     [this](double tau) { return envelopeCore(tau); });
        return;
    }
}

double StimulusWaveform::envelopeCore(double tau) const
{
    if (!coreValid)
        return 0.0;
    switch (shape) {
    case StimulusShape::SquarePulseTrain: {
        // MATLAB's mod, never negative for a positive period, unlike fmod.
        const double period = extra[0];
        // Example: period 0.1, width 0.02; tau 0.23 leaves 0.03, not below 0.02, so 0; tau 0.31
        // leaves 0.01, so 1.
        return tau - period * std::floor(tau / period) < extra[1] ? 1.0 : 0.0;
    }
    case StimulusShape::Ramp:
        // Rises from 0 toward 1 across the duration.
        return duration == 0.0 ? 0.0 : tau / duration;
    case StimulusShape::Sine:
        return std::sin(2.0 * pi * extra[0] * tau);
    case StimulusShape::Chirp: {
        const double f0 = extra[0];
        const double f1 = extra[1];
        // Phase 2 pi (f0 tau + (f1 - f0) tau^2 / (2 duration)), so the frequency sweeps linearly
        // from f0 at tau 0 to f1 at the duration.
        return std::sin(2.0 * pi * tau * (f0 + ((f1 - f0) / duration) / 2.0 * tau));
    }
    case StimulusShape::TwoSquarePulses:
        // No fromZero: value() has already kept tau within [0, duration).
        return pulsePair(extra, tau, false);
    default:
        return 1.0;
    }
}

// Pulse q (from 0) covers [q p, q p + w) with p = w + g and has amplitude
// a1 + q da. The pulses covering tau are a run of consecutive q, found from
// the division and then checked exactly, so that a count of millions or
// overlapping pulses cost no more than one.
double StimulusWaveform::ladder(double tau) const
{
    const double first = extra[0];
    const double width = extra[1];
    const double period = width + extra[2];
    const double change = extra[3];
    // Index of the last pulse; a count below 1, such as 0 or 0.5, leaves it below 0 and the ladder
    // silent.
    const double last = std::min(std::floor(extra[4]), largestCount) - 1.0;
    if (last < 0.0)
        return 0.0;
    const auto covers = [&](double q) {
        return q >= 0.0 && q <= last && q * period <= tau && tau < q * period + width;
    };
    double low = 0.0;
    double high = last;
    // q p <= tau < q p + w means (tau - w) / p < q <= tau / p. Example: w 0.01, g 0.02, p 0.03,
    // tau 0.065: low = floor(1.83) + 1 = 2, high = floor(2.17) = 2, and pulse 2 covers [0.06,
    // 0.07).
    if (period > 0.0) {
        low = std::floor((tau - width) / period) + 1.0;
        high = std::floor(tau / period);
    } else if (period < 0.0) {
        low = std::ceil(tau / period);
        high = std::ceil((tau - width) / period) - 1.0;
    }
    low = std::max(low, 0.0);
    high = std::min(high, last);
    // Rounding of the divisions moves a bound by at most one.
    if (covers(low - 1.0))
        low -= 1.0;
    if (covers(high + 1.0))
        high += 1.0;
    // After widening outward, ends the exact test rejects are dropped, and an empty run gives 0.
    if (low <= high && !covers(low))
        low += 1.0;
    if (low <= high && !covers(high))
        high -= 1.0;
    if (low > high || !covers(low))
        return 0.0;
    const double count = high - low + 1.0;
    // Up to 64 pulses are added one by one; beyond that the arithmetic series: low 0 to high 99
    // gives 100 a1 + da * 99 * 50.
    if (count <= 64.0) {
        double sum = 0.0;
        for (double q = low; q <= high; q += 1.0)
            sum += first + q * change;
        return sum;
    }
    return count * first + change * (low + high) * count / 2.0;
}

double numericStimulusVersion(const QString &version)
{
    bool isNumber = false;
    // A plain decimal such as "0.933" is taken as it stands.
    const double value = version.trimmed().toDouble(&isNumber);
    if (isNumber)
        return value;
    // Example: "1.0.2" gives 1 + 0 * 1e-4 + 2 * 1e-8; parts after the third are ignored.
    const QStringList parts = version.trimmed().split(QLatin1Char('.'));
    double number = 0.0;
    double weight = 1.0;
    for (int part = 0; part < qMin(3, parts.size()); ++part) {
        // "0.9-beta-1": the digits a part starts with.
        QString digits;
        for (const QChar c : parts.at(part)) {
            // Stops at the first character that is not an ASCII digit; a part starting with none
            // adds 0.
            if (!c.isDigit() || c.unicode() >= 128)
                break;
            digits += c;
        }
        number += weight * digits.toDouble();
        weight *= 1e-4;
    }
    return number;
}

qint64 stimulusSampleCount(double version, double duration, double rate)
{
    const double samples = duration * rate;
    // NaN, infinite, zero and negative products all give 0.
    if (!std::isfinite(samples) || !(samples > 0.0))
        return 0;
    // Example: 2.4 samples gives 2 before 0.947 and 3 from it on.
    const double count = version < 0.947 ? std::round(samples) : std::ceil(samples);
    // Capped at 2^62 so the conversion to qint64 cannot overflow.
    return qint64(std::min(count, 4611686018427387904.0));
}

std::optional<StimulusTiming> stimulusTiming(double version, double duration, double stimulusRate,
                                             double acquisitionRate)
{
    const auto plausible = [](double rate) { return std::isfinite(rate) && rate > 0.0 && rate <= timebase; };
    if (!plausible(stimulusRate) || !plausible(acquisitionRate))
        return std::nullopt;
    StimulusTiming timing;
    timing.stimulusRate = stimulusRate;
    timing.sampleCount = stimulusSampleCount(version, duration, stimulusRate);
    double playbackRate = stimulusRate;
    const double divisor = timebase / stimulusRate;
    // Example: 30000 Hz needs 3333.33 ticks; the board used 3333, playing 30003.0003 Hz.
    if (version < 0.9125 && divisor != std::floor(divisor))
        playbackRate = timebase / std::round(divisor);
    // Equal rates leave both tick counts 0, so acquisition sample j is stimulus sample j.
    if (playbackRate == acquisitionRate)
        return timing;
    // Past 2^31 ticks a sample index times the ticks would not fit in 64 bits.
    const double acquisitionTicks = std::round(timebase / acquisitionRate);
    const double playbackTicks = std::round(timebase / playbackRate);
    if (acquisitionTicks > 2147483648.0 || playbackTicks > 2147483648.0)
        return std::nullopt;
    timing.acquisitionTicks = qint64(acquisitionTicks);
    timing.playbackTicks = qint64(playbackTicks);
    return timing;
}

double stimulusOutput(double multiplier, double value, double scale)
{
    // Example: multiplier 1, value 50, scale 0.1 give 500 V, held at 10, and 1.0 in the channel's
    // units.
    const double volts = multiplier * value / scale;
    if (std::isnan(volts))
        return converterLimit * scale;
    return std::clamp(volts, -converterLimit, converterLimit) * scale;
}

void stimulusColumn(const StimulusWaveform &waveform, double multiplier, double scale, const StimulusTiming &timing,
                    qint64 first, qint64 count, double *column)
{
    // Stimulus sample k is taken at the middle of its interval, k / rate plus half an interval.
    const double interval = 1.0 / timing.stimulusRate;
    const double half = interval / 2.0;
    if (timing.playbackTicks != 0) {
        for (qint64 j = 0; j < count; ++j) {
            // Example: acquisition 20 kHz (5000 ticks), playback 10 kHz (10000 ticks): j 3 gives
            // 15000 / 10000, stimulus sample 1.
            const qint64 k = (first + j) * timing.acquisitionTicks / timing.playbackTicks;
            // After its episode the output holds its last value, 0; and
            // WaveSurfer never leaves the output on: the last sample is 0.
            if (k >= timing.sampleCount)
                column[j] = 0.0;
            else
                column[j] = stimulusOutput(multiplier,
                                           k == timing.sampleCount - 1 ? 0.0
                                                                       : waveform.value(double(k) * interval + half),
                                           scale);
        }
        return;
    }
    // Sample j is stimulus sample j: those before the last are computed in
    // one pass, the last is 0 and those after it too.
    const qint64 end = first + count;
    // Example: 1000 samples, first 990, count 20: computed is 999, fill() writes 990 to 998, 999
    // gets the output of 0, and 1000 to 1009 get 0.
    const qint64 computed = qBound(first, timing.sampleCount - 1, end);
    waveform.fill(first, computed - first, interval, half, multiplier, scale, column);
    for (qint64 k = computed; k < end; ++k)
        column[k - first] = k < timing.sampleCount ? stimulusOutput(multiplier, 0.0, scale) : 0.0;
}
