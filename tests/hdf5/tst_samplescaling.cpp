// SPDX-License-Identifier: GPL-3.0-or-later
#include "h5document.h"
#include "samplescaling.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>

class TestSampleScaling : public QObject
{
    Q_OBJECT

private slots:
    void scaleRawDataFollowsTheWorkedExamples_data();
    void scaleRawDataFollowsTheWorkedExamples();
    void everyFormGivesTheBitsOfThePlainHornerLoop_data();
    void everyFormGivesTheBitsOfThePlainHornerLoop();
};

// Each row gives coefficients in ascending power order, the divisor, the raw samples, the output
// length and the exact expected output; in "linear", (0.5 + 0.25·(−4)) / 2 = −0.25, (0.5 + 0) / 2
// = 0.25 and (0.5 + 0.25·8) / 2 = 1.25.
void TestSampleScaling::scaleRawDataFollowsTheWorkedExamples_data()
{
    QTest::addColumn<QVector<double>>("coefficients");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QVector<short>>("raw");
    QTest::addColumn<int>("outputLength");
    QTest::addColumn<QVector<double>>("expected");

    // The output starts filled with 9.0, so that a missed entry shows.
    QTest::newRow("linear") << QVector<double>{0.5, 0.25} << 2.0 << QVector<short>{-4, 0, 8} << 3
                            << QVector<double>{-0.25, 0.25, 1.25};
    // 1 + 2·2 + 3·2² = 17, and 17 / 4 = 4.25.
    QTest::newRow("quadratic") << QVector<double>{1, 2, 3} << 4.0 << QVector<short>{2} << 1 << QVector<double>{4.25};
    // With a single coefficient, every entry of the output is written, even past the one sample: 5
    // / 2 = 2.5 three times.
    QTest::newRow("one coefficient sets the whole output")
        << QVector<double>{5} << 2.0 << QVector<short>{7} << 3 << QVector<double>{2.5, 2.5, 2.5};
    // With no coefficients, all three entries become 0.0, though only two samples are given.
    QTest::newRow("no coefficients set the whole output to zero")
        << QVector<double>{} << 7.0 << QVector<short>{1, 2} << 3 << QVector<double>{0.0, 0.0, 0.0};
    // 3 / 10 differs from 3 * (1 / 10) in the last bit: the division comes last.
    QTest::newRow("default coefficients divide by the scale")
        << QVector<double>{0.0, 1.0} << 10.0 << QVector<short>{-100, 250, 3} << 3
        << QVector<double>{-10.0, 25.0, 3.0 / 10.0};
    // The whole short range passes through unchanged with the identity polynomial and a divisor of
    // 1.
    QTest::newRow("extreme samples") << QVector<double>{0.0, 1.0} << 1.0 << QVector<short>{-32768, 32767} << 2
                                     << QVector<double>{-32768.0, 32767.0};
    // Six ones at x = 2 sum the powers 1 + 2 + 4 + 8 + 16 + 32 = 63; at x = −1 they cancel to 0.
    QTest::newRow("quintic, generic loop")
        << QVector<double>{1, 1, 1, 1, 1, 1} << 1.0 << QVector<short>{2, -1} << 2 << QVector<double>{63.0, 0.0};
    // Unlike the one- and zero-coefficient rows, a degree-one polynomial writes only as many
    // entries as there are samples, so the rest keep the 9.0 fill.
    QTest::newRow("output longer than the samples keeps its tail")
        << QVector<double>{0.0, 1.0} << 1.0 << QVector<short>{3} << 3 << QVector<double>{3.0, 9.0, 9.0};
    // 1 + 2 + 3 + 4 = 10 for each of the two entries; the third sample is left unread.
    QTest::newRow("samples longer than the output are not written past it")
        << QVector<double>{1, 2, 3, 4} << 1.0 << QVector<short>{1, 1, 1} << 2 << QVector<double>{10.0, 10.0};
}

void TestSampleScaling::scaleRawDataFollowsTheWorkedExamples()
{
    QFETCH(QVector<double>, coefficients);
    QFETCH(double, scale);
    QFETCH(QVector<short>, raw);
    QFETCH(int, outputLength);
    QFETCH(QVector<double>, expected);

    // The output is sized by the row, not by the samples, so the rows can test both length
    // mismatches.
    QVector<double> output(outputLength, 9.0);
    H5Document().scaleRawData(raw, scale, coefficients, output);
    // scaleRawData must keep the output's length.
    QCOMPARE(output.size(), outputLength);
    // Exact equality, not a tolerance; the message prints 17 significant digits, so a last-bit
    // difference shows.
    for (int k = 0; k < outputLength; ++k)
        QVERIFY2(output.at(k) == expected.at(k), qPrintable(QStringLiteral("entry %1: %2 instead of %3")
                                                                .arg(k)
                                                                .arg(output.at(k), 0, 'g', 17)
                                                                .arg(expected.at(k), 0, 'g', 17)));
}

void TestSampleScaling::everyFormGivesTheBitsOfThePlainHornerLoop_data()
{
    // Rows for 0 through 7 coefficients, so each form scaleSamples may choose for a count is
    // compared with the reference loop.
    QTest::addColumn<int>("numberOfCoefficients");
    for (int n = 0; n <= 7; ++n)
        QTest::newRow(qPrintable(QStringLiteral("%1 coefficients").arg(n))) << n;
}

void TestSampleScaling::everyFormGivesTheBitsOfThePlainHornerLoop()
{
    QFETCH(int, numberOfCoefficients);

    // A fixed seed per row draws the same samples on every run, so a failure reproduces.
    QRandomGenerator random(20240611u + quint32(numberOfCoefficients));
    // An odd count and an offset start leave the vectorised loops a tail and
    // unaligned ends.
    const int count = 10007;
    std::vector<short> raw(count + 1);
    for (short &sample : raw)
        sample = short(random.bounded(-32768, 32768));

    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> coefficients(static_cast<size_t>(numberOfCoefficients));
        for (int m = 0; m < numberOfCoefficients; ++m) {
            // Magnitudes like those of real calibration polynomials, signs mixed.
            const double magnitude = std::pow(10.0, -3.0 * m - random.bounded(3.0));
            coefficients[size_t(m)] = (random.bounded(2) ? 1.0 : -1.0) * magnitude * (1.0 + random.generateDouble());
        }
        // The divisor lies in [0.01, 100.01), away from zero.
        const double scale = 0.01 + random.bounded(100.0);

        // Reference result: Horner's rule from the highest coefficient down, then a single
        // division by the scale, whose rounding the tested function must match bit for bit.
        std::vector<double> expected(count);
        for (int k = 0; k < count; ++k) {
            // Sample k of the tested range sits at raw index k + 1, matching the offset pointer
            // passed below.
            const double x = raw[size_t(k) + 1];
            if (numberOfCoefficients == 0) {
                expected[size_t(k)] = 0.0;
                continue;
            }
            double acc = coefficients[size_t(numberOfCoefficients - 1)];
            for (int m = numberOfCoefficients - 2; m >= 0; --m)
                acc = acc * x + coefficients[size_t(m)];
            expected[size_t(k)] = acc / scale;
        }

        // Index 0 is a guard before the written range; it must still hold 9.0 afterwards.
        std::vector<double> output(count + 1, 9.0);
        scaleSamples(raw.data() + 1, count, scale, coefficients.data(), numberOfCoefficients, output.data() + 1);
        QCOMPARE(output[0], 9.0);
        // memcmp compares bit patterns, so even the sign of a zero result must agree.
        QVERIFY2(std::memcmp(output.data() + 1, expected.data(), sizeof(double) * size_t(count)) == 0,
                 qPrintable(QStringLiteral("trial %1 differs from the plain loop").arg(trial)));
    }
}

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestSampleScaling)

#include "tst_samplescaling.moc"
