// SPDX-License-Identifier: GPL-3.0-or-later
#include "dravoltreader.h"
#include "nwbfiles.h"
#include "realrecordings.h"
#include "recordingwriter.h"
#include "stimulationwriter.h"
#include "testfiles.h"
#include "wavesurferconverter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// Recordings converted into NWB files through the conversion the front ends
// run, each beside its Dravolt document from the same reading: the files
// validate, and each series holds its document column's values, start and
// rate.
class TestNwbConversion : public QObject
{
    Q_OBJECT

private slots:
    // Sets validator for the tests that validate the NWB files they write.
    void initTestCase();
    void writesTheDocumentsColumns_data();
    void writesTheDocumentsColumns();
    void everyRealRecordingConverts();
    void refusesDetailsThatDoNotFit();

private:
    // Filled by initTestCase and handed to VERIFY_NWB_VALID.
    QString validator;
};

// Lets QTest data columns hold these types.
Q_DECLARE_METATYPE(RecordingPlan)
Q_DECLARE_METATYPE(ConversionOptions)

namespace {

// One conversion's result and the paths where its document and NWB file are expected.
struct Converted
{
    ConversionResult result;
    QString document;
    QString nwb;
};

// The paths come from the recording path alone, so they are filled even when conversion fails,
// which lets a test check that no file appeared.
Converted convert(const QString &recording, const ConversionOptions &options)
{
    WaveSurferConverter converter(options);
    Converted converted;
    converted.result = converter.convert(recording);
    converted.document = WaveSurferConverter::outputPath(recording);
    converted.nwb = nwbPathFor(converted.document);
    return converted;
}

// The series each document column after the time column became, in the
// document's order: sweep by sweep, its inputs, digital inputs and outputs'
// stimuli.
QStringList seriesOfColumns(const DravoltContents &document, const QStringList &sweeps)
{
    QStringList series;
    // The columns after the time column are taken as split evenly among the sweeps, in sweep
    // order; 7 columns and 3 sweeps give 2 per sweep. qMax keeps an empty sweep list from dividing
    // by zero.
    const int perSweep = (document.columns.size() - 1) / qMax(1, sweeps.size());
    for (int s = 0; s < sweeps.size(); ++s) {
        for (int c = 0; c < perSweep; ++c) {
            const QString title = document.columns.at(1 + s * perSweep + c).title;
            // "AI0 (mV)", "DI0", "AO0 stimulus (V)": an output's series is under
            // the stimuli, named by the output.
            const QString name = title.contains(QStringLiteral(" ("))
                                   ? title.left(title.lastIndexOf(QStringLiteral(" (")))
                                   : title;
            const QString stimulus = QStringLiteral(" stimulus");
            // "AO0 stimulus" in sweep_0001 becomes /stimulus/presentation/sweep_0001_AO0, and
            // "AI0" becomes /acquisition/sweep_0001_AI0.
            series << (name.endsWith(stimulus)
                           ? QStringLiteral("/stimulus/presentation/") + sweeps.at(s) + QLatin1Char('_')
                                 + name.chopped(stimulus.size())
                           : QStringLiteral("/acquisition/") + sweeps.at(s) + QLatin1Char('_') + name);
        }
    }
    return series;
}

// The unit's factor from the document's to the series'.
double factorOf(const QString &title)
{
    // The factors of millivolts to volts and picoamperes to amperes; any other title, volts
    // included, keeps 1.
    if (title.endsWith(QStringLiteral("(mV)")))
        return 1e-3;
    if (title.endsWith(QStringLiteral("(pA)")))
        return 1e-12;
    return 1.0;
}

// Compares each series with its column; the sweeps' starts less the
// document's first time, in seconds, are returned.
QVector<double> compareWithDocument(const QString &nwb, const DravoltContents &document, const QStringList &sweeps)
{
    // Any mismatch returns an empty list after a warning naming the series and value, so callers
    // detect failure by comparing the size with the number of sweeps.
    QVector<double> starts;
    const QStringList names = seriesOfColumns(document, sweeps);
    const int perSweep = names.size() / qMax(1, sweeps.size());
    for (int k = 0; k < names.size(); ++k) {
        const DravoltColumn &column = document.columns.at(k + 1);
        const NwbSeries series = readNwbSeries(nwb, names.at(k));
        const QString where = names.at(k);
        if (series.stored.size() != column.values.size()) {
            qWarning("%s: %d values, the column %d", qPrintable(where), int(series.stored.size()),
                     int(column.values.size()));
            return {};
        }
        const double factor = factorOf(column.title);
        // fullScale is the largest magnitude the int16 mapping stored·conversion + offset can
        // reach, so the tolerance follows the series' range, not the single value.
        const double fullScale = std::fabs(series.offset) + std::fabs(series.conversion) * 32768.0;
        for (int i = 0; i < column.values.size(); ++i) {
            const double expected = column.values.at(i);
            // An int16 series is compared after applying conversion and offset; any other storage
            // must hold the document value rounded to float, with conversion exactly the unit's
            // factor.
            const bool equal = series.storedType == QLatin1String("int16")
                                 ? std::fabs(series.stored.at(i) * series.conversion + series.offset
                                             - expected * factor)
                                       <= 1e-12 * fullScale
                                 : series.stored.at(i) == double(float(expected)) && series.conversion == factor;
            if (!equal) {
                qWarning("%s value %d: %.17g in the file, %.17g in the document", qPrintable(where), i,
                         series.stored.at(i) * series.conversion + series.offset, expected * factor);
                return {};
            }
        }
        // The rate must equal one over the time column's increment exactly, or within a relative
        // 1e-12.
        if (series.rate != 1.0 / document.columns.at(0).increment
            && std::fabs(series.rate * document.columns.at(0).increment - 1.0) > 1e-12) {
            qWarning("%s: rate %.17g", qPrintable(where), series.rate);
            return {};
        }
        // One start per sweep, taken from its first series.
        if (k % perSweep == 0)
            starts << series.startingTime - document.columns.at(0).firstValue;
    }
    return starts;
}

// Two electrodes: AI0 in current clamp, stimulated through AO0, and AI1 in voltage clamp without a
// stimulus. refusesDetailsThatDoNotFit applies it to a recording that has AI0 only.
const QByteArray clampMetadata = R"({"electrodes": [
    {"name": "cell", "channel": "AI0", "stimulus": "AO0", "mode": "current clamp"},
    {"name": "second", "channel": "AI1", "mode": "voltage clamp"}]})";

} // namespace

void TestNwbConversion::initTestCase()
{
    REQUIRE_NWB_VALIDATOR(validator);
}

void TestNwbConversion::writesTheDocumentsColumns_data()
{
    QTest::addColumn<RecordingPlan>("plan");
    // Outputs' units; none: no stimulus.
    QTest::addColumn<QString>("outputUnits");
    QTest::addColumn<ConversionOptions>("options");
    QTest::addColumn<QByteArray>("metadata");
    // The sweeps written, and the series type of each column of the first.
    QTest::addColumn<QStringList>("sweeps");
    QTest::addColumn<QStringList>("types");
    // Rows expected in the intracellular recordings table; 0 means the intracellular_ephys group
    // holds nothing. With clampMetadata over three sweeps, 2 electrodes × 3 sweeps = 6.
    QTest::addColumn<int>("tableRows");

    RecordingPlan linear = generatedRecording(2, 3, 1500);
    for (GeneratedChannel &channel : linear.channels)
        channel.coefficients = {0.25, 3.2e-4};
    // A set clock makes the test check the session start time rather than the "no clock" note; the
    // 21.5 seconds appear there as 21.500.
    linear.clock = {2024, 3, 1, 14, 3, 21.5};
    const QStringList three{"sweep_0001", "sweep_0002", "sweep_0003"};
    ConversionOptions both;
    both.writeNwb = true;
    QTest::newRow("linear") << linear << QString() << both << QByteArray() << three
                            << QStringList{"TimeSeries", "TimeSeries"} << 0;
    // This plan leaves the clock empty, so the row checks the "no clock" note instead.
    QTest::newRow("cubic") << generatedRecording(3, 2, 100000) << QString() << both << QByteArray()
                           << QStringList{"sweep_0001", "sweep_0002"}
                           << QStringList{"TimeSeries", "TimeSeries", "TimeSeries"} << 0;

    ConversionOptions stimulus = both;
    stimulus.includeStimulus = true;
    QTest::newRow("current clamp with its stimulus")
        << linear << QStringLiteral("pA") << stimulus << clampMetadata << three
        << QStringList{"CurrentClampSeries", "VoltageClampSeries", "CurrentClampStimulusSeries"} << 6;
    // AI0 belongs to no electrode here, so it stays a TimeSeries; one electrode over three sweeps
    // gives 3 rows.
    QTest::newRow("voltage clamp with its stimulus")
        << linear << QStringLiteral("mV") << stimulus
        << QByteArray(R"({"electrodes": [{"name": "e", "channel": "AI1", "stimulus": "AO0",
                         "mode": "voltage clamp"}]})")
        << three << QStringList{"TimeSeries", "VoltageClampSeries", "VoltageClampStimulusSeries"} << 3;
    // With no mode given, the electrode's response and stimulus become PatchClampSeries.
    QTest::newRow("mode unknown, stimulus in volts")
        << linear << QStringLiteral("V") << stimulus
        << QByteArray(R"({"electrodes": [{"name": "e", "channel": "AI0", "stimulus": "AO0"}]})") << three
        << QStringList{"PatchClampSeries", "TimeSeries", "PatchClampSeries"} << 3;

    RecordingPlan digital = linear;
    digital.digitalChannels = generatedDigitalChannels({true, false, true});
    ConversionOptions digitalOption = both;
    digitalOption.includeDigitalInputs = true;
    digitalOption.includeRecordingDetails = true;
    // Recording details must add a time zone to the NWB notes.
    QTest::newRow("digital inputs, details")
        << digital << QString() << digitalOption << QByteArray() << three
        << QStringList{"TimeSeries", "TimeSeries", "TimeSeries", "TimeSeries"} << 0;

    ConversionOptions ranges = stimulus;
    ranges.selectSweeps = true;
    ranges.firstSweep = 2;
    ranges.selectTime = true;
    ranges.timeFrom = 0.01;
    ranges.timeTo = 0.05;
    // Starting at sweep 2 leaves sweeps 2 and 3, so 2 electrodes give 4 rows; each start is still
    // 10 s times the sweep's index.
    QTest::newRow("sweep and time ranges")
        << linear << QStringLiteral("pA") << ranges << clampMetadata << QStringList{"sweep_0002", "sweep_0003"}
        << QStringList{"CurrentClampSeries", "VoltageClampSeries", "CurrentClampStimulusSeries"} << 4;
}

void TestNwbConversion::writesTheDocumentsColumns()
{
    QFETCH(RecordingPlan, plan);
    QFETCH(QString, outputUnits);
    QFETCH(ConversionOptions, options);
    QFETCH(QByteArray, metadata);
    QFETCH(QStringList, sweeps);
    QFETCH(QStringList, types);
    QFETCH(int, tableRows);

    // The recording and both outputs live in the temporary folder, which is removed at the end.
    QTemporaryDir folder;
    const QString recording = folder.filePath(QStringLiteral("cell.h5"));
    writeRecording(recording, plan);
    // Only rows with output units add a stimulation: one square pulse on AO0, in those units.
    if (!outputUnits.isEmpty()) {
        GeneratedStimulation stimulation;
        stimulation.outputs = {{QStringLiteral("AO0"), outputUnits}};
        stimulation.stimuli = {generatedSquarePulse("0.02", "0.03", "2")};
        stimulation.maps = {{1.0, {{QStringLiteral("AO0")}}}};
        appendStimulation(recording, stimulation);
    }

    // The document alone, then with the NWB file from the same reading: the
    // same bytes.
    ConversionOptions dravoltOnly = options;
    // Writing the NWB file must leave the document unchanged, so a run without it gives the bytes
    // to compare.
    dravoltOnly.writeNwb = false;
    const Converted alone = convert(recording, dravoltOnly);
    QVERIFY2(alone.result.converted, qPrintable(alone.result.lines.join('\n')));
    QVERIFY(!QFile::exists(alone.nwb));
    const QByteArray documentAlone = fileBytes(alone.document);
    // Details go only to the NWB run; its document must still match the first run's.
    options.nwbMetadata = QString::fromUtf8(metadata);
    const Converted converted = convert(recording, options);
    QVERIFY2(converted.result.converted, qPrintable(converted.result.lines.join('\n')));
    QCOMPARE(fileBytes(converted.document), documentAlone);
    // The report names the NWB file with native separators.
    QVERIFY(converted.result.lines.contains(QStringLiteral("NWB file written: ")
                                            + QDir::toNativeSeparators(converted.nwb)));
    VERIFY_NWB_VALID(validator, converted.nwb);

    // The document's columns are the reference for every series.
    const DravoltContents document = readDravolt(documentAlone);
    QVERIFY(document.ok);
    const QVector<double> starts = compareWithDocument(converted.nwb, document, sweeps);
    QCOMPARE(starts.size(), sweeps.size());
    for (int s = 0; s < sweeps.size(); ++s) {
        // Generated sweeps start 10 s apart, from the first one.
        const int index = sweeps.at(s).rightRef(4).toInt() - 1;
        QVERIFY2(std::fabs(starts.at(s) - 10.0 * index) < 1e-9, qPrintable(QString::number(starts.at(s))));
    }
    const QStringList names = seriesOfColumns(document, sweeps);
    // Only the first types.size() names, the first sweep's series, have their type checked.
    for (int c = 0; c < types.size(); ++c)
        QCOMPARE(readNwbSeries(converted.nwb, names.at(c)).type, types.at(c));

    const QStringList intracellular = nwbNames(converted.nwb, QStringLiteral("/general/intracellular_ephys"));
    if (tableRows == 0) {
        QVERIFY(intracellular.isEmpty());
    } else {
        const QVector<NwbRecordingRow> rows = readNwbRecordings(converted.nwb);
        QCOMPARE(rows.size(), tableRows);
        // The first sweep's rows: each electrode's response and stimulus.
        int firstResponse = 0;
        // Skips TimeSeries to the first electrode's series, index 1 in the voltage-clamp row; each
        // row with table rows has one.
        while (types.at(firstResponse) == QLatin1String("TimeSeries"))
            ++firstResponse;
        QCOMPARE(rows.at(0).response, names.at(firstResponse));
        // One simultaneous recording per sweep.
        QCOMPARE(readNwbRegion(converted.nwb,
                               QStringLiteral("/general/intracellular_ephys/simultaneous_recordings/recordings"))
                     .size(),
                 sweeps.size());
        const NwbSeries response = readNwbSeries(converted.nwb, rows.at(0).response);
        // The sweep number comes from the last four digits of the sweep's name.
        QCOMPARE(response.sweepNumber, qint64(sweeps.at(0).rightRef(4).toInt()));
        QVERIFY(response.electrode.startsWith(QStringLiteral("/general/intracellular_ephys/")));
    }
    // Without a clock the notes must say so; with one, the start time carries it to the
    // millisecond.
    if (plan.clock.isEmpty())
        QVERIFY(
            nwbTexts(converted.nwb, QStringLiteral("/general/notes")).value(0).contains(QStringLiteral("no clock")));
    else
        QVERIFY(nwbTexts(converted.nwb, QStringLiteral("/session_start_time"))
                    .value(0)
                    .startsWith("2024-03-01T14:03:21.500"));
    if (options.includeRecordingDetails)
        QVERIFY(
            nwbTexts(converted.nwb, QStringLiteral("/general/notes")).value(0).contains(QStringLiteral("time zone")));
    // Exactly one report line may contain the archive note.
    const bool archiveNote = converted.result.lines.filter(QStringLiteral("Note: an archive")).size() == 1;
    QVERIFY(archiveNote);
}

void TestNwbConversion::everyRealRecordingConverts()
{
    QString folder;
    // Sets folder to where the real recordings are.
    REQUIRE_REAL_RECORDINGS(folder);
    QTemporaryDir output;
    const QStringList recordings = QDir(folder).entryList({QStringLiteral("*.h5")}, QDir::Files, QDir::Name);
    QVERIFY(!recordings.isEmpty());
    for (const QString &name : recordings) {
        const QString recording = output.filePath(name);
        // The outputs are written beside the recording, so converting a copy keeps them out of the
        // source folder.
        QVERIFY(QFile::copy(QDir(folder).filePath(name), recording));
        ConversionOptions options;
        options.writeNwb = true;
        options.includeStimulus = true;
        const Converted converted = convert(recording, options);
        QVERIFY2(converted.result.converted, qPrintable(converted.result.lines.join('\n')));
        VERIFY_NWB_VALID(validator, converted.nwb);
        const DravoltContents document = readDravolt(fileBytes(converted.document));
        QVERIFY(document.ok);
        QStringList sweeps = nwbNames(converted.nwb, QStringLiteral("/acquisition"));
        for (QString &sweep : sweeps)
            sweep = sweep.left(sweep.indexOf(QLatin1Char('_'), 6));
        // One entry per sweep, in the order nwbNames gave.
        sweeps.removeDuplicates();
        QVERIFY(!sweeps.isEmpty());
        // A result of the right size means every series matched its column.
        QCOMPARE(compareWithDocument(converted.nwb, document, sweeps).size(), sweeps.size());
    }
}

// Details that name an input the recording lacks fail the file before
// anything is written; unreadable details fail it too.
void TestNwbConversion::refusesDetailsThatDoNotFit()
{
    QTemporaryDir folder;
    const QString recording = folder.filePath(QStringLiteral("cell.h5"));
    // One input only, AI0, so the AI1 in clampMetadata cannot be matched.
    writeRecording(recording, generatedRecording(1, 1, 100));
    ConversionOptions options;
    options.writeNwb = true;
    options.nwbMetadata = QString::fromUtf8(clampMetadata);
    Converted converted = convert(recording, options);
    QVERIFY(!converted.result.converted);
    // The failure names the JSON path, the missing input and the inputs present.
    QCOMPARE(converted.result.failure, QStringLiteral("could not convert cell.h5: NWB details: electrodes[1].channel: "
                                                      "cell.h5 has no active input \"AI1\" (it has AI0)"));
    // Only the recording remains: neither a document nor an NWB file was written.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("cell.h5")});

    // A sex value the details are refused for; the failure must name subject.sex.
    options.nwbMetadata = QStringLiteral(R"({"subject": {"sex": "X"}})");
    converted = convert(recording, options);
    QVERIFY(!converted.result.converted);
    QVERIFY2(converted.result.failure.contains(QStringLiteral("NWB details: subject.sex")),
             qPrintable(converted.result.failure));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("cell.h5")});
}

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestNwbConversion)
#include "tst_nwbconversion.moc"
