// SPDX-License-Identifier: GPL-3.0-or-later
#include "dravoltdocument.h"
#include "temporarydocuments.h"
#include "filesystem.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using Writer = std::function<void(DravoltDocument &)>;
// Registers the writer type so that QTest::addColumn<Writer> can carry a lambda per data row,
// which each row then runs against a freshly opened document.
Q_DECLARE_METATYPE(Writer)

namespace {

// Length-prefixed UTF-16BE, spelled out byte by byte so that the expected
// side does not lean on the stream being tested.
QByteArray stringField(const QString &text)
{
    // The length is the byte count, two bytes per UTF-16 unit, written as eight hex digits and so
    // as a 4-byte big-endian integer: "Vm" becomes 00000004 followed by 0056 006d.
    QByteArray bytes = QByteArray::fromHex(QByteArray::number(text.size() * 2, 16).rightJustified(8, '0'));
    for (const QChar c : text) {
        // High byte first, then the low byte, so each unit comes out big-endian whatever the
        // host's byte order.
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

QByteArray int32Field(qint32 value)
{
    // The cast to quint32 makes negative values come out as their two's-complement bits, so -1
    // becomes ffffffff; padding to eight digits always gives exactly four bytes.
    return QByteArray::fromHex(QByteArray::number(quint32(value), 16).rightJustified(8, '0'));
}

QByteArray traceRecord(int channel, int xColumn, int yColumn)
{
    // Builds the expected trace record, which is 164 bytes: the x and y column indices sit at
    // offsets 4 and 8 and the channel at offset 20. The rest is fixed bytes taken from the "trace
    // record, 164 bytes" row.
    return QByteArray::fromHex("00000002") + int32Field(xColumn) + int32Field(yColumn)
         + QByteArray::fromHex("ffffffff ffffffff") + int32Field(channel)
         + QByteArray::fromHex(
               "00000000"
               "0000000000000000 0000000000000000 0000000000000000"
               "00000001 00000001"
               "0000000000000000 0000000000000000 0000000000000000 0000000000000000"
               "00281890 00000001 3fd0000000000000"
               "00000001 00000000 00000000 00000001"
               "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
               "00000004");
}

QByteArray groupRecord(const QString &name, const QString &units, int index)
{
    // Expected group record: a 1, the name, two zero bytes, the units, 0001, four zero bytes, then
    // the group's index. The units passed in are the ones expected in the file, after any prefix
    // letter has been removed.
    return QByteArray::fromHex("00000001") + stringField(name) + QByteArray::fromHex("0000") + stringField(units)
         + QByteArray::fromHex("0001") + QByteArray::fromHex("00000000") + int32Field(index);
}

// Expected title field for the "Time (s)" columns: a 4-byte length followed by the UTF-16BE text.
// It is spelled out as bytes so it does not depend on stringField.
const QByteArray timeTitle = QByteArray::fromHex("00000010 00540069006d00650020002800730029");
// Expected bytes when the comment is a null QString and the notes are the text writeRecording
// passes. A null string is written as length ffffffff, while an empty one is written as 00000000.
const QByteArray nullCommentAndNotes = QByteArray::fromHex(
    "ffffffff 0000001e 0057006100760065005300750072006600650072002000660069006c0065");

// The section order the converter writes: one time column, one column per
// channel and sweep, comment and notes, traces, groups.
void writeRecording(DravoltDocument &document, const QStringList &names, const QStringList &units, int numberOfSweeps,
                    QVector<double> samples)
{
    // The header's column count is one time column plus one per channel and sweep. One channel and
    // one sweep give 2, and no channels give 1.
    const int channels = names.size();
    // Channel names and units must be set before the groups are written, because
    // writeDravoltGroups reads them back by index.
    document.setChannelNameAndUnits(names, units);
    document.writeDravoltHeader(numberOfSweeps * channels + 1);
    document.writeDravoltSeriesColumn(samples.size(), QStringLiteral("Time (s)"), 1e-4, 1e-4);
    // Sweep is the outer loop, so the columns go sweep by sweep. Trace y-column indices depend on
    // this order.
    for (int sweep = 0; sweep < numberOfSweeps; ++sweep) {
        for (int c = 0; c < channels; ++c)
            document.writeDravoltDoubleColumn(samples.size(), names.at(c) + " (" + units.at(c) + ")", samples.data());
    }
    document.writeDravoltCommentAndNotes(QString(), QStringLiteral("WaveSurfer file"));
    document.writeDravoltTraces(channels, numberOfSweeps);
    document.writeDravoltGroups(channels);
}

QByteArray contentsOf(const QString &path)
{
    // Returns a marker text instead of failing, so a missing or unreadable file shows up as a byte
    // mismatch in QCOMPARE.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable: " + path.toUtf8();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Succeeds only if the file opened and every byte was written. A short write counts as
    // failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entriesBelow(const QString &directory)
{
    QStringList entries;
    // Hidden and system entries and subfolders are all listed, so a leftover temporary file
    // anywhere in the tree shows up. Sorting makes the lists comparable with QCOMPARE.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}

QVector<double> ramp(int count)
{
    QVector<double> values(count);
    // Values run from negative to positive around zero in steps of 0.37. For a count of 5 they are
    // -0.74, -0.37, 0, 0.37 and 0.74, so the test data has signs, zero and fractions.
    for (int i = 0; i < count; ++i)
        values[i] = (i - count / 2) * 0.37;
    return values;
}

// Records each folder sync, and whether the document had its name and all
// its bytes by then; fails the sync with syncError.
class FolderSyncWatcher : public DravoltDocument
{
public:
    // Nonzero makes syncFolder report this errno as a failure instead of syncing. Zero lets the
    // real sync run.
    int syncError = 0;
    QStringList syncedFolders;
    QString target;
    // The file at target as read during the folder sync. It shows whether the document already had
    // its final name and all its bytes at that moment.
    QByteArray targetAtSync;

protected:
    platform::SystemResult syncFolder(const QString &folder) override
    {
        syncedFolders << folder;
        // The file is read before the sync result is decided, so the snapshot is taken for both
        // failing and succeeding syncs.
        targetAtSync = contentsOf(target);
        return syncError ? platform::SystemResult::failure(syncError) : DravoltDocument::syncFolder(folder);
    }
};

} // namespace

// Each test runs in its own temporary folder created by init(). Folder listings therefore see only
// what the test itself made.
class TestDravoltDocument : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sectionShouldBeWrittenAsBigEndianBytes_data();
    void sectionShouldBeWrittenAsBigEndianBytes();
    void tracesShouldComeSweepBySweepChannelByChannel();
    void groupUnitsShouldLoseOneLeadingPrefixLetter_data();
    void groupUnitsShouldLoseOneLeadingPrefixLetter();
    void wholeDocumentShouldBeItsSectionsBackToBack_data();
    void wholeDocumentShouldBeItsSectionsBackToBack();
    void valuesInBlocksShouldMatchOneShotColumn_data();
    void valuesInBlocksShouldMatchOneShotColumn();

    void longColumnShouldBeSyncedAsItGrows_data();
    void longColumnShouldBeSyncedAsItGrows();
    void openingShouldFailAndCreateNothing_data();
    void openingShouldFailAndCreateNothing();
    void closingShouldReplaceOlderDocumentAndAllowTheNext();
    void nameShouldBeMadeDurableOnceTheDocumentHasIt_data();
    void nameShouldBeMadeDurableOnceTheDocumentHasIt();
    void unfinishedDocumentShouldLeaveOlderOneUntouched_data();
    void unfinishedDocumentShouldLeaveOlderOneUntouched();
    void fullDiskShouldFailTheCloseAndKeepOlderDocument_data();
    void fullDiskShouldFailTheCloseAndKeepOlderDocument();
    void linkAtTargetShouldBeReplacedNotWrittenThrough_data();
    void linkAtTargetShouldBeReplacedNotWrittenThrough();
    void replacedDocumentShouldKeepOnlyReadAndWritePermissions_data();
    void replacedDocumentShouldKeepOnlyReadAndWritePermissions();
    void longNameShouldBeReplacedAgain_data();
    void longNameShouldBeReplacedAgain();
    void staleTemporaryShouldBeRemovedOnlyWhenItsWriterIsGone_data();
    void staleTemporaryShouldBeRemovedOnlyWhenItsWriterIsGone();
    void leftoverOfThisProcessNumberShouldNotStopTheCommit();

private:
    // Opens section.dvlt in the test folder, runs the writer, closes, and returns the file's
    // bytes. It returns marker texts when opening or closing fails, so a comparison against
    // expected bytes fails visibly.
    QByteArray written(const Writer &write);
    // Mounts a 64 kB tmpfs inside the test folder and records it in mountPoint for cleanup(). It
    // returns false with the reason filled in when this cannot be done.
    bool mountSmallDisk(QString *reason);

    // Recreated before each test and each data row, and deleted with its contents afterwards.
    std::unique_ptr<QTemporaryDir> dir;
    // Non-empty only while a small disk is mounted. cleanup() unmounts it and clears this.
    QString mountPoint;
};

void TestDravoltDocument::init()
{
    // A fresh folder for every run keeps one row's leftovers out of the next row's listings.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void TestDravoltDocument::cleanup()
{
    // The mount sits inside the temporary folder, so it must be unmounted before the folder is
    // removed. Otherwise the removal would run into a busy mount.
    if (!mountPoint.isEmpty()) {
        QProcess::execute(QStringLiteral("umount"), {mountPoint});
        mountPoint.clear();
    }
    dir.reset();
}

QByteArray TestDravoltDocument::written(const Writer &write)
{
    const QString path = dir->filePath(QStringLiteral("section.dvlt"));
    DravoltDocument document;
    // Opening creates or replaces section.dvlt at this path. The bytes compared are only those the
    // writer produced.
    if (!document.openDravoltFile(path))
        return "cannot open";
    write(document);
    if (!document.closeDravoltFile())
        return "cannot close";
    return contentsOf(path);
}

void TestDravoltDocument::sectionShouldBeWrittenAsBigEndianBytes_data()
{
    QTest::addColumn<Writer>("write");
    QTest::addColumn<QByteArray>("expected");

    // A header is three big-endian 32-bit fields: a fixed tag, a fixed 6, and the column count
    // passed in.
    QTest::newRow("header for 7 columns") << Writer([](DravoltDocument &d) { d.writeDravoltHeader(7); })
                                          << QByteArray::fromHex("64766c74 00000006 00000007");
    QTest::newRow("null comment, notes")
        << Writer([](DravoltDocument &d) { d.writeDravoltCommentAndNotes(QString(), "WaveSurfer file"); })
        << nullCommentAndNotes;
    // Contrasts with the row above: an empty comment is written with length 0, and a null notes
    // string with length ffffffff.
    QTest::newRow("empty comment, null notes")
        << Writer([](DravoltDocument &d) { d.writeDravoltCommentAndNotes(QLatin1String(""), QString()); })
        << QByteArray::fromHex("00000000 ffffffff");
    // A series column has the point count, a field with value 9, the title, and then the two
    // doubles passed in. Its points are not written out one by one.
    QTest::newRow("series column")
        << Writer([](DravoltDocument &d) { d.writeDravoltSeriesColumn(3, "Time (s)", 0.5, 0.25); })
        << QByteArray::fromHex("00000003 00000009") + timeTitle
               + QByteArray::fromHex("3fe0000000000000 3fd0000000000000");
    // 4 + 4 + 20 bytes of title + 3 × 8 bytes of doubles gives 52. Each double is written as its
    // big-endian IEEE bits.
    QTest::newRow("double column of 3 points, 52 bytes")
        << Writer([](DravoltDocument &d) {
               double values[] = {1.0, -2.0, 0.25};
               d.writeDravoltDoubleColumn(3, "Time (s)", values);
           })
        << QByteArray::fromHex("00000003 00000007") + timeTitle
               + QByteArray::fromHex("3ff0000000000000 c000000000000000 3fd0000000000000");
    QTest::newRow("double column of 0 points, 28 bytes")
        << Writer([](DravoltDocument &d) { d.writeDravoltDoubleColumn(0, "Time (s)", nullptr); })
        << QByteArray::fromHex("00000000 00000007") + timeTitle;
    // A negative count is written as-is (ffffffff), and no values are read from the null pointer.
    QTest::newRow("double column of -1 points has no values")
        << Writer([](DravoltDocument &d) { d.writeDravoltDoubleColumn(-1, "Time (s)", nullptr); })
        << QByteArray::fromHex("ffffffff 00000007") + timeTitle;
    QTest::newRow("trace record, 164 bytes")
        << Writer([](DravoltDocument &d) { d.writeTraceState(3, 0, 9); })
        << QByteArray::fromHex(
               "00000002 00000000 00000009 ffffffff ffffffff 00000003 00000000"
               "0000000000000000 0000000000000000 0000000000000000"
               "00000001 00000001"
               "0000000000000000 0000000000000000 0000000000000000 0000000000000000"
               "00281890 00000001 3fd0000000000000"
               "00000001 00000000 00000000 00000001"
               "000000000000000000000000000000000000000000000000000000000000000000000000"
               "00000004");
    // With no sweeps the trace count is 0 whatever the channel count, and no records follow.
    QTest::newRow("no sweeps: trace count alone")
        << Writer([](DravoltDocument &d) { d.writeDravoltTraces(2, 0); }) << QByteArray::fromHex("00000000");
    QTest::newRow("no groups: group count alone")
        << Writer([](DravoltDocument &d) { d.writeDravoltGroups(0); }) << QByteArray::fromHex("00000000");
}

void TestDravoltDocument::sectionShouldBeWrittenAsBigEndianBytes()
{
    QFETCH(Writer, write);
    QFETCH(QByteArray, expected);

    // Comparing hex with spaces makes a failure show byte by byte where the output differs.
    QCOMPARE(written(write).toHex(' '), expected.toHex(' '));
}

void TestDravoltDocument::tracesShouldComeSweepBySweepChannelByChannel()
{
    // Two channels and three sweeps give six trace records after the count.
    const QByteArray bytes = written([](DravoltDocument &d) { d.writeDravoltTraces(2, 3); });

    QByteArray expected = int32Field(6);
    for (int sweep = 0; sweep < 3; ++sweep) {
        for (int channel = 0; channel < 2; ++channel)
            expected += traceRecord(channel, 0, 1 + sweep * 2 + channel);
    }
    QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
    // Channel 1 of sweep 2, the last record: y column 6, channel index 1.
    QCOMPARE(bytes.mid(4 + 5 * 164 + 8, 4).toHex(), QByteArray("00000006"));
    // The last record starts after the 4-byte count and five 164-byte records. Its y column is 8
    // bytes in and its channel is 20 bytes in.
    QCOMPARE(bytes.mid(4 + 5 * 164 + 20, 4).toHex(), QByteArray("00000001"));
}

void TestDravoltDocument::groupUnitsShouldLoseOneLeadingPrefixLetter_data()
{
    QTest::addColumn<QString>("units");
    QTest::addColumn<QString>("written");

    // Only a known prefix letter followed by a known unit is stripped, and only once.
    QTest::newRow("mV") << "mV"
                        << "V";
    QTest::newRow("pA") << "pA"
                        << "A";
    QTest::newRow("kOhm") << "kOhm"
                          << "Ohm";
    QTest::newRow("uV") << "uV"
                        << "V";
    QTest::newRow("mbar") << "mbar"
                          << "bar";
    QTest::newRow("ms") << "ms"
                        << "s";
    QTest::newRow("kHz") << "kHz"
                         << "Hz";
    QTest::newRow("mmol") << "mmol"
                          << "mol";
    QTest::newRow("kPa") << "kPa"
                         << "Pa";
    QTest::newRow("Greek capital omega") << QStringLiteral("M\u03a9") << QStringLiteral("\u03a9");
    // "mm" would leave "mHg", which is not treated as a unit, so nothing is removed.
    QTest::newRow("mmHg: mHg is no unit") << "mmHg"
                                          << "mmHg";
    QTest::newRow("Pa: a is no unit") << "Pa"
                                      << "Pa";
    QTest::newRow("min") << "min"
                         << "min";
    QTest::newRow("mol") << "mol"
                         << "mol";
    QTest::newRow("degC") << "degC"
                          << "degC";
    QTest::newRow("mVolt") << "mVolt"
                           << "mVolt";
    QTest::newRow("V") << "V"
                       << "V";
    QTest::newRow("lone prefix letter m") << "m"
                                          << "m";
    QTest::newRow("Ohm") << "Ohm"
                         << "Ohm";
    // The micro sign is kept, unlike the "u" spelling in the "uV" row.
    QTest::newRow("micro sign") << QStringLiteral("\u00b5V") << QStringLiteral("\u00b5V");
    QTest::newRow("upper-case K is no prefix") << "KV"
                                               << "KV";
    // An empty unit stays empty, and its group record carries a zero-length string.
    QTest::newRow("empty") << ""
                           << "";
}

void TestDravoltDocument::groupUnitsShouldLoseOneLeadingPrefixLetter()
{
    QFETCH(QString, units);
    QFETCH(QString, written);

    // this-> is needed because the fetched QString named written hides the member function.
    const QByteArray bytes = this->written([&](DravoltDocument &d) {
        // The first channel's unit "V" has no prefix. It checks that only the second group's units
        // change and that indices follow channel order.
        d.setChannelNameAndUnits({"Vm", "Im"}, {"V", units});
        d.writeDravoltGroups(2);
    });
    const QByteArray expected = int32Field(2) + groupRecord("Vm", "V", 0) + groupRecord("Im", written, 1);
    QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
}

void TestDravoltDocument::wholeDocumentShouldBeItsSectionsBackToBack_data()
{
    QTest::addColumn<int>("samples");

    QTest::newRow("no samples") << 0;
    QTest::newRow("one sample") << 1;
    QTest::newRow("five samples") << 5;
}

void TestDravoltDocument::wholeDocumentShouldBeItsSectionsBackToBack()
{
    QFETCH(int, samples);
    // The expected values are encoded with QDataStream, whose default byte order is big-endian.
    // This is separate from the document's writer.
    const QVector<double> values = ramp(samples);
    QByteArray valueBytes;
    QDataStream encoder(&valueBytes, QIODevice::WriteOnly);
    for (double v : values)
        encoder << v;
    // The series column as writeRecording writes it: the sample count, the series tag and title,
    // then the same 1e-4 start and step as two equal doubles.
    const QByteArray series = int32Field(samples) + QByteArray::fromHex("00000009") + timeTitle
                            + QByteArray::fromHex("3f1a36e2eb1c432d 3f1a36e2eb1c432d");

    // No channels and no sweeps: header, time column, comment and notes, then a zero trace count
    // and a zero group count.
    const QByteArray empty = written([&](DravoltDocument &d) { writeRecording(d, {}, {}, 0, values); });
    const QByteArray emptyExpected = QByteArray::fromHex("64766c74 00000006 00000001") + series + nullCommentAndNotes
                                   + QByteArray::fromHex("00000000 00000000");
    QCOMPARE(empty.toHex(' '), emptyExpected.toHex(' '));
    // 12 header + 44 series + 38 comment and notes + 8 for the two counts gives 102. The series
    // column carries no per-sample bytes, so the size does not depend on samples.
    QCOMPARE(empty.size(), 102 + 8 * 0);

    const QByteArray oneChannel = written([&](DravoltDocument &d) { writeRecording(d, {"Vm"}, {"mV"}, 1, values); });
    // Adds one double column titled "Vm (mV)", one trace record pointing at column 1, and one
    // group whose units lose the "m".
    const QByteArray oneChannelExpected = QByteArray::fromHex("64766c74 00000006 00000002") + series
                                        + int32Field(samples) + QByteArray::fromHex("00000007") + stringField("Vm (mV)")
                                        + valueBytes + nullCommentAndNotes + int32Field(1) + traceRecord(0, 0, 1)
                                        + int32Field(1) + groupRecord("Vm", "V", 0);
    QCOMPARE(oneChannel.toHex(' '), oneChannelExpected.toHex(' '));
    // 102 + 26 for the double column's fixed part + 164 trace + 4 count + 30 group gives 322, plus
    // 8 bytes per sample.
    QCOMPARE(oneChannel.size(), 322 + 8 * samples);
}

void TestDravoltDocument::valuesInBlocksShouldMatchOneShotColumn_data()
{
    QTest::addColumn<QVector<int>>("blocks");

    QTest::newRow("all at once") << QVector<int>{140000};
    // Each block split adds up to the 140000 values. Counts around 65536 and an empty block test
    // writes that cross and land on the writer's buffer edges.
    QTest::newRow("single values, then the rest") << QVector<int>{1, 1, 1, 139997};
    QTest::newRow("uneven blocks around the buffer size") << QVector<int>{65535, 65537, 0, 8928};
}

void TestDravoltDocument::valuesInBlocksShouldMatchOneShotColumn()
{
    QFETCH(QVector<int>, blocks);
    QVector<double> values = ramp(140000);
    // Values whose bytes are easy to get wrong: negative zero, infinity, NaN, and a denormal at
    // index 65536, which is the first value of a new 65536-sized block.
    values[0] = -0.0;
    values[1] = std::numeric_limits<double>::infinity();
    values[2] = std::numeric_limits<double>::quiet_NaN();
    values[65536] = std::numeric_limits<double>::denorm_min();

    QByteArray reference = int32Field(values.size()) + QByteArray::fromHex("00000007") + timeTitle;
    {
        QByteArray encoded;
        QDataStream encoder(&encoded, QIODevice::WriteOnly);
        // The reference is encoded here with QDataStream so both writers are compared with an
        // independent encoding.
        for (double v : values)
            encoder << v;
        reference += encoded;
    }

    const QByteArray oneShot = written(
        [&](DravoltDocument &d) { d.writeDravoltDoubleColumn(values.size(), "Time (s)", values.data()); });
    const QByteArray blockWise = written([&](DravoltDocument &d) {
        // beginDravoltDoubleColumn writes the count and title. The values then arrive in the
        // blocks given by the row, with the pointer advanced by each count.
        d.beginDravoltDoubleColumn(values.size(), "Time (s)");
        const double *next = values.constData();
        for (int count : blocks) {
            d.writeDravoltValues(next, count);
            next += count;
        }
    });
    QCOMPARE(oneShot.size(), reference.size());
    // QVERIFY instead of QCOMPARE avoids printing megabytes of bytes on failure. The size check
    // above points out a length mismatch.
    QVERIFY(oneShot == reference);
    QCOMPARE(blockWise.size(), reference.size());
    QVERIFY(blockWise == reference);
}

void TestDravoltDocument::longColumnShouldBeSyncedAsItGrows_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("closed: the whole column") << true;
    QTest::newRow("discarded: the older document stays") << false;
}

void TestDravoltDocument::longColumnShouldBeSyncedAsItGrows()
{
    // 40 MB: the document is synced in the background while it grows, and
    // closing or discarding it waits for those syncs.
    QFETCH(bool, close);
    // 5,000,000 doubles make 40 MB of values, written as 76 full blocks of 65536 and a last block
    // of 19,264.
    const QVector<double> values = ramp(5000000);
    const QString path = dir->filePath(QStringLiteral("long.dvlt"));
    // An existing file at the target shows whether closing replaces it and whether discarding
    // leaves it alone.
    QVERIFY(writeFile(path, "older document"));
    {
        DravoltDocument document;
        QVERIFY(document.openDravoltFile(path));
        document.beginDravoltDoubleColumn(values.size(), QStringLiteral("Time (s)"));
        for (int offset = 0; offset < values.size(); offset += 65536)
            document.writeDravoltValues(values.constData() + offset, qMin(65536, values.size() - offset));
        if (close) {
            QVERIFY(document.closeDravoltFile());
        } else {
            document.discardDravoltFile();
        }
    }
    if (!close) {
        // After discarding, the older bytes are unchanged and no temporary file remains beside
        // them.
        QCOMPARE(contentsOf(path), QByteArray("older document"));
        QCOMPARE(entriesBelow(dir->path()), QStringList{path});
        return;
    }
    QByteArray encoded;
    QDataStream encoder(&encoded, QIODevice::WriteOnly);
    for (double v : values)
        encoder << v;
    const QByteArray expected = int32Field(values.size()) + QByteArray::fromHex("00000007") + timeTitle + encoded;
    const QByteArray contents = contentsOf(path);
    QCOMPARE(contents.size(), expected.size());
    QVERIFY(contents == expected);
}

void TestDravoltDocument::openingShouldFailAndCreateNothing_data()
{
    QTest::addColumn<QString>("relativePath");

    QTest::newRow("missing directory") << "missing/cell1.dvlt";
    QTest::newRow("read-only directory") << "readonly/cell1.dvlt";
    QTest::newRow("directory in the way") << "cell1.dvlt";
    QTest::newRow("file in the way of the directory") << "plain.txt/cell1.dvlt";
}

void TestDravoltDocument::openingShouldFailAndCreateNothing()
{
    QFETCH(QString, relativePath);
#ifdef Q_OS_WIN
    if (relativePath.startsWith("readonly"))
        QSKIP("Windows has no folder permissions that stop writing");
#else
    if (relativePath.startsWith("readonly") && geteuid() == 0)
        QSKIP("root writes into read-only directories");
#endif

    // Every row sets up all four obstacles, so the listing taken before opening is the same in
    // each case.
    QDir base(dir->path());
    QVERIFY(base.mkdir("readonly"));
    // Owner read and search only: entries can be listed but not created.
    QVERIFY(QFile::setPermissions(base.filePath("readonly"), QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(base.mkdir("cell1.dvlt"));
    QVERIFY(writeFile(base.filePath("plain.txt"), "text"));
    const QStringList before = entriesBelow(base.path());
    const QString path = base.filePath(relativePath);

    DravoltDocument document;
    const DocumentResult opened = document.openDravoltFile(path);
    QVERIFY(!opened);
    QVERIFY(!document.isOpen());
    // The error text starts with the native form of the path the caller gave, then ": ".
    QVERIFY2(opened.errorString().startsWith(QDir::toNativeSeparators(path) + ": "), qPrintable(opened.errorString()));
    // Closing a document that never opened is not an error.
    QVERIFY(document.closeDravoltFile());

    QCOMPARE(entriesBelow(base.path()), before);
    // Restores write permission so the temporary folder can be removed in cleanup().
    QFile::setPermissions(base.filePath("readonly"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestDravoltDocument::closingShouldReplaceOlderDocumentAndAllowTheNext()
{
    const QString first = dir->filePath("first.dvlt");
    const QString second = dir->filePath("second.dvlt");
    // The 500-byte older file is longer than the 12-byte header written over it. A result of
    // exactly 12 bytes shows the file was replaced, not overwritten in place.
    QVERIFY(writeFile(first, QByteArray(500, 'x')));

    DravoltDocument document;
    // Closing before anything was opened succeeds and changes nothing.
    QVERIFY(document.closeDravoltFile()); // nothing open yet

    QVERIFY(document.openDravoltFile(first));
    QVERIFY(document.isOpen());
    document.writeDravoltHeader(7);
    QVERIFY(document.closeDravoltFile());
    QVERIFY(!document.isOpen());

    QVERIFY(document.openDravoltFile(second));
    document.writeDravoltHeader(1);
    QVERIFY(document.closeDravoltFile());

    QCOMPARE(contentsOf(first).toHex(' '), QByteArray::fromHex("64766c74 00000006 00000007").toHex(' '));
    QCOMPARE(contentsOf(second).toHex(' '), QByteArray::fromHex("64766c74 00000006 00000001").toHex(' '));
    // Only the two documents remain, and no temporary files are left.
    QCOMPARE(entriesBelow(dir->path()), QStringList({first, second}));
}

void TestDravoltDocument::nameShouldBeMadeDurableOnceTheDocumentHasIt_data()
{
    QTest::addColumn<int>("syncError");
    QTest::addColumn<bool>("leftToCaller");
    QTest::newRow("folder synced") << 0 << false;
    // The document stays: it is complete, only its name may not outlast a
    // power cut, which the close reports.
    QTest::newRow("folder sync fails") << EIO << false;
    // The caller syncs the folder, once for the documents finished together.
    QTest::newRow("folder sync left to the caller") << EIO << true;
}

void TestDravoltDocument::nameShouldBeMadeDurableOnceTheDocumentHasIt()
{
    QFETCH(int, syncError);
    QFETCH(bool, leftToCaller);
    const QString path = dir->filePath("cell1.dvlt");
    QVERIFY(writeFile(path, QByteArray("older document")));

    FolderSyncWatcher document;
    document.syncError = syncError;
    document.target = path;
    document.setFolderSyncLeftToCaller(leftToCaller);
    QVERIFY(document.openDravoltFile(path));
    document.writeDravoltHeader(1);
    const DocumentResult closed = document.closeDravoltFile();
    // The close fails only when this document syncs the folder itself and that sync fails. When
    // the sync is left to the caller, no sync runs here.
    QCOMPARE(bool(closed), syncError == 0 || leftToCaller);

    const QByteArray header = QByteArray::fromHex("64766c74 00000006 00000001");
    QCOMPARE(contentsOf(path), header);
    // Even after a failed folder sync the new document sits at its final name with all its bytes.
    QVERIFY(document.isInPlace());
    if (leftToCaller) {
        QCOMPARE(document.syncedFolders, QStringList());
        return;
    }
    // Exactly one sync, of the folder holding the document, given as an absolute path.
    QCOMPARE(document.syncedFolders, QStringList{QDir(dir->path()).absolutePath()});
    // The snapshot taken during the sync already holds the new header, so the document was renamed
    // into place before its folder was synced.
    QCOMPARE(document.targetAtSync, header);
    if (syncError)
        QCOMPARE(closed.errorString(), QDir::toNativeSeparators(path) + ": " + platform::errorText(EIO));
}

void TestDravoltDocument::unfinishedDocumentShouldLeaveOlderOneUntouched_data()
{
    QTest::addColumn<bool>("destroyInsteadOfDiscard");
    QTest::addColumn<bool>("olderExists");

    QTest::newRow("discard, no older document") << false << false;
    QTest::newRow("discard over an older document") << false << true;
    QTest::newRow("destroyed while open, no older document") << true << false;
    QTest::newRow("destroyed while open over an older document") << true << true;
}

void TestDravoltDocument::unfinishedDocumentShouldLeaveOlderOneUntouched()
{
    QFETCH(bool, destroyInsteadOfDiscard);
    QFETCH(bool, olderExists);
    const QString path = dir->filePath("cell1.dvlt");
    // 12 header bytes plus 8 marker bytes, which are unlike anything writeRecording produces, so
    // any change to the older file is visible.
    const QByteArray older = QByteArray::fromHex("64766c74 00000006 00000001 0123456789abcdef");
    if (olderExists)
        QVERIFY(writeFile(path, older));

    {
        DravoltDocument document;
        QVERIFY(document.openDravoltFile(path));
        // Two sweeps of 30000 samples each make the writing span several buffer blocks before the
        // document is abandoned.
        writeRecording(document, {"Vm"}, {"mV"}, 2, ramp(30000));
        if (!destroyInsteadOfDiscard) {
            document.discardDravoltFile();
            QVERIFY(!document.isOpen());
            // After discarding, the document is closed, and a further close is a no-op that
            // succeeds.
            QVERIFY(document.closeDravoltFile());
        }
    }

    if (olderExists) {
        // Whether discarded or destroyed while open, the folder holds only the older document, or
        // nothing, with no temporary file left.
        QCOMPARE(entriesBelow(dir->path()), QStringList{path});
        QCOMPARE(contentsOf(path).toHex(' '), older.toHex(' '));
    } else {
        QCOMPARE(entriesBelow(dir->path()), QStringList());
    }
}

bool TestDravoltDocument::mountSmallDisk(QString *reason)
{
#ifdef Q_OS_WIN
    *reason = QStringLiteral("Windows cannot mount a small disk for a test");
    return false;
#else
    if (geteuid() != 0) {
        *reason = QStringLiteral("mounting a small tmpfs needs root");
        return false;
    }
    const QString point = dir->filePath("disk");
    // If the folder is made but the mount fails, the empty folder is removed with the temporary
    // folder.
    if (!QDir().mkdir(point)
        || QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", point}) != 0) {
        *reason = QStringLiteral("cannot mount a tmpfs on ") + point;
        return false;
    }
    // Setting mountPoint only after a successful mount means cleanup() never unmounts something it
    // did not mount.
    mountPoint = point;
    return true;
#endif
}

void TestDravoltDocument::fullDiskShouldFailTheCloseAndKeepOlderDocument_data()
{
    QTest::addColumn<Writer>("write");

    // 800 kB of values: a block written while the column is fails.
    QTest::newRow("disk fills while writing")
        << Writer([](DravoltDocument &d) { writeRecording(d, {"Vm"}, {"mV"}, 1, ramp(100000)); });
    // 66 kB, less than a block: all of it waits to be written, and fails only
    // when it is, on close.
    QTest::newRow("disk fills on the final flush") << Writer([](DravoltDocument &d) {
        // 7000 doubles give 56000 bytes, and 60 trace records give another 9844. With the header
        // and other sections this passes 64 kB only when it is all written out.
        QVector<double> values = ramp(7000);
        d.writeDravoltHeader(2);
        d.writeDravoltDoubleColumn(values.size(), "Vm (mV)", values.data());
        d.writeDravoltCommentAndNotes(QString(), "WaveSurfer file");
        d.writeDravoltTraces(60, 1);
        d.writeDravoltGroups(0);
    });
}

void TestDravoltDocument::fullDiskShouldFailTheCloseAndKeepOlderDocument()
{
    QFETCH(Writer, write);
    QString reason;
    if (!mountSmallDisk(&reason))
        QSKIP(qPrintable(reason));

    // Both documents are placed on the small disk so that its full state affects them.
    const QString path = QDir(mountPoint).filePath("cell1.dvlt");
    const QString next = QDir(mountPoint).filePath("cell2.dvlt");
    const QByteArray header = QByteArray::fromHex("64766c74 00000006 00000001");

    DravoltDocument document;
    QVERIFY(document.openDravoltFile(path));
    // Writes the 102-byte document with no channels that the full-disk attempt must leave in
    // place.
    writeRecording(document, {}, {}, 0, {});
    QVERIFY(document.closeDravoltFile());
    const QByteArray older = contentsOf(path);
    QCOMPARE(older.size(), 102);

    QVERIFY(document.openDravoltFile(path));
    write(document);
    const DocumentResult closed = document.closeDravoltFile();
    QVERIFY(!closed);
    QVERIFY(!document.isOpen());
    QVERIFY2(closed.errorString().startsWith(QDir::toNativeSeparators(path) + ": "), qPrintable(closed.errorString()));
    // The error text ends with the system's message for a full disk.
    QVERIFY2(closed.errorString().endsWith(": No space left on device"), qPrintable(closed.errorString()));
    // The failed document's temporary file is gone, so the disk again holds only the older
    // document.
    QCOMPARE(entriesBelow(mountPoint), QStringList{path});
    QVERIFY(contentsOf(path) == older);

    // The failure must not stick to the next document.
    QVERIFY(document.openDravoltFile(next));
    document.writeDravoltHeader(1);
    const DocumentResult closedNext = document.closeDravoltFile();
    QVERIFY2(closedNext, qPrintable(closedNext.errorString()));
    QCOMPARE(contentsOf(next).toHex(' '), header.toHex(' '));
}

void TestDravoltDocument::linkAtTargetShouldBeReplacedNotWrittenThrough_data()
{
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<bool>("finished");

    QTest::newRow("link to another file") << "other.bin" << true;
    QTest::newRow("link to a folder") << "folder" << true;
    QTest::newRow("dangling link") << "missing.bin" << true;
    QTest::newRow("abandoned document keeps the link") << "other.bin" << false;
}

void TestDravoltDocument::linkAtTargetShouldBeReplacedNotWrittenThrough()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links need a privilege on Windows");
#else
    QFETCH(QString, linkTarget);
    QFETCH(bool, finished);
    const QByteArray otherBytes("precious, not a document");
    QVERIFY(writeFile(dir->filePath("other.bin"), otherBytes));
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    const QString path = dir->filePath("cell1.dvlt");
    // The link target is relative, so it resolves inside the test folder. For "missing.bin" the
    // link dangles.
    QVERIFY(QFile::link(linkTarget, path));

    DravoltDocument document;
    const DocumentResult opened = document.openDravoltFile(path);
    QVERIFY2(opened, qPrintable(opened.errorString()));
    document.writeDravoltHeader(1);
    if (finished) {
        const DocumentResult closed = document.closeDravoltFile();
        QVERIFY2(closed, qPrintable(closed.errorString()));
        // After closing, the name is a regular file holding the document, and the link itself is
        // gone.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(contentsOf(path).toHex(' '), QByteArray::fromHex("64766c74 00000006 00000001").toHex(' '));
    } else {
        document.discardDravoltFile();
        // symLinkTarget gives the resolved absolute path, so it is compared with the target inside
        // the test folder.
        QCOMPARE(QFileInfo(path).symLinkTarget(), dir->filePath(linkTarget));
    }
    // In every row the file the link pointed at keeps its bytes, and the folder stays empty, so
    // nothing was written through the link.
    QCOMPARE(contentsOf(dir->filePath("other.bin")), otherBytes);
    QCOMPARE(entriesBelow(dir->filePath("folder")), QStringList());
    QCOMPARE(entriesBelow(dir->path()), QStringList({path, dir->filePath("folder"), dir->filePath("other.bin")}));
#endif
}

void TestDravoltDocument::replacedDocumentShouldKeepOnlyReadAndWritePermissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("hardLink");
    QTest::addColumn<int>("documentMode");

    // The new document's mode is the older file's mode masked to its read and write bits (mode &
    // 0666): 0640 stays 0640, 04755 becomes 0644, and 03777 becomes 0666.
    QTest::newRow("owner's and group's reading and writing") << 0640 << false << 0640;
    QTest::newRow("a second name of a set-user-ID program") << 04755 << true << 0644;
    QTest::newRow("set-group-ID, sticky and executable by all") << 03777 << false << 0666;
}

void TestDravoltDocument::replacedDocumentShouldKeepOnlyReadAndWritePermissions()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no permission bits");
#else
    QFETCH(int, mode);
    QFETCH(bool, hardLink);
    QFETCH(int, documentMode);

    const QString path = dir->filePath("cell1.dvlt");
    const QString program = dir->filePath("program");
    // In the hard-link row, "older" is written to program and path is added as a second name, so
    // both names share one inode and its mode.
    QVERIFY(writeFile(hardLink ? program : path, "older"));
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(program).constData(), QFile::encodeName(path).constData()), 0);
    // chmod on path also changes program's mode in the hard-link case, because they are the same
    // inode.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    DravoltDocument document;
    QVERIFY(document.openDravoltFile(path));
    document.writeDravoltHeader(1);
    QVERIFY(document.closeDravoltFile());
    struct stat replaced;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &replaced), 0);
    QCOMPARE(int(replaced.st_mode & 07777), documentMode);
    // program keeps its set-user-ID mode and contents, so the document was made as a new file
    // under path and not written into the shared inode.
    if (hardLink) {
        struct stat other;
        QCOMPARE(::stat(QFile::encodeName(program).constData(), &other), 0);
        QCOMPARE(int(other.st_mode & 07777), mode);
        QCOMPARE(contentsOf(program), QByteArray("older"));
    }
#endif
}

#ifdef Q_OS_WIN
static bool underWine()
{
    // Wine's ntdll exports wine_get_version, which Windows' ntdll does not, so finding the symbol
    // tells the two apart.
    const HMODULE system = GetModuleHandleW(L"ntdll.dll");
    return system && GetProcAddress(system, "wine_get_version");
}
#endif

// The longest name a file in folder may have, and a name's length as the
// file system counts it: bytes, or UTF-16 units on Windows.
static long nameLimit(const QString &folder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return 255;
#else
    // pathconf returns -1 when the limit is unknown or the call fails. The caller treats values of
    // 0 or less as 255.
    return ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
#endif
}

static int nameLength(const QString &name)
{
#ifdef Q_OS_WIN
    return int(name.size());
#else
    // On other systems the limit counts bytes of the encoded file name, so the length is measured
    // in those bytes, not in QChars.
    return int(QFile::encodeName(name).size());
#endif
}

void TestDravoltDocument::longNameShouldBeReplacedAgain_data()
{
    QTest::addColumn<QString>("name");
    const long limit = nameLimit(QDir::tempPath());
    // Leaves 10 units below the limit. With a limit of 255 the names are 245 long: 240 'a'
    // characters plus ".dvlt".
    const int bytes = int(limit > 0 ? limit : 255) - 10;
    QTest::newRow("ASCII") << QString(bytes - 5, QLatin1Char('a')) + ".dvlt";
    // Four bytes each, two UTF-16 units: the name must not be cut inside one.
    QTest::newRow("characters beyond the basic plane")
        << QString::fromUtf8(QByteArray("\xf0\x9d\x84\x9e").repeated((bytes - 5) / 4)) + ".dvlt";
}

void TestDravoltDocument::longNameShouldBeReplacedAgain()
{
    // The second time the document is in the way, and the new one waits
    // under a temporary name beside it.
    QFETCH(QString, name);
#ifdef Q_OS_WIN
    // Under Wine the host counts UTF-8 bytes, so a name with multi-byte characters may not fit
    // there even though it fits the Windows count.
    if (underWine() && name.toUtf8().size() != name.size())
        QSKIP("Wine keeps names in the host's UTF-8, whose 255 bytes hold fewer such characters than Windows allows");
#endif
    const QString path = dir->filePath(name);
    // The first pass creates the document. The second must replace it while it occupies the name,
    // which needs a temporary name beside it.
    for (qint32 columns : {1, 2}) {
        DravoltDocument document;
        const DocumentResult opened = document.openDravoltFile(path);
        QVERIFY2(opened, qPrintable(opened.errorString()));
        document.writeDravoltHeader(columns);
        const DocumentResult closed = document.closeDravoltFile();
        QVERIFY2(closed, qPrintable(closed.errorString()));
        // Byte 11 is the last byte of the header's big-endian column count, so it shows which pass
        // wrote the file: 1, then 2.
        QCOMPARE(int(contentsOf(path).at(11)), columns);
    }
    QCOMPARE(entriesBelow(dir->path()), QStringList{path});

    // Derives the temporary name for a seven-digit process number, so the checks below see a
    // longer number suffix than most.
    const QString temporary = QFileInfo(TemporaryDocuments::pathFor(path, 4194304)).fileName();
    const QByteArray encoded = QFile::encodeName(temporary);
    // The temporary name must fit within the same folder's name limit, however long the document's
    // name is.
    QVERIFY(nameLength(temporary) <= nameLimit(dir->path()));
    // A round trip through the file-name encoding keeps the bytes unchanged, so the shortened name
    // was not cut inside a character.
    QCOMPARE(QFile::encodeName(QFile::decodeName(encoded)), encoded);
    // The part of the temporary name before its marker is a leading piece of the document's name.
    QVERIFY(name.startsWith(temporary.left(temporary.indexOf(".drav-tmp-"))));
}

void TestDravoltDocument::staleTemporaryShouldBeRemovedOnlyWhenItsWriterIsGone_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("olderThanRun");
    QTest::addColumn<bool>("removed");

    // Only a temporary file whose process has ended and which predates the run is removed.
    QTest::newRow("process gone, older than the run") << "gone" << true << true;
    QTest::newRow("process gone, newer than the run") << "gone" << false << false;
    QTest::newRow("process still running") << "running" << true << false;
    QTest::newRow("this process") << "this" << true << false;
    QTest::newRow("process of another machine") << "other machine" << true << false;
    QTest::newRow("not a temporary document") << "unrelated" << true << false;
}

void TestDravoltDocument::staleTemporaryShouldBeRemovedOnlyWhenItsWriterIsGone()
{
    QFETCH(QString, writer);
    QFETCH(bool, olderThanRun);
    QFETCH(bool, removed);

    // Programs every system has: one that ends at once, one that waits for
    // its input.
#ifdef Q_OS_WIN
    const QString shell = QStringLiteral("cmd.exe");
    const QStringList ending{"/c", "exit"};
    const QStringList waiting{"/c", "pause"};
#else
    const QString shell = QStringLiteral("sh");
    const QStringList ending{"-c", "exit"};
    const QStringList waiting{"-c", "read line"};
#endif
    QProcess gone;
    // A process that starts and exits immediately supplies a process number that is known to be
    // gone.
    gone.start(shell, ending);
    QVERIFY(gone.waitForStarted());
    const qint64 gonePid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QProcess running;
    // Ends the waiting process on every exit path, including a failed QVERIFY, so it does not
    // outlive the test.
    const auto stopRunning = qScopeGuard([&] {
        running.kill();
        running.waitForFinished();
    });

    const QString document = dir->filePath("cell1.dvlt");
    QString path;
    if (writer == "gone") {
        path = TemporaryDocuments::pathFor(document, gonePid);
    } else if (writer == "running") {
        running.start(shell, waiting);
        QVERIFY(running.waitForStarted());
        path = TemporaryDocuments::pathFor(document, running.processId());
    } else if (writer == "this") {
        path = TemporaryDocuments::pathFor(document, QCoreApplication::applicationPid());
    } else if (writer == "other machine") {
        // A suffix after the temporary name, which the "other machine" row treats as another
        // machine's file, so it must not be removed.
        path = TemporaryDocuments::pathFor(document, gonePid) + "-elsewhere";
    } else {
        // A name without the temporary marker must never be removed, whatever its age.
        path = dir->filePath("cell1.dvlt.123456");
    }
    QVERIFY(writeFile(path, "half a document"));

    const QDateTime modified = QFileInfo(path).lastModified();
    // Setting the run's start one second after or before the file's modification time makes the
    // file older or newer than the run without waiting.
    const QDateTime startedAt = olderThanRun ? modified.addSecs(1) : modified.addSecs(-1);
    // removeStale returns the paths it removed, so the returned list and the file's existence are
    // checked together.
    QCOMPARE(TemporaryDocuments::removeStale(dir->path(), startedAt), removed ? QStringList{path} : QStringList());
    QCOMPARE(QFile::exists(path), !removed);
}

void TestDravoltDocument::leftoverOfThisProcessNumberShouldNotStopTheCommit()
{
    // An earlier process that had this one's number was killed while it
    // replaced the same document.
    const QString path = dir->filePath("cell1.dvlt");
    QVERIFY(writeFile(path, "older"));
    // A leftover at the exact temporary path this process would use must not stop the new document
    // from being written and committed.
    QVERIFY(writeFile(TemporaryDocuments::pathFor(path, QCoreApplication::applicationPid()), "half a document"));

    DravoltDocument document;
    QVERIFY(document.openDravoltFile(path));
    document.writeDravoltHeader(1);
    const DocumentResult closed = document.closeDravoltFile();
    QVERIFY2(closed, qPrintable(closed.errorString()));
    QCOMPARE(contentsOf(path).toHex(' '), QByteArray::fromHex("64766c74 00000006 00000001").toHex(' '));
    // The leftover is gone after the commit, leaving only the document.
    QCOMPARE(entriesBelow(dir->path()), QStringList{path});
}

QTEST_GUILESS_MAIN(TestDravoltDocument)
#include "tst_dravoltdocument.moc"
