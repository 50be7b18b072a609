// SPDX-License-Identifier: GPL-3.0-or-later
#include "stimulusexpression.h"
#include "stimuluswaveform.h"

#include <QtTest>

#include <cmath>
#include <limits>

using Runs = QVector<QPair<int, int>>;
using Values = QVector<QPair<int, double>>;
// Registers StimulusShape with Qt's meta-type system, which QTest::addColumn and QFETCH need for
// the shape column of samplesEachStimulusType.
Q_DECLARE_METATYPE(StimulusShape)

// The parameter expressions, the stimulus types' samples and their way onto
// the acquisition's grid, against values worked out by hand.
class StimulusFormulasTest : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills a table with one row per case, and QtTest then runs the slot of the
    // same name once per row, where QFETCH reads that row's columns.
    void evaluatesParameterExpressions_data();
    void evaluatesParameterExpressions();
    void countsStimulusSamples_data();
    void countsStimulusSamples();
    void samplesEachStimulusType_data();
    void samplesEachStimulusType();
    void scalesAndClipsLikeTheOutput_data();
    void scalesAndClipsLikeTheOutput();
    void holdsStimulusOnTheAcquisitionGrid_data();
    void holdsStimulusOnTheAcquisitionGrid();
};

namespace {

// Expected values for rows whose result is infinite or has no real value; the NaN is only ever
// tested with std::isnan, since NaN compares unequal to everything, itself included.
const double inf = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The runs of non-zero samples of a column, as first and last index.
Runs nonZeroRuns(const QVector<double> &column)
{
    Runs runs;
    for (int k = 0; k < column.size(); ++k) {
        if (column[k] == 0.0)
            continue;
        // A non-zero sample extends the last run only when that run ended at the sample just
        // before; otherwise it opens a run of its own. For {0, 3, 3, 0, -1} this gives {1, 2} and
        // then {4, 4}: any value but exactly 0, negatives included, counts.
        if (!runs.isEmpty() && runs.last().second == k - 1)
            runs.last().second = k;
        else
            runs << qMakePair(k, k);
    }
    // An all-zero or empty column gives no runs, which is how rows expecting nothing are written
    // as Runs{}.
    return runs;
}

} // namespace

void StimulusFormulasTest::evaluatesParameterExpressions_data()
{
    // The expression as typed, and i, the episode number it is evaluated for.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("i");
    // supported is whether a value comes back at all; for unsupported rows the value column is
    // never read and is left 0.
    QTest::addColumn<bool>("supported");
    QTest::addColumn<double>("value");

    QTest::newRow("number") << "5" << 1.0 << true << 5.0;
    QTest::newRow("signed number, spaces") << " +1 " << 1.0 << true << 1.0;
    QTest::newRow("exponent") << "2.5e-3" << 1.0 << true << 0.0025;
    QTest::newRow("leading point") << ".5" << 1.0 << true << 0.5;
    QTest::newRow("trailing point") << "5." << 1.0 << true << 5.0;
    QTest::newRow("episode") << "i" << 3.0 << true << 3.0;
    // With i = 3: -30 + 10 × (3 − 1) = −10.
    QTest::newRow("arithmetic in i") << "-30+10*(i-1)" << 3.0 << true << -10.0;
    // Power binds tighter than unary minus: −(2^2) = −4, not (−2)^2 = 4.
    QTest::newRow("power before unary minus") << "-2^2" << 1.0 << true << -4.0;
    // Chained powers group from the left: (2^3)^2 = 8^2 = 64, where grouping from the right would
    // give 2^9 = 512.
    QTest::newRow("power left to right") << "2^3^2" << 1.0 << true << 64.0;
    QTest::newRow("signed exponent") << "2^-1" << 1.0 << true << 0.5;
    // The dotted operators act as the plain ones on single numbers: with i = 2, 6 / 2 × 2^2 = 3 ×
    // 4 = 12.
    QTest::newRow("element-wise operators") << "6./2.*i.^2" << 2.0 << true << 12.0;
    QTest::newRow("pi") << "pi/pi" << 1.0 << true << 1.0;
    // Division by zero is still a value: 1 / (1 − 1) gives +infinity, not a refusal.
    QTest::newRow("division by zero") << "1/(i-1)" << 1.0 << true << inf;
    // A negative base raised to a fraction has no real result; the row expects NaN while still
    // counting the expression as supported.
    QTest::newRow("complex power") << "(-8)^(1/3)" << 1.0 << true << notANumber;
    // From here on each text is refused: a function call, an imaginary literal, any name but i and
    // pi, and "e" alone, which is read neither as a name nor as a number.
    QTest::newRow("function call") << "sin(i)" << 1.0 << false << 0.0;
    QTest::newRow("complex literal") << "2i" << 1.0 << false << 0.0;
    QTest::newRow("other name") << "j" << 1.0 << false << 0.0;
    QTest::newRow("e is no name") << "e" << 1.0 << false << 0.0;
    QTest::newRow("empty") << "" << 1.0 << false << 0.0;
    QTest::newRow("range") << "1:3" << 1.0 << false << 0.0;
    QTest::newRow("transpose") << "i'" << 1.0 << false << 0.0;
    QTest::newRow("unclosed parenthesis") << "(1+2" << 1.0 << false << 0.0;
    QTest::newRow("dangling operator") << "1+" << 1.0 << false << 0.0;
    // "1e" is refused where "2.5e-3" above is read: an exponent marker with no digits after it is
    // no number.
    QTest::newRow("bare exponent") << "1e" << 1.0 << false << 0.0;
    // Both this row and the next expect no value: texts nested this deep, or with this many signs
    // in a row, are refused outright rather than evaluated.
    QTest::newRow("nesting beyond any parameter") << QString(200, '(') + "1" + QString(200, ')') << 1.0 << false << 0.0;
    QTest::newRow("a long chain of signs") << QString(100000, '-') + "1" << 1.0 << false << 0.0;
}

void StimulusFormulasTest::evaluatesParameterExpressions()
{
    QFETCH(QString, text);
    QFETCH(double, i);
    QFETCH(bool, supported);
    QFETCH(double, value);

    // An empty optional stands for an unsupported text; a present one holds the value even when
    // that value is infinite or NaN.
    const std::optional<double> result = evaluateStimulusExpression(text, i);
    QCOMPARE(result.has_value(), supported);
    // Unsupported rows end here, so their value column is never compared.
    if (!supported)
        return;
    // NaN never equals NaN under ==, so a NaN expectation is checked by kind instead of by
    // comparison.
    if (std::isnan(value))
        QVERIFY(std::isnan(*result));
    else
        QCOMPARE(*result, value);
}

void StimulusFormulasTest::countsStimulusSamples_data()
{
    // version is the recording's version as a number; the counting rules the rows below check
    // change with it.
    QTest::addColumn<double>("version");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("count");

    // 0.1 s × 20000 Hz = 2000 samples.
    QTest::newRow("0.933") << 0.933 << 0.1 << 20000.0 << qint64(2000);
    // 0.00008 s × 30000 Hz = 2.4 samples: versions before 0.947 round it to 2, while the next
    // row's 0.947 takes it up to 3.
    QTest::newRow("rounded before 0.947") << 0.946 << 0.00008 << 30000.0 << qint64(2);
    QTest::newRow("rounded up from 0.947") << 0.947 << 0.00008 << 30000.0 << qint64(3);
    // 0.0001 s × 25000 Hz = 2.5 samples, a tie, which rounds away from zero to 3 under 0.946.
    QTest::newRow("half away from zero") << 0.946 << 0.0001 << 25000.0 << qint64(3);
    // 1.4 s × 20000 Hz = 28000 samples exactly, with no extra sample added by the rounding of
    // 0.97.
    QTest::newRow("0.97") << 0.97 << 1.4 << 20000.0 << qint64(28000);
    // A duration that is negative, NaN or infinite yields zero samples rather than a negative or
    // unbounded count.
    QTest::newRow("negative duration") << 1.0 << -1.0 << 20000.0 << qint64(0);
    QTest::newRow("duration not a number") << 1.0 << notANumber << 20000.0 << qint64(0);
    QTest::newRow("infinite duration") << 1.0 << inf << 20000.0 << qint64(0);
}

void StimulusFormulasTest::countsStimulusSamples()
{
    QFETCH(double, version);
    QFETCH(double, duration);
    QFETCH(double, rate);
    QFETCH(qint64, count);

    QCOMPARE(stimulusSampleCount(version, duration, rate), count);
}

void StimulusFormulasTest::samplesEachStimulusType_data()
{
    QTest::addColumn<StimulusShape>("shape");
    // parameters are the waveform's numbers in the order the shape takes them; count is the
    // episode's sample count in the timing, which is shorter than the column written.
    QTest::addColumn<QVector<double>>("parameters");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("count");
    QTest::addColumn<Runs>("runs");
    // Samples and their exact values.
    QTest::addColumn<Values>("values");

    // At 20000 Hz the pulse starts at 0.25 s = sample 5000 and lasts 0.5 s = 10000 samples, ending
    // at 14999, each sample at the amplitude 5.
    QTest::newRow("square pulse") << StimulusShape::SquarePulse << QVector<double>{0.25, 0.5, 5, 0} << 20000.0 << 20000
                                  << Runs{{5000, 14999}} << Values{{5000, 5.0}, {14999, 5.0}};
    // A pulse filling the whole 1 s episode at 10 Hz would cover samples 0 to 9, yet the episode's
    // last sample is 0, so the run stops at 8.
    QTest::newRow("pulse to the end: last sample 0")
        << StimulusShape::SquarePulse << QVector<double>{0, 1, 1, 0} << 10.0 << 10 << Runs{{0, 8}} << Values{};
    // At 10000 Hz the train starts at sample 2500; its pulses are 0.05 s = 500 samples long and
    // start 0.1 s = 1000 samples apart, so the 0.5 s train holds five of them, the last from 6500
    // to 6999.
    QTest::newRow("pulse train")
        << StimulusShape::SquarePulseTrain << QVector<double>{0.25, 0.5, 1, 0, 0.1, 0.05} << 10000.0 << 10000
        << Runs{{2500, 2999}, {3500, 3999}, {4500, 4999}, {5500, 5999}, {6500, 6999}} << Values{};
    // With a period of 0 no pulses are drawn, and only the fourth parameter, 0.5, is held for 0.01
    // s = 10 samples at 1000 Hz.
    QTest::newRow("pulse train with invalid period: the offset alone")
        << StimulusShape::SquarePulseTrain << QVector<double>{0, 0.01, 1, 0.5, 0, 0.05} << 1000.0 << 100 << Runs{{0, 9}}
        << Values{{0, 0.5}};
    // The expected values fit each sample taken at its middle: over 20 samples the ramp rises from
    // 1 by 2, so sample k is 1 + 2 × (k + 0.5) / 20, giving 1.05 at 0 and 2.95 at 19.
    QTest::newRow("ramp") << StimulusShape::Ramp << QVector<double>{0, 0.001, 2, 1} << 20000.0 << 40 << Runs{{0, 19}}
                          << Values{{0, 1.05}, {19, 2.95}};
    // A 1 Hz sine at 4 Hz, taken at the middle of each sample, gives sin(π/4), sin(3π/4) and
    // sin(5π/4): 0.707, 0.707 and −0.707; the fourth and last sample is 0, as for the pulse to the
    // end.
    QTest::newRow("sine") << StimulusShape::Sine << QVector<double>{0, 1, 1, 0, 1} << 4.0 << 4 << Runs{{0, 2}}
                          << Values{{0, 0.7071067811865475}, {2, -0.7071067811865477}};
    // A sine of frequency 0 leaves only the offset, 0.5 over 0.5 s = 2 samples.
    QTest::newRow("sine without a frequency: the offset alone")
        << StimulusShape::Sine << QVector<double>{0, 0.5, 1, 0.5, 0} << 4.0 << 4 << Runs{{0, 1}} << Values{{1, 0.5}};
    // The value fits a frequency going from 1 Hz to 3 Hz over the second: at the sample's middle,
    // t = 0.375 s, the phase is 0.375 + 2 × 0.375² / 2 = 0.515625 turns, and sin(2π × 0.515625) =
    // −0.098.
    QTest::newRow("chirp") << StimulusShape::Chirp << QVector<double>{0, 1, 1, 0, 1, 3} << 4.0 << 4 << Runs{{0, 2}}
                           << Values{{1, -0.09801714032956059}};
    // The envelope spans samples 10 to 59 at the offset 0.5; each pulse adds its amplitude to it,
    // 0.5 + 2 = 2.5 over 10 to 19 and 0.5 − 1 = −0.5 over 30 to 39, with 0.5 alone between and
    // after them.
    QTest::newRow("two pulses in an envelope: offset and duration")
        << StimulusShape::TwoSquarePulses << QVector<double>{0.01, 0.05, 1, 0.5, 2, 0.01, 0.01, -1, 0.01} << 1000.0
        << 100 << Runs{{10, 59}} << Values{{10, 2.5}, {19, 2.5}, {20, 0.5}, {30, -0.5}, {39, -0.5}, {40, 0.5}};
    // The first pulse covers 10 to 19 at 2; the −0.005 s starts the second 5 samples before the
    // first ends, at 15, so 15 to 19 hold 2 + 1 = 3 and 20 to 24 the second alone at 1.
    QTest::newRow("two pulses alone, overlapping")
        << StimulusShape::TwoSquarePulsesAlone << QVector<double>{0.01, 2, 0.01, -0.005, 1, 0.01} << 1000.0 << 100
        << Runs{{10, 24}} << Values{{10, 2.0}, {15, 3.0}, {19, 3.0}, {20, 1.0}};
    // Pulses of 10 samples with 10-sample gaps, each 1 higher than the one before: 2.5 pulses give
    // two whole ones, 0 to 9 at 1 and 20 to 29 at 2, and no part of a third.
    QTest::newRow("ladder of 2.5 pulses")
        << StimulusShape::SquarePulseLadder << QVector<double>{0, 1, 0.01, 0.01, 1, 2.5} << 1000.0 << 100
        << Runs{{0, 9}, {20, 29}} << Values{{0, 1.0}, {29, 2.0}};
    // A gap of minus half a pulse starts each 10-sample pulse 5 samples after the one before; with
    // a step of 0 each is 1, so the overlaps 5 to 14 hold 2 and the ends 0 to 4 and 15 to 19 hold
    // 1.
    QTest::newRow("ladder of overlapping pulses")
        << StimulusShape::SquarePulseLadder << QVector<double>{0, 1, 0.01, -0.005, 0, 3} << 1000.0 << 100
        << Runs{{0, 19}} << Values{{4, 1.0}, {5, 2.0}, {10, 2.0}, {15, 1.0}};
    // A gap of minus the whole pulse stacks every pulse on samples 0 to 9: 1e9 pulses of 2e-9 sum
    // to 2.
    QTest::newRow("ladder of a billion pulses at once")
        << StimulusShape::SquarePulseLadder << QVector<double>{0, 2e-9, 0.01, -0.01, 0, 1e9} << 1000.0 << 100
        << Runs{{0, 9}} << Values{{0, 2.0}};
    // A delay below 0 draws nothing at all, the fourth parameter's 1 included; the next row's
    // infinite amplitude likewise leaves every sample 0.
    QTest::newRow("negative delay") << StimulusShape::SquarePulse << QVector<double>{-1, 1, 1, 1} << 1000.0 << 100
                                    << Runs{} << Values{};
    QTest::newRow("infinite amplitude") << StimulusShape::SquarePulse << QVector<double>{0, 1, inf, 0} << 1000.0 << 100
                                        << Runs{} << Values{};
}

void StimulusFormulasTest::samplesEachStimulusType()
{
    QFETCH(StimulusShape, shape);
    QFETCH(QVector<double>, parameters);
    QFETCH(double, rate);
    QFETCH(int, count);
    QFETCH(Runs, runs);
    QFETCH(Values, values);

    // Only the stimulus rate and the sample count are set; every other field of StimulusTiming
    // keeps its default.
    StimulusTiming timing;
    timing.stimulusRate = rate;
    timing.sampleCount = count;
    // Past the episode the column is 0.
    QVector<double> column(count + 5, -1.0);
    // The column is asked for from index 0 over its whole length, past the episode's count.
    stimulusColumn(StimulusWaveform(shape, parameters), 1.0, 1.0, timing, 0, column.size(), column.data());
    QCOMPARE(nonZeroRuns(column), runs);
    // Values are compared only at the listed indices; the runs above already fix which samples are
    // non-zero.
    for (const auto &value : values)
        QCOMPARE(column[value.first], value.second);
}

void StimulusFormulasTest::scalesAndClipsLikeTheOutput_data()
{
    // The rows fit an output of multiplier × value, held within ±10 V, with that limit expressed
    // in the channel's units through scale.
    QTest::addColumn<double>("multiplier");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("output");

    QTest::newRow("as typed") << 1.0 << 5.0 << 1.0 << 5.0;
    // 2 × 8 = 16 V is held at +10 V; the next row's −3 × 5 = −15 V is held at −10 V.
    QTest::newRow("clipped at +10 V") << 2.0 << 8.0 << 1.0 << 10.0;
    QTest::newRow("clipped at -10 V") << -3.0 << 5.0 << 1.0 << -10.0;
    // At a scale of 20 the limit is 10 × 20 = 200, so 400 is held there; at the next row's scale
    // of 2 the limit is 20.
    QTest::newRow("channel units") << 1.0 << 400.0 << 20.0 << 200.0;
    QTest::newRow("clipped in channel units") << 1.0 << 400.0 << 2.0 << 20.0;
    // NaN is not passed on: it gives the positive limit, 10 × 2 = 20.
    QTest::newRow("not a number drives +10 V") << 1.0 << notANumber << 2.0 << 20.0;
}

void StimulusFormulasTest::scalesAndClipsLikeTheOutput()
{
    QFETCH(double, multiplier);
    QFETCH(double, value);
    QFETCH(double, scale);
    QFETCH(double, output);

    QCOMPARE(stimulusOutput(multiplier, value, scale), output);
}

void StimulusFormulasTest::holdsStimulusOnTheAcquisitionGrid_data()
{
    // samples is both the column's length and how much of it is asked for.
    QTest::addColumn<double>("version");
    QTest::addColumn<double>("stimulusRate");
    QTest::addColumn<double>("acquisitionRate");
    QTest::addColumn<int>("samples");
    QTest::addColumn<Runs>("runs");

    // A pulse from 0.25 s for 0.5 s in an episode of 1 s.
    QTest::newRow("same rates") << 0.933 << 20000.0 << 20000.0 << 20000 << Runs{{5000, 14999}};
    // A sweep of 10000 samples ends inside the pulse, so the run stops at its last sample, 9999.
    QTest::newRow("sweep shorter than the stimulus") << 0.933 << 20000.0 << 20000.0 << 10000 << Runs{{5000, 9999}};
    // The run fits stimulus samples 7499 to 22497 (0.25 s and 0.5 s at the stored 29997 Hz,
    // rounded) held on acquisition sample k by floor(k × 3333 / 3334): 1e8 / 29997 ≈ 3333.67
    // rounds to 3334, the acquisition rate is 1e8 / 3333, so 7502 is the first k reaching 7499 and
    // 22504 the last reaching 22497.
    QTest::newRow("0.912: output divisor rounded, input divisor floored")
        << 0.912 << 29997.0 << 1e8 / 3333 << 29997 << Runs{{7502, 22504}};
}

void StimulusFormulasTest::holdsStimulusOnTheAcquisitionGrid()
{
    QFETCH(double, version);
    QFETCH(double, stimulusRate);
    QFETCH(double, acquisitionRate);
    QFETCH(int, samples);
    QFETCH(Runs, runs);

    // The second argument is the episode's 1 s; an empty optional would mean no timing could be
    // made for these rates, which fails the row.
    const std::optional<StimulusTiming> timing = stimulusTiming(version, 1.0, stimulusRate, acquisitionRate);
    QVERIFY(timing);
    QVector<double> column(samples);
    stimulusColumn(StimulusWaveform(StimulusShape::SquarePulse, {0.25, 0.5, 5, 0}), 1.0, 1.0, *timing, 0, samples,
                   column.data());
    QCOMPARE(nonZeroRuns(column), runs);
    // The same samples, asked for in pieces from an offset.
    QVector<double> tail(samples - 7000);
    stimulusColumn(StimulusWaveform(StimulusShape::SquarePulse, {0.25, 0.5, 5, 0}), 1.0, 1.0, *timing, 7000,
                   tail.size(), tail.data());
    QCOMPARE(tail, column.mid(7000));
}

QTEST_GUILESS_MAIN(StimulusFormulasTest)
#include "tst_stimulusformulas.moc"
