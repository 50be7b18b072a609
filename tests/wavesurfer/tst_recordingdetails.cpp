// SPDX-License-Identifier: GPL-3.0-or-later
#include "testconverter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Template for the note on the recording's clock; for a valid clock, %1 is the date and time to
// milliseconds. The plan's {2024, 3, 5, 14, 7, 9.519} gives "2024-03-05 14:07:09.519".
const QString recorded = QStringLiteral("Recorded: %1 (clock of the recording computer, no time zone)");

// Two channels, two sweeps of 40 samples starting 0 s and 10 s into the
// run, and the clock as the run started.
RecordingPlan detailedRecording()
{
    // Starts from the generated two-channel, two-sweep plan and sets only the second channel's
    // scale and the clock here; each row's change is applied on top of this plan.
    RecordingPlan plan = generatedRecording(2, 2, 40);
    // One third makes the note show the full round-trip digits, 0.3333333333333333, and not a
    // rounded value.
    plan.channels[1].scale = 1.0 / 3.0;
    // Year, month, day, hour, minute and seconds with a fraction. Each clock row below breaks one
    // of these at a time.
    plan.clock = {2024, 3, 5, 14, 7, 9.519};
    return plan;
}

// Expected header notes for the unchanged plan, in order. Index 3 is the clock line, which rows
// without a usable clock leave out.
const QStringList detailedHeader{
    "WaveSurfer file",       "Source: cell1.h5",   "WaveSurfer version: 1.0.2", recorded.arg("2024-03-05 14:07:09.519"),
    "Sample rate: 20000 Hz", "Values: calibrated",
};
const QStringList detailedChannels{
    "Channel AI0 (mV): scale 0.05, coefficients -0.008 0.00032 -7.2e-14 3.9e-18",
    "Channel AI1 (pA): scale 0.3333333333333333, coefficients -0.007 0.00032 -7.2e-14 3.9e-18",
};
const QStringList detailedSweeps{
    "Sweep 1: starts at 0 s, 40 samples",
    "Sweep 2: starts at 10 s, 40 samples",
};

// Builds a row change that replaces only the clock, so any difference in the notes comes from the
// clock alone.
PlanChange withClock(const QVector<double> &clock)
{
    return [clock](RecordingPlan &plan) { plan.clock = clock; };
}

} // namespace

// With the option on, the notes list what the recording says of itself;
// nothing else of the document, and no line, changes.
class RecordingDetailsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void notesListTheRecordingsDetails_data();
    void notesListTheRecordingsDetails();

private:
    // Recreated before each row by init, so every row writes cell1.h5 and its two outputs into a
    // directory of its own.
    QScopedPointer<QTemporaryDir> directory;
};

void RecordingDetailsTest::init()
{
    directory.reset(new QTemporaryDir);
    // A row cannot run without a place to write its input and both outputs.
    QVERIFY(directory->isValid());
}

void RecordingDetailsTest::notesListTheRecordingsDetails_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<bool>("digital");
    QTest::addColumn<QStringList>("notes");

    // Drops only the clock line. mid(0, 3) keeps the first three header notes and mid(4) keeps
    // everything after index 3, giving five notes.
    const QStringList noRecorded = QStringList(detailedHeader.mid(0, 3)) << detailedHeader.mid(4);
    // Expected notes of every row whose clock is refused: the header without the clock, then the
    // channels and sweeps unchanged.
    const QStringList withoutClock = noRecorded + detailedChannels + detailedSweeps;

    // An empty change leaves the detailed plan as built, so the notes are the three lists in full.
    QTest::newRow("flat layout, clock at the run's start")
        << PlanChange() << false << detailedHeader + detailedChannels + detailedSweeps;
    QTest::newRow("Acquisition layout, clock at the experiment's start, an inactive channel")
        << PlanChange([](RecordingPlan &plan) {
               plan.layout = RecordingPlan::Layout::Acquisition;
               // The leading space is not carried into the note, which reads "WaveSurfer version:
               // 0.933".
               plan.version = QStringLiteral(" 0.933");
               // The clock is taken at the experiment's start, yet the expected note shows the
               // same time as in the flat layout.
               plan.clockAtExperimentStart = true;
               plan.channels = generatedChannels(3);
               // The inactive channel AI1 gets no note, so the listed channels jump from AI0 to
               // AI2.
               plan.channels[1].active = false;
           })
        << false
        << QStringList{"WaveSurfer file",
                       "Source: cell1.h5",
                       "WaveSurfer version: 0.933",
                       recorded.arg("2024-03-05 14:07:09.519"),
                       "Sample rate: 20000 Hz",
                       "Values: calibrated",
                       "Channel AI0 (mV): scale 0.05, coefficients -0.008 0.00032 -7.2e-14 3.9e-18",
                       "Channel AI2 (mV): scale 0.15000000000000002, coefficients -0.006 0.00032 -7.2e-14 3.9e-18"}
               + detailedSweeps;
    QTest::newRow("without coefficients, a corrected rate")
        << PlanChange([](RecordingPlan &plan) {
               plan.layout = RecordingPlan::Layout::Acquisition;
               plan.version = QStringLiteral("0.912");
               // The note gives the corrected rate first, with the recorded 29997 Hz in brackets.
               plan.sampleRate = 29997.0;
               // With no coefficient rows, each channel note ends at its scale and the values note
               // says the values are not calibrated.
               plan.coefficientRows = RecordingPlan::CoefficientRows::None;
           })
        << false
        << QStringList{"WaveSurfer file",
                       "Source: cell1.h5",
                       "WaveSurfer version: 0.912",
                       recorded.arg("2024-03-05 14:07:09.519"),
                       "Sample rate: 30003.000300030002 Hz (recorded as 29997 Hz)",
                       "Values: not calibrated (no scaling coefficients)",
                       "Channel AI0 (mV): scale 0.05",
                       "Channel AI1 (pA): scale 0.3333333333333333"}
               + detailedSweeps;
    QTest::newRow("no clock; timestamps missing, text or declaring 2^40 values")
        << PlanChange([](RecordingPlan &plan) {
               // Without a clock there is no "Recorded" line; the other header notes stay.
               plan.clock.clear();
               // Four sweeps, so that one well-formed timestamp (sweep 2 at 10 s) sits among three
               // unreadable ones.
               plan.sweeps = generatedSweeps(4, 40);
               plan.sweeps[0].timestamp = GeneratedSweep::Timestamp::Missing;
               plan.sweeps[2].timestamp = GeneratedSweep::Timestamp::Text;
               // Each unreadable timestamp makes only its own start "unknown"; sample counts and
               // all other notes stay.
               plan.sweeps[3].timestamp = GeneratedSweep::Timestamp::Oversized;
           })
        << false
        << noRecorded + detailedChannels
               + QStringList{"Sweep 1: starts at unknown s, 40 samples", "Sweep 2: starts at 10 s, 40 samples",
                             "Sweep 3: starts at unknown s, 40 samples", "Sweep 4: starts at unknown s, 40 samples"};
    QTest::newRow("a refused sweep among sweeps numbered from 11")
        << PlanChange([](RecordingPlan &plan) {
               plan.sweeps = generatedSweeps(3, 40, 11);
               // The middle sweep is refused, with its reason on its own line. Its neighbours keep
               // their numbers 11 and 13, and sweep 13 keeps its start of 20 s.
               plan.sweeps[1].kind = GeneratedSweep::Kind::NoAnalogScans;
               plan.sweeps[2].samples = 25;
           })
        << false
        << detailedHeader + detailedChannels
               + QStringList{"Sweep 11: starts at 0 s, 40 samples",
                             "Sweep 12: not converted (dataSet not found - sweep_0012/analogScans)",
                             "Sweep 13: starts at 20 s, 25 samples"};
    QTest::newRow("digital inputs on") << PlanChange([](RecordingPlan &plan) {
        // Only digital channels flagged true are listed, in the given order: Trigger and Camera,
        // not Unused.
        plan.digitalChannels = {{"Trigger", true}, {"Unused", false}, {"Camera", true}};
    }) << true
                                       << detailedHeader + detailedChannels
                                              + QStringList{"Digital input Trigger", "Digital input Camera"}
                                              + detailedSweeps;
    QTest::newRow("digital inputs only: no values to scale") << PlanChange([](RecordingPlan &plan) {
        plan.digitalChannels = {{"Trigger", true}};
        // With no analog channel left there are no channel notes and no "Values" note; mid(0, 5)
        // keeps the header up to the sample rate.
        keepDigitalInputsOnly(plan);
    }) << true << detailedHeader.mid(0, 5) + QStringList{"Digital input Trigger"} + detailedSweeps;
    QTest::newRow("line breaks in names stay within their line")
        << PlanChange([](RecordingPlan &plan) {
               // This line break would otherwise start a forged "Sweep 9" note. Each line break or
               // carriage return in a name or unit becomes a space, so "m\rV" becomes "m V".
               plan.channels[0].name = QStringLiteral("Vm\nSweep 9: starts at 0 s");
               plan.channels[0].units = QStringLiteral("m\rV");
           })
        << false
        << detailedHeader
               + QStringList{"Channel Vm Sweep 9: starts at 0 s (m V): scale 0.05, coefficients -0.008 0.00032 "
                             "-7.2e-14 3.9e-18",
                             detailedChannels[1]}
               + detailedSweeps;

    // A clock that is not a time of day is left out; the rest stays.
    QTest::newRow("clock of five numbers") << withClock({2024, 3, 5, 14, 7}) << false << withoutClock;
    QTest::newRow("clock of seven numbers") << withClock({2024, 3, 5, 14, 7, 9.5, 1}) << false << withoutClock;
    QTest::newRow("clock in month 13") << withClock({2024, 13, 5, 14, 7, 9.5}) << false << withoutClock;
    // 2023 is not a leap year, so February has 28 days.
    QTest::newRow("clock on 29 February 2023") << withClock({2023, 2, 29, 14, 7, 9.5}) << false << withoutClock;
    // Seconds must stay below 60.
    QTest::newRow("clock at 60 seconds") << withClock({2024, 3, 5, 14, 7, 60}) << false << withoutClock;
    // An hour of 14.5 is refused, not read as 14:30.
    QTest::newRow("clock with a fractional hour") << withClock({2024, 3, 5, 14.5, 7, 9.5}) << false << withoutClock;
    QTest::newRow("clock of NaN seconds") << withClock({2024, 3, 5, 14, 7, std::nan("")}) << false << withoutClock;
    // 59.9996 s rounds to 60.000 at millisecond precision, which carries through minute, hour,
    // day, month and year. The note then reads 2024-01-01 00:00:00.000, where a clock given as 60
    // s is refused.
    QTest::newRow("seconds that round into the next year")
        << withClock({2023, 12, 31, 23, 59, 59.9996}) << false
        << QStringList(detailedHeader.mid(0, 3)) + QStringList{recorded.arg("2024-01-01 00:00:00.000")}
               + detailedHeader.mid(4) + detailedChannels + detailedSweeps;
}

void RecordingDetailsTest::notesListTheRecordingsDetails()
{
    QFETCH(PlanChange, change);
    QFETCH(bool, digital);
    QFETCH(QStringList, notes);

    RecordingPlan plan = detailedRecording();
    // Rows built with PlanChange() hold no callable and leave the plan as detailedRecording made
    // it.
    if (change)
        change(plan);
    const QString input = directory->filePath("cell1.h5");
    writeRecording(input, plan);

    ConversionOptions options;
    options.includeDigitalInputs = digital;
    // Converts the same input twice with the same options except includeRecordingDetails, so the
    // two documents can differ only through that option.
    WaveSurferConverter plain(options);
    const ConversionResult without = plain.convert(input, directory->filePath("plain.dvlt"));
    options.includeRecordingDetails = true;
    WaveSurferConverter detailed(options);
    const ConversionResult with = detailed.convert(input, directory->filePath("detailed.dvlt"));

    QVERIFY(with.converted);
    // The option touches the notes only; both conversions must log the same lines.
    QCOMPARE(with.lines, without.lines);
    QFile plainFile(without.documentPath);
    QFile detailedFile(with.documentPath);
    QVERIFY(plainFile.open(QIODevice::ReadOnly) && detailedFile.open(QIODevice::ReadOnly));
    const QByteArray plainBytes = plainFile.readAll();
    const QByteArray detailedBytes = detailedFile.readAll();
    const DravoltContents document = readDravolt(detailedBytes);
    QVERIFY(document.ok);
    QCOMPARE(document.notes.split(QLatin1Char('\n')), notes);
    // Without the option, the notes hold this single line.
    QCOMPARE(readDravolt(plainBytes).notes, QStringLiteral("WaveSurfer file"));
    // Putting the plain note into the detailed file must give the plain file byte for byte, which
    // shows the notes are the only difference.
    QCOMPARE(withNotes(detailedBytes, QStringLiteral("WaveSurfer file")), plainBytes);
}

QTEST_GUILESS_MAIN(RecordingDetailsTest)
#include "tst_recordingdetails.moc"
