// SPDX-License-Identifier: GPL-3.0-or-later
#include "testconverter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every conversion in this file expects this line right after the file name. None of these layouts
// stores coefficients, so each converted value is the raw count divided by its channel's scale.
const QString uncalibrated = QStringLiteral(
    "Warning: values are not calibrated: this file was recorded without scaling coefficients, so raw values are "
    "divided by the channel scales only");

// Channels named in two characters, as the earliest releases stored them,
// three trials of 50 samples at a rate whose divisor of 100 MHz is whole.
RecordingPlan earlyRecording(RecordingPlan::Layout layout)
{
    // The layout picks one of the three early sample arrangements. At 10000 Hz the divisor 1e8 /
    // 10000 = 10000 is whole, so the converter prints no rate correction and the time step stays 1
    // / 10000 s.
    RecordingPlan plan;
    plan.layout = layout;
    plan.sampleRate = 10000.0;
    // Each of the three names fills the width of two characters until a row shortens one.
    plan.channelNameWidth = 2;
    plan.channels = generatedChannels(3);
    plan.channels[0].name = QStringLiteral("Vm");
    plan.channels[1].name = QStringLiteral("Im");
    plan.channels[2].name = QStringLiteral("V2");
    // Three trials of 50 samples each; some rows replace this list or change one trial's recorded
    // count.
    plan.sweeps = generatedTrials(3, 50);
    return plan;
}

} // namespace

// Recordings of the releases that stored no version and numbered trials:
// their three sample layouts under two header layouts.
class EarlyRecordingsTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test function and before every data row, so each conversion
    // writes into a fresh directory.
    void init();
    void convertsEveryEarlyLayout_data();
    void convertsEveryEarlyLayout();
    void refusesTrialsWithoutHeaderAsTooOld();
    void notesSayTheVersionIsNotStored();

private:
    QScopedPointer<QTemporaryDir> directory;
};

void EarlyRecordingsTest::init()
{
    // Resetting deletes the previous directory and its files before the new one is made.
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
}

void EarlyRecordingsTest::convertsEveryEarlyLayout_data()
{
    // Each row builds its whole plan from a default RecordingPlan through this change.
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<QStringList>("channels"); // the titles of a trial's columns
    QTest::addColumn<QString>("rateLine");     // empty: the rate as stored

    const QStringList all{"Vm (mV)", "Im (pA)", "V2 (mV)"};
    // Wraps earlyRecording for the three plain rows, so they differ only in layout.
    const auto layout = [](RecordingPlan::Layout early) {
        return PlanChange([early](RecordingPlan &plan) { plan = earlyRecording(early); });
    };
    QTest::newRow("0.74: trials are datasets") << layout(RecordingPlan::Layout::Early074) << all << QString();
    QTest::newRow("0.778: trials hold scans") << layout(RecordingPlan::Layout::Early078) << all << QString();
    QTest::newRow("0.8: trials hold analogScans") << layout(RecordingPlan::Layout::Early080) << all << QString();
    QTest::newRow("0.74, one trial") << PlanChange([](RecordingPlan &plan) {
        plan = earlyRecording(RecordingPlan::Layout::Early074);
        plan.sweeps = generatedTrials(1, 50);
    }) << all << QString();
    // The inactive channel gets no column, and the titles of the other two close up in order.
    QTest::newRow("0.74, an inactive channel") << PlanChange([](RecordingPlan &plan) {
        plan = earlyRecording(RecordingPlan::Layout::Early074);
        plan.channels[1].active = false;
    }) << QStringList{"Vm (mV)", "V2 (mV)"} << QString();
    QTest::newRow("0.778, an inactive channel") << PlanChange([](RecordingPlan &plan) {
        plan = earlyRecording(RecordingPlan::Layout::Early078);
        plan.channels[0].active = false;
    }) << QStringList{"Im (pA)", "V2 (mV)"} << QString();
    // Trial 2 records 20 of its 50 samples, so samples 20 to 49 of that trial are expected to read
    // as zero while the time column keeps 50 points.
    QTest::newRow("0.74, a trial stopped early, zero-filled") << PlanChange([](RecordingPlan &plan) {
        plan = earlyRecording(RecordingPlan::Layout::Early074);
        plan.sweeps[2].recordedSamples = 20;
    }) << all << QString();
    // The title must not be padded to the width of two, and it keeps the third channel's unit, mV.
    QTest::newRow("0.74, a name shorter than the width") << PlanChange([](RecordingPlan &plan) {
        plan = earlyRecording(RecordingPlan::Layout::Early074);
        plan.channels[2].name = QStringLiteral("I");
    }) << QStringList{"Vm (mV)", "Im (pA)", "I (mV)"} << QString();
    // 1e8 / 29997 is about 3333.7, floored to a divisor of 3333, and 1e8 / 3333 is about
    // 30003.0003 Hz. The time step is then checked against that corrected rate.
    QTest::newRow("0.74, nominal rate corrected") << PlanChange([](RecordingPlan &plan) {
        plan = earlyRecording(RecordingPlan::Layout::Early074);
        plan.sampleRate = 29997.0;
    }) << all
                                                  << "Sample rate corrected from 29997 Hz to 30003.0003 Hz "
                                                     "(WaveSurfer 0.74 to 0.787 stored the nominal rate)";
    // This is the same correction as the 0.74 row; only the range of releases named in the message
    // follows the layout.
    QTest::newRow("0.8, nominal rate corrected") << PlanChange([](RecordingPlan &plan) {
        plan = earlyRecording(RecordingPlan::Layout::Early080);
        plan.sampleRate = 29997.0;
    }) << all
                                                 << "Sample rate corrected from 29997 Hz to 30003.0003 Hz "
                                                    "(WaveSurfer 0.8 to 0.805 stored the nominal rate)";
}

void EarlyRecordingsTest::convertsEveryEarlyLayout()
{
    QFETCH(PlanChange, change);
    QFETCH(QStringList, channels);
    QFETCH(QString, rateLine);

    RecordingPlan plan;
    change(plan);
    const QString recording = directory->filePath(QStringLiteral("cell1.h5"));
    writeRecording(recording, plan);
    const Converted converted = convertRecording(recording);

    // The messages are expected in this order: file name, calibration warning, then the rate
    // correction when the row has one, then the success line.
    QStringList lines{"Reading file: cell1.h5", uncalibrated};
    if (!rateLine.isEmpty())
        lines << rateLine;
    QCOMPARE(converted.result.lines, lines << success);
    QVERIFY(converted.result.converted);
    const DravoltContents &document = converted.document;
    QVERIFY(document.ok);

    // 1e8 / 3333 repeats the floored divisor of the two rate-correction rows; every other row's
    // stored rate divides 100 MHz exactly.
    const double rate = rateLine.isEmpty() ? plan.sampleRate : 1e8 / 3333.0;
    QCOMPARE(document.columns[0].points, 50);
    // The time column starts one sample period in, not at zero, and steps by the same period.
    QCOMPARE(document.columns[0].firstValue, 1.0 / rate);
    QCOMPARE(document.columns[0].increment, 1.0 / rate);
    // These pointers into plan.channels stay valid because the plan is not changed after this
    // loop.
    QVector<const GeneratedChannel *> active;
    for (const GeneratedChannel &channel : qAsConst(plan.channels)) {
        if (channel.active)
            active << &channel;
    }
    // One time column comes first, then for each trial one column per active channel.
    QCOMPARE(document.columns.size(), 1 + plan.sweeps.size() * active.size());
    // Without coefficients a value is the count divided by its channel's
    // scale; row c of a trial is the c-th active channel.
    for (int trial = 0; trial < plan.sweeps.size(); ++trial) {
        const qint64 recorded = plan.sweeps[trial].recordedSamples;
        for (int c = 0; c < active.size(); ++c) {
            const DravoltColumn &column = document.columns[1 + trial * active.size() + c];
            QCOMPARE(column.title, channels[c]);
            QVector<double> expected;
            for (qint64 k = 0; k < 50; ++k) {
                // A negative recordedSamples marks a trial that ran to its end. Otherwise samples
                // from recordedSamples on are expected to be zero: in the stopped row, trial 2 has
                // k 0 to 19 generated and k 20 to 49 zero.
                const short raw = recorded < 0 || k < recorded ? generatedSample(c, trial, k) : short(0);
                // Divides by the active channel's own scale, so an inactive channel's scale never
                // enters the expected values.
                expected << double(raw) / active[c]->scale;
            }
            QCOMPARE(column.values, expected);
        }
    }
    // There is one group per active channel, not one per trial.
    QCOMPARE(document.groups.size(), active.size());
}

void EarlyRecordingsTest::refusesTrialsWithoutHeaderAsTooOld()
{
    // Before 0.74 a trial held floating-point values and its header was a
    // file of its own.
    const QString recording = directory->filePath(QStringLiteral("old.h5"));
    {
        // The writer lives only inside this block, so its lifetime ends before the converter opens
        // the file.
        H5Writer writer(recording);
        // Writes a 2 by 2 float dataset named like a trial, with no header group beside it.
        writer.writeFloats(QStringLiteral("/trial_0001"), {0.5f, 0.25f, 1.0f, 2.0f}, {2, 2});
    }
    WaveSurferConverter converter;
    const ConversionResult result = converter.convert(recording);

    // The layout error comes first and the header error second, and the conversion reports
    // failure.
    QVERIFY(!result.converted);
    QCOMPARE(result.lines, QStringList({"Reading file: old.h5",
                                        "Error: this recording's layout, trials without a header group, is of "
                                        "WaveSurfer 0.73 or older, which is too old to convert",
                                        "Error: problem reading WaveSurfer header"}));
    // A failed conversion must leave no document next to the recording.
    QVERIFY(!QFile::exists(WaveSurferConverter::outputPath(recording)));
}

void EarlyRecordingsTest::notesSayTheVersionIsNotStored()
{
    const QString recording = directory->filePath(QStringLiteral("cell1.h5"));
    RecordingPlan plan = earlyRecording(RecordingPlan::Layout::Early074);
    plan.sweeps = generatedTrials(1, 50);
    // The stored name carries the number 12 while the trial sits first, so the note shows whether
    // the number comes from the name or the position.
    plan.sweeps[0].name = QStringLiteral("trial_0012");
    writeRecording(recording, plan);
    ConversionOptions options;
    // Recording details go into the document's notes, which the test reads back.
    options.includeRecordingDetails = true;
    WaveSurferConverter converter(options);
    const ConversionResult result = converter.convert(recording);
    QVERIFY(result.converted);

    // The notes are split into lines so that single lines can be matched.
    const QStringList notes = readDravoltFile(result.documentPath).notes.split(QLatin1Char('\n'));
    QVERIFY2(notes.contains("WaveSurfer version: 0.74 to 0.787 (not stored: the releases that wrote this layout)"),
             qPrintable(notes.join(QLatin1Char('\n'))));
    // A trial keeps its number; the earliest hold no start time.
    QCOMPARE(notes.last(), QStringLiteral("Sweep 12: starts at unknown s, 50 samples"));
}

QTEST_GUILESS_MAIN(EarlyRecordingsTest)
#include "tst_earlyrecordings.moc"
