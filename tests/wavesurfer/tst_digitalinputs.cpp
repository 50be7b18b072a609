// SPDX-License-Identifier: GPL-3.0-or-later
#include "realrecordings.h"
#include "testconverter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two analog channels, three sweeps of 40 samples, and the given digital inputs.
RecordingPlan recordingWithDigitalInputs(RecordingPlan::Layout layout, const QVector<bool> &active)
{
    // Arguments are channels, sweeps and samples per sweep.
    RecordingPlan plan = generatedRecording(2, 3, 40);
    plan.layout = layout;
    // Only the Acquisition layout is given the version 0.933. Flat plans keep the version
    // generatedRecording set.
    if (layout == RecordingPlan::Layout::Acquisition)
        plan.version = QStringLiteral("0.933");
    // One digital channel per entry of active, flagged by that entry.
    plan.digitalChannels = generatedDigitalChannels(active);
    return plan;
}

// Gives the 0/1 doubles for one input over a sweep. Callers pass bit as the input's place in the
// list of active inputs.
QVector<double> expectedBits(int bit, int sweepIndex, qint64 samples)
{
    QVector<double> values;
    for (qint64 k = 0; k < samples; ++k)
        values << (generatedDigitalBit(bit, sweepIndex, k) ? 1.0 : 0.0);
    return values;
}

} // namespace

// Digital inputs become 0/1 columns after each sweep's analog columns, only
// when asked for.
class DigitalInputsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void convertsActiveInputs_data();
    void convertsActiveInputs();
    void refusesSweepsWhoseInputsCannotBeRead_data();
    void refusesSweepsWhoseInputsCannotBeRead();
    void digitalOnlyRecordingNeedsTheOption();
    void realRecordingGainsItsInputs();

private:
    // Writes plan to cell1.h5 in the test directory and converts it with includeDigitalInputs set
    // as given.
    Converted convert(const RecordingPlan &plan, bool includeDigitalInputs);

    QScopedPointer<QTemporaryDir> directory;
};

void DigitalInputsTest::init()
{
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
}

Converted DigitalInputsTest::convert(const RecordingPlan &plan, bool includeDigitalInputs)
{
    const QString input = directory->filePath("cell1.h5");
    writeRecording(input, plan);
    ConversionOptions options;
    options.includeDigitalInputs = includeDigitalInputs;
    return convertRecording(input, options);
}

void DigitalInputsTest::convertsActiveInputs_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<bool>("include");
    QTest::addColumn<QStringList>("analog");
    QTest::addColumn<QStringList>("digital"); // the active inputs, bit 0 first

    // Wraps a Flat plan in a PlanChange, so a row can carry it as a QVariant through the metatype
    // declared in the test header.
    const auto flat = [](const QVector<bool> &active) {
        return PlanChange(
            [active](RecordingPlan &plan) { plan = recordingWithDigitalInputs(RecordingPlan::Layout::Flat, active); });
    };
    const QStringList analog{"AI0", "AI1"};
    QTest::newRow("flat layout, flags") << flat({true, true}) << true << analog << QStringList{"DI0", "DI1"};
    QTest::newRow("Acquisition layout, flags") << PlanChange([](RecordingPlan &plan) {
        plan = recordingWithDigitalInputs(RecordingPlan::Layout::Acquisition, {true, true});
    }) << true << analog << QStringList{"DI0", "DI1"};
    // Without flags, the inputs listed by name are the active ones: {false, true, true} yields DI1
    // and DI2.
    QTest::newRow("Acquisition layout, listed by name without flags") << PlanChange([](RecordingPlan &plan) {
        plan = recordingWithDigitalInputs(RecordingPlan::Layout::Acquisition, {false, true, true});
        plan.writeDigitalFlags = false;
    }) << true << analog << QStringList{"DI1", "DI2"};
    QTest::newRow("an inactive input in the middle")
        << flat({true, false, true}) << true << analog << QStringList{"DI0", "DI2"};
    // Nine inputs need more than 8 bits per sample, so the samples span 16 bits.
    QTest::newRow("9 inputs in 16 bits") << flat(QVector<bool>(9, true)) << true << analog
                                         << QStringList{"DI0", "DI1", "DI2", "DI3", "DI4", "DI5", "DI6", "DI7", "DI8"};
    // With the analog inputs removed, each sweep's columns are only its digital ones.
    QTest::newRow("digital inputs only") << PlanChange([](RecordingPlan &plan) {
        plan = recordingWithDigitalInputs(RecordingPlan::Layout::Flat, {true, true});
        keepDigitalInputsOnly(plan);
    }) << true << QStringList() << QStringList{"DI0", "DI1"};
    // A single unnamed, inactive input, the way a recording without inputs stores it, gives no
    // digital column.
    QTest::newRow("no input active, as recorded without any") << PlanChange([](RecordingPlan &plan) {
        plan = recordingWithDigitalInputs(RecordingPlan::Layout::Flat, {false});
        plan.digitalChannels[0].name = QString();
    }) << true << analog << QStringList();
    // Some recordings without inputs store one empty name flagged active.
    QTest::newRow("one empty name, flagged active") << PlanChange([](RecordingPlan &plan) {
        plan = recordingWithDigitalInputs(RecordingPlan::Layout::Flat, {true});
        plan.digitalChannels[0].name = QString();
    }) << true << analog << QStringList();
    QTest::newRow("one empty name, flagged active, Acquisition layout") << PlanChange([](RecordingPlan &plan) {
        plan = recordingWithDigitalInputs(RecordingPlan::Layout::Acquisition, {true});
        plan.digitalChannels[0].name = QString();
    }) << true << analog << QStringList();
    // The inputs are present and active, but with the option off they give no columns or groups.
    QTest::newRow("option off") << flat({true, true}) << false << analog << QStringList();
}

void DigitalInputsTest::convertsActiveInputs()
{
    QFETCH(PlanChange, change);
    QFETCH(bool, include);
    QFETCH(QStringList, analog);
    QFETCH(QStringList, digital);

    // Every row builds its whole plan inside change, starting from a default plan.
    RecordingPlan plan;
    change(plan);
    const Converted converted = convert(plan, include);
    // Exactly two lines: no warning may appear between reading the file and success.
    QCOMPARE(converted.result.lines, QStringList({"Reading file: cell1.h5", success}));
    const DravoltContents &document = converted.document;
    QVERIFY(document.ok);

    // For example, 2 analog and 2 digital channels give 4 columns per sweep. Three sweeps then
    // give 1 + 12 = 13 columns, column 0 being the shared time axis.
    const int perSweep = analog.size() + digital.size();
    const int sweeps = plan.sweeps.size();
    QCOMPARE(document.columns.size(), 1 + sweeps * perSweep);
    QCOMPARE(document.columns[0].points, 40);
    // Sweep s, channel c sits at 1 + s·perSweep + c. For the first row, DI0 of sweep 1 is column 1
    // + 4 + 2 = 7.
    for (int s = 0; s < sweeps; ++s) {
        for (int c = 0; c < analog.size(); ++c)
            QVERIFY(document.columns[1 + s * perSweep + c].title.startsWith(analog[c] + " ("));
        for (int b = 0; b < digital.size(); ++b) {
            const DravoltColumn &column = document.columns[1 + s * perSweep + analog.size() + b];
            QCOMPARE(column.title, digital[b]);
            QCOMPARE(column.values, expectedBits(b, s, 40));
        }
    }
    // One trace per data column. Taking channel as k % perSweep gives the same channel the same
    // index in every sweep.
    QCOMPARE(document.traces.size(), sweeps * perSweep);
    for (int k = 0; k < document.traces.size(); ++k) {
        QCOMPARE(document.traces[k].yColumn, k + 1);
        QCOMPARE(document.traces[k].channel, k % perSweep);
    }
    // One group per channel position, analog groups first.
    QCOMPARE(document.groups.size(), perSweep);
    for (int b = 0; b < digital.size(); ++b) {
        const DravoltGroup &group = document.groups[analog.size() + b];
        QCOMPARE(group.name, digital[b]);
        // The units of digital groups must be an empty but non-null string, which QString("") is
        // and QString() is not.
        QVERIFY(!group.units.isNull());
        QCOMPARE(group.units, QString(""));
        QCOMPARE(group.index, analog.size() + b);
    }
}

void DigitalInputsTest::refusesSweepsWhoseInputsCannotBeRead_data()
{
    QTest::addColumn<PlanChange>("change");
    QTest::addColumn<QString>("reason");

    // Only the second sweep's digital scans are spoiled, so each message names sweep_0002.
    const auto secondSweep = [](GeneratedSweep::Digital digital, int inputs = 2, int bits = 0) {
        return PlanChange([=](RecordingPlan &plan) {
            plan = recordingWithDigitalInputs(RecordingPlan::Layout::Flat, QVector<bool>(inputs, true));
            plan.digitalBits = bits;
            plan.sweeps[1].digital = digital;
        });
    };
    QTest::newRow("missing") << secondSweep(GeneratedSweep::Digital::Missing)
                             << "Error: dataSet not found - sweep_0002/digitalScans";
    QTest::newRow("signed") << secondSweep(GeneratedSweep::Digital::Signed)
                            << "Error: digital inputs are not stored as unsigned integers - sweep_0002/digitalScans";
    QTest::newRow("shorter than the analog samples")
        << secondSweep(GeneratedSweep::Digital::Shorter)
        << "Error: sweep_0002/digitalScans holds 39 samples, the sweep's analog inputs 40";
    // Nine active inputs in 8-bit samples fail at the first sweep already.
    QTest::newRow("too narrow for the active inputs") << PlanChange([](RecordingPlan &plan) {
        plan = recordingWithDigitalInputs(RecordingPlan::Layout::Flat, QVector<bool>(9, true));
        plan.digitalBits = 8;
    }) << "Error: sweep_0001/digitalScans holds 8 bits per sample, too few for 9 active digital inputs";
}

void DigitalInputsTest::refusesSweepsWhoseInputsCannotBeRead()
{
    QFETCH(PlanChange, change);
    QFETCH(QString, reason);

    RecordingPlan plan;
    change(plan);
    const Converted converted = convert(plan, true);
    // The reason need not be the last line. What matters is that it is followed by the line naming
    // the sweep problem.
    QVERIFY2(converted.result.lines.contains(reason), qPrintable(converted.result.lines.join('\n')));
    const int index = converted.result.lines.indexOf(reason);
    // value() returns an empty string past the end, so a missing next line fails the check instead
    // of reading out of range.
    QVERIFY(converted.result.lines.value(index + 1).startsWith("Error: problem reading WaveSurfer sweep named : "));
}

void DigitalInputsTest::digitalOnlyRecordingNeedsTheOption()
{
    RecordingPlan plan = recordingWithDigitalInputs(RecordingPlan::Layout::Flat, {true, true});
    keepDigitalInputsOnly(plan);
    const Converted converted = convert(plan, false);
    QVERIFY(!converted.result.converted);
    // Without the option, a recording holding only digital inputs has nothing to convert.
    QCOMPARE(converted.result.lines.last(), QStringLiteral("Error: no active analog channel in this file"));
    QVERIFY(!QFile::exists(directory->filePath("cell1.dvlt")));
}

void DigitalInputsTest::realRecordingGainsItsInputs()
{
    QString folder;
    // Fills folder with the location of the real recordings.
    REQUIRE_REAL_RECORDINGS(folder);
    const QString input = directory->filePath("inactive_channel_0p953.h5");
    // Copying into the temporary directory makes the document get written there, not beside the
    // shared recording.
    QVERIFY(QFile::copy(QDir(folder).filePath("inactive_channel_0p953.h5"), input));

    ConversionOptions options;
    options.includeDigitalInputs = true;
    const Converted converted = convertRecording(input, options);
    QVERIFY(converted.result.converted);
    const DravoltContents &document = converted.document;
    QVERIFY(document.ok);
    // Per sweep: AI0, AI2, then the two active inputs, all zero.
    QCOMPARE(document.columns.size(), 1 + 3 * 4);
    for (int s = 0; s < 3; ++s) {
        QCOMPARE(document.columns[1 + 4 * s].title, QStringLiteral("AI0 (V)"));
        // Column 3 + 4s is the first active input of sweep s, after AI0 and AI2.
        QCOMPARE(document.columns[3 + 4 * s].title, QStringLiteral("P0.0"));
        QCOMPARE(document.columns[4 + 4 * s].title, QStringLiteral("P0.1"));
        // Each sweep holds 28,000 samples, and both inputs read zero throughout.
        QCOMPARE(document.columns[3 + 4 * s].values, QVector<double>(28000, 0.0));
        QCOMPARE(document.columns[4 + 4 * s].values, QVector<double>(28000, 0.0));
    }
    // Four groups, one per channel position, with the second input last.
    QCOMPARE(document.groups.size(), 4);
    QCOMPARE(document.groups[3].name, QStringLiteral("P0.1"));
}

// Runs the test class under a core application without a GUI.
QTEST_GUILESS_MAIN(DigitalInputsTest)
#include "tst_digitalinputs.moc"
