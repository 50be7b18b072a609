// SPDX-License-Identifier: GPL-3.0-or-later
#include "dravoltreader.h"
#include "h5writer.h"
#include "filesystem.h"
#include "recordedsink.h"
#include "recordingwriter.h"
#include "stimulationwriter.h"
#include "testconverter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QLocale>
#include <QtTest>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using FileChange = std::function<void(H5Writer &)>;
// Lets a function that edits the written file be a QTest data column.
Q_DECLARE_METATYPE(FileChange)

namespace {

// The last line of every failure found while reading the header; sweepProblem gives the last line
// of one sweep's own failure.
const QString headerProblem = QStringLiteral("Error: problem reading WaveSurfer header");

QString sweepProblem(const QString &name)
{
    return QStringLiteral("Error: problem reading WaveSurfer sweep named : ") + name;
}

// Two channels (AI0 in mV, AI1 in pA), three sweeps of five samples.
RecordingPlan twoChannelsThreeSweeps(RecordingPlan::Layout layout = RecordingPlan::Layout::Flat)
{
    // The generator's arguments are the channel count, the sweep count and the samples per sweep.
    RecordingPlan plan = generatedRecording(2, 3, 5);
    plan.layout = layout;
    return plan;
}

// Evaluates the polynomial c[0] + c[1]·raw + c[2]·raw² + … from its highest term down, then
// divides by the scale: for c = {0.5, 2}, raw 3 and scale 4, acc goes 2, then 2 × 3 + 0.5 = 6.5,
// and the value is 1.625. No coefficients give 0.
double scaled(const GeneratedChannel &channel, short raw)
{
    const QVector<double> &c = channel.coefficients;
    if (c.isEmpty())
        return 0.0;
    double acc = c.last();
    for (int m = c.size() - 2; m >= 0; --m)
        acc = acc * double(raw) + c[m];
    return acc / channel.scale;
}

QVector<double> expectedColumn(const GeneratedChannel &channel, int row, int sweepIndex, qint64 samples,
                               GeneratedSweep::Kind kind = GeneratedSweep::Kind::Int16)
{
    QVector<double> values;
    // storedSample gives the raw value the generator wrote for this kind, channel row, sweep and
    // sample, so each expected value is worked out apart from the converter.
    for (qint64 k = 0; k < samples; ++k)
        values << scaled(channel, storedSample(kind, row, sweepIndex, k));
    return values;
}

// Plans the recording at path and gives every sweep to sink, as a
// conversion reads it.
void readWhole(WaveSurferReader &reader, const QString &path, RecordingSink &sink)
{
    platform::FileStatus input;
    // The guard closes the reader however the scope is left, also when a step below ends early.
    const auto close = qScopeGuard([&] { reader.close(); });
    reader.open(path, input);
    // The calls come in the order a conversion makes them: open, plan with true, then read into
    // sink.
    reader.plan(true);
    reader.read(sink);
}

// Replaces a header table by one that declares dims but was never written.
FileChange declaredNumbers(const char *path, const QVector<hsize_t> &dims, double fill = 0.0)
{
    return [=](H5Writer &w) {
        w.h5File().unlink(path);
        w.declareUnwritten(path, H5::PredType::IEEE_F64LE, dims, &fill);
    };
}

// Declares count fixed-width texts, each as wide as fill; the default fill is 4 zero bytes.
FileChange declaredTexts(const char *path, hsize_t count, const QByteArray &fill = QByteArray(4, '\0'))
{
    return [=](H5Writer &w) {
        w.h5File().unlink(path);
        w.declareUnwritten(path, H5::StrType(H5::PredType::C_S1, size_t(fill.size())), {count}, fill.constData());
    };
}

// Applies its changes in the order listed, so a later one may rely on what earlier ones unlinked
// or declared.
FileChange sequence(const QVector<FileChange> &changes)
{
    return [=](H5Writer &w) {
        for (const FileChange &change : changes)
            change(w);
    };
}

// A filter that passes chunks through unchanged and counts how often the
// library reads one back, to see how often a conversion decompresses each.
const H5Z_filter_t countingFilter = 300; // in the range kept for testing
// Shared by the whole run; the test resets it just before the conversion it measures.
int chunksReadBack = 0;

// H5Z_FLAG_REVERSE marks the reading direction, so writing the chunks does not count; returning
// bytes leaves the buffer valid as it is.
size_t countChunkRead(unsigned flags, size_t, const unsigned[], size_t bytes, size_t *, void **)
{
    if (flags & H5Z_FLAG_REVERSE)
        ++chunksReadBack;
    return bytes;
}

// Stores every sweep's samples again, compressed and through the counting
// filter, in chunks of chunkSamples per channel.
void compressSweepsCounting(const QString &path, const RecordingPlan &plan, hsize_t chunkSamples)
{
    // The class carries the counting filter's id, allows both encoding and decoding, and names
    // countChunkRead as its function for both.
    static const H5Z_class2_t counting = {H5Z_CLASS_T_VERS, countingFilter, 1,       1,
                                          "counting",       nullptr,        nullptr, countChunkRead};
    // A QVERIFY here returns from this helper only; the caller checks QTest::currentTestFailed
    // afterwards.
    QVERIFY(H5Zregister(&counting) >= 0);
    H5Writer::Compression compression;
    compression.level = 1;
    compression.firstFilter = countingFilter;
    // Level 1 compresses, and firstFilter adds the counting filter to the chunks' filters.
    compressSweeps(path, plan, {0, chunkSamples}, compression);
}

} // namespace

class WaveSurferConverterTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before each test function; resetting the pointer deletes the previous
    // temporary directory, which removes it with its files.
    void init();

    void convertsBothLayouts_data();
    void convertsBothLayouts();
    void headerVariants_data();
    void headerVariants();
    void sweepVariants_data();
    void sweepVariants();
    void sweepThatCannotBeOpenedIsRefusedByName();
    void refusesImplausibleHeaders_data();
    void refusesImplausibleHeaders();
    void refusesRecordingsWithoutData_data();
    void refusesRecordingsWithoutData();
    void correctsNominalSampleRateOfOldRecordings_data();
    void correctsNominalSampleRateOfOldRecordings();
    void refusesInputsItCannotConvert_data();
    void refusesInputsItCannotConvert();
    void failedConversionKeepsOlderDocumentAndCounter();
    void documentWrittenForAnotherRecordingIsNotReplaced();
    void compressedSweepsGiveTheSameDocument_data();
    void compressedSweepsGiveTheSameDocument();
    void damagedSamplesFailTheFileOnly_data();
    void damagedSamplesFailTheFileOnly();
    void fullDiskIsNotASuccess();
    void fifoSwappedInAfterTheCheckIsNeverOpened();
    void reportsOutputThatCannotBeCreated_data();
    void reportsOutputThatCannotBeCreated();
    void outputPathReplacesOnlyTheFinalSuffix_data();
    void outputPathReplacesOnlyTheFinalSuffix();
    void readerGivesEachSweepToItsSink();
    void readerGivesEveryKindOfColumn();

private:
    QString recordingPath(const QString &name = QStringLiteral("cell1.h5")) const { return directory->filePath(name); }
    // Writes the plan as cell1.h5, lets edit change the written file, then converts it; edit is
    // empty when the plan alone is wanted.
    Converted convert(const RecordingPlan &plan, const FileChange &edit = FileChange());
    // Converts a recording that must fail with exactly these lines.
    void verifyRefused(const RecordingPlan &plan, const FileChange &edit, const QStringList &lines);
    QScopedPointer<QTemporaryDir> directory;
};

void WaveSurferConverterTest::init()
{
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
}

Converted WaveSurferConverterTest::convert(const RecordingPlan &plan, const FileChange &edit)
{
    const QString input = recordingPath();
    writeRecording(input, plan);
    if (edit) {
        // The writer is opened for appending and goes out of scope, closing the file, before the
        // conversion opens it.
        H5Writer writer(input, H5Writer::Mode::Append);
        edit(writer);
    }
    return convertRecording(input);
}

void WaveSurferConverterTest::convertsBothLayouts_data()
{
    // The layout goes in as an int, as the enum is not registered as a meta type.
    QTest::addColumn<int>("layout");
    QTest::newRow("flat header") << int(RecordingPlan::Layout::Flat);
    QTest::newRow("Acquisition group header") << int(RecordingPlan::Layout::Acquisition);
}

void WaveSurferConverterTest::convertsBothLayouts()
{
    QFETCH(int, layout);
    const RecordingPlan plan = twoChannelsThreeSweeps(RecordingPlan::Layout(layout));
    const Converted outcome = convert(plan);

    QVERIFY(outcome.result.converted);
    QCOMPARE(outcome.result.lines, QStringList({QStringLiteral("Reading file: cell1.h5"), success}));
    const DravoltContents &document = outcome.document;
    QVERIFY(document.ok);
    QCOMPARE(document.magic, QByteArray("dvlt"));
    // One time column, then 3 sweeps × 2 channels = 6 value columns.
    QCOMPARE(document.columns.size(), 7);
    const DravoltColumn &time = document.columns[0];
    QCOMPARE(time.kind, 9);
    QCOMPARE(time.title, QStringLiteral("Time (s)"));
    QCOMPARE(time.points, 5);
    // The time column starts one sample interval in, at 1 / 20000 s, not at 0.
    QCOMPARE(time.firstValue, 1.0 / 20000.0);
    QCOMPARE(time.increment, 1.0 / 20000.0);
    const QStringList titles = {QStringLiteral("AI0 (mV)"), QStringLiteral("AI1 (pA)")};
    for (int sweep = 0; sweep < 3; ++sweep) {
        for (int channel = 0; channel < 2; ++channel) {
            const DravoltColumn &column = document.columns[1 + sweep * 2 + channel];
            QCOMPARE(column.kind, 7);
            QCOMPARE(column.title, titles[channel]);
            // Columns run sweep by sweep: 1 + sweep × 2 + channel.
            QCOMPARE(column.values, expectedColumn(plan.channels[channel], channel, sweep, 5));
        }
    }
    QVERIFY(document.comment.isNull());
    QCOMPARE(document.notes, QStringLiteral("WaveSurfer file"));
    // One trace per value column; the last, trace 5, draws column 6 as channel 1.
    QCOMPARE(document.traces.size(), 6);
    QCOMPARE(document.traces[5].yColumn, 6);
    QCOMPARE(document.traces[5].channel, 1);
    // Groups are per channel and carry base units: volts for the mV channel, amperes for the pA
    // one.
    QCOMPARE(document.groups.size(), 2);
    QCOMPARE(document.groups[0].units, QStringLiteral("V"));
    QCOMPARE(document.groups[1].units, QStringLiteral("A"));
    QCOMPARE(outcome.result.documentPath, WaveSurferConverter::outputPath(recordingPath()));
}

void WaveSurferConverterTest::headerVariants_data()
{
    // change edits the plan before writing, edit the written file; channels are the document's
    // group names and titles the first sweep's column titles, both empty when the file is refused.
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<FileChange>("edit");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QStringList>("titles");

    const auto acquisition = RecordingPlan::Layout::Acquisition;
    const QString reading = QStringLiteral("Reading file: cell1.h5");
    const auto none = FileChange();

    QTest::newRow("no version")
        << PlanChange([](RecordingPlan &s) { s.writeVersion = false; }) << none
        << QStringList{reading, QStringLiteral("Error: file version number not found"), headerProblem} << QStringList()
        << QStringList();
    // Unlinking the flat rate from the flat layout leaves neither rate table.
    QTest::newRow("no sample rate in either layout")
        << PlanChange() << FileChange([](H5Writer &w) { w.h5File().unlink("/header/AcquisitionSampleRate"); })
        << QStringList{reading, QStringLiteral("Error: no acquisition channels found. This file format not supported."),
                       headerProblem}
        << QStringList() << QStringList();
    // With /header/AcquisitionSampleRate and a 1 Hz Acquisition/SampleRate both present, the flat
    // one is used and the conversion succeeds.
    QTest::newRow("both sample-rate tables: flat wins") << PlanChange() << FileChange([](H5Writer &w) {
        w.writeDoubles("/header/Acquisition/SampleRate", {1.0}, {1, 1});
    }) << QStringList{reading, success} << QStringList{"AI0", "AI1"}
                                                        << QStringList{"AI0 (mV)", "AI1 (pA)"};
    // A missing units table fails the header rather than converting with empty units, unlike the
    // empty units row below.
    QTest::newRow("flat without units: not a success")
        << PlanChange() << FileChange([](H5Writer &w) { w.h5File().unlink("/header/AIChannelUnits"); })
        << QStringList{reading, QStringLiteral("Error: dataSet not found - AIChannelUnits"), headerProblem}
        << QStringList() << QStringList();
    QTest::newRow("version that is not text: one line") << PlanChange() << FileChange([](H5Writer &w) {
        w.h5File().unlink("/header/VersionString");
        w.writeDoubles("/header/VersionString", {1.0}, {1});
    }) << QStringList{reading, QStringLiteral("Error: dataSet does not hold text - VersionString"), headerProblem}
                                                        << QStringList() << QStringList();
    // Only active channels are checked: the inactive AI1 with scale 0 and a NaN coefficient
    // neither fails the header nor appears.
    QTest::newRow("implausible scale of an inactive channel does not matter") << PlanChange([](RecordingPlan &s) {
        s.channels = generatedChannels(3);
        s.channels[1].active = false;
        s.channels[1].scale = 0.0;
        s.channels[1].coefficients[0] = qQNaN();
    }) << none << QStringList{reading, success} << QStringList{"AI0", "AI2"} << QStringList{"AI0 (mV)", "AI2 (mV)"};
    QTest::newRow("empty units") << PlanChange([](RecordingPlan &s) {
        s.channels[0].units.clear();
        s.channels[1].units.clear();
    }) << none << QStringList{reading, success}
                                 << QStringList{"AI0", "AI1"} << QStringList{"AI0 ()", "AI1 ()"};
    // With the middle of three channels inactive, the flat layout's coefficient table has rows for
    // the two active ones only.
    QTest::newRow("flat, middle channel inactive, coefficient rows per active channel")
        << PlanChange([](RecordingPlan &s) {
               s.channels = generatedChannels(3);
               s.channels[1].active = false;
           })
        << none << QStringList{reading, success} << QStringList{"AI0", "AI2"} << QStringList{"AI0 (mV)", "AI2 (mV)"};
    // In the Acquisition layout the table may hold a row per channel, active or not; channels 1
    // and 3 of four are kept.
    QTest::newRow("Acquisition, coefficient rows for every channel") << PlanChange([=](RecordingPlan &s) {
        s.layout = acquisition;
        s.channels = generatedChannels(4);
        s.channels[0].active = false;
        s.channels[2].active = false;
        s.coefficientRows = RecordingPlan::CoefficientRows::PerChannel;
    }) << none << QStringList{reading, success} << QStringList{"AI1", "AI3"}
                                                                     << QStringList{"AI1 (pA)", "AI3 (pA)"};
    // Without active flags the Acquisition layout takes its active channels from the
    // active-channel names; DI0 and DI1 among them match no analog channel and are passed over.
    QTest::newRow("Acquisition without flags: active names, digital names skipped")
        << PlanChange([=](RecordingPlan &s) {
               s.layout = acquisition;
               s.channels = generatedChannels(3);
               s.channels[0].active = false;
               s.writeActiveFlags = false;
               s.digitalChannelNames = QStringList{"DI0", "DI1"};
           })
        << none << QStringList{reading, success} << QStringList{"AI1", "AI2"} << QStringList{"AI1 (pA)", "AI2 (mV)"};
    // In the flat layout no flags means every channel is active.
    QTest::newRow("flat without flags: every channel")
        << PlanChange([](RecordingPlan &s) { s.writeActiveFlags = false; }) << none << QStringList{reading, success}
        << QStringList{"AI0", "AI1"} << QStringList{"AI0 (mV)", "AI1 (pA)"};
    // Coefficients {0, 1} make the expected values raw / scale, which is what the warning says the
    // conversion does.
    QTest::newRow("Acquisition without coefficients: default with a warning")
        << PlanChange([=](RecordingPlan &s) {
               s.layout = acquisition;
               s.coefficientRows = RecordingPlan::CoefficientRows::None;
               s.channels[0].coefficients = {0.0, 1.0};
               s.channels[1].coefficients = {0.0, 1.0};
           })
        << none
        << QStringList{reading,
                       QStringLiteral("Warning: values are not calibrated: this file was recorded without scaling "
                                      "coefficients, so raw values are divided by the channel scales only"),
                       success}
        << QStringList{"AI0", "AI1"} << QStringList{"AI0 (mV)", "AI1 (pA)"};
    // Two rows fit neither the 3 active channels nor the 3 channels, so no row can be given to
    // each channel.
    QTest::newRow("coefficient rows match neither count")
        << PlanChange([](RecordingPlan &s) { s.channels = generatedChannels(3); }) << FileChange([](H5Writer &w) {
               w.h5File().unlink("/header/AIScalingCoefficients");
               w.writeDoubles("/header/AIScalingCoefficients", {0, 1, 0, 1}, {2, 2});
           })
        << QStringList{reading,
                       QStringLiteral("Error: inconsistent WaveSurfer header: 2 rows of scaling coefficients "
                                      "for 3 active of 3 channels"),
                       headerProblem}
        << QStringList() << QStringList();
    QTest::newRow("fewer names than scales")
        << PlanChange() << FileChange([](H5Writer &w) {
               w.h5File().unlink("/header/AIChannelNames");
               w.writeFixedStrings("/header/AIChannelNames", {"AI0"});
           })
        << QStringList{reading,
                       QStringLiteral("Error: inconsistent WaveSurfer header: 2 channel scales, but 1 channel "
                                      "names and 2 channel units"),
                       headerProblem}
        << QStringList() << QStringList();
}

void WaveSurferConverterTest::headerVariants()
{
    QFETCH(PlanChange, change);
    QFETCH(FileChange, edit);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, channels);
    QFETCH(QStringList, titles);

    RecordingPlan plan = twoChannelsThreeSweeps();
    if (change)
        change(plan);
    const Converted outcome = convert(plan, edit);

    QCOMPARE(outcome.result.lines, lines);
    // The lines given to the line sink are those of the result.
    QCOMPARE(outcome.reported, outcome.result.lines);
    // A row succeeds exactly when its last expected line is the success line; converted, the
    // document on disk and the document path must all follow from that.
    const bool converted = lines.last() == success;
    QCOMPARE(outcome.result.converted, converted);
    QCOMPARE(outcome.documentExists, converted);
    QCOMPARE(outcome.result.documentPath.isEmpty(), !converted);
    if (!converted)
        return;

    const DravoltContents &document = outcome.document;
    QVERIFY(document.ok);
    QStringList groupNames;
    for (const DravoltGroup &group : document.groups)
        groupNames << group.name;
    QCOMPARE(groupNames, channels);
    // Every column but time has a trace.
    QCOMPARE(document.traces.size(), document.columns.size() - 1);
    QStringList firstSweepTitles;
    // The bound on the column count keeps a short document from being indexed past its end.
    for (int c = 1; c <= channels.size() && c < document.columns.size(); ++c)
        firstSweepTitles << document.columns[c].title;
    QCOMPARE(firstSweepTitles, titles);

    // Row i of analogScans is active channel i, scaled with its own polynomial.
    QVector<GeneratedChannel> active;
    for (const GeneratedChannel &channel : qAsConst(plan.channels)) {
        if (channel.active)
            active << channel;
    }
    for (int row = 0; row < channels.size(); ++row)
        QCOMPARE(document.columns[1 + row].values, expectedColumn(active[row], row, 0, 5));
}

void WaveSurferConverterTest::sweepVariants_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<QStringList>("lines");
    // written names the sweeps the document holds, in document order; timePoints is the time
    // column's length.
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("timePoints");

    const QString reading = QStringLiteral("Reading file: cell1.h5");
    using Kind = GeneratedSweep::Kind;
    // Builds a change that gives one sweep's samples another stored type.
    const auto sweepKind = [](int index, Kind kind) {
        return PlanChange([=](RecordingPlan &s) { s.sweeps[index].kind = kind; });
    };

    QTest::newRow("every sweep readable")
        << PlanChange() << QStringList{reading, success} << QStringList{"sweep_0001", "sweep_0002", "sweep_0003"} << 5;
    // A refused sweep yields its reason and its sweepProblem line; the other sweeps are still
    // converted and the run ends in success.
    QTest::newRow("float samples in the middle")
        << sweepKind(1, Kind::Float32)
        << QStringList{reading, QStringLiteral("Error: Sweep data is not 'int' type - sweep_0002/analogScans"),
                       sweepProblem("sweep_0002"), success}
        << QStringList{"sweep_0001", "sweep_0003"} << 5;
    QTest::newRow("uint16 samples in the middle")
        << sweepKind(1, Kind::UInt16)
        << QStringList{reading,
                       QStringLiteral("Error: Sweep data is unsigned 16-bit integers, which do not fit in 16-bit "
                                      "signed samples - sweep_0002/analogScans"),
                       sweepProblem("sweep_0002"), success}
        << QStringList{"sweep_0001", "sweep_0003"} << 5;
    // 8-bit samples, signed or not, fit in 16-bit signed ones and are taken.
    QTest::newRow("int8 samples") << sweepKind(0, Kind::Int8) << QStringList{reading, success}
                                  << QStringList{"sweep_0001", "sweep_0002", "sweep_0003"} << 5;
    QTest::newRow("uint8 samples") << sweepKind(2, Kind::UInt8) << QStringList{reading, success}
                                   << QStringList{"sweep_0001", "sweep_0002", "sweep_0003"} << 5;
    QTest::newRow("sweep without analogScans")
        << sweepKind(0, Kind::NoAnalogScans)
        << QStringList{reading, QStringLiteral("Error: dataSet not found - sweep_0001/analogScans"),
                       sweepProblem("sweep_0001"), success}
        << QStringList{"sweep_0002", "sweep_0003"} << 5;
    QTest::newRow("a dataset named like a sweep")
        << sweepKind(2, Kind::NotAGroup)
        << QStringList{reading, QStringLiteral("Error: sweep group not found - sweep_0003"), sweepProblem("sweep_0003"),
                       success}
        << QStringList{"sweep_0001", "sweep_0002"} << 5;
    // Big-endian samples convert to the same values as the others.
    QTest::newRow("big-endian samples") << sweepKind(1, Kind::BigEndianInt16) << QStringList{reading, success}
                                        << QStringList{"sweep_0001", "sweep_0002", "sweep_0003"} << 5;
    // One row for two channels is refused; the next row's three rows for two channels are
    // accepted, the extra row unused.
    QTest::newRow("fewer rows than channels")
        << PlanChange([](RecordingPlan &s) { s.sweeps[0].rows = 1; })
        << QStringList{reading,
                       QStringLiteral("Error: sweep sweep_0001 holds samples of 1 channels, the header describes 2"),
                       sweepProblem("sweep_0001"), success}
        << QStringList{"sweep_0002", "sweep_0003"} << 5;
    QTest::newRow("more rows than channels")
        << PlanChange([](RecordingPlan &s) { s.sweeps[0].rows = 3; }) << QStringList{reading, success}
        << QStringList{"sweep_0001", "sweep_0002", "sweep_0003"} << 5;
    QTest::newRow("no samples") << PlanChange([](RecordingPlan &s) { s.sweeps[2].samples = 0; })
                                << QStringList{reading, QStringLiteral("Error: sweep holds no samples - sweep_0003"),
                                               sweepProblem("sweep_0003"), success}
                                << QStringList{"sweep_0001", "sweep_0002"} << 5;
    // The time column has as many points as the longest sweep, 8, while the 3-sample sweep's
    // columns stay 3 long.
    QTest::newRow("sweeps of different lengths: time column takes the longest") << PlanChange([](RecordingPlan &s) {
        s.sweeps[0].samples = 3;
        s.sweeps[1].samples = 8;
    }) << QStringList{reading, success} << QStringList{"sweep_0001", "sweep_0002", "sweep_0003"}
                                                                                << 8;
    // Ordered by number, 9 < 9999 < 10000, where text order would put sweep_10000 before sweep_9.
    QTest::newRow("sweep numbers past four digits are ordered by number") << PlanChange([](RecordingPlan &s) {
        s.sweeps[0].name = "sweep_10000";
        s.sweeps[1].name = "sweep_9";
        s.sweeps[2].name = "sweep_9999";
    }) << QStringList{reading, success} << QStringList{"sweep_9", "sweep_9999", "sweep_10000"}
                                                                          << 5;
    // 70000 samples is more than one of the 65,536-sample blocks a sweep is read in.
    QTest::newRow("a long sweep, read as it is written, among short ones, read whole while looked at")
        << PlanChange([](RecordingPlan &s) { s.sweeps[1].samples = 70000; }) << QStringList{reading, success}
        << QStringList{"sweep_0001", "sweep_0002", "sweep_0003"} << 70000;
    // The capitalised Sweep_0001 is left out; the expected document holds presweep_1 and
    // sweep_0003, in that order.
    QTest::newRow("links that are not sweeps are passed over") << PlanChange([](RecordingPlan &s) {
        s.sweeps[0].name = "Sweep_0001";
        s.sweeps[1].name = "presweep_1";
    }) << QStringList{reading, success} << QStringList{"presweep_1", "sweep_0003"}
                                                               << 5;
}

void WaveSurferConverterTest::sweepVariants()
{
    QFETCH(PlanChange, change);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, written);
    QFETCH(int, timePoints);

    RecordingPlan plan = twoChannelsThreeSweeps();
    if (change)
        change(plan);
    const Converted outcome = convert(plan);

    QCOMPARE(outcome.result.lines, lines);
    QVERIFY(outcome.result.converted);
    const DravoltContents &document = outcome.document;
    QVERIFY(document.ok);
    // One time column and two per written sweep; traces alternate channels 0 and 1 over the value
    // columns.
    QCOMPARE(document.columns.size(), 1 + 2 * written.size());
    QCOMPARE(document.columns[0].points, timePoints);
    QCOMPARE(document.traces.size(), 2 * written.size());
    for (int t = 0; t < document.traces.size(); ++t) {
        QCOMPARE(document.traces[t].yColumn, t + 1);
        QCOMPARE(document.traces[t].channel, t % 2);
    }
    for (int w = 0; w < written.size(); ++w) {
        // Written order need not be plan order, as in the row ordered by number, so each written
        // sweep is found in the plan by name.
        int index = 0;
        while (plan.sweeps[index].name != written[w])
            ++index;
        for (int channel = 0; channel < 2; ++channel) {
            // The sweep's stored kind is passed so 8-bit and big-endian rows are expected with the
            // raw values the generator wrote for them.
            QCOMPARE(document.columns[1 + 2 * w + channel].values,
                     expectedColumn(plan.channels[channel], channel, index, plan.sweeps[index].samples,
                                    plan.sweeps[index].kind));
        }
    }
}

void WaveSurferConverterTest::sweepThatCannotBeOpenedIsRefusedByName()
{
    // The link is there, what it names is not: the library fails to open it.
    const Converted outcome = convert(twoChannelsThreeSweeps(), [](H5Writer &w) {
        w.h5File().unlink("/sweep_0002/analogScans");
        // A soft link to /nowhere stays in the file though its target does not exist, so the sweep
        // is found but its samples cannot be opened.
        w.h5File().link(H5L_TYPE_SOFT, "/nowhere", "/sweep_0002/analogScans");
    });

    QVERIFY(outcome.result.converted);
    // The reading line, the refusal, its sweepProblem line and success.
    QCOMPARE(outcome.result.lines.size(), 4);
    // The library's deepest reason, in parentheses, as for any of its failures.
    const QString &refusal = outcome.result.lines[1];
    QVERIFY2(refusal.startsWith("Error: the HDF5 library could not open sweep sweep_0002: ") && refusal.endsWith(')'),
             qPrintable(refusal));
    QCOMPARE(outcome.result.lines[2], sweepProblem("sweep_0002"));
    QCOMPARE(outcome.result.lines[3], success);
    // Time, plus 2 channels for each of the 2 remaining sweeps.
    QCOMPARE(outcome.document.columns.size(), 5);
}

void WaveSurferConverterTest::verifyRefused(const RecordingPlan &plan, const FileChange &edit, const QStringList &lines)
{
    const Converted outcome = convert(plan, edit);
    QCOMPARE(outcome.result.lines, lines);
    // The lines given to the line sink are those of the result.
    QCOMPARE(outcome.reported, outcome.result.lines);
    QVERIFY(!outcome.result.converted);
    // The failure kept with the result is the last line's, for a summary.
    QCOMPARE("Error: " + outcome.result.failure, lines.last());
    QVERIFY(outcome.result.documentPath.isEmpty());
    QVERIFY(!outcome.documentExists);
    // The directory must hold only the recording: no document and nothing left from an attempt to
    // write one.
    QCOMPARE(QDir(directory->path()).entryList(QDir::Files), QStringList{"cell1.h5"});
}

void WaveSurferConverterTest::refusesImplausibleHeaders_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<FileChange>("edit");
    QTest::addColumn<QString>("line");
    // headerLine says whether headerProblem follows the reason as a third line.
    QTest::addColumn<bool>("headerLine");

    const QString implausible = QStringLiteral("Error: implausible WaveSurfer header: ");
    const QString rateRule = QStringLiteral("; it must be a finite number above 0");
    // Builds a change that stores value as the sample rate.
    const auto rate = [](double value) { return PlanChange([=](RecordingPlan &s) { s.sampleRate = value; }); };
    const auto none = FileChange();

    QTest::newRow("rate 0") << rate(0.0) << none << implausible + "sample rate 0 Hz in AcquisitionSampleRate" + rateRule
                            << true;
    QTest::newRow("rate -1") << rate(-1.0) << none
                             << implausible + "sample rate -1 Hz in AcquisitionSampleRate" + rateRule << true;
    QTest::newRow("rate NaN") << rate(qQNaN()) << none
                              << implausible + "sample rate nan Hz in AcquisitionSampleRate" + rateRule << true;
    QTest::newRow("rate inf") << rate(qInf()) << none
                              << implausible + "sample rate inf Hz in AcquisitionSampleRate" + rateRule << true;
    // The stored 1e300 Hz fits the correction the 0.912 rows below show: 1e8 / 1e300 floors to 0
    // ticks, and 1e8 / 0 is infinite.
    QTest::newRow("rate 1e300, corrected by an old version to inf")
        << PlanChange([](RecordingPlan &s) {
               s.layout = RecordingPlan::Layout::Acquisition;
               s.version = "0.912";
               s.sampleRate = 1e300;
           })
        << none
        << implausible + "sample rate 1e+300 Hz in Acquisition/SampleRate becomes inf Hz when corrected for "
                         "WaveSurfer 0.912" + rateRule
        << true;
    // Scales must be finite and other than 0, as the values are divided by them.
    QTest::newRow("scale 0") << PlanChange([](RecordingPlan &s) { s.channels[1].scale = 0.0; }) << none
                             << implausible + "channel AI1 has scale 0 in AIChannelScales; it must be a finite "
                                              "number other than 0"
                             << true;
    QTest::newRow("scale NaN") << PlanChange([](RecordingPlan &s) { s.channels[0].scale = qQNaN(); }) << none
                               << implausible + "channel AI0 has scale nan in AIChannelScales; it must be a finite "
                                                "number other than 0"
                               << true;
    // Each coefficient of an active channel must be finite.
    QTest::newRow("coefficient inf") << PlanChange([](RecordingPlan &s) { s.channels[1].coefficients[3] = -qInf(); })
                                     << none
                                     << implausible + "channel AI1 has scaling coefficient -inf in "
                                                      "AIScalingCoefficients; each must be a finite number"
                                     << true;
    // Finite at -32768 and at 32767 (the terms cancel there), beyond the
    // finite numbers in between.
    QTest::newRow("coefficients that overflow between the extremes")
        << PlanChange([](RecordingPlan &s) {
               // The value is 1e300·r² − 1e300·r⁴ / 2^30 = 1e300·r²·(1 − r² / 2^30), zero at r =
               // ±32768 = ±2^15; at r = 20000 it is about 1e300 × 4e8 × 0.63 ≈ 2.5e308, past the
               // largest double, about 1.8e308.
               s.channels[1].coefficients = {0.0, 0.0, 1e300, 0.0, -1e300 / 1073741824.0};
               s.channels[1].scale = 1.0;
           })
        << none
        << implausible + "channel AI1 gives values beyond the finite numbers for raw values between -32768 and 32767 "
                         "with its scaling coefficients in AIScalingCoefficients and its scale 1 in AIChannelScales; "
                         "each value must be a finite number"
        << true;
    // 65537 bytes is one past the limit of 65536 for a single text.
    QTest::newRow("channel units 65,537 bytes wide") << PlanChange() << FileChange([](H5Writer &w) {
        w.h5File().unlink("/header/AIChannelUnits");
        w.declareUnwritten("/header/AIChannelUnits", H5::StrType(H5::PredType::C_S1, 65537), {2});
    }) << implausible + "AIChannelUnits declares texts of 65537 bytes, more than 65536"
                                                     << true;
    // Each text within its limit, all of them together not.
    QTest::newRow("channel units of 1 MiB and more in all") << PlanChange() << FileChange([](H5Writer &w) {
        w.h5File().unlink("/header/AIChannelUnits");
        // 17 texts of 65536 bytes are 1114112 bytes, past 1048576 (1 MiB).
        w.declareUnwritten("/header/AIChannelUnits", H5::StrType(H5::PredType::C_S1, 65536), {17});
    }) << implausible + "AIChannelUnits declares 1114112 bytes of texts, more than 1048576"
                                                            << true;
    // Variable-length texts fail with the dataSet form of line, not the implausible-header one.
    QTest::newRow("a variable-length unit of 65,537 bytes") << PlanChange() << FileChange([](H5Writer &w) {
        w.h5File().unlink("/header/AIChannelUnits");
        w.writeVariableStrings("/header/AIChannelUnits", {QString(65537, 'u'), "pA"});
    }) << "Error: dataSet holds a text of more than 65536 bytes - AIChannelUnits"
                                                            << true;
    QTest::newRow("variable-length names of 1 MiB and more in all") << PlanChange() << FileChange([](H5Writer &w) {
        w.h5File().unlink("/header/AIChannelNames");
        w.writeVariableStrings("/header/AIChannelNames", QVector<QString>(17, QString(65536, 'n')).toList());
    }) << "Error: dataSet holds more than 1048576 bytes of texts - AIChannelNames"
                                                                    << true;
    // The library converts through a buffer of the stored width.
    QTest::newRow("coefficients stored 1 GiB wide each") << PlanChange() << FileChange([](H5Writer &w) {
        // 2^30 = 1073741824 bytes per number.
        H5::IntType wide(H5::PredType::STD_I32LE);
        wide.setSize(size_t(1) << 30);
        w.h5File().unlink("/header/AIScalingCoefficients");
        w.declareUnwritten("/header/AIScalingCoefficients", wide, {2, 1});
    }) << "Error: dataSet holds numbers of 1073741824 bytes each, wider than any number type - AIScalingCoefficients"
                                                         << true;
    // A table without coefficients has no rows (none per channel).
    QTest::newRow("empty coefficient rows")
        << PlanChange() << FileChange([](H5Writer &w) {
               w.h5File().unlink("/header/AIScalingCoefficients");
               w.writeDoubles("/header/AIScalingCoefficients", {}, {2, 0});
           })
        << QStringLiteral(
               "Error: inconsistent WaveSurfer header: 0 rows of scaling coefficients for 2 active of 2 "
               "channels")
        << true;

    // Declared huge, never written: read whole, each would take minutes and gigabytes.
    QTest::newRow("200,000,000 channel names")
        << PlanChange() << declaredTexts("/header/AIChannelNames", 200000000)
        << implausible + "AIChannelNames declares 200000000 channels, more than 65536" << true;
    // 2^40 = 1099511627776 texts, each the default 4 bytes wide.
    QTest::newRow("2^40 channel units")
        << PlanChange() << declaredTexts("/header/AIChannelUnits", hsize_t(1) << 40)
        << implausible + "AIChannelUnits declares 1099511627776 channels, more than 65536" << true;
    QTest::newRow("200,000,000 channel scales")
        << PlanChange() << declaredNumbers("/header/AIChannelScales", {200000000, 1})
        << implausible + "AIChannelScales declares 200000000 channels, more than 65536" << true;
    QTest::newRow("65,537 active-channel flags")
        << PlanChange() << declaredNumbers("/header/IsAIChannelActive", {65537, 1}, 1.0)
        << implausible + "IsAIChannelActive declares 65537 channels, more than 65536" << true;
    QTest::newRow("200,000,000 active-channel names")
        << PlanChange([](RecordingPlan &s) { s.layout = RecordingPlan::Layout::Acquisition; })
        << declaredTexts("/header/Acquisition/ActiveChannelNames", 200000000)
        << implausible + "Acquisition/ActiveChannelNames declares 200000000 channels, more than 65536" << true;
    // At most 16 terms per channel are accepted.
    QTest::newRow("coefficient rows of 10,000,000 terms")
        << PlanChange() << declaredNumbers("/header/AIScalingCoefficients", {2, 10000000})
        << implausible + "AIScalingCoefficients declares 10000000 scaling coefficients per channel, more than 16"
        << true;
    // 65537 rows, one more than the channel limit.
    QTest::newRow("65,537 coefficient rows")
        << PlanChange() << declaredNumbers("/header/AIScalingCoefficients", {65537, 2})
        << implausible + "AIScalingCoefficients declares 65537 rows of scaling coefficients, more than 65536" << true;

    // 65,536 channels (as many as may be) in 32,768 sweeps: one more column
    // than 32 bits count. The sweeps are links to one sweep group.
    const hsize_t channels = 65536;
    // 32768 sweeps × 65536 channels = 2147483648 value columns, and the time column makes the
    // 2147483649 in the refusal; the header itself reads fine, so no headerProblem line follows.
    QTest::newRow("columns past 32 bits")
        << PlanChange([](RecordingPlan &s) { s.sweeps = generatedSweeps(1, 5); })
        << sequence({declaredTexts("/header/AIChannelNames", channels, QByteArray("AI\0\0", 4)),
                     declaredTexts("/header/AIChannelUnits", channels, QByteArray("mV\0\0", 4)),
                     declaredNumbers("/header/AIChannelScales", {channels, 1}, 1.0),
                     declaredNumbers("/header/IsAIChannelActive", {channels, 1}, 1.0),
                     declaredNumbers("/header/AIScalingCoefficients", {channels, 2}, 1.0),
                     [=](H5Writer &w) {
                         // The one sweep group's scans are declared 65536 rows by 5 samples and
                         // never written.
                         w.h5File().unlink("/sweep_0001/analogScans");
                         w.declareUnwritten("/sweep_0001/analogScans", H5::PredType::STD_I16LE, {channels, 5});
                         const hid_t file = w.h5File().getId();
                         // Each /sweep_N from 2 to 32768 is a hard link to /sweep_0001, so the
                         // file holds one group under 32768 names.
                         for (int sweep = 2; sweep <= 32768; ++sweep) {
                             const QByteArray name = QByteArray("/sweep_") + QByteArray::number(sweep);
                             H5Lcreate_hard(file, "/sweep_0001", file, name.constData(), H5P_DEFAULT, H5P_DEFAULT);
                         }
                     }})
        << QStringLiteral(
               "Error: 32768 sweeps of 65536 channels are 2147483649 columns, more than a Dravolt file "
               "can hold")
        << false;
}

void WaveSurferConverterTest::refusesImplausibleHeaders()
{
    QFETCH(PlanChange, change);
    QFETCH(FileChange, edit);
    QFETCH(QString, line);
    QFETCH(bool, headerLine);

    RecordingPlan plan = twoChannelsThreeSweeps();
    if (change)
        change(plan);
    // The reading line, the reason, and headerProblem when the row asks for it.
    QStringList lines{QStringLiteral("Reading file: cell1.h5"), line};
    if (headerLine)
        lines << headerProblem;
    verifyRefused(plan, edit, lines);
}

void WaveSurferConverterTest::refusesRecordingsWithoutData_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<FileChange>("edit");
    QTest::addColumn<QStringList>("lines");

    const QString reading = QStringLiteral("Reading file: cell1.h5");
    const QString noSweep = QStringLiteral("Error: no sweep with data in this file");
    const QString noChannel = QStringLiteral("Error: no active analog channel in this file");
    using Kind = GeneratedSweep::Kind;
    const auto everySweep = [](Kind kind) {
        return PlanChange([=](RecordingPlan &s) {
            for (GeneratedSweep &sweep : s.sweeps)
                sweep.kind = kind;
        });
    };
    // Each refused sweep's reason, then its line.
    const auto refused = [&](const QString &reason) {
        QStringList lines{reading};
        for (const QString name : {"sweep_0001", "sweep_0002", "sweep_0003"})
            lines << reason.arg(name) << sweepProblem(name);
        return lines << noSweep;
    };
    const auto none = FileChange();

    QTest::newRow("every sweep refused") << everySweep(Kind::Float32) << none
                                         << refused("Error: Sweep data is not 'int' type - %1/analogScans");
    QTest::newRow("int32 samples") << everySweep(Kind::Int32) << none
                                   << refused(
                                          "Error: Sweep data is signed 32-bit integers, which do not fit in "
                                          "16-bit signed samples - %1/analogScans");
    QTest::newRow("uint16 samples") << everySweep(Kind::UInt16) << none
                                    << refused(
                                           "Error: Sweep data is unsigned 16-bit integers, which do not fit in "
                                           "16-bit signed samples - %1/analogScans");
    // No sweeps at all ends in noSweep with no sweep lines before it.
    QTest::newRow("no sweep") << PlanChange([](RecordingPlan &s) { s.sweeps.clear(); }) << none
                              << QStringList{reading, noSweep};
    // No channels, or none active, ends in noChannel.
    QTest::newRow("no channel") << PlanChange([](RecordingPlan &s) { s.channels.clear(); }) << none
                                << QStringList{reading, noChannel};
    QTest::newRow("every channel flagged inactive") << PlanChange([](RecordingPlan &s) {
        for (GeneratedChannel &channel : s.channels)
            channel.active = false;
    }) << none << QStringList{reading, noChannel};
    // Read as one row, the empty table used to match no channel count.
    QTest::newRow("every channel inactive, empty one-dimensional coefficient table") << PlanChange(
        [](RecordingPlan &s) {
            s.channels = generatedChannels(3);
            for (GeneratedChannel &channel : s.channels)
                channel.active = false;
        }) << FileChange([](H5Writer &w) {
        w.h5File().unlink("/header/AIScalingCoefficients");
        // A one-dimensional, empty table for three inactive channels gives noChannel, not an
        // inconsistent header.
        w.writeDoubles("/header/AIScalingCoefficients", {}, {0});
    }) << QStringList{reading, noChannel};
    // In the Acquisition layout without flags, active names that are only a digital name leave no
    // analog channel.
    QTest::newRow("active names that match no channel") << PlanChange([](RecordingPlan &s) {
        s.layout = RecordingPlan::Layout::Acquisition;
        s.writeActiveFlags = false;
        for (GeneratedChannel &channel : s.channels)
            channel.active = false;
        s.digitalChannelNames = QStringList{"DI0"};
    }) << none << QStringList{reading, noChannel};
}

void WaveSurferConverterTest::refusesRecordingsWithoutData()
{
    QFETCH(PlanChange, change);
    QFETCH(FileChange, edit);
    QFETCH(QStringList, lines);

    RecordingPlan plan = twoChannelsThreeSweeps();
    // Every row has a change, so it is called unchecked.
    change(plan);
    verifyRefused(plan, edit, lines);
}

void WaveSurferConverterTest::correctsNominalSampleRateOfOldRecordings_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<double>("storedRate");
    QTest::addColumn<double>("usedRate");
    QTest::addColumn<QString>("line");

    // 1e8 / 29997 ≈ 3333.67 ticks, taken as 3333, gives 1e8 / 3333 ≈ 30003.0003 Hz.
    const QString corrected = QStringLiteral(
        "Sample rate corrected from 29997 Hz to 30003.0003 Hz "
        "(WaveSurfer %1 stored the nominal rate)");
    QTest::newRow("0.912") << "0.912" << 29997.0 << 1e8 / 3333.0 << corrected.arg("0.912");
    // A beta version of 0.9 counts as old as well.
    QTest::newRow("beta") << "0.9-beta-5" << 29997.0 << 1e8 / 3333.0 << corrected.arg("0.9-beta-5");
    // 0.913, and a version such as 1.0.2, keep the stored rate and print no line.
    QTest::newRow("0.913 stores the true rate") << "0.913" << 29997.0 << 29997.0 << QString();
    QTest::newRow("semantic version") << "1.0.2" << 29997.0 << 29997.0 << QString();
    // 1e8 / 20000 = 5000 ticks exactly, so even 0.912 keeps the rate and prints no correction.
    QTest::newRow("whole number of ticks") << "0.912" << 20000.0 << 20000.0 << QString();
}

void WaveSurferConverterTest::correctsNominalSampleRateOfOldRecordings()
{
    QFETCH(QString, version);
    QFETCH(double, storedRate);
    QFETCH(double, usedRate);
    QFETCH(QString, line);

    RecordingPlan plan = twoChannelsThreeSweeps(RecordingPlan::Layout::Acquisition);
    plan.version = version;
    plan.sampleRate = storedRate;
    const Converted outcome = convert(plan);

    QStringList lines{QStringLiteral("Reading file: cell1.h5")};
    if (!line.isEmpty())
        lines << line;
    lines << success;
    QCOMPARE(outcome.result.lines, lines);
    // The time column's step is one over the rate used.
    QCOMPARE(outcome.document.columns[0].increment, 1.0 / usedRate);
}

void WaveSurferConverterTest::refusesInputsItCannotConvert_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("lines");

    // A line in this form carries no Error prefix; its %1 is filled in the test with the native
    // form of the path.
    const QString notWaveSurfer = QStringLiteral("Not a WaveSurfer file. Must be in HDF5 (*.h5) format: ");
    // The upper-case .H5 is refused with the same line as a text file named .h5.
    QTest::newRow("upper-case extension")
        << "cell1.H5" << QByteArray("x") << QStringList{notWaveSurfer + "%1", notWaveSurfer + "cell1.H5"};
    QTest::newRow("text file named .h5") << "notes.h5" << QByteArray("plain text\n")
                                         << QStringList{notWaveSurfer + "%1", notWaveSurfer + "notes.h5"};
    // The same text on every system.
    const QString missing = QStringLiteral("No such file or directory");
    // Empty content writes no file, so missing.h5 does not exist.
    QTest::newRow("missing file") << "missing.h5" << QByteArray()
                                  << QStringList{"Error: the HDF5 library could not read missing.h5: " + missing};
    // Plain words, not the library's report, for a copy cut short.
    QTest::newRow("truncated copy") << "cut.h5" << QByteArray("truncated")
                                    << QStringList{
                                           "Error: the HDF5 library could not read cut.h5: the file is "
                                           "incomplete (it ends at %2 of %3 bytes): copy it again"};
    // For this row the test writes an HDF5 file holding only /sweep_0001, without the header
    // group.
    QTest::newRow("HDF5 file without a header")
        << "plain.h5" << QByteArray("hdf5")
        << QStringList{QStringLiteral("Reading file: plain.h5"),
                       QStringLiteral("Error: no header group found in this file"), headerProblem};
}

void WaveSurferConverterTest::refusesInputsItCannotConvert()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, lines);

    const QString path = recordingPath(name);
    // The rows hdf5 and truncated build their files here; other non-empty content is written as
    // its bytes.
    if (content == "hdf5") {
        H5Writer writer(path);
        writer.createGroup("/sweep_0001");
    } else if (content == "truncated") {
        writeRecording(path, twoChannelsThreeSweeps());
        QFile file(path);
        const qint64 size = file.size();
        // Half the recording's bytes are kept.
        QVERIFY(file.resize(size / 2));
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // English grouping gives the sizes in one form on every system, for example 12,345.
        lines.last() = lines.last().arg(english.toString(size / 2), english.toString(size));
    } else if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    TestConverter converter;
    const ConversionResult result = converter.converter.convert(path);
    QVERIFY(!result.converted);
    if (lines.first().contains("%1"))
        lines.first() = lines.first().arg(QDir::toNativeSeparators(path));
    QCOMPARE(converter.lines, lines);
    // A line of its own form is kept whole.
    QVERIFY(result.failure == lines.last() || "Error: " + result.failure == lines.last());
    // completeBaseName drops only the last suffix, so this is the document's name beside the
    // input.
    QVERIFY(!QFile::exists(recordingPath(QFileInfo(name).completeBaseName() + ".dvlt")));
}

void WaveSurferConverterTest::failedConversionKeepsOlderDocumentAndCounter()
{
    RecordingPlan plan = twoChannelsThreeSweeps();
    writeRecording(recordingPath(), plan);
    writeRecording(recordingPath("later.h5"), plan);
    const QString output = WaveSurferConverter::outputPath(recordingPath());
    // An older document stands where cell1.h5's would go.
    QVERIFY(writeFile(output, olderDocument));
    {
        H5Writer writer(recordingPath(), H5Writer::Mode::Append);
        // Without channel names the header of cell1.h5 fails.
        writer.h5File().unlink("/header/AIChannelNames");
    }

    TestConverter converter;
    // The failing file neither replaces the older document nor counts; the next file still
    // converts and brings the count to 1.
    QVERIFY(!converter.convertFile(recordingPath()));
    QVERIFY(converter.convertFile(recordingPath("later.h5")));

    QCOMPARE(fileBytes(output), olderDocument);
    QCOMPARE(converter.lines.last(), success);
    QCOMPARE(converter.converted, 1);
    QVERIFY(readDravoltFile(recordingPath("later.dvlt")).ok);

    // The same file converted twice replaces its document.
    QVERIFY(converter.convertFile(recordingPath("later.h5")));
    // Each conversion counts, a repeated one included.
    QCOMPARE(converter.converted, 2);
}

// Two names of one file, as a file system that folds case makes "a.dvlt"
// and "A.dvlt": only the written document shows it.
void WaveSurferConverterTest::documentWrittenForAnotherRecordingIsNotReplaced()
{
#ifdef Q_OS_WIN
    QSKIP("Qt makes a shortcut file there, not a second name of the same file");
#endif
    writeRecording(recordingPath("a.h5"), twoChannelsThreeSweeps());
    writeRecording(recordingPath("b.h5"), twoChannelsThreeSweeps());
    const QString first = directory->filePath("a.dvlt");
    const QString second = directory->filePath("b.dvlt");

    WaveSurferConverter converter;
    QVERIFY(converter.convert(recordingPath("a.h5"), first).converted);
    // b.dvlt becomes a symbolic link to a.dvlt, another name of the same file.
    QVERIFY(QFile::link(first, second));
    const QByteArray written = fileBytes(first);

    // The message shows the target was matched with the document written for a.h5 earlier in this
    // run; a.dvlt's bytes stay as they were.
    const ConversionResult refused = converter.convert(recordingPath("b.h5"), second);
    QVERIFY(!refused.converted);
    QCOMPARE(refused.lines, QStringList{"Error: could not convert " + recordingPath("b.h5") + ": its document "
                                        + QDir::toNativeSeparators(second) + " is already the document of "
                                        + recordingPath("a.h5") + " in this run"});
    QCOMPARE(fileBytes(first), written);
    // The same recording again replaces its own document.
    QVERIFY(converter.convert(recordingPath("a.h5"), first).converted);
}

void WaveSurferConverterTest::compressedSweepsGiveTheSameDocument_data()
{
    // Two sweeps of two channels, read in blocks of 65,536 samples.
    QTest::addColumn<int>("samples");
    // samples is per sweep and channel, chunkSamples the chunk length, chunkReads the
    // decompressions expected.
    QTest::addColumn<int>("chunkSamples");
    QTest::addColumn<int>("chunkReads");
    // 150000 samples span 3 blocks, yet a single chunk per sweep is decompressed only once: 2 for
    // the 2 sweeps.
    QTest::newRow("one chunk per sweep: read once") << 150000 << 150000 << 2;
    // Three chunks of 50000 per sweep, each decompressed once per channel: 2 sweeps × 2 channels ×
    // 3 chunks = 12.
    QTest::newRow("chunks across blocks: each read once per channel") << 150000 << 50000 << 2 * 2 * 3;
    // 700000 samples in chunks of 300000 are 3 chunks per sweep, each over 1 MiB, past HDF5's
    // default 1 MiB chunk cache; each is still decompressed once per channel, 12 in all.
    QTest::newRow("chunks of over 1 MiB, each let go before the next") << 700000 << 300000 << 2 * 2 * 3;
}

void WaveSurferConverterTest::compressedSweepsGiveTheSameDocument()
{
    QFETCH(int, samples);
    QFETCH(int, chunkSamples);
    QFETCH(int, chunkReads);
    RecordingPlan plan = twoChannelsThreeSweeps();
    plan.sweeps = generatedSweeps(2, samples);
    const QString input = recordingPath();
    writeRecording(input, plan);
    TestConverter converter;
    QVERIFY(converter.convertFile(input));
    // The uncompressed conversion's bytes are the reference.
    const QByteArray uncompressed = fileBytes(WaveSurferConverter::outputPath(input));
    QVERIFY(!uncompressed.isEmpty());

    compressSweepsCounting(input, plan, hsize_t(chunkSamples));
    if (QTest::currentTestFailed())
        return;
    // Reset after the reference conversion, so only the reading of the compressed sweeps is
    // counted.
    chunksReadBack = 0;
    QVERIFY(converter.convertFile(input));
    QCOMPARE(chunksReadBack, chunkReads);
    // Compression must not change a single byte of the document.
    QVERIFY(fileBytes(WaveSurferConverter::outputPath(input)) == uncompressed);
}

void WaveSurferConverterTest::damagedSamplesFailTheFileOnly_data()
{
    QTest::addColumn<int>("samples");
    // A small sweep is read whole while it is looked at, before the
    // document's header is written; a long one only while it is written.
    QTest::newRow("read while looked at") << 5;
    QTest::newRow("read while written") << 70000;
}

void WaveSurferConverterTest::damagedSamplesFailTheFileOnly()
{
    // A compressed sweep whose chunk is overwritten with garbage: the sweep
    // opens and looks fine, and fails only while its samples are read.
    QFETCH(int, samples);
    const QString input = recordingPath();
    writeRecording(input, twoChannelsThreeSweeps());
    writeRecording(recordingPath("later.h5"), twoChannelsThreeSweeps());
    haddr_t address = 0;
    hsize_t size = 0;
    {
        H5Writer writer(input, H5Writer::Mode::Append);
        writer.h5File().unlink("/sweep_0002/analogScans");
        // The whole sweep is one chunk, so overwriting that chunk damages every sample.
        const hsize_t dims[2] = {2, hsize_t(samples)};
        H5::DataSpace space(2, dims);
        H5::DSetCreatPropList properties;
        properties.setChunk(2, dims);
        // Deflate at level 6.
        properties.setDeflate(6);
        H5::DataSet scans = writer.h5File().createDataSet("/sweep_0002/analogScans", H5::PredType::STD_I16LE, space,
                                                          properties);
        std::vector<short> values(size_t(2 * samples));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = short(i % 1000);
        scans.write(values.data(), H5::PredType::NATIVE_SHORT);
        // Flushing writes the chunk out, so it has an address in the file to look up.
        scans.flush(H5F_SCOPE_LOCAL);
        const hsize_t origin[2] = {0, 0};
        // address and size locate the stored, compressed chunk at the origin.
        QVERIFY(H5Dget_chunk_info_by_coord(scans.getId(), origin, nullptr, &address, &size) >= 0);
    }
    {
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(qint64(address)));
        // 0xff bytes where the deflate stream's header should be make decompression fail with
        // "incorrect header check".
        file.write(QByteArray(int(size), '\xff'));
    }
    const QString output = WaveSurferConverter::outputPath(input);
    QVERIFY(writeFile(output, olderDocument));

    TestConverter converter;
    QVERIFY(!converter.convertFile(input));
    // Two lines: reading, and the file's failure; there is no sweepProblem line, as the whole file
    // fails rather than one sweep.
    QCOMPARE(converter.lines.size(), 2);
    QCOMPARE(converter.lines[1], QStringLiteral("Error: could not convert cell1.h5: compressed data of sweep_0002 "
                                                "cannot be inflated (incorrect header check)"));
    QCOMPARE(fileBytes(output), olderDocument);
    QCOMPARE(converter.converted, 0);

    QVERIFY(converter.convertFile(recordingPath("later.h5")));
    // The failure is this file's only: the next file converts and counts.
    QCOMPARE(converter.converted, 1);
}

void WaveSurferConverterTest::fifoSwappedInAfterTheCheckIsNeverOpened()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no FIFOs");
#else
    // The recording is replaced by a FIFO between the look at what it is
    // and the library's open: the FIFO is never opened.
    const QString input = recordingPath();
    writeRecording(input, twoChannelsThreeSweeps());
    const QString fifo = directory->filePath("fifo");
    // The FIFO waits beside the recording under another name.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TestConverter converter;
    bool swapped = false;
    // The hook runs after the converter has checked the path and before the library opens it;
    // renaming the FIFO over the recording replaces it in that gap.
    converter.converter.setAfterCheckHook([&](const QString &path) {
        swapped = ::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(path).constData()) == 0;
    });
    QVERIFY(!converter.convertFile(input));
    QVERIFY(swapped);
    // The path now names the FIFO, not a regular file.
    QVERIFY(QFileInfo(input).exists() && !QFileInfo(input).isFile());
    QCOMPARE(converter.lines, QStringList{"Error: could not convert cell1.h5: it was replaced by another file while "
                                          "it was being opened"});
    QVERIFY(!QFile::exists(WaveSurferConverter::outputPath(input)));
#endif
}

void WaveSurferConverterTest::fullDiskIsNotASuccess()
{
#ifdef Q_OS_WIN
    QSKIP("Windows cannot mount a small disk for a test");
#else
    // Mounting needs root; without it, or when mount fails, the test is skipped.
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    const QString disk = directory->filePath("disk");
    QVERIFY(QDir().mkdir(disk));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=512k", "tmpfs", disk}) != 0)
        QSKIP("cannot mount a tmpfs");
    // The guard unmounts however the test ends, so the temporary directory can be removed.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });

    // The recording fits on the disk; its document (about 960 kB) does not.
    RecordingPlan plan = twoChannelsThreeSweeps();
    // 3 sweeps × 2 channels × 20000 samples = 120000 values; at 8 bytes each that is the
    // document's 960 kB, past the 512 kB disk.
    plan.sweeps = generatedSweeps(3, 20000);
    const QString input = QDir(disk).filePath("cell1.h5");
    writeRecording(input, plan);

    TestConverter converter;
    QVERIFY(!converter.convertFile(input));
    QCOMPARE(converter.lines.size(), 2);
    QCOMPARE(converter.lines[1],
             "Error: the Dravolt file could not be written: " + disk + "/cell1.dvlt: No space left on device");
    // The failed document leaves no file behind, not even part of one.
    QCOMPARE(QDir(disk).entryList(QDir::Files), QStringList{"cell1.h5"});
    QCOMPARE(converter.converted, 0);
#endif
}

void WaveSurferConverterTest::reportsOutputThatCannotBeCreated_data()
{
    // obstacle is what stands in the target's way; needsPermissions marks rows that rely on file
    // permissions.
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("needsPermissions");
    QTest::addColumn<QString>("reason");

    // A folder named cell1.dvlt stands where the document would go.
    QTest::newRow("a folder in the way") << "folder"
                                         << "run.h5files/cell1.dvlt" << false << "A folder of that name is in the way.";
    // No obstacle: the folder named missing does not exist.
    QTest::newRow("a missing folder") << ""
                                      << "missing/cell1.dvlt" << false << "The export directory does not exist.";
    QTest::newRow("a read-only document")
        << "read-only"
        << "run.h5files/cell1.dvlt" << true << "A read-only file of that name is in the way.";
    QTest::newRow("a folder without write permission")
        << "read-only folder"
        << "run.h5files/cell1.dvlt" << true << "Make sure that you have write permission for the export directory.";
}

void WaveSurferConverterTest::reportsOutputThatCannotBeCreated()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, target);
    QFETCH(bool, needsPermissions);
    QFETCH(QString, reason);
#ifdef Q_OS_WIN
    if (needsPermissions)
        QSKIP("Windows has no folder permissions that stop writing");
#else
    // Permission bits do not stop root, so those rows are skipped for it.
    if (needsPermissions && geteuid() == 0)
        QSKIP("permissions do not stop root");
#endif

    // A ".h5" inside a directory name stays: the document goes next to its recording.
    QVERIFY(QDir(directory->path()).mkpath("run.h5files"));
    const QString input = recordingPath("run.h5files/cell1.h5");
    writeRecording(input, twoChannelsThreeSweeps());
    const QString document = directory->filePath(target);
    const QString folder = QFileInfo(document).path();
    if (obstacle == "folder") {
        // mkpath makes the document's path itself a folder.
        QVERIFY(QDir().mkpath(document));
    } else if (obstacle == "read-only") {
        QVERIFY(writeFile(document, olderDocument));
        QVERIFY(QFile::setPermissions(document, QFileDevice::ReadOwner));
    } else if (obstacle == "read-only folder") {
        // Read and search without write: files in the folder can be found but not created.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Write permission is given back however the test ends, so the temporary directory can be
    // removed.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });

    TestConverter converter;
    // The document path is given explicitly rather than derived from the input.
    const ConversionResult result = converter.converter.convert(input, document);
    QVERIFY(!result.converted);
    QCOMPARE(result.lines,
             QStringList({QStringLiteral("Reading file: cell1.h5"),
                          QStringLiteral("Error: Could not create a new file named: ") + document, reason}));
    // Nothing was added: no document, no temporary file.
    QStringList left;
    // Every folder but missing holds the recording; the read-only row also keeps its old document,
    // listed first by name.
    if (!obstacle.isEmpty())
        left << "cell1.h5";
    if (obstacle == "read-only")
        left.prepend("cell1.dvlt");
    // QDir::System also lists special files, so nothing of any kind may be left.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name), left);
}

void WaveSurferConverterTest::outputPathReplacesOnlyTheFinalSuffix_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("plain") << "/data/cell1.h5"
                           << "/data/cell1.dvlt";
    QTest::newRow("suffix in a directory name") << "/data/run.h5files/cell1.h5"
                                                << "/data/run.h5files/cell1.dvlt";
    // Only the last .h5 is replaced.
    QTest::newRow("suffix twice in the name") << "/data/a.h5.h5"
                                              << "/data/a.h5.dvlt";
}

void WaveSurferConverterTest::outputPathReplacesOnlyTheFinalSuffix()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(WaveSurferConverter::outputPath(input), output);
}

void WaveSurferConverterTest::readerGivesEachSweepToItsSink()
{
    RecordingPlan plan = twoChannelsThreeSweeps();
    // Longer than a block of the reader, and than a sweep it keeps from its look.
    plan.sweeps[0].samples = 70000;
    // Sweep 2 is short, and sweep 3 stores floats and is refused.
    plan.sweeps[1].samples = 7;
    plan.sweeps[2].kind = GeneratedSweep::Kind::Float32;
    writeRecording(recordingPath(), plan);

    QStringList lines;
    WaveSurferReader reader;
    // Lines go to the sink as they come and are collected here.
    reader.setLineSink([&](const QString &line) { lines << line; });
    RecordedSink sink;
    readWhole(reader, recordingPath(), sink);
    QCOMPARE(lines,
             QStringList({"Reading file: cell1.h5", "Error: Sweep data is not 'int' type - sweep_0003/analogScans",
                          sweepProblem("sweep_0003")}));
    // Calls in order: the recording's facts, each sweep with its columns in channel order and an
    // end, the refused sweep as left out, then an end.
    QCOMPARE(sink.calls, QStringList({"recording", "sweep sweep_0001", "column AI0", "column AI1",
                                      "end sweep sweep_0001", "sweep sweep_0002", "column AI0", "column AI1",
                                      "end sweep sweep_0002", "left out sweep_0003", "end"}));

    const RecordingFacts &recording = sink.recording;
    QCOMPARE(recording.fileName, QStringLiteral("cell1.h5"));
    QCOMPARE(recording.sampleRate, plan.sampleRate);
    QCOMPARE(recording.analogChannels.size(), 2);
    QCOMPARE(recording.analogChannels[1].name, QStringLiteral("AI1"));
    QCOMPARE(recording.analogChannels[1].units, plan.channels[1].units);
    QCOMPARE(recording.analogChannels[1].coefficients, plan.channels[1].coefficients);
    QCOMPARE(recording.sweepsGiven, 2);
    // longestSweep is taken over the given sweeps; totalValues counts 2 channels × (70000 + 7).
    QCOMPARE(recording.longestSweep, qint64(70000));
    QCOMPARE(recording.totalValues, qint64(2 * (70000 + 7)));

    QCOMPARE(sink.sweeps.size(), 2);
    for (int index = 0; index < 2; ++index) {
        const RecordedSink::Sweep &sweep = sink.sweeps[index];
        // index counts from 0 among the given sweeps, number from 1 as in the names.
        QCOMPARE(sweep.facts.index, index);
        QCOMPARE(sweep.facts.number, qint64(index + 1));
        QCOMPARE(sweep.facts.samples, qint64(plan.sweeps[index].samples));
        for (int row = 0; row < 2; ++row) {
            const RecordedSink::Column &column = sweep.columns[row];
            QCOMPARE(column.facts.kind, ColumnFacts::Kind::Analog);
            // Each column carries scaled values and the raw values behind them, equal in count;
            // the last raw value is the stored one.
            QVERIFY(column.contiguous);
            QCOMPARE(column.values, expectedColumn(plan.channels[row], row, index, plan.sweeps[index].samples));
            QCOMPARE(column.raw.size(), column.values.size());
            QCOMPARE(column.raw.last(),
                     storedSample(GeneratedSweep::Kind::Int16, row, index, plan.sweeps[index].samples - 1));
        }
    }
    QCOMPARE(sink.leftOut.size(), 1);
    // The left-out reason lacks the Error prefix its line had.
    QCOMPARE(sink.leftOut[0].reason, QStringLiteral("Sweep data is not 'int' type - sweep_0003/analogScans"));

    // One sweep alone, by its position among those given, as the preview reads it.
    RecordedSink one;
    {
        platform::FileStatus input;
        const auto close = qScopeGuard([&] { reader.close(); });
        reader.open(recordingPath(), input);
        reader.plan(false);
        // sweepPosition(0, 2) picks sweep_0002, which is read alone, between the recording's facts
        // and an end.
        reader.readSweep(reader.sweepPosition(0, 2), one);
    }
    QCOMPARE(one.calls,
             QStringList({"recording", "sweep sweep_0002", "column AI0", "column AI1", "end sweep sweep_0002", "end"}));
    QCOMPARE(one.sweeps[0].columns[1].values, expectedColumn(plan.channels[1], 1, 1, 7));
}

// Digital inputs and stimuli are columns of their own after the analog ones,
// with their names and units and without raw counts; the recording's and the
// sweeps' times come with them.
void WaveSurferConverterTest::readerGivesEveryKindOfColumn()
{
    // 1 channel and 2 sweeps of 100 samples at 1000 Hz.
    RecordingPlan plan = generatedRecording(1, 2, 100);
    plan.sampleRate = 1000.0;
    plan.clock = {2024, 5, 6, 7, 8, 9.5};
    // Of three digital inputs the second is flagged off, so two are given.
    plan.digitalChannels = generatedDigitalChannels({true, false, true});
    writeRecording(recordingPath(), plan);
    GeneratedStimulation stimulation;
    stimulation.rate = 1000.0;
    stimulation.sweepDuration = 0.1;
    // A square pulse with delay 0.02 s, duration 0.05 s and amplitude 2, as expression texts.
    stimulation.stimuli = {generatedSquarePulse("0.02", "0.05", "2")};
    GeneratedMap map;
    map.duration = 0.1;
    map.bindings = {{QStringLiteral("AO0")}};
    stimulation.maps = {map};
    appendStimulation(recordingPath(), stimulation);

    ConversionOptions options;
    options.includeDigitalInputs = true;
    options.includeStimulus = true;
    // From 0.01 s to 0.05 s at 1000 Hz: the first sample is 10 and each sweep gives 40.
    options.selectTime = true;
    options.timeFrom = 0.01;
    options.timeTo = 0.05;
    WaveSurferReader reader(options);
    RecordedSink sink;
    readWhole(reader, recordingPath(), sink);
    const QStringList digital{plan.digitalChannels[0].name, plan.digitalChannels[2].name};
    const RecordingFacts &recording = sink.recording;
    QCOMPARE(recording.digitalInputs, digital);
    QCOMPARE(recording.stimulusOutputs.size(), 1);
    QCOMPARE(recording.stimulusOutputs[0].name, QStringLiteral("AO0"));
    QCOMPARE(recording.stimulusOutputs[0].units, QStringLiteral("V"));
    QCOMPARE(recording.recordedClock, QStringLiteral("2024-05-06 07:08:09.500"));
    QCOMPARE(recording.recordedClockFields, plan.clock);
    QCOMPARE(recording.timeRange, QStringLiteral("0.01 s to 0.05 s"));
    // Only a time range is set, so sweepRange stays empty.
    QVERIFY(recording.sweepRange.isEmpty());
    QCOMPARE(recording.firstSample, qint64(10));
    // 1 analog, 2 digital and 1 stimulus column.
    QCOMPARE(recording.columnsPerSweep(), 4);

    QCOMPARE(sink.sweeps.size(), 2);
    for (int index = 0; index < 2; ++index) {
        const RecordedSink::Sweep &sweep = sink.sweeps[index];
        // The generator's sweeps are 10 s apart.
        QCOMPARE(sweep.facts.startTime, index * 10.0);
        QCOMPARE(sweep.facts.firstSample, qint64(10));
        QCOMPARE(sweep.facts.samples, qint64(40));
        QCOMPARE(sweep.facts.stimulusDescriptions.size(), 1);
        QVERIFY(sweep.facts.stimulusDescriptions[0].startsWith(QStringLiteral("SquarePulse")));
        QCOMPARE(sweep.columns.size(), 4);
        QCOMPARE(sweep.columns[0].facts.kind, ColumnFacts::Kind::Analog);
        QCOMPARE(sweep.columns[0].raw.size(), 40);
        // The analog raw values start at the stored sample 10, the first of the range.
        QCOMPARE(sweep.columns[0].raw[0], storedSample(GeneratedSweep::Kind::Int16, 0, index, 10));
        for (int bit = 0; bit < 2; ++bit) {
            const RecordedSink::Column &column = sweep.columns[1 + bit];
            QCOMPARE(column.facts.kind, ColumnFacts::Kind::Digital);
            // channel is the place among the given digital inputs, 0 and 1, not among all three.
            QCOMPARE(column.facts.channel, bit);
            QCOMPARE(column.facts.name, digital[bit]);
            QVERIFY(column.facts.units.isEmpty());
            QVERIFY(column.raw.isEmpty());
            // Each bit's value is 1 or 0.
            for (int k = 0; k < 40; ++k)
                QCOMPARE(column.values[k], generatedDigitalBit(bit, index, 10 + k) ? 1.0 : 0.0);
        }
        const RecordedSink::Column &stimulus = sweep.columns[3];
        QCOMPARE(stimulus.facts.kind, ColumnFacts::Kind::Stimulus);
        QCOMPARE(stimulus.facts.name, QStringLiteral("AO0"));
        QCOMPARE(stimulus.facts.units, QStringLiteral("V"));
        QVERIFY(stimulus.raw.isEmpty());
        // The range from 0.01 s starts before the pulse at 0.02 s and runs into it, so both 0 and
        // the amplitude 2 are among the values.
        QVERIFY(stimulus.values.contains(0.0) && stimulus.values.contains(2.0));
    }
}

QTEST_GUILESS_MAIN(WaveSurferConverterTest)
#include "tst_wavesurferconverter.moc"
