// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostilestimulus.h"
#include "stimulationwriter.h"
#include "testconverter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

using StimulationChange = std::function<void(RecordingPlan &, GeneratedStimulation &)>;
// The value of a stimulus column (in the order of titles) at acquisition
// sample k of the sweep played as episode i.
using ExpectedValue = std::function<double(int column, int i, int k)>;
// Registers both function types so QTest can hold them as data columns and QFETCH can return them.
Q_DECLARE_METATYPE(StimulationChange)
Q_DECLARE_METATYPE(ExpectedValue)

namespace {

// Used as both the acquisition and the stimulus rate; time(k) and the column checks assume the two
// are equal.
const double rate = 1000.0;
// Sweeps of 0.1 s: 100 samples at 1000 Hz, and as many stimulus samples.
const int samples = 100;

// Pairs consecutive entries as name and value: {"Delay", "0", "Duration", "1"} gives (Delay, 0)
// and (Duration, 1). A trailing name without a value is dropped.
QVector<QPair<QString, QString>> parameters(const QStringList &namesAndValues)
{
    QVector<QPair<QString, QString>> pairs;
    for (int p = 0; p + 1 < namesAndValues.size(); p += 2)
        pairs << qMakePair(namesAndValues[p], namesAndValues[p + 1]);
    return pairs;
}

GeneratedMap mapOf(const QVector<GeneratedBinding> &bindings)
{
    GeneratedMap map;
    // The map lasts 0.1 s, the sweep's length.
    map.duration = 0.1;
    map.bindings = bindings;
    return map;
}

// One analog input, three sweeps of 100 samples at 1000 Hz; one output AO0
// bound to a pulse of 2 V from 20 ms for 50 ms.
RecordingPlan basePlan()
{
    // One channel and three sweeps; every row's expectations index these sweeps as episodes 1 to
    // 3.
    RecordingPlan plan = generatedRecording(1, 3, samples);
    plan.sampleRate = rate;
    return plan;
}

GeneratedStimulation baseStimulation()
{
    GeneratedStimulation stimulation;
    stimulation.rate = rate;
    stimulation.sweepDuration = 0.1;
    // The only stimulus of the library; the one map binds AO0 to it through the binding's
    // defaults.
    stimulation.stimuli = {generatedSquarePulse("0.02", "0.05", "2")};
    stimulation.maps = {mapOf({{QStringLiteral("AO0")}})};
    return stimulation;
}

// A layout of 0.9 to 0.947 and its version.
void olderLayout(RecordingPlan &plan, GeneratedStimulation &stimulation, GeneratedStimulation::Layout layout,
                 const QString &version)
{
    // The recording is marked with the acquisition layout and the given version, while the library
    // is written in the given stimulation layout; rows pass both halves together.
    plan.layout = RecordingPlan::Layout::Acquisition;
    plan.version = version;
    stimulation.layout = layout;
    // Applies only to the stimuli present at the call, so a row that replaces the stimuli does so
    // before calling this.
    for (GeneratedStimulus &stimulus : stimulation.stimuli)
        stimulus.allOnDelegate = false;
}

double time(int k)
{
    // Middle of acquisition sample k in seconds: k = 20 gives 0.0205 s, half a sample past a 20 ms
    // edge.
    return k / rate + 0.5 / rate;
}

// The formulas, written out independently: a pulse, and any value held only
// before the episode's last sample.
double pulse(int k, double delay, double duration, double amplitude)
{
    // A pulse is on while tau lies in [0, duration). With delay 0.02 and duration 0.05, k = 19
    // gives tau -0.0005 (off), k = 20 gives 0.0005 and k = 69 gives 0.0495 (on), and k = 70 gives
    // 0.0505 (off), so 50 samples carry the amplitude; k = 99, the last, is always 0.
    const double tau = time(k) - delay;
    return k < samples - 1 && tau >= 0.0 && tau < duration ? amplitude : 0.0;
}

// The most this process has held, where the system tells (Linux); 0 elsewhere.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Where this file cannot be opened, 0 is returned, which passes any ceiling.
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

bool close(double value, double expected)
{
    // Relative tolerance of 1e-12 of the expected value, never tighter than 1e-12 absolute. An
    // expected 0 admits up to 1e-12, and an expected -60 up to 6e-11.
    return std::fabs(value - expected) <= 1e-12 * std::max(1.0, std::fabs(expected));
}

} // namespace

// Each sweep's stimulus columns, rebuilt from generated libraries of every
// layout, against the formulas; and what cannot be rebuilt, with its line.
class StimulusColumnsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rebuildsStimulusColumns_data();
    void rebuildsStimulusColumns();
    void documentWithoutTheOptionIsUnchanged();
    void recordingWithoutLibraryConvertsAsWithoutTheOption();
    void detailsListEachSweepsStimulus();
    void firstEpisodeIsTheFilesFirstSweep();
    void readsHostileLibrariesWithinBounds_data();
    void readsHostileLibrariesWithinBounds();

private:
    Converted convert(const RecordingPlan &plan, const GeneratedStimulation *stimulation,
                      const ConversionOptions &options, const QString &name);

    QScopedPointer<QTemporaryDir> directory;
};

void StimulusColumnsTest::init()
{
    // A fresh directory per row lets every row reuse file names such as stimulus.h5.
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
}

Converted StimulusColumnsTest::convert(const RecordingPlan &plan, const GeneratedStimulation *stimulation,
                                       const ConversionOptions &options, const QString &name)
{
    // Writes the plan to directory/name.h5, appends the stimulation when one is given, then
    // converts with the given options.
    const QString recording = directory->filePath(name + QStringLiteral(".h5"));
    writeRecording(recording, plan);
    if (stimulation)
        appendStimulation(recording, *stimulation);
    return convertRecording(recording, options);
}

void StimulusColumnsTest::rebuildsStimulusColumns_data()
{
    // A change applied to the base plan and stimulation before they are written; an empty one
    // keeps both.
    QTest::addColumn<StimulationChange>("change");
    // Lines between "Reading file" and the success line.
    QTest::addColumn<QStringList>("lines");
    // Stimulus column titles of one sweep, in output order; empty when no stimulus column is
    // expected.
    QTest::addColumn<QStringList>("titles");
    // Called only for columns listed in titles, so rows without titles never call it.
    QTest::addColumn<ExpectedValue>("expected");

    using Layout = GeneratedStimulation::Layout;
    const ExpectedValue basePulse = [](int, int, int k) { return pulse(k, 0.02, 0.05, 2.0); };
    const ExpectedValue zero = [](int, int, int) { return 0.0; };
    const QStringList ao0{"AO0 stimulus (V)"};

    QTest::newRow("square pulse") << StimulationChange() << QStringList() << ao0 << basePulse;
    // The amplitude "i" is the episode number, so sweep 3 swings three times as wide as sweep 1.
    // The one-second duration outlasts the sweep, leaving only the last sample at 0.
    QTest::newRow("sine whose amplitude is i") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        s.stimuli = {{QStringLiteral("Sine"), parameters({"Delay", "0", "Duration", "1", "Amplitude", "i", "DCOffset",
                                                          "0", "Frequency", "10"})}};
    }) << QStringList() << ao0 << ExpectedValue([](int, int i, int k) {
        return k < samples - 1 ? i * std::sin(2.0 * 3.14159265358979323846 * 10.0 * time(k)) : 0.0;
    });
    QTest::newRow("expression in i, multiplier, channel scale")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
               s.outputs = {{QStringLiteral("Cmd"), QStringLiteral("mV"), 10.0}};
               // The amplitude -30 + 10 (i - 1) times the binding's multiplier 2 gives -60, -40
               // and -20 mV for episodes 1, 2 and 3.
               s.stimuli = {generatedSquarePulse("0.02", "0.05", "-30+10*(i-1)")};
               s.maps = {mapOf({{QStringLiteral("Cmd"), 2.0}})};
           })
        << QStringList() << QStringList{"Cmd stimulus (mV)"}
        << ExpectedValue([](int, int i, int k) { return pulse(k, 0.02, 0.05, 2.0 * (-30.0 + 10.0 * (i - 1))); });
    QTest::newRow("clipped at 10 V") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        // 40 V for every episode exceeds 10 V, so each sweep shows a 10 V pulse.
        s.stimuli = {generatedSquarePulse("0.02", "0.05", "40*i")};
    }) << QStringList() << ao0 << ExpectedValue([](int, int, int k) { return pulse(k, 0.02, 0.05, 10.0); });
    QTest::newRow("delay past the sweep's end") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        // A delay of 0.25 s starts after the 0.1 s sweep ends, so the column exists but holds only
        // zeros.
        s.stimuli = {generatedSquarePulse("0.25", "0.5", "5")};
    }) << QStringList() << ao0 << zero;
    QTest::newRow("sweeps from 11, a sequence repeated") << StimulationChange([](RecordingPlan &p,
                                                                                 GeneratedStimulation &s) {
        // Sweeps 11 to 13 with firstSweep 11 are episodes 1 to 3. The repeated sequence (map 1,
        // map 2) plays amplitudes 1, 2, then 1 again.
        p.sweeps = generatedSweeps(3, samples, 11);
        s.firstSweep = 11;
        s.stimuli = {generatedSquarePulse("0.02", "0.05", "1"), generatedSquarePulse("0.02", "0.05", "2")};
        s.maps = {mapOf({{QStringLiteral("AO0"), 1.0, 1}}), mapOf({{QStringLiteral("AO0"), 1.0, 2}})};
        s.sequences = {{1, 2}};
        s.selectedClass = QStringLiteral("ws.StimulusSequence");
    }) << QStringList() << ao0 << ExpectedValue([](int, int i, int k) { return pulse(k, 0.02, 0.05, i == 2 ? 2 : 1); });
    QTest::newRow("a sequence not repeated, with an unset map") << StimulationChange([](RecordingPlan &,
                                                                                        GeneratedStimulation &s) {
        s.repeat = false;
        // Episode 1 plays map 1 and episode 2 the unset entry 0. Episode 3 falls past the
        // sequence, which is not repeated, so both later episodes are zeros.
        s.sequences = {{1, 0}};
        s.selectedClass = QStringLiteral("ws.StimulusSequence");
    }) << QStringList() << ao0 << ExpectedValue([](int, int i, int k) { return i == 1 ? pulse(k, 0.02, 0.05, 2) : 0; });
    // Without repeat, the single map plays for episode 1 only, and sweeps 2 and 3 are zero.
    QTest::newRow("a map alone, not repeated, plays once")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.repeat = false; }) << QStringList() << ao0
        << ExpectedValue([](int, int i, int k) { return i == 1 ? pulse(k, 0.02, 0.05, 2) : 0; });
    QTest::newRow("a map alone before 0.918 always played")
        << StimulationChange([](RecordingPlan &p, GeneratedStimulation &s) {
               olderLayout(p, s, Layout::SelectedOutputable, QStringLiteral("0.913"));
               // In version 0.913 with the same repeat false, the map still plays in all three
               // sweeps.
               s.repeat = false;
           })
        << QStringList() << ao0 << basePulse;
    QTest::newRow("inline sequence, 0.933") << StimulationChange([](RecordingPlan &p, GeneratedStimulation &s) {
        // The second pulse starts at 10 ms, lasts 20 ms and is -3. Episode 3 wraps back to the
        // first map, so only i == 2 differs.
        s.stimuli = {generatedSquarePulse("0.02", "0.05", "1"), generatedSquarePulse("0.01", "0.02", "-3")};
        s.maps = {mapOf({{QStringLiteral("AO0"), 1.0, 1}}), mapOf({{QStringLiteral("AO0"), 1.0, 2}})};
        s.sequences = {{1, 2}};
        s.selectedClass = QStringLiteral("ws.StimulusSequence");
        olderLayout(p, s, Layout::SelectedOutputable, QStringLiteral("0.933"));
    }) << QStringList() << ao0 << ExpectedValue([](int, int i, int k) {
        return i == 2 ? pulse(k, 0.01, 0.02, -3) : pulse(k, 0.02, 0.05, 1);
    });
    QTest::newRow("library in Stimulation, 0.946") << StimulationChange([](RecordingPlan &p, GeneratedStimulation &s) {
        // The same base pulse, read from a library stored in the 0.946 layout.
        olderLayout(p, s, Layout::IndexedInStimulation, QStringLiteral("0.946"));
    }) << QStringList() << ao0 << basePulse;
    QTest::newRow("map duration overridden by the sweep's")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
               // The map claims 0.03 s, but a pulse from 0 for 1 s stays on until the last sample
               // of the 0.1 s sweep, so the sweep's duration wins.
               s.maps[0].duration = 0.03;
               s.stimuli = {generatedSquarePulse("0", "1", "1")};
           })
        << QStringList() << ao0 << ExpectedValue([](int, int, int k) { return pulse(k, 0.0, 1.0, 1.0); });
    QTest::newRow("unbound output and binding without stimulus")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
               s.outputs = {{QStringLiteral("AO0")}, {QStringLiteral("AO1")}, {QStringLiteral("AO2")}};
               // AO1 has no binding and AO2 is bound to stimulus index 0. Both still get a column
               // of zeros beside AO0's pulse.
               s.maps = {mapOf({{QStringLiteral("AO0")}, {QStringLiteral("AO2"), 1.0, 0}})};
           })
        << QStringList() << QStringList{"AO0 stimulus (V)", "AO1 stimulus (V)", "AO2 stimulus (V)"}
        << ExpectedValue([](int column, int, int k) { return column == 0 ? pulse(k, 0.02, 0.05, 2) : 0.0; });
    QTest::newRow("first binding of a channel counts")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
               s.stimuli << generatedSquarePulse("0", "1", "1");
               // AO0 is bound twice. The second binding, to the appended stimulus 2, is ignored
               // and the base pulse remains.
               s.maps = {mapOf({{QStringLiteral("AO0")}, {QStringLiteral("AO0"), 1.0, 2}})};
           })
        << QStringList() << ao0 << basePulse;
    QTest::newRow("output not driven") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        // The fourth field marks AO1 as not driven, so it gets the line and no column; AO0 keeps
        // its pulse.
        s.outputs = {{QStringLiteral("AO0")}, {QStringLiteral("AO1"), QStringLiteral("V"), 1.0, true}};
    }) << QStringList{"Stimulus: output AO1 was not driven (its terminal was taken twice), so it has no column"}
                                       << ao0 << basePulse;
    QTest::newRow("first sweep not recorded")
        << StimulationChange([](RecordingPlan &p, GeneratedStimulation &s) {
               p.sweeps = generatedSweeps(3, samples, 5);
               // With no recorded first sweep, the file's first sweep (5) becomes episode 1. The
               // amplitude i is then 1, 2 and 3 for sweeps 5, 6 and 7.
               s.firstSweep = std::numeric_limits<double>::quiet_NaN();
               s.stimuli = {generatedSquarePulse("0.02", "0.05", "i")};
           })
        << QStringList{"Stimulus: the number of the run's first sweep is not recorded; sweep 5 is taken as the first"}
        << ao0 << ExpectedValue([](int, int i, int k) { return pulse(k, 0.02, 0.05, i); });

    // Filled with the output name, the reason and the sweep number at which rebuilding stopped.
    const QString refused = QStringLiteral("Warning: the stimulus of %1 cannot be rebuilt: %2 (sweep %3)");
    QTest::newRow("Expression on one channel") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        s.outputs = {{QStringLiteral("AO0")}, {QStringLiteral("AO1")}};
        // An Expression stimulus is appended as stimulus 2 and bound to AO1 only. AO1 is refused
        // at sweep 1 and AO0 keeps its column.
        s.stimuli << GeneratedStimulus{QStringLiteral("Expression"),
                                       parameters({"Delay", "0", "Duration", "1", "Amplitude", "1", "DCOffset", "0",
                                                   "Expression", "sin(t)"})};
        s.maps = {mapOf({{QStringLiteral("AO0")}, {QStringLiteral("AO1"), 1.0, 2}})};
    }) << QStringList{refused.arg("AO1", "its stimulus is an Expression, MATLAB code that is not run here", "1")}
                                               << ao0 << basePulse;
    QTest::newRow("File, in the second map of a sequence")
        << StimulationChange([](RecordingPlan &p, GeneratedStimulation &s) {
               p.sweeps = generatedSweeps(3, samples, 7);
               s.firstSweep = 7;
               s.stimuli << GeneratedStimulus{QStringLiteral("File"),
                                              parameters({"Delay", "0", "Duration", "1", "Amplitude", "1", "DCOffset",
                                                          "0", "FileName", "a%d.wav"})};
               // Map 2 plays the appended File stimulus, first reached in the second episode,
               // sweep 8. Refusing it removes AO0's column from every sweep, sweep 7's included.
               s.maps << mapOf({{QStringLiteral("AO0"), 1.0, 2}});
               s.sequences = {{1, 2}};
               s.selectedClass = QStringLiteral("ws.StimulusSequence");
           })
        << QStringList{refused.arg("AO0", "its stimulus plays a File, which is not in the recording", "8")}
        << QStringList() << zero;
    QTest::newRow("unknown type") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        // Renaming the type of the only stimulus refuses AO0, the only output, so no stimulus
        // column is left.
        s.stimuli[0].type = QStringLiteral("Sawtooth");
    }) << QStringList{refused.arg("AO0", "unknown stimulus type Sawtooth", "1")}
                                  << QStringList() << zero;
    QTest::newRow("parameter beyond arithmetic") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        // A function call such as mod in a parameter is refused; the line quotes the parameter's
        // name and text.
        s.stimuli = {generatedSquarePulse("0.02", "0.05", "mod(i,2)")};
    }) << QStringList{refused.arg("AO0", "parameter expression not supported: Amplitude = \"mod(i,2)\"", "1")}
                                                 << QStringList() << zero;
    QTest::newRow("multiplier not a number") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        s.outputs << GeneratedOutput{QStringLiteral("AO1")};
        // AO1 is bound with a NaN multiplier and is refused alone; AO0 keeps its pulse.
        s.maps[0].bindings << GeneratedBinding{QStringLiteral("AO1"), std::nan("")};
    }) << QStringList{refused.arg("AO1", "unusable multiplier nan", "1")}
                                             << ao0 << basePulse;
    QTest::newRow("output scale infinite") << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) {
        // An infinite scale, like the zero scale below, makes the only output unusable from sweep
        // 1 on, so no column is left.
        s.outputs[0].scale = std::numeric_limits<double>::infinity();
    }) << QStringList{refused.arg("AO0", "unusable output scale inf", "1")}
                                           << QStringList() << zero;
    QTest::newRow("output scale 0")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.outputs[0].scale = 0.0; })
        << QStringList{refused.arg("AO0", "unusable output scale 0", "1")} << QStringList() << zero;

    // Prefix of the warnings that drop every stimulus column at once, with no sweep rebuilt.
    const QString none = QStringLiteral("Warning: no stimulus columns: ");
    QTest::newRow("stimulation off")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.enabled = false; })
        << QStringList{none + "no stimulus was played (stimulation was off)"} << QStringList() << zero;
    QTest::newRow("trigger of its own")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.onAcquisitionTrigger = false; })
        << QStringList{none + "the stimulation had a trigger of its own, so when it played relative to the sweeps "
                              "is not recorded"}
        << QStringList() << zero;
    QTest::newRow("nothing selected")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.selectedClass.clear(); })
        << QStringList{none + "no stimulus map or sequence was selected"} << QStringList() << zero;
    QTest::newRow("nothing selected inline") << StimulationChange([](RecordingPlan &p, GeneratedStimulation &s) {
        olderLayout(p, s, Layout::SelectedOutputable, QStringLiteral("0.933"));
        // An empty selected class in the 0.933 layout gives the same warning as in the current
        // layout.
        s.selectedClass.clear();
    }) << QStringList{none + "no stimulus map or sequence was selected"}
                                             << QStringList() << zero;
    QTest::newRow("no output channel")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.outputs.clear(); })
        << QStringList{none + "the recording has no analog output channel"} << QStringList() << zero;
    // Index 5 is out of range for a library with one outputable; the warning names the field and
    // how many there are to choose from.
    QTest::newRow("selection out of range")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.selectedIndex = 5; })
        << QStringList{none + "the stimulus library is damaged: header/StimulusLibrary/SelectedOutputableIndex is 5, "
                              "with 1 to choose from"}
        << QStringList() << zero;
    // Stimulus index 9 out of 1 is reported with the full path of the binding's entry.
    QTest::newRow("stimulus index out of range")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.maps[0].bindings[0].stimulus = 9; })
        << QStringList{none + "the stimulus library is damaged: "
                              "header/StimulusLibrary/Maps/element1/IndexOfEachStimulusInLibrary/element1 is 9, with "
                              "1 to choose from"}
        << QStringList() << zero;
    QTest::newRow("a parameter missing")
        << StimulationChange([](RecordingPlan &, GeneratedStimulation &s) { s.stimuli[0].parameters.removeLast(); })
        << QStringList{none + "the stimulus library is damaged: header/StimulusLibrary/Stimuli/element1/Delegate/"
                              "DCOffset is missing or not a text"}
        << QStringList() << zero;
}

void StimulusColumnsTest::rebuildsStimulusColumns()
{
    QFETCH(StimulationChange, change);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, titles);
    QFETCH(ExpectedValue, expected);

    RecordingPlan plan = basePlan();
    GeneratedStimulation stimulation = baseStimulation();
    if (change)
        change(plan, stimulation);
    ConversionOptions options;
    options.includeStimulus = true;
    const Converted converted = convert(plan, &stimulation, options, QStringLiteral("stimulus"));
    QVERIFY(converted.result.converted);
    // The rows' own lines must sit between "Reading file" and the shared success line, with
    // nothing else logged.
    QCOMPARE(converted.result.lines, QStringList{"Reading file: stimulus.h5"} + lines + QStringList{success});

    // Each sweep: the input, then the stimulus columns.
    const DravoltContents &document = converted.document;
    QVERIFY(document.ok);
    // Each sweep holds its one input column followed by its stimulus columns.
    const int perSweep = 1 + titles.size();
    // One column comes before the three sweeps: with three titles, perSweep is 4 and 13 columns
    // are expected.
    QCOMPARE(document.columns.size(), 1 + 3 * perSweep);
    QCOMPARE(document.traces.size(), 3 * perSweep);
    // One group per column of a sweep, the input first.
    QCOMPARE(document.groups.size(), perSweep);
    for (int c = 0; c < titles.size(); ++c) {
        // A stimulus group's name is its title before " (": "AO0 stimulus (V)" gives "AO0
        // stimulus".
        QCOMPARE(document.groups[1 + c].name, titles[c].section(" (", 0, 0));
        for (int sweep = 0; sweep < 3; ++sweep) {
            // Skips the leading column, the earlier sweeps and this sweep's input: sweep index 1
            // and c = 2 with perSweep 4 give 1 + 4 + 1 + 2 = 8.
            const DravoltColumn &column = document.columns[1 + sweep * perSweep + 1 + c];
            QCOMPARE(column.title, titles[c]);
            QCOMPARE(column.values.size(), samples);
            for (int k = 0; k < samples; ++k) {
                // Sweeps are passed as 1-based episodes, matching i in the stimulus expressions.
                const double value = expected(c, sweep + 1, k);
                QVERIFY2(close(column.values[k], value), qPrintable(QStringLiteral("sweep %1 sample %2: %3, not %4")
                                                                        .arg(sweep + 1)
                                                                        .arg(k)
                                                                        .arg(column.values[k])
                                                                        .arg(value)));
            }
        }
    }
}

void StimulusColumnsTest::documentWithoutTheOptionIsUnchanged()
{
    // Without includeStimulus, a library in the recording must change neither the log nor any byte
    // of the document.
    const GeneratedStimulation stimulation = baseStimulation();
    const Converted with = convert(basePlan(), &stimulation, ConversionOptions(), QStringLiteral("with"));
    const Converted without = convert(basePlan(), nullptr, ConversionOptions(), QStringLiteral("without"));
    QVERIFY(with.result.converted);
    QCOMPARE(with.result.lines, QStringList({"Reading file: with.h5", success}));
    QFile a(with.result.documentPath);
    QFile b(without.result.documentPath);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void StimulusColumnsTest::recordingWithoutLibraryConvertsAsWithoutTheOption()
{
    ConversionOptions options;
    options.includeStimulus = true;
    GeneratedStimulation stimulation = baseStimulation();
    // The recording gets stimulation data but no stimulus library.
    stimulation.layout = GeneratedStimulation::Layout::NoLibrary;
    const Converted with = convert(basePlan(), &stimulation, options, QStringLiteral("with"));
    const Converted without = convert(basePlan(), nullptr, ConversionOptions(), QStringLiteral("without"));
    QVERIFY(with.result.converted);
    // The option only adds this informative line; the document equals the one from a recording
    // with no stimulation and no option.
    QCOMPARE(with.result.lines, QStringList({"Reading file: with.h5",
                                             "No stimulus columns: the recording has no stimulus library", success}));
    QFile a(with.result.documentPath);
    QFile b(without.result.documentPath);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void StimulusColumnsTest::detailsListEachSweepsStimulus()
{
    RecordingPlan plan = basePlan();
    // Two sweeps numbered 11 and 12, with repeat false below, so only sweep 11 plays the map.
    plan.sweeps = generatedSweeps(2, samples, 11);
    GeneratedStimulation stimulation = baseStimulation();
    stimulation.firstSweep = 11;
    stimulation.repeat = false;
    stimulation.outputs << GeneratedOutput{QStringLiteral("AO1")};
    stimulation.stimuli = {generatedSquarePulse("0.02", "0.05", "-30+10*(i-1)")};
    // The note shows the multiplier 0.5 as is and the amplitude as its value for episode 1, -30 +
    // 10 * 0 = -30.
    stimulation.maps[0].bindings[0].multiplier = 0.5;
    ConversionOptions options;
    options.includeStimulus = true;
    options.includeRecordingDetails = true;
    const Converted converted = convert(plan, &stimulation, options, QStringLiteral("details"));
    QVERIFY(converted.result.converted);
    const QStringList notes = converted.document.notes.split(QLatin1Char('\n'));
    const QString firstStimulus = QStringLiteral(
        "Stimulus AO0 sweep 11: SquarePulse Delay=0.02 Duration=0.05 Amplitude=-30 DCOffset=0 Multiplier=0.5");
    // The last six notes follow each sweep's note with one note per output. AO1 is unbound in
    // sweep 11, and both outputs have nothing in sweep 12.
    QCOMPARE(notes.mid(notes.size() - 6),
             QStringList({"Sweep 11: starts at 0 s, 100 samples", firstStimulus, "Stimulus AO1 sweep 11: unbound",
                          "Sweep 12: starts at 10 s, 100 samples",
                          "Stimulus AO0 sweep 12: none (no map played in this sweep)",
                          "Stimulus AO1 sweep 12: none (no map played in this sweep)"}));
}

// Without the run's first sweep in the header, a chosen sweep is still
// the episode its number makes it in the file.
void StimulusColumnsTest::firstEpisodeIsTheFilesFirstSweep()
{
    RecordingPlan plan = basePlan();
    GeneratedStimulation stimulation = baseStimulation();
    stimulation.firstSweep = std::numeric_limits<double>::quiet_NaN();
    stimulation.stimuli = {generatedSquarePulse("0.02", "0.05", "i")};
    ConversionOptions options;
    options.includeStimulus = true;
    options.selectSweeps = true;
    // Only sweep 3 is converted, yet it stays episode 3 of the file, so the pulse amplitude i is
    // 3, not 1.
    options.firstSweep = 3;
    options.lastSweep = 3;
    const Converted converted = convert(plan, &stimulation, options, QStringLiteral("third"));
    QVERIFY(converted.result.converted);
    QVERIFY(converted.result.lines.contains(
        "Stimulus: the number of the run's first sweep is not recorded; sweep 1 is taken as the first"));
    // The leading column, sweep 3's input and its one stimulus column.
    QCOMPARE(converted.document.columns.size(), 3);
    const QVector<double> &values = converted.document.columns[2].values;
    for (int k = 0; k < samples; ++k)
        QCOMPARE(values[k], pulse(k, 0.02, 0.05, 3.0));
}

void StimulusColumnsTest::readsHostileLibrariesWithinBounds_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QStringList>("lines");
    // Stimulus columns of each sweep, after its recorded ones.
    QTest::addColumn<int>("stimulusColumns");

    const QString none = QStringLiteral("Warning: no stimulus columns: ");
    const QString damaged = none + QStringLiteral("the stimulus library is damaged: header/StimulusLibrary/");
    // newRow returns a reference, but a lambda's deduced return type would be a copy, so the row
    // is returned by address and each call site dereferences it to stream the rest of the row.
    const auto row = [](HostileStimulus shape) {
        return &(QTest::newRow(qPrintable(hostileStimulusName(shape))) << int(shape));
    };
    *row(HostileStimulus::HugeParameterTable)
        << QStringList{damaged + "Stimuli/element1/Delegate/Delay declares 33000 values of 65000 bytes, more than "
                                 "1048576 bytes"}
        << 0;
    *row(HostileStimulus::SharedHugeTable)
        << QStringList{damaged + "Stimuli/element1024/Delegate/Delay declares 256 values of 65000 bytes, more "
                                 "than 1048576 bytes"}
        << 0;
    *row(HostileStimulus::SharedTableAtLimit)
        << QStringList{none + "the stimulus library is too large: the sweeps play more than 16777216 bytes of its "
                              "tables"}
        << 0;
    *row(HostileStimulus::ThousandMapsOfThousandBindings) << QStringList() << 1;
    *row(HostileStimulus::InlineSequence) << QStringList() << 1;
    *row(HostileStimulus::ManyOutputs)
        << QStringList{none + "the recording declares 65536 analog output channels, more than 256"} << 0;
    // Lists 20 outputs by name, each "Output o " padded with 'x' to 60 characters, then a summary
    // line counts the other 235; one stimulus column is left.
    QStringList notDriven;
    for (int o = 1; o <= 20; ++o)
        notDriven << QStringLiteral(
                         "Stimulus: output %1... was not driven (its terminal was taken twice), so it has "
                         "no column")
                         .arg(QStringLiteral("Output %1 ").arg(o).leftJustified(60, 'x'));
    notDriven << QStringLiteral("Stimulus: 235 more outputs were not driven, so they have no column");
    *row(HostileStimulus::NotDrivenAtLimit) << notDriven << 1;
    *row(HostileStimulus::ColumnsBeyondInputs)
        << QStringList{none + "256 stimulus columns per sweep would be more than 4 for each of the 1 recorded "
                              "channels"}
        << 0;
}

// Each converts with its line in bounded time and memory: the ceilings are
// many times what it takes (bench/ holds the real targets), far below
// what reading such a library whole took.
void StimulusColumnsTest::readsHostileLibrariesWithinBounds()
{
    QFETCH(int, shape);
    QFETCH(QStringList, lines);
    QFETCH(int, stimulusColumns);

    const QString recording = directory->filePath(QStringLiteral("hostile.h5"));
    writeHostileStimulus(recording, HostileStimulus(shape));
    // The file itself stays under a million bytes, so the bounds below measure what its library
    // declares, not what is stored.
    QVERIFY(QFileInfo(recording).size() < 1000000);
    ConversionOptions options;
    options.includeStimulus = true;
    options.includeRecordingDetails = true;
    options.includeDigitalInputs = true;
    QElapsedTimer timer;
    timer.start();
    const Converted converted = convertRecording(recording, options);
    // The elapsed milliseconds are shown on failure.
    QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    // Peak memory of the whole process must stay under 1 GiB; where the helper returns 0, this
    // check passes.
    QVERIFY(peakResidentBytes() < (qint64(1) << 30));
    QVERIFY(converted.result.converted);
    QCOMPARE(converted.result.lines, QStringList{"Reading file: hostile.h5"} + lines + QStringList{success});
    // The SharedTableAtLimit recording has 16 recorded columns per sweep and every other shape has
    // 1. With 3 sweeps, ManyOutputs expects 1 + 3 * (1 + 0) = 4 columns.
    const int recorded = HostileStimulus(shape) == HostileStimulus::SharedTableAtLimit ? 16 : 1;
    QCOMPARE(converted.document.columns.size(), 1 + 3 * (recorded + stimulusColumns));
}

QTEST_GUILESS_MAIN(StimulusColumnsTest)
#include "tst_stimuluscolumns.moc"
