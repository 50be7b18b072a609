// SPDX-License-Identifier: GPL-3.0-or-later
#include "nwbfiles.h"
#include "nwbwriter.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <H5Cpp.h>

#include <cmath>

using namespace nwb;

// Qt Test case for NwbWriter: writes NWB files, runs them through the validator and reads their
// groups, series and tables back.
class TestNwbWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writesSeriesElectrodesAndTables();
    void writesAPlainFile();
    void replacesTheTargetOnlyWhenClosed();

private:
    // Filled by REQUIRE_NWB_VALIDATOR in initTestCase and handed to VERIFY_NWB_VALID after each
    // close.
    QString validator;
};

namespace {

// Session start has milliseconds and a named zone; 1 March in Europe/Berlin is UTC+1, which is why
// the file shows "2024-03-01T14:03:21.125+01:00".
FileFields someFields()
{
    FileFields fields;
    fields.sessionStart = QDateTime(QDate(2024, 3, 1), QTime(14, 3, 21, 125), QTimeZone("Europe/Berlin"));
    fields.sessionDescription = QStringLiteral("Patch recording of cell 3");
    fields.experimenters = QStringList{QStringLiteral("Müller, Anna"), QStringLiteral("Doe, John")};
    fields.institution = QStringLiteral("Institute");
    fields.lab = QStringLiteral("Lab");
    fields.subject.subjectId = QStringLiteral("mouse 7");
    fields.subject.species = QStringLiteral("Mus musculus");
    fields.subject.sex = QStringLiteral("F");
    fields.subject.age = QStringLiteral("P60D");
    return fields;
}

// Every series in these tests is sampled at 20000 Hz; callers set unit, conversion and the rest.
SeriesFields series(const QString &name, SeriesType type, Storage storage, qint64 length)
{
    SeriesFields fields;
    fields.name = name;
    fields.type = type;
    fields.storage = storage;
    fields.length = length;
    fields.rate = 20000.0;
    return fields;
}

} // namespace

void TestNwbWriter::initTestCase()
{
    REQUIRE_NWB_VALIDATOR(validator);
}

// Every kind of object the converter writes, in one file: its fields, the
// series' values, starts and rates, and the tables' rows.
void TestNwbWriter::writesSeriesElectrodesAndTables()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cell.nwb"));
    NwbWriter writer;
    QVERIFY(writer.open(path, someFields()));
    writer.setNotes(QStringLiteral("WaveSurfer file\nversion 1.0.2"));
    writer.addDevice({QStringLiteral("Dev1"), QStringLiteral("acquisition board"), QString()});
    writer.addElectrode({QStringLiteral("electrode 0"), QStringLiteral("whole-cell"), QStringLiteral("Dev1")});
    writer.addElectrode({QStringLiteral("electrode 1"), QStringLiteral("sharp"), QStringLiteral("Dev1")});

    // More values than one chunk, given in uneven blocks.
    const qint64 length = 70001;
    // counts span the int16 range: (i*37)%65536 - 32768 gives -32768 at i=0 and -32731 at i=1, and
    // i*37 stays far below int overflow for 70001 values.
    QVector<short> counts(static_cast<int>(length));
    QVector<double> values(static_cast<int>(length));
    for (int i = 0; i < counts.size(); ++i) {
        counts[i] = short((i * 37) % 65536 - 32768);
        // Values of about 1e-9, stored as float32, so later comparisons go through float.
        values[i] = std::sin(i * 0.001) * 1e-9;
    }
    QVector<int> recordings;
    for (int sweep = 0; sweep < 2; ++sweep) {
        const QString suffix = QStringLiteral("_%1").arg(sweep);
        SeriesFields response = series(QStringLiteral("Vm") + suffix, SeriesType::CurrentClampSeries, Storage::Int16,
                                       length);
        response.unit = QStringLiteral("volts");
        // Conversion and offset are written as attributes; the int16 counts themselves are stored
        // unchanged, as the read-back of stored shows.
        response.conversion = 1e-3 / 3.2768;
        response.offset = -0.5e-3;
        // Sweep 1 starts at 10*1 + 5e-5 = 10.00005 s, the value read back below.
        response.startingTime = 10.0 * sweep + 5e-5;
        response.electrode = QStringLiteral("electrode 0");
        response.sweepNumber = 11 + sweep;
        const int vm = writer.beginSeries(response);
        // Blocks of 1000 and 69001 add up to the declared 70001; a total short of the declared
        // length makes endSeries throw.
        writer.appendCounts(counts.data(), 1000);
        writer.appendCounts(counts.data() + 1000, length - 1000);
        writer.endSeries();

        SeriesFields stimulus = series(QStringLiteral("Im command") + suffix, SeriesType::CurrentClampStimulusSeries,
                                       Storage::Float32, length);
        // stimulus places the series under /stimulus/presentation instead of /acquisition.
        stimulus.stimulus = true;
        stimulus.unit = QStringLiteral("amperes");
        stimulus.electrode = QStringLiteral("electrode 0");
        stimulus.stimulusDescription = QStringLiteral("SquarePulse Amplitude=100");
        stimulus.sweepNumber = 11 + sweep;
        const int command = writer.beginSeries(stimulus);
        writer.appendValues(values.data(), length);
        writer.endSeries();

        SeriesFields current = series(QStringLiteral("Im") + suffix, SeriesType::VoltageClampSeries, Storage::Float32,
                                      3);
        current.unit = QStringLiteral("amperes");
        // values() applies the conversion on reading: 1.5 pA comes back as 1.5e-12 and 1e6 as
        // 1e-6.
        current.conversion = 1e-12;
        current.electrode = QStringLiteral("electrode 1");
        current.sweepNumber = 11 + sweep;
        const int im = writer.beginSeries(current);
        const double pA[] = {1.5, -2.25, 1e6};
        writer.appendValues(pA, 3);
        writer.endSeries();

        SeriesFields trigger = series(QStringLiteral("Trigger") + suffix, SeriesType::TimeSeries, Storage::UInt8, 4);
        trigger.unit = QStringLiteral("n/a");
        // Its index is not kept because the trigger joins no recording row.
        writer.beginSeries(trigger);
        const double bits[] = {0.0, 1.0, 1.0, 0.0};
        writer.appendValues(bits, 4);
        writer.endSeries();

        // Each sweep adds two rows, so sweep 1 owns rows 2 and 3 of intracellular_recordings.
        const int first = writer.addIntracellularRecording(QStringLiteral("electrode 0"), command, vm);
        // -1 means the recording has no stimulus series.
        const int second = writer.addIntracellularRecording(QStringLiteral("electrode 1"), -1, im);
        // Simultaneous rows come back as regions {0,1} and {2,3}; their indices 0 and 1 go into
        // the sequential row.
        recordings << writer.addSimultaneousRecording({first, second});
    }
    writer.addSequentialRecording(recordings, QStringLiteral("SquarePulse"));
    QVERIFY(writer.close());
    QVERIFY(!writer.isOpen());
    VERIFY_NWB_VALID(validator, path);

    // The identifier must parse as a UUID.
    QVERIFY(!QUuid(nwbTexts(path, QStringLiteral("/identifier")).value(0)).isNull());
    QCOMPARE(nwbTexts(path, QStringLiteral("/session_start_time")),
             QStringList{QStringLiteral("2024-03-01T14:03:21.125+01:00")});
    // The reference time for timestamps is the session start itself.
    QCOMPARE(nwbTexts(path, QStringLiteral("/timestamps_reference_time")),
             nwbTexts(path, QStringLiteral("/session_start_time")));
    QCOMPARE(nwbTexts(path, QStringLiteral("/general/experimenter")), someFields().experimenters);
    QCOMPARE(nwbTexts(path, QStringLiteral("/general/notes")),
             QStringList{QStringLiteral("WaveSurfer file\nversion 1.0.2")});
    QCOMPARE(nwbTexts(path, QStringLiteral("/general/subject/age")), QStringList{QStringLiteral("P60D")});
    QCOMPARE(nwbTexts(path, QStringLiteral("/@nwb_version")), QStringList{QStringLiteral("2.7.0")});

    const NwbSeries vm = readNwbSeries(path, QStringLiteral("/acquisition/Vm_1"));
    QCOMPARE(vm.type, QStringLiteral("CurrentClampSeries"));
    QCOMPARE(vm.storedType, QStringLiteral("int16"));
    QCOMPARE(vm.unit, QStringLiteral("volts"));
    QCOMPARE(vm.conversion, 1e-3 / 3.2768);
    QCOMPARE(vm.offset, -0.5e-3);
    QCOMPARE(vm.startingTime, 10.00005);
    QCOMPARE(vm.rate, 20000.0);
    QCOMPARE(vm.sweepNumber, qint64(12));
    QCOMPARE(vm.electrode, QStringLiteral("/general/intracellular_ephys/electrode 0"));
    // The 70001-value series is written compressed.
    QVERIFY(vm.compressed);
    QCOMPARE(vm.stored.size(), int(length));
    // stored holds the raw int16 counts, not the converted volts.
    for (int i = 0; i < counts.size(); ++i)
        QCOMPARE(vm.stored.at(i), double(counts.at(i)));

    const NwbSeries command = readNwbSeries(path, QStringLiteral("/stimulus/presentation/Im command_0"));
    QCOMPARE(command.type, QStringLiteral("CurrentClampStimulusSeries"));
    QCOMPARE(command.storedType, QStringLiteral("float32"));
    QCOMPARE(command.stimulusDescription, QStringLiteral("SquarePulse Amplitude=100"));
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(command.stored.at(i), double(float(values.at(i))));
    QCOMPARE(readNwbSeries(path, QStringLiteral("/acquisition/Im_0")).values(),
             (QVector<double>{1.5e-12, -2.25e-12, 1e-6}));
    const NwbSeries trigger = readNwbSeries(path, QStringLiteral("/acquisition/Trigger_1"));
    QCOMPARE(trigger.type, QStringLiteral("TimeSeries"));
    QCOMPARE(trigger.storedType, QStringLiteral("uint8"));
    QCOMPARE(trigger.stored, (QVector<double>{0, 1, 1, 0}));

    const QVector<NwbRecordingRow> rows = readNwbRecordings(path);
    // Two rows per sweep over two sweeps.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(2).electrode, QStringLiteral("/general/intracellular_ephys/electrode 0"));
    QCOMPARE(rows.at(2).response, QStringLiteral("/acquisition/Vm_1"));
    QCOMPARE(rows.at(2).responseCount, int(length));
    QCOMPARE(rows.at(2).stimulus, QStringLiteral("/stimulus/presentation/Im command_1"));
    QCOMPARE(rows.at(2).stimulusStart, 0);
    // No stimulus: the response, marked as none.
    QCOMPARE(rows.at(3).stimulus, QStringLiteral("/acquisition/Im_1"));
    QCOMPARE(rows.at(3).stimulusStart, -1);
    QCOMPARE(rows.at(3).stimulusCount, -1);
    QString table;
    const QString tables = QStringLiteral("/general/intracellular_ephys/");
    // Each simultaneous row refers to rows of intracellular_recordings, and the sequential row
    // refers to simultaneous rows; table receives the referenced table's path.
    QCOMPARE(readNwbRegion(path, tables + QStringLiteral("simultaneous_recordings/recordings"), &table),
             (QVector<QVector<qint64>>{{0, 1}, {2, 3}}));
    QCOMPARE(table, tables + QStringLiteral("intracellular_recordings"));
    QCOMPARE(readNwbRegion(path, tables + QStringLiteral("sequential_recordings/simultaneous_recordings"), &table),
             (QVector<QVector<qint64>>{{0, 1}}));
    QCOMPARE(table, tables + QStringLiteral("simultaneous_recordings"));
    QCOMPARE(nwbTexts(path, tables + QStringLiteral("sequential_recordings/stimulus_type")),
             QStringList{QStringLiteral("SquarePulse")});
}

// Without electrodes, a subject or anything optional: still valid, and no
// intracellular group.
void TestNwbWriter::writesAPlainFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("plain.nwb"));
    NwbWriter writer;
    FileFields fields;
    // An offset of -5*3600 - 1800 = -19800 s is written as "-05:30", and whole seconds still get
    // ".000".
    fields.sessionStart = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, -5 * 3600 - 1800);
    fields.sessionDescription = QStringLiteral("plain");
    QVERIFY(writer.open(path, fields));
    SeriesFields temperature = series(QStringLiteral("Temp"), SeriesType::TimeSeries, Storage::Int16, 2);
    temperature.unit = QStringLiteral("degC");
    writer.beginSeries(temperature);
    const short counts[] = {1, 2};
    writer.appendCounts(counts, 2);
    writer.endSeries();
    // A series declared with length 0 and given no values still closes and validates.
    SeriesFields empty = series(QStringLiteral("Empty"), SeriesType::TimeSeries, Storage::Float32, 0);
    empty.unit = QStringLiteral("V");
    writer.beginSeries(empty);
    writer.endSeries();
    QVERIFY(writer.close());
    VERIFY_NWB_VALID(validator, path);
    QCOMPARE(nwbTexts(path, QStringLiteral("/session_start_time")),
             QStringList{QStringLiteral("2020-01-02T03:04:05.000-05:30")});
    // With no electrodes or recordings the intracellular_ephys group is not written.
    QVERIFY(!nwbNames(path, QStringLiteral("/general")).contains(QStringLiteral("intracellular_ephys")));
    QCOMPARE(readNwbSeries(path, QStringLiteral("/acquisition/Temp")).stored, (QVector<double>{1, 2}));
}

// A file discarded or failed leaves the target as it was and nothing beside
// it; a closed one replaces it.
void TestNwbWriter::replacesTheTargetOnlyWhenClosed()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("old.nwb"));
    // Existing content the failed and discarded attempts must leave alone.
    QVERIFY(writeFile(path, "older"));
    {
        NwbWriter writer;
        QVERIFY(writer.open(path, someFields()));
        // The writer leaves scope with a series still open.
        writer.beginSeries(series(QStringLiteral("a"), SeriesType::TimeSeries, Storage::Float32, 5));
        // Abandoned half-way: the destructor discards it.
    }
    NwbWriter writer;
    QVERIFY(writer.open(path, someFields()));
    writer.discard();
    QCOMPARE(fileBytes(path), QByteArray("older"));
    // Only old.nwb is left in the folder, hidden files included: nothing is left beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.nwb")});

    QVERIFY(writer.open(path, someFields()));
    // A series given fewer values than it declared fails.
    writer.beginSeries(series(QStringLiteral("short"), SeriesType::TimeSeries, Storage::Float32, 5));
    // Declared 5 values, given none: endSeries throws H5::Exception.
    QVERIFY_EXCEPTION_THROWN(writer.endSeries(), H5::Exception);
    // discard after the exception still restores the target.
    writer.discard();
    QCOMPARE(fileBytes(path), QByteArray("older"));

    QVERIFY(writer.open(path, someFields()));
    QVERIFY(writer.close());
    QVERIFY(writer.isInPlace());
    // The target now holds an HDF5 file, recognised by its signature bytes.
    QVERIFY(fileBytes(path).startsWith("\x89HDF"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.nwb")});

    // A directory at the target path makes open fail, and the error must name the path.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.nwb")));
    const DocumentResult refused = writer.open(folder.filePath(QStringLiteral("folder.nwb")), someFields());
    QVERIFY(!refused);
    QVERIFY2(refused.errorString().contains(QStringLiteral("folder.nwb")), qPrintable(refused.errorString()));
}

QTEST_GUILESS_MAIN(TestNwbWriter)
#include "tst_nwbwriter.moc"
