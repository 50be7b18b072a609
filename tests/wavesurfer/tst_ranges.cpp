// SPDX-License-Identifier: GPL-3.0-or-later
#include "testconverter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

using OptionsChange = std::function<void(ConversionOptions &)>;
// Registers the function type so that QTest data columns can hold it.
Q_DECLARE_METATYPE(OptionsChange)

namespace {

// Stands for an open upper bound in a sweep range.
const qint64 noLimit = std::numeric_limits<qint64>::max();

// Ten sweeps of one second, two channels, at 1 kHz.
RecordingPlan tenSweeps()
{
    // Two channels and ten sweeps of 1000 samples. At 1000 Hz each sweep lasts 1 s, and the
    // divisor 1e8 / 1000 is whole, so no rate correction applies.
    RecordingPlan plan = generatedRecording(2, 10, 1000);
    plan.sampleRate = 1000.0;
    return plan;
}

// Both bounds are inclusive and count sweep numbers, not indexes: in the rows below, sweeps(2, 7)
// keeps indexes 1 to 6.
OptionsChange sweeps(qint64 first, qint64 last)
{
    return [=](ConversionOptions &options) {
        options.selectSweeps = true;
        options.firstSweep = first;
        options.lastSweep = last;
    };
}

// Times are in seconds from each sweep's start; sample k is kept when from <= k / rate < to.
OptionsChange seconds(double from, double to)
{
    return [=](ConversionOptions &options) {
        options.selectTime = true;
        options.timeFrom = from;
        options.timeTo = to;
    };
}

// Applies a and then b to the same options, so a sweep range and a time range can be combined.
OptionsChange both(const OptionsChange &a, const OptionsChange &b)
{
    return [=](ConversionOptions &options) {
        a(options);
        b(options);
    };
}

// The first sample k of a sweep of samples with k / rate >= time, as the
// range is defined, sample by sample.
qint64 firstSampleFrom(double time, double rate, qint64 samples)
{
    // Counts up instead of computing ceil(time * rate), so the expected edge comes from the same
    // floating-point comparison, one sample at a time. At 0.3 s and 1000 Hz, 300 / 1000.0 is not
    // below 0.3, so k is 300; 0.7 s gives 700, which leaves 400 samples. A time past the sweep's
    // end returns samples.
    qint64 k = 0;
    while (k < samples && double(k) / rate < time)
        ++k;
    return k;
}

// Bytes this process has read through the system so far; -1 where the
// system does not say.
qint64 bytesRead()
{
#ifdef Q_OS_WIN
    // The counters are zeroed first, so a failed call leaves no stray values.
    IO_COUNTERS counters = {};
    if (!GetProcessIoCounters(GetCurrentProcess(), &counters))
        return -1;
    return qint64(counters.ReadTransferCount);
#else
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        // "rchar: " is seven characters long, so the number starts at index 7. rchar counts bytes
        // passed through read calls, whether or not they came from disk.
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    }
    return -1;
#endif
}

} // namespace

// A range of sweeps or of time converts those rows of the full document,
// and only those are read.
class RangesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rangesGiveRowsOfTheFullDocument_data();
    void rangesGiveRowsOfTheFullDocument();
    void rangeThatKeepsNothingFailsTheFile_data();
    void rangeThatKeepsNothingFailsTheFile();
    void notesSayTheRanges();
    void timeRangeReadsOnlyItsSamples();

private:
    // Writes to a fixed name in the temporary directory, so the ranged document stays apart from
    // the full document written next to the recording.
    ConversionResult convert(const QString &recording, const ConversionOptions &options);
    QScopedPointer<QTemporaryDir> directory;
};

void RangesTest::init()
{
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
}

ConversionResult RangesTest::convert(const QString &recording, const ConversionOptions &options)
{
    WaveSurferConverter converter(options);
    return converter.convert(recording, directory->filePath(QStringLiteral("ranged.dvlt")));
}

void RangesTest::rangesGiveRowsOfTheFullDocument_data()
{
    QTest::addColumn<PlanChange>("change");
    // A positive value recompresses the sweeps after writing, with that many samples to a chunk.
    QTest::addColumn<qint64>("compressedChunk"); // 0: as recorded
    QTest::addColumn<OptionsChange>("range");
    QTest::addColumn<QVector<int>>("sweepsKept"); // indexes into the recording's sweeps
    QTest::addColumn<QStringList>("extraLines");  // before the success line

    // Leaves the ten-sweep plan unchanged.
    const PlanChange asIs = [](RecordingPlan &) {};
    QTest::newRow("sweeps A-B") << asIs << qint64(0) << sweeps(2, 7) << QVector<int>{1, 2, 3, 4, 5, 6} << QStringList();
    // Sweep 8 to the open bound keeps the last three sweeps.
    QTest::newRow("sweeps A-") << asIs << qint64(0) << sweeps(8, noLimit) << QVector<int>{7, 8, 9} << QStringList();
    // No sweep is numbered 0, so only sweeps 1 to 3 remain.
    QTest::newRow("sweeps -B") << asIs << qint64(0) << sweeps(0, 3) << QVector<int>{0, 1, 2} << QStringList();
    QTest::newRow("sweeps N") << asIs << qint64(0) << sweeps(5, 5) << QVector<int>{4} << QStringList();
    // Keeping indexes 1 and 2 shows that the range is matched against each sweep's stored number,
    // not its position.
    QTest::newRow("sweeps by number, not by place")
        << PlanChange([](RecordingPlan &plan) { plan.sweeps = generatedSweeps(3, 1000, 9998); }) << qint64(0)
        << sweeps(9999, 10000) << QVector<int>{1, 2} << QStringList();
    const QVector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("time inside a sweep") << asIs << qint64(0) << seconds(0.3, 0.7) << all << QStringList();
    // The end at 5 s lies past every 1 s sweep, so each sweep keeps samples 800 to 999.
    QTest::newRow("time across a sweep's end") << asIs << qint64(0) << seconds(0.8, 5) << all << QStringList();
    // Sweep index 3 has 500 samples and ends before 0.5 s, so it has none from 0.6 s to 0.9 s. It
    // is dropped with a message that uses its stored name, sweep_0004, and the other nine are
    // kept.
    QTest::newRow("time past a shorter sweep's end")
        << PlanChange([](RecordingPlan &plan) { plan.sweeps[3].samples = 500; }) << qint64(0) << seconds(0.6, 0.9)
        << QVector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}
        << QStringList{
               "Sweep sweep_0004 has no sample from 0.6 s to "
               "0.9 s: not converted"};
    // From 0.4 s the short sweep keeps samples 400 to 499, so it stays but is shorter than the
    // others.
    QTest::newRow("time across the end of a shorter sweep")
        << PlanChange([](RecordingPlan &plan) { plan.sweeps[3].samples = 500; }) << qint64(0) << seconds(0.4, 0.9)
        << all << QStringList();
    QTest::newRow("sweeps and time") << asIs << qint64(0) << both(sweeps(2, 7), seconds(0.3, 0.7))
                                     << QVector<int>{1, 2, 3, 4, 5, 6} << QStringList();
    // Version 0.912 is below 0.9125, so the range is measured at 1e8 / 3333, about 30003.0003 Hz,
    // not at the stored 29997 Hz.
    QTest::newRow("time at a corrected rate") << PlanChange([](RecordingPlan &plan) {
        plan.version = QStringLiteral("0.912");
        plan.sampleRate = 29997.0;
        plan.sweeps = generatedSweeps(2, 30000);
    }) << qint64(0) << seconds(0.3, 0.7) << QVector<int>{0, 1}
                                              << QStringList();
    // 300000 samples at 100 kHz make a 3 s sweep, from which 0.3 s to 2.7 s keeps samples 30000 to
    // 269999.
    QTest::newRow("time in sweeps read block by block") << PlanChange([](RecordingPlan &plan) {
        plan.sampleRate = 100000.0;
        plan.sweeps = generatedSweeps(2, 300000);
    }) << qint64(0) << seconds(0.3, 2.7) << QVector<int>{0, 1}
                                                        << QStringList();
    // At 100 kHz, 1.5 s to 7.7 s are samples 150000 to 769999, which touch all three chunks of
    // 300000.
    QTest::newRow("time in compressed sweeps read chunk by chunk") << PlanChange([](RecordingPlan &plan) {
        plan.sampleRate = 100000.0;
        plan.sweeps = generatedSweeps(1, 900000);
    }) << qint64(300000) << seconds(1.5, 7.7) << QVector<int>{0} << QStringList();
}

void RangesTest::rangesGiveRowsOfTheFullDocument()
{
    QFETCH(PlanChange, change);
    QFETCH(qint64, compressedChunk);
    QFETCH(OptionsChange, range);
    QFETCH(QVector<int>, sweepsKept);
    QFETCH(QStringList, extraLines);

    // Every row starts from the ten sweeps and then applies its own change.
    RecordingPlan plan = tenSweeps();
    change(plan);
    const QString recording = directory->filePath(QStringLiteral("cell1.h5"));
    writeRecording(recording, plan);
    // Compression happens after writing, so both the full and the ranged conversion read the same
    // compressed file.
    if (compressedChunk > 0) {
        H5Writer::Compression compression;
        compression.level = 1;
        compressSweeps(recording, plan, {0, hsize_t(compressedChunk)}, compression);
    }
    // The full conversion, with no range, is the reference that every ranged column is cut from.
    WaveSurferConverter whole;
    const ConversionResult full = whole.convert(recording);
    QVERIFY(full.converted);
    const DravoltContents fullDocument = readDravoltFile(full.documentPath);
    QVERIFY(fullDocument.ok);

    ConversionOptions options;
    range(options);
    const ConversionResult result = convert(recording, options);
    // The ranged conversion prints the same lines as the full one, with any per-sweep messages
    // inserted just before the final success line.
    QCOMPARE(result.lines,
             full.lines.mid(0, full.lines.size() - 1) + extraLines + full.lines.mid(full.lines.size() - 1));
    QVERIFY(result.converted);
    const DravoltContents document = readDravoltFile(result.documentPath);
    QVERIFY(document.ok);

    // Samples k with FROM <= k / rate < TO, at the rate the clock ran at.
    const double rate = plan.version.toDouble() < 0.9125 ? 1e8 / std::floor(1e8 / plan.sampleRate) : plan.sampleRate;
    // The rate above repeats the converter's correction for versions below 0.9125, which floors
    // the 100 MHz divisor. At 1000 Hz and 100000 Hz that divisor is whole, so the rate is
    // unchanged.
    QCOMPARE(fullDocument.columns[0].increment, 1.0 / rate);
    qint64 longest = 0;
    const int channels = plan.channels.size();
    QCOMPARE(document.columns.size(), 1 + sweepsKept.size() * channels);
    for (int s = 0; s < sweepsKept.size(); ++s) {
        const qint64 samples = plan.sweeps[sweepsKept[s]].samples;
        // Without a time range the whole sweep is expected. At 0.3 s and 1 kHz, first is 300, so
        // the time column must start at 301 / 1000 = 0.301 s, because sample 0 sits at 1 / rate.
        const qint64 first = options.selectTime ? firstSampleFrom(options.timeFrom, rate, samples) : 0;
        const qint64 end = options.selectTime ? firstSampleFrom(options.timeTo, rate, samples) : samples;
        // The time column has as many points as the longest kept slice.
        longest = qMax(longest, end - first);
        for (int c = 0; c < channels; ++c) {
            const DravoltColumn &column = document.columns[1 + s * channels + c];
            // The matching full column is located through the kept sweep's index in the recording.
            const DravoltColumn &fullColumn = fullDocument.columns[1 + sweepsKept[s] * channels + c];
            QCOMPARE(column.title, fullColumn.title);
            // Each ranged column must equal the slice of its full column, sample for sample.
            QCOMPARE(column.values, fullColumn.values.mid(int(first), int(end - first)));
        }
        // The time column starts at the first kept sample's time in the full document.
        if (s == 0)
            QCOMPARE(document.columns[0].firstValue, double(first + 1) / rate);
    }
    QCOMPARE(document.columns[0].points, int(longest));
    QCOMPARE(document.columns[0].increment, fullDocument.columns[0].increment);
    QCOMPARE(document.traces.size(), sweepsKept.size() * channels);
    // Groups stay one per channel, however many sweeps are dropped.
    QCOMPARE(document.groups.size(), channels);
}

void RangesTest::rangeThatKeepsNothingFailsTheFile_data()
{
    QTest::addColumn<OptionsChange>("range");
    QTest::addColumn<QStringList>("lines"); // after "Reading file: cell1.h5"

    // Ten sweeps have no number from 11 up, so the file fails, and the message shows the range
    // with its bounds joined by an en dash.
    QTest::newRow("sweeps numbered beyond the last")
        << sweeps(11, 20) << QStringList{QStringLiteral("Error: no sweep of this file is numbered 11\u201320")};
    QTest::newRow("one sweep that is not there")
        << sweeps(0, 0) << QStringList{QStringLiteral("Error: no sweep of this file is numbered 0")};
    QStringList outside;
    // Every 1 s sweep ends before 1 s, so each of the ten reports its own message before the
    // error.
    for (int s = 1; s <= 10; ++s)
        outside << QStringLiteral("Sweep sweep_%1 has no sample from 1 s to 2 s: not converted")
                       .arg(s, 4, 10, QLatin1Char('0'));
    QTest::newRow("time after every sweep's end")
        << seconds(1, 2) << outside + QStringList{"Error: no sweep of this file has a sample from 1 s to 2 s"};
    // No sample falls between 0.0001 s and 0.0009 s at 1 kHz.
    QTest::newRow("time between two samples")
        << both(sweeps(3, 3), seconds(0.0001, 0.0009))
        << QStringList{"Sweep sweep_0003 has no sample from 0.0001 s to 0.0009 s: not converted",
                       "Error: no sweep of this file has a sample from 0.0001 s to 0.0009 s"};
}

void RangesTest::rangeThatKeepsNothingFailsTheFile()
{
    QFETCH(OptionsChange, range);
    QFETCH(QStringList, lines);

    const QString recording = directory->filePath(QStringLiteral("cell1.h5"));
    // Uses the same ten sweeps as the row-driven test, unchanged.
    writeRecording(recording, tenSweeps());
    ConversionOptions options;
    range(options);
    const ConversionResult result = convert(recording, options);
    QVERIFY(!result.converted);
    QCOMPARE(result.lines, QStringList{"Reading file: cell1.h5"} + lines);
    // A failed conversion leaves no document at the path it was given.
    QVERIFY(!QFile::exists(directory->filePath(QStringLiteral("ranged.dvlt"))));
}

void RangesTest::notesSayTheRanges()
{
    const QString recording = directory->filePath(QStringLiteral("cell1.h5"));
    writeRecording(recording, tenSweeps());
    ConversionOptions options;
    options.includeRecordingDetails = true;
    // Applies both ranges in place on options.
    both(sweeps(2, 3), seconds(0.3, 0.7))(options);
    const ConversionResult result = convert(recording, options);
    QVERIFY(result.converted);

    const QStringList notes = readDravoltFile(result.documentPath).notes.split(QLatin1Char('\n'));
    // The last four note lines hold the two ranges, then one line per kept sweep; 0.3 s to 0.7 s
    // at 1 kHz is 400 samples.
    QCOMPARE(notes.mid(notes.size() - 4),
             QStringList({QStringLiteral("Sweeps: 2\u20133"), "Time: 0.3 s to 0.7 s",
                          "Sweep 2: starts at 10 s, 400 samples", "Sweep 3: starts at 20 s, 400 samples"}));
}

void RangesTest::timeRangeReadsOnlyItsSamples()
{
    // Skips where the system gives no read count.
    if (bytesRead() < 0)
        QSKIP("the system does not count the bytes a process reads");
    // Twenty minutes of one channel at 1 kHz, one second per chunk.
    RecordingPlan plan = generatedRecording(1, 1, 1200000);
    plan.sampleRate = 1000.0;
    const QString recording = directory->filePath(QStringLiteral("long.h5"));
    writeRecording(recording, plan);
    // Two bytes per sample, 2400000 bytes in all.
    const qint64 sampleBytes = qint64(1200000) * 2;

    ConversionOptions options;
    qint64 before = bytesRead();
    QVERIFY(convert(recording, options).converted);
    // The difference across the call is what the full conversion read.
    const qint64 whole = bytesRead() - before;
    // Zero means the counter never moves, so no comparison could tell anything.
    if (whole == 0)
        QSKIP("the system counts no bytes read (Wine does not)");
    // The full conversion must have read at least every sample, which also shows that the counter
    // works.
    QVERIFY2(whole >= sampleBytes, qPrintable(QString::number(whole)));

    // Sets a time range of second 600 to 601 on the same options.
    seconds(600.0, 601.0)(options);
    before = bytesRead();
    QVERIFY(convert(recording, options).converted);
    const qint64 oneSecond = bytesRead() - before;
    // One second is 2000 bytes of samples; the rest is the file's structure
    // (about 44 kB).
    QVERIFY2(oneSecond < sampleBytes / 20, qPrintable(QString::number(oneSecond)));
}

QTEST_GUILESS_MAIN(RangesTest)
#include "tst_ranges.moc"
