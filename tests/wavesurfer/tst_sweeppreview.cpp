// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionlines.h"
#include "dravoltreader.h"
#include "recordingwriter.h"
#include "sweeppreview.h"
#include "wavesurferconverter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Column c of a reduction of n values to width columns holds the values from
// c * per on, where per is n / width rounded up: the smallest and largest of
// them, worked out value by value.
void reduceByHand(const QVector<double> &values, int width, QVector<double> &minima, QVector<double> &maxima)
{
    // per is how many values go into a column, rounded up so that no more than width columns come
    // out: 10 values in 3 columns give per 4 and columns of 4, 4 and 2; 3 values in 100 give per 1
    // and only 3 columns.
    const qint64 n = values.size();
    // The max keeps per at 1 for no values, where the division gives 0 and k % per would divide by
    // zero.
    const qint64 per = std::max<qint64>(1, (n + width - 1) / width);
    minima.clear();
    maxima.clear();
    for (qint64 k = 0; k < n; ++k) {
        // Each column is opened by its first value, which seeds both its minimum and its maximum;
        // later values of the same column only widen them.
        if (k % per == 0) {
            minima << values[k];
            maxima << values[k];
        }
        minima.last() = std::min(minima.last(), values[k]);
        maxima.last() = std::max(maxima.last(), values[k]);
    }
}

// Compares the doubles byte for byte, sizes first so memcmp reads within both, so the preview must
// give the very same bits, sign of zero included, not values merely close as a floating-point
// QCOMPARE accepts.
bool sameBits(const QVector<double> &a, const QVector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(double)) == 0;
}

// Returns the path it wrote, so a test can write the recording and keep its name in one statement.
QString writeTestRecording(const QString &path, RecordingPlan plan)
{
    writeRecording(path, plan);
    return path;
}

} // namespace

// Lets ConversionOptions be a QTest data column.
Q_DECLARE_METATYPE(ConversionOptions)

class TestSweepPreview : public QObject
{
    Q_OBJECT

private slots:
    void reductionKeepsEachColumnsExtremes_data();
    void reductionKeepsEachColumnsExtremes();
    void previewHoldsTheDocumentsValues_data();
    void previewHoldsTheDocumentsValues();
    void sweepsLeftOutOfTheDocumentAreLeftOutOfThePreview();
    void failingRecordingGivesItsFailureLineAndWritesNothing();
};

void TestSweepPreview::reductionKeepsEachColumnsExtremes_data()
{
    // block is how many values each add call is given, so the reduction is fed in pieces, as a
    // sweep is read.
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("block");

    // With 3 values per is 1: each value is a column of its own, and blocks of 2 split them into
    // calls of 2 and 1.
    QTest::newRow("fewer samples than pixels") << QVector<double>{1.5, -2.0, 7.25} << 100 << 2;
    // 10000 values in 640 columns give per 16; the single 1e6 and the single −3 must survive as a
    // column maximum and minimum.
    QVector<double> spike(10000, 0.5);
    spike[4321] = 1e6;
    spike[77] = -3.0;
    QTest::newRow("one-sample spike") << spike << 640 << 4096;
    // 5000 values in 333 columns give per 16 and 313 columns, fewer than the width.
    QTest::newRow("constant") << QVector<double>(5000, -12.5) << 333 << 1000;
    QVector<double> ramp;
    for (int k = 0; k < 10; ++k)
        ramp << k * 1.5 - 4;
    // Ten values from −4 in steps of 1.5, in 3 columns of 4, 4 and 2.
    QTest::newRow("last partial column") << ramp << 3 << 10;
    QVector<double> sawtooth;
    for (int k = 0; k < 1001; ++k)
        sawtooth << double(k % 17) - (k % 5) * 0.25;
    // 1001 values in 7 columns give per 143, which is 11 blocks of 13.
    QTest::newRow("blocks across columns") << sawtooth << 7 << 13;
    QTest::newRow("one sample") << QVector<double>{42.0} << 800 << 1;
}

void TestSweepPreview::reductionKeepsEachColumnsExtremes()
{
    QFETCH(QVector<double>, values);
    QFETCH(int, width);
    QFETCH(int, block);

    // The reduction is told the total count and the width up front, which fix per before any value
    // arrives.
    ColumnReduction reduction(values.size(), width);
    for (int offset = 0; offset < values.size(); offset += block)
        reduction.add(values.constData() + offset, std::min<qint64>(block, values.size() - offset));
    QVector<double> minima;
    QVector<double> maxima;
    reduceByHand(values, width, minima, maxima);
    QVERIFY(reduction.minima.size() <= width);
    QCOMPARE(reduction.minima, minima);
    QCOMPARE(reduction.maxima, maxima);
    // However the columns fall, the spike is in one of them.
    QCOMPARE(*std::max_element(reduction.maxima.begin(), reduction.maxima.end()),
             *std::max_element(values.begin(), values.end()));
    QCOMPARE(*std::min_element(reduction.minima.begin(), reduction.minima.end()),
             *std::min_element(values.begin(), values.end()));
}

void TestSweepPreview::previewHoldsTheDocumentsValues_data()
{
    // digital says whether the document also holds digital inputs; width is the preview's column
    // count.
    QTest::addColumn<ConversionOptions>("options");
    QTest::addColumn<bool>("digital");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("calibrated");

    QTest::newRow("analog channels") << ConversionOptions() << false << 400 << true;
    ConversionOptions digital;
    digital.includeDigitalInputs = true;
    QTest::newRow("digital inputs") << digital << true << 250 << true;
    QTest::newRow("not calibrated") << ConversionOptions() << false << 400 << false;
    ConversionOptions timeRange;
    timeRange.selectTime = true;
    timeRange.timeFrom = 0.05;
    timeRange.timeTo = 0.2;
    // 7000 is more than a sweep's 6000 samples, so per is 1 and each sample is a column.
    QTest::newRow("time range") << timeRange << false << 7000 << true;
}

// The document's own columns, reduced in the test, are the preview's strips
// bit for bit.
void TestSweepPreview::previewHoldsTheDocumentsValues()
{
    QFETCH(ConversionOptions, options);
    QFETCH(bool, digital);
    QFETCH(int, width);
    QFETCH(bool, calibrated);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // 2 channels and 3 sweeps of 6000 samples.
    RecordingPlan plan = generatedRecording(2, 3, 6000);
    if (!calibrated) {
        // The layout of the versions that may lack coefficients.
        plan.layout = RecordingPlan::Layout::Acquisition;
        plan.version = QStringLiteral("0.912");
        // Without coefficient rows raw values are only divided by the channel scales, and the
        // preview's units must say so.
        plan.coefficientRows = RecordingPlan::CoefficientRows::None;
    }
    if (digital)
        plan.digitalChannels = {{QStringLiteral("Trigger")}, {QStringLiteral("Camera")}};
    // The converter writes cell.dvlt next to the recording; it is read back below as the
    // reference.
    const QString recording = writeTestRecording(directory.filePath("cell.h5"), plan);
    WaveSurferConverter converter(options);
    QVERIFY(converter.convert(recording).converted);
    const DravoltContents document = readDravoltFile(directory.filePath("cell.dvlt"));
    QVERIFY(document.ok);

    PreviewRequest request;
    request.recording = recording;
    request.options = options;
    // Position is zero-based: 1 is the second sweep, sweep_0002, whose number is 2.
    request.position = 1;
    request.width = width;
    // A converter of its own, apart from the one that wrote the document.
    WaveSurferConverter previewer;
    const SweepPreview preview = previewer.preview(request);
    QCOMPARE(preview.failure, QString());
    QCOMPARE(preview.name, QString("sweep_0002"));
    QCOMPARE(preview.number, qint64(2));
    QCOMPARE(preview.position, 1);
    QCOMPARE(preview.sweepCount, 3);
    // The generator's timestamps are ten seconds a sweep.
    QCOMPARE(preview.startTime, 10.0);

    // Per sweep: the two analog channels, then the two digital inputs when they are included.
    const int perSweep = digital ? 4 : 2;
    QCOMPARE(preview.strips.size(), perSweep);
    const DravoltColumn &time = document.columns[0];
    QCOMPARE(preview.columnTime(0), time.firstValue);
    for (int strip = 0; strip < perSweep; ++strip) {
        // Column 0 is time, then perSweep columns per sweep, so the sweep at position 1 starts at
        // column 1 + perSweep.
        const DravoltColumn &column = document.columns[1 + perSweep + strip];
        QVERIFY2(column.title.startsWith(preview.strips[strip].name), qPrintable(column.title));
        // preview.samples is the length of the document's column, which covers only the selected
        // time range when one is set.
        QCOMPARE(preview.samples, qint64(column.values.size()));
        QVector<double> minima;
        QVector<double> maxima;
        reduceByHand(column.values, width, minima, maxima);
        // Both reductions see the same column values, so equal bits mean the preview reads and
        // scales the samples exactly as the conversion does.
        QVERIFY(sameBits(preview.strips[strip].minima, minima));
        QVERIFY(sameBits(preview.strips[strip].maxima, maxima));
        QCOMPARE(preview.strips[strip].kind, strip < 2 ? PreviewStrip::Analog : PreviewStrip::Digital);
    }
    // Raw values are in no unit the channel names.
    QCOMPARE(preview.strips[0].units, calibrated ? plan.channels[0].units : QString("counts, not calibrated"));
    // Only the recording and the converter's document are in the directory: the preview writes no
    // file.
    QCOMPARE(QDir(directory.path()).entryList(QDir::Files).size(), 2);
}

void TestSweepPreview::sweepsLeftOutOfTheDocumentAreLeftOutOfThePreview()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // 2 channels and 4 sweeps of 500 samples; sweep 2 has no analog scans, so the document holds
    // sweeps 1, 3 and 4, three in all.
    RecordingPlan plan = generatedRecording(2, 4, 500);
    plan.sweeps[1].kind = GeneratedSweep::Kind::NoAnalogScans;
    const QString recording = writeTestRecording(directory.filePath("gap.h5"), plan);
    WaveSurferConverter previewer;
    PreviewRequest request;
    request.recording = recording;
    request.width = 100;

    // By place among the sweeps the document holds: 1, 3, 4.
    request.position = 1;
    // Position 1 is the second sweep held, number 3, not sweep 2.
    SweepPreview preview = previewer.preview(request);
    QCOMPARE(preview.failure, QString());
    QCOMPARE(preview.number, qint64(3));
    QCOMPARE(preview.sweepCount, 3);
    // By number: the one left out gives the next one; past the last, the last.
    request.number = 2;
    QCOMPARE(previewer.preview(request).number, qint64(3));
    request.number = 99;
    preview = previewer.preview(request);
    QCOMPARE(preview.number, qint64(4));
    QCOMPARE(preview.position, 2);
    // A place past the end gives the last.
    request.number = -1;
    request.position = 12;
    QCOMPARE(previewer.preview(request).position, 2);

    // Another recording in its place is looked at anew.
    RecordingPlan other = generatedRecording(2, 2, 300);
    other.channels.resize(1);
    writeTestRecording(recording, other);
    QFile replaced(recording);
    QVERIFY(replaced.open(QIODevice::ReadWrite));
    // A modification time a minute ahead makes the new file's time differ from the old one's even
    // when both were written within the same second.
    QVERIFY(replaced.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    replaced.close();
    preview = previewer.preview(request);
    QCOMPARE(preview.sweepCount, 2);
    QCOMPARE(preview.strips.size(), 1);
    QCOMPARE(preview.samples, qint64(300));
}

void TestSweepPreview::failingRecordingGivesItsFailureLineAndWritesNothing()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // A file named .h5 that is not HDF5 at all.
    QFile junk(directory.filePath("junk.h5"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a recording");
    junk.close();
    // A recording whose one sweep has no analog scans, so it holds no sweep with data.
    RecordingPlan plan = generatedRecording(2, 1, 100);
    plan.sweeps[0].kind = GeneratedSweep::Kind::NoAnalogScans;
    const QString empty = writeTestRecording(directory.filePath("empty.h5"), plan);

    WaveSurferConverter previewer;
    PreviewRequest request;
    request.width = 100;
    QStringList failures;
    // The third path is never created.
    for (const QString &recording : {junk.fileName(), empty, directory.filePath("missing.h5")}) {
        request.recording = recording;
        const SweepPreview preview = previewer.preview(request);
        QVERIFY(preview.strips.isEmpty());
        failures << preview.failure;
    }
    // The previews leave the directory as they found it: the two recordings and no document.
    QCOMPARE(QDir(directory.path()).entryList(QDir::Files), QStringList({"empty.h5", "junk.h5"}));

    // The lines that fail its conversion.
    WaveSurferConverter converter;
    for (const QString &recording : {junk.fileName(), empty, directory.filePath("missing.h5")}) {
        QStringList lines = converter.convert(recording).lines;
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString &line) { return lineKind(line) != LineKind::Failure; }),
                    lines.end());
        QCOMPARE(failures.takeFirst(), lines.join('\n'));
    }
}

QTEST_GUILESS_MAIN(TestSweepPreview)
#include "tst_sweeppreview.moc"
