// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionlines.h"
#include "h5document.h"
#include "h5failure.h"
#include "h5writer.h"
#include "realrecordings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <limits>

using Rows = QVector<QVector<double>>;

namespace {

// Each value names one H5Document reader, so that a data-driven test can pick the reader from a
// row. callReader turns the value into a call, and the Q_DECLARE_METATYPE below lets a data column
// hold it. A new value needs its own case in callReader, or the switch there calls nothing for it.
enum Reader {
    ReadString,
    ReadStringList,
    ReadDouble,
    ReadInt,
    ReadDoubleArray,
    ReadDoubleArrays,
    ReadIntArrays,
    ReadShortArrays,
    NumberOfColumns,
};

// The line of a reader's refusal ("Error: ..."), or an empty text when it
// reads.
QString refusalOf(const std::function<void()> &read)
{
    // Only a ConversionFailure whose source is Dataset counts as a refusal. Its reason goes
    // through failureLine, and the line's text is what tests compare with strings such as "Error:
    // dataSet not found - name". A failure from any other source comes back prefixed with "not a
    // refusal: ", so the comparison fails and shows the reason. Other exception types are not
    // caught and reach the test. An empty result means the read finished.
    try {
        read();
    } catch (const ConversionFailure &failure) {
        if (failure.source() != ConversionFailure::Source::Dataset)
            return QStringLiteral("not a refusal: ") + failure.reason();
        return failureLine(failure.reason()).text;
    }
    return QString();
}

// Every result is thrown away. The only purpose is to call the chosen reader by name, so that
// readersReleaseWhatTheyOpen can count open objects around the call, whatever the reader returns.
void callReader(H5Document &document, Reader reader, const QString &name)
{
    switch (reader) {
    case ReadString:
        document.h5ReadString(name);
        break;
    case ReadStringList:
        document.h5ReadStringList(name);
        break;
    case ReadDouble:
        document.h5ReadDouble(name);
        break;
    case ReadInt:
        document.h5ReadInt(name);
        break;
    case ReadDoubleArray:
        document.h5ReadDoubleArray(name);
        break;
    case ReadDoubleArrays:
        document.h5ReadDoubleArrays(name);
        break;
    case ReadIntArrays:
        document.h5ReadIntArrays(name);
        break;
    case ReadShortArrays:
        document.h5ReadShortArrays(name);
        break;
    case NumberOfColumns:
        document.h5NumberOfColumns(name);
        break;
    }
}

// Open files, groups, datasets and attributes in every file. Transient
// datatypes and dataspaces cannot be counted from outside the library.
ssize_t openObjects()
{
    // H5F_OBJ_ALL as the file id counts across every open file, not one. Callers compare a count
    // taken before a call with one taken after, so handles that were already open cancel out.
    return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
}

// Keeps the row structure and widens each element, so the short, int and double readers can all be
// checked against a single Rows column. Empty rows survive: {{}, {}, {}} stays three empty rows
// and does not collapse to none.
template <typename T> Rows toDoubles(const QVector<QVector<T>> &rows)
{
    Rows result;
    for (const QVector<T> &row : rows) {
        QVector<double> converted;
        for (T value : row)
            converted << double(value);
        result << converted;
    }
    return result;
}

} // namespace

// Registers Reader with Qt's metatype system. QTest::addColumn<Reader> and QFETCH(Reader, ...)
// need this.
Q_DECLARE_METATYPE(Reader)

class TestH5Document : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void openFileAcceptsOnlyHdf5FilesEndingInH5_data();
    void openFileAcceptsOnlyHdf5FilesEndingInH5();
    void openFileOfMissingH5FileThrows();
    void aRefusalLeavesTheDocumentReadable();
    void openingSecondFileClosesFirst();
    void failureCauseStaysInItsScope();
    void everyFailureInAScopeEndsAsAConversionFailure();
    void closingWhatIsNotOpenDoesNothing();

    void nameExistsTestsEveryComponent_data();
    void nameExistsTestsEveryComponent();
    void enumerationFollowsNameOrder();
    void openDataSetIsRelativeToCurrentGroup();

    void readString_data();
    void readString();
    void readStringList_data();
    void readStringList();
    void readFirstValue_data();
    void readFirstValue();
    void readDoubleArray_data();
    void readDoubleArray();
    void readNamedArrays_data();
    void readNamedArrays();
    void readCurrentDataSet_data();
    void readCurrentDataSet();
    void readersReleaseWhatTheyOpen_data();
    void readersReleaseWhatTheyOpen();

    void blockAccessReadsOneRowWithinItsBuffer();
    void layoutAndGroupTest_data();
    void layoutAndGroupTest();
    void namedLayoutIsDeclaredWithoutReading_data();
    void namedLayoutIsDeclaredWithoutReading();
    void optionalNumbersAreNeverRefused_data();
    void optionalNumbersAreNeverRefused();

    void realRecordingsReadTheirHeaders_data();
    void realRecordingsReadTheirHeaders();

private:
    // Resolves a bare file name inside the temporary folder. QTemporaryDir removes that folder,
    // with every file the tests wrote, when the test object is destroyed.
    QString path(const QString &fileName) const { return dir.filePath(fileName); }
    // Opens the shared fixture file and makes the given group current. Relative names passed to
    // the readers are resolved from that group, which is the root by default.
    void openFixture(H5Document &document, const QString &group = QStringLiteral("/"));

    // Created with the test object and valid for the whole run. The fixture and every per-test
    // file live in it.
    QTemporaryDir dir;
    QString fixture;
};

// Writes the fixture once for all tests. The writer is a local object, so the file is closed when
// this function returns, before any test opens it. Names with several components end up under
// groups: nameExists treats "Acquisition" as an existing group, and groupExists is true for each
// sweep.
void TestH5Document::initTestCase()
{
    QVERIFY(dir.isValid());
    fixture = path(QStringLiteral("fixture.h5"));
    H5Writer writer(fixture);
    using P = H5Writer::Padding;

    // Stored as 1x1 rather than as a scalar. The layout tests therefore see rank 2 with one row,
    // one column and one element.
    writer.writeDoubles("/Acquisition/SampleRate", {20000.0}, {1, 1});
    writer.writeFixedStrings("/Acquisition/TriggerScheme/Name", {"Internal"});
    writer.writeFixedStrings("/VersionString", {"0.933"});
    // A soft link to "/nowhere", a path that does not exist. nameExists counts the link itself but
    // not a path through it, and the optional reader returns nothing for it.
    H5Lcreate_soft("/nowhere", writer.h5File().getId(), "dangling", H5P_DEFAULT, H5P_DEFAULT);

    // Each padding kind comes back as the bare text. For example, "AI0" space-padded to width 7
    // reads as "AI0". "abcd" in a width of exactly 4 leaves no room for a NUL, and the reader must
    // still stop at the width.
    writer.writeFixedStrings("/text/spacePadded", {"AI0"}, P::Space, 7);
    writer.writeFixedStrings("/text/nullPadded", {"abc"}, P::Null, 8);
    writer.writeFixedStrings("/text/nullTerminated", {"abc"}, P::NullTerm, 8);
    writer.writeFixedStrings("/text/fullWidth", {"abcd"}, P::Null, 4);
    // Three digits, then two NULs, then spaces up to width 7. The reader stops at the first NUL
    // and returns "100", so no NUL reaches the QString.
    writer.writeFixedStrings("/text/nulInsideSpacePadded", {QStringLiteral("100") + QChar(0) + QChar(0)}, P::Space, 7);
    // Only trailing padding is removed. The two leading blanks must survive, as the readString row
    // "leading blanks stay" checks.
    writer.writeFixedStrings("/text/leadingBlanks", {"  x"}, P::Space, 6);
    writer.writeFixedStrings("/text/severalNullPadded", {"first", "second"}, P::Null, 8);
    // Written with the writer's default padding and width. The string-list rows expect "AI0" and
    // "Command" back with no trailing blanks.
    writer.writeFixedStrings("/text/spacePaddedList", {"AI0", "Command"});
    writer.writeFixedStrings("/text/width8List", {"one", "two", "three"}, P::Null, 8);
    writer.writeFixedStrings("/text/utf8", {QStringLiteral("\u00b5V")});
    // Holds no strings at all. readString gives an empty text and readStringList gives an empty
    // list, and neither one refuses.
    writer.writeFixedStrings("/text/empty", {}, P::Space, 4);
    // Four one-character strings in a 2x2 shape. readStringList refuses this shape because it is
    // not one-dimensional.
    writer.writeFixedStrings("/text/twoDimensional", {"a", "b", "c", "d"}, P::Space, 1, {2, 2});
    // A variable-length list with a null entry in the middle. The null must read back as an empty
    // text at its own position, and not end the list.
    writer.writeVariableStrings("/text/variable", {"hello", QString(), "c"});
    writer.writeVariableStrings("/text/variableNull", {QString()});
    // Declared, but no data is ever written. Each reader must return one empty text and not fail
    // on the storage that was never written.
    writer.writeUnwrittenVariableString("/text/unwritten");

    // The shapes are chosen for the rank rules. A 4x1 column and rank 1 read as flat arrays, 4x2
    // counts as multidimensional, 0x1 holds no value, and the cube has rank 3 even though its
    // second dimension is 1.
    writer.writeDoubles("/numbers/series4x1", {1, 2, 3, 4}, {4, 1});
    writer.writeDoubles("/numbers/series3", {2, 3, 4}, {3});
    writer.writeDoubles("/numbers/matrix4x2", {1, 2, 3, 4, 5, 6, 7, 8}, {4, 2});
    writer.writeDoubles("/numbers/empty0x1", {}, {0, 1});
    writer.writeDoubles("/numbers/cube", {1, 2, 3, 4}, {2, 1, 2});
    // Two rows of four values. The real-recording test expects this row width for scaling
    // coefficients.
    writer.writeDoubles("/numbers/coefficients", {0, 1, 0, 0, 0.5, 2, 0, -1}, {2, 4});
    writer.writeInts("/numbers/int1x1", {7}, {1, 1});
    // Both ±70000 lie outside the range of short. The int readers must keep them exactly as
    // written.
    writer.writeInts("/numbers/ints2x2", {-70000, 1, 2, 70000}, {2, 2});
    writer.writeFloats("/numbers/floats", {0.5f, -1.25f}, {2, 1});
    writer.writeShorts("/numbers/shorts2x3", {1, 2, 3, 4, 5, 6}, {2, 3});
    writer.writeShorts("/numbers/negative", {-1, -32768, 32767, -2}, {2, 2});
    // Stored big-endian. Every reader must convert the byte order: the first value must come back
    // as -300, not as a byte-swapped number.
    writer.writeShorts("/numbers/bigEndian", {-300, 1, 256, 2, -1, 1000}, {2, 3}, H5Writer::ByteOrder::Big);
    // Two empty shapes that differ. A 3x0 shape reads as three empty rows and 0x3 reads as no
    // rows, and h5NumberOfColumns reports 3 and 0 for them.
    writer.writeShorts("/numbers/rows3x0", {}, {3, 0});
    writer.writeShorts("/numbers/rows0x3", {}, {0, 3});
    writer.writeShorts("/numbers/rank1", {4, -5, 6}, {3});
    QVector<short> wide;
    // Fills 4x100 with -200 up to 199 in row order, so row 0 runs from -200 to -101.
    // readNamedArrays rebuilds the expected rows with the same formula.
    for (int i = 0; i < 400; ++i)
        wide << short(i - 200);
    writer.writeShorts("/numbers/wide4x100", wide, {4, 100});

    // The trailing 2 goes to the writer, and the data rows call this dataset chunked. The second
    // row is negative, so a sign error shows up.
    writer.writeShorts("/sweep_0001/analogScans", {1, 2, 3, 4, 5, -6, -7, -8, -9, -10}, {2, 5},
                       H5Writer::ByteOrder::Little, 2);
    // The same relative path under /header/ with different values, {7, 8, 9}. This lets the test
    // see which of the two datasets openDataSet resolved.
    writer.writeShorts("/header/sweep_0001/analogScans", {7, 8, 9}, {1, 3});
    writer.writeShorts("/sweep_be/analogScans", {-300, 1, 256, 2, -1, 1000}, {2, 3}, H5Writer::ByteOrder::Big, 2);
    writer.writeFloats("/sweep_float/analogScans", {1.0f, 2.0f}, {1, 2});
    writer.writeInts("/sweep_int/analogScans", {-3, 4}, {2, 1});
    writer.writeShorts("/sweep_cube/analogScans", {1, 2, 3, 4}, {1, 2, 2});
    writer.writeShorts("/sweep_rank1/analogScans", {11, 12, 13, 14}, {4});
    // Unsigned element types. The layout must report integerSigned as false, with 2 or 1
    // integerBytes.
    writer.writeShortsAs("/sweep_u16/analogScans", {1, 2}, {1, 2}, H5::PredType::STD_U16BE);
    writer.writeShortsAs("/sweep_u8/analogScans", {1, 2}, {2, 1}, H5::PredType::STD_U8LE);
    // The shape is declared with no data: 3 × 2^40 int16 values, far more than memory holds. The
    // tests only ask for its layout, which must report 3 * 2^40 elements without reading anything.
    writer.declareUnwritten("/sweep_declared/analogScans", H5::PredType::STD_I16LE, {3, hsize_t(1) << 40});
    writer.declareUnwritten("/numbers/declared", H5::PredType::IEEE_F64LE, {200000000, 1});
    // 2^40 × 2^40 is beyond qint64, but the third dimension is 0. The layout must therefore report
    // 0 elements, not an overflowed product. "saturated" has no zero dimension, and its element
    // count is expected to stop at the largest qint64.
    writer.declareUnwritten("/numbers/overflowing", H5::PredType::IEEE_F64LE, {hsize_t(1) << 40, hsize_t(1) << 40, 0});
    writer.declareUnwritten("/numbers/saturated", H5::PredType::IEEE_F64LE, {hsize_t(1) << 40, hsize_t(1) << 40});
    // 2^40 fixed strings, each 8 bytes wide. readString reads only the first one and gets an empty
    // text from the unwritten storage.
    writer.declareUnwritten("/text/declared", H5::StrType(H5::PredType::C_S1, 8), {hsize_t(1) << 40});
}

// Also used partway through tests to open the fixture again. Each call selects the group afresh,
// so readers always start from the given group.
void TestH5Document::openFixture(H5Document &document, const QString &group)
{
    QVERIFY(document.openFile(fixture));
    document.openGroup(group);
}

// Acceptance needs both the exact suffix ".h5" and real HDF5 content. A missing file ending in
// ".H5" gives false instead of throwing, which shows that the case-sensitive name check comes
// before any look at the file.
void TestH5Document::openFileAcceptsOnlyHdf5FilesEndingInH5_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("HDF5 file ending in .h5") << "plain.h5"
                                             << "hdf5" << true;
    QTest::newRow("non-ASCII name") << QStringLiteral("donn\u00e9es.h5") << "hdf5" << true;
    QTest::newRow("HDF5 file ending in .hdf5") << "plain.hdf5"
                                               << "hdf5" << false;
    // Missing: examining it would throw.
    QTest::newRow(".H5 is not examined") << "missing.H5"
                                         << "none" << false;
    QTest::newRow("text file ending in .h5") << "text.h5"
                                             << "text" << false;
}

void TestH5Document::openFileAcceptsOnlyHdf5FilesEndingInH5()
{
    QFETCH(QString, fileName);
    QFETCH(QString, content);
    QFETCH(bool, accepted);

    const QString filePath = path(fileName);
    // "hdf5" writes a real file and "text" writes plain text. Any other content writes nothing,
    // which leaves the missing-file row.
    if (content == "hdf5") {
        // A temporary writer is destroyed at the end of the statement. The file is therefore
        // closed before openFile examines it.
        H5Writer(filePath).writeDoubles("x", {1.0}, {1, 1});
    } else if (content == "text") {
        QFile text(filePath);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Not an HDF5 file, only a name ending in .h5\n");
    }

    H5Document document;
    // A refused file gives false rather than an exception. Only an accepted file is read back
    // through the root group.
    QCOMPARE(document.openFile(filePath), accepted);
    if (accepted) {
        document.openGroup("/");
        QCOMPARE(document.h5ReadDouble("x"), 1.0);
    }
}

// A missing file with the accepted suffix is examined and throws H5::Exception. Compare the
// "missing.H5" row, which returns false without looking.
void TestH5Document::openFileOfMissingH5FileThrows()
{
    H5Document document;
    QVERIFY_EXCEPTION_THROWN(static_cast<void>(document.openFile(path("absent.h5"))), H5::Exception);
}

// A refused openFile, then a refusal by a reader: after each one the document still opens and
// reads. The reads that follow each refusal must succeed.
void TestH5Document::aRefusalLeavesTheDocumentReadable()
{
    H5Document document;
    QVERIFY(!document.openFile(path("refused.hdf5")));
    openFixture(document);

    QCOMPARE(refusalOf([&] { document.h5ReadDouble("Acquisition/Nope"); }),
             QStringLiteral("Error: dataSet not found - Acquisition/Nope"));
    QCOMPARE(document.h5ReadDouble("Acquisition/SampleRate"), 20000.0);
    QCOMPARE(refusalOf([&] { document.h5ReadStringList("text/twoDimensional"); }),
             QStringLiteral("Error: strings should be one dimensional - text/twoDimensional"));
    QCOMPARE(document.h5ReadStringList("text/width8List"), QStringList({"one", "two", "three"}));
}

// Closing is proved through the file system. Creating a writer truncates the file, and the library
// throws while the document still holds first.h5. Once second.h5 is open, the same truncation
// succeeds.
void TestH5Document::openingSecondFileClosesFirst()
{
    const QString first = path("first.h5");
    const QString second = path("second.h5");
    H5Writer(first).writeDoubles("x", {1.0}, {1, 1});
    H5Writer(second).writeDoubles("x", {2.0}, {1, 1});

    H5Document document;
    QVERIFY(document.openFile(first));
    // The library refuses to truncate a file that is still open.
    QVERIFY_EXCEPTION_THROWN(H5Writer{first}, H5::Exception);
    QVERIFY(document.openFile(second));
    H5Writer rewritten(first);
    Q_UNUSED(rewritten);
}

// Each close does nothing when nothing is open: before anything was opened, and on the second
// round after everything was closed. No exception may escape.
void TestH5Document::closingWhatIsNotOpenDoesNothing()
{
    H5Document document;
    document.closeFile();
    document.closeGroup();
    document.closeDataSet();

    openFixture(document);
    document.openDataSet("sweep_0001", "analogScans");
    for (int twice = 0; twice < 2; ++twice) {
        document.closeDataSet();
        document.closeGroup();
        document.closeFile();
    }
}

// The name is checked one component at a time from the current group, not from the root. A dataset
// or a dangling link in the middle gives false, while a dangling link as the last component
// counts. An empty name gives false.
void TestH5Document::nameExistsTestsEveryComponent_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");

    QTest::newRow("dataset in a subgroup") << "/"
                                           << "Acquisition/SampleRate" << true;
    QTest::newRow("three components") << "/"
                                      << "Acquisition/TriggerScheme/Name" << true;
    QTest::newRow("a group counts") << "/"
                                    << "Acquisition" << true;
    QTest::newRow("relative to the current group") << "/Acquisition/"
                                                   << "SampleRate" << true;
    QTest::newRow("not relative to the root") << "/Acquisition/"
                                              << "VersionString" << false;
    QTest::newRow("missing intermediate") << "/"
                                          << "Nope/SampleRate" << false;
    QTest::newRow("missing last component") << "/"
                                            << "Acquisition/Nope" << false;
    QTest::newRow("intermediate is a dataset") << "/"
                                               << "VersionString/x" << false;
    QTest::newRow("deeper intermediate is a dataset") << "/"
                                                      << "Acquisition/SampleRate/x" << false;
    QTest::newRow("dangling link counts") << "/"
                                          << "dangling" << true;
    QTest::newRow("dangling link as intermediate") << "/"
                                                   << "dangling/x" << false;
    QTest::newRow("empty name") << "/"
                                << "" << false;
}

// The group column goes straight to openGroup, so the form with a trailing slash, "/Acquisition/",
// has to work as the current group.
void TestH5Document::nameExistsTestsEveryComponent()
{
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(bool, exists);

    H5Document document;
    openFixture(document, group);
    QCOMPARE(document.nameExists(name), exists);
}

// The names come back in plain string order, not in creation order or numeric order: "sweep_10"
// sorts before "sweep_9" because '1' < '9'. The dataset sweep_10 is counted and named along with
// the four groups, which gives five entries.
void TestH5Document::enumerationFollowsNameOrder()
{
    const QString file = path("order.h5");
    {
        H5Writer writer(file);
        // Created in an order different from the expected one. A result in creation order would
        // therefore fail the comparison.
        for (const char *group : {"header", "sweep_0002", "sweep_0001", "sweep_9"})
            writer.createGroup(group);
        writer.writeDoubles("sweep_10", {1.0}, {1, 1});
    }
    H5Document document;
    QVERIFY(document.openFile(file));
    document.openGroup("/");

    QCOMPARE(document.h5NumberOfSubGroups(), 5);
    QStringList names;
    for (int i = 0; i < document.h5NumberOfSubGroups(); ++i)
        names << document.subGroupName(i);
    QCOMPARE(names, QStringList({"header", "sweep_0001", "sweep_0002", "sweep_10", "sweep_9"}));
    QCOMPARE(document.subGroupNames(), names);
    // An index past either end throws H5::Exception. Valid indices run from 0 to
    // h5NumberOfSubGroups() - 1.
    QVERIFY_EXCEPTION_THROWN(document.subGroupName(5), H5::Exception);
    QVERIFY_EXCEPTION_THROWN(document.subGroupName(-1), H5::Exception);
}

// The sweep is looked up under the current group "/header/", which selects the {7, 8, 9} data
// rather than the root's sweep_0001. A failed openDataSet throws and leaves the dataset that was
// open before still current and readable.
void TestH5Document::openDataSetIsRelativeToCurrentGroup()
{
    H5Document document;
    openFixture(document, "/header/");
    document.openDataSet("sweep_0001", "analogScans");
    QCOMPARE(document.h5ReadShortArraysFromDataSet(), QVector<QVector<short>>({{7, 8, 9}}));

    QVERIFY_EXCEPTION_THROWN(document.openDataSet("sweep_0002", "analogScans"), H5::Exception);
    QCOMPARE(document.h5ReadShortArraysFromDataSet(), QVector<QVector<short>>({{7, 8, 9}}));
}

// An empty error column means the expected text must come back. Otherwise refusalOf must return
// exactly that line, and the text stays empty. For a list, readString returns the first element.
void TestH5Document::readString_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");

    QTest::newRow("space padding is trimmed") << "text/spacePadded"
                                              << "AI0"
                                              << "";
    QTest::newRow("version string") << "VersionString"
                                    << "0.933"
                                    << "";
    QTest::newRow("null padded") << "text/nullPadded"
                                 << "abc"
                                 << "";
    QTest::newRow("null terminated") << "text/nullTerminated"
                                     << "abc"
                                     << "";
    QTest::newRow("full width without NUL") << "text/fullWidth"
                                            << "abcd"
                                            << "";
    QTest::newRow("NUL inside space padding") << "text/nulInsideSpacePadded"
                                              << "100"
                                              << "";
    QTest::newRow("leading blanks stay") << "text/leadingBlanks"
                                         << "  x"
                                         << "";
    QTest::newRow("first of several null padded") << "text/severalNullPadded"
                                                  << "first"
                                                  << "";
    QTest::newRow("first of a space-padded list") << "text/spacePaddedList"
                                                  << "AI0"
                                                  << "";
    QTest::newRow("UTF-8") << "text/utf8" << QStringLiteral("\u00b5V") << "";
    QTest::newRow("variable length") << "text/variable"
                                     << "hello"
                                     << "";
    QTest::newRow("null variable length") << "text/variableNull"
                                          << ""
                                          << "";
    QTest::newRow("never written variable length") << "text/unwritten"
                                                   << ""
                                                   << "";
    QTest::newRow("no strings") << "text/empty"
                                << ""
                                << "";
    QTest::newRow("only the first of 2^40 declared is read") << "text/declared"
                                                             << ""
                                                             << "";
    QTest::newRow("numbers are not text") << "numbers/series4x1"
                                          << ""
                                          << "Error: dataSet does not hold text - numbers/series4x1";
    QTest::newRow("missing intermediate") << "Nope/VersionString"
                                          << ""
                                          << "Error: dataSet not found - Nope/VersionString";
}

// text keeps its empty default when the read is refused. That is why every refused row expects an
// empty text.
void TestH5Document::readString()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(QString, error);

    H5Document document;
    openFixture(document);
    QString text;
    QCOMPARE(refusalOf([&] { text = document.h5ReadString(name); }), error);
    QCOMPARE(text, expected);
}

// Only one-dimensional text is accepted. A declared but unwritten variable-length entry reads as a
// single empty text, and a null entry keeps its position as "".
void TestH5Document::readStringList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("error");

    QTest::newRow("three of width 8") << "text/width8List" << QStringList{"one", "two", "three"} << "";
    QTest::newRow("padded to the longest") << "text/spacePaddedList" << QStringList{"AI0", "Command"} << "";
    QTest::newRow("one dimension of none") << "text/empty" << QStringList{} << "";
    QTest::newRow("variable length with a null") << "text/variable" << QStringList{"hello", "", "c"} << "";
    QTest::newRow("never written variable length") << "text/unwritten" << QStringList{""} << "";
    QTest::newRow("two dimensions") << "text/twoDimensional" << QStringList{}
                                    << "Error: strings should be one dimensional - text/twoDimensional";
    QTest::newRow("numbers are not text")
        << "numbers/series3" << QStringList{} << "Error: dataSet does not hold text - numbers/series3";
    QTest::newRow("missing") << "Acquisition/Names" << QStringList{} << "Error: dataSet not found - Acquisition/Names";
}

void TestH5Document::readStringList()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);

    H5Document document;
    openFixture(document);
    QStringList texts;
    QCOMPARE(refusalOf([&] { texts = document.h5ReadStringList(name); }), error);
    QCOMPARE(texts, expected);
}

// Both first-value readers take the first element of any numeric dataset, whatever its shape or
// element type. For example, big-endian -300 comes back as -300 and -300.0, and float 0.5 gives 0
// as an int. Empty, text and missing datasets are refused with the same line by both readers.
void TestH5Document::readFirstValue_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("expectedDouble");
    QTest::addColumn<int>("expectedInt");
    QTest::addColumn<QString>("error");

    QTest::newRow("(1,1) double") << "Acquisition/SampleRate" << 20000.0 << 20000 << "";
    QTest::newRow("first of (3)") << "numbers/series3" << 2.0 << 2 << "";
    QTest::newRow("first of (4,1)") << "numbers/series4x1" << 1.0 << 1 << "";
    QTest::newRow("(1,1) int32") << "numbers/int1x1" << 7.0 << 7 << "";
    QTest::newRow("big-endian int16") << "numbers/bigEndian" << -300.0 << -300 << "";
    QTest::newRow("float32") << "numbers/floats" << 0.5 << 0 << "";
    QTest::newRow("empty") << "numbers/empty0x1" << 0.0 << 0 << "Error: dataSet holds no value - numbers/empty0x1";
    QTest::newRow("text") << "VersionString" << 0.0 << 0 << "Error: dataSet does not hold numbers - VersionString";
    QTest::newRow("missing intermediate")
        << "Nope/SampleRate" << 0.0 << 0 << "Error: dataSet not found - Nope/SampleRate";
    QTest::newRow("missing last") << "Acquisition/Nope" << 0.0 << 0 << "Error: dataSet not found - Acquisition/Nope";
}

void TestH5Document::readFirstValue()
{
    QFETCH(QString, name);
    QFETCH(double, expectedDouble);
    QFETCH(int, expectedInt);
    QFETCH(QString, error);

    H5Document document;
    openFixture(document);
    double value = 0.0;
    QCOMPARE(refusalOf([&] { value = document.h5ReadDouble(name); }), error);
    QCOMPARE(value, expectedDouble);

    // The fixture is opened again so that the int reader starts from the root, just as the double
    // reader did.
    openFixture(document);
    int integer = 0;
    QCOMPARE(refusalOf([&] { integer = document.h5ReadInt(name); }), error);
    QCOMPARE(integer, expectedInt);
}

// Accepts rank 1, or rank 2 with a second dimension of 1: 4x1, 1x1 and 0x1 all read flat. 4x2 is
// refused, and so is the rank-3 cube, even though its second dimension is 1. Float32 values are
// widened to double.
void TestH5Document::readDoubleArray_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVector<double>>("expected");
    QTest::addColumn<QString>("error");

    const QString multidimensional = QStringLiteral("Error: dataSet contains multidimensional array - ");
    QTest::newRow("4x1") << "numbers/series4x1" << QVector<double>{1, 2, 3, 4} << "";
    QTest::newRow("rank 1") << "numbers/series3" << QVector<double>{2, 3, 4} << "";
    QTest::newRow("1x1") << "Acquisition/SampleRate" << QVector<double>{20000} << "";
    QTest::newRow("0x1") << "numbers/empty0x1" << QVector<double>{} << "";
    QTest::newRow("float32 converted") << "numbers/floats" << QVector<double>{0.5, -1.25} << "";
    QTest::newRow("4x2") << "numbers/matrix4x2" << QVector<double>{} << multidimensional + "numbers/matrix4x2";
    QTest::newRow("rank 3 with second dimension 1")
        << "numbers/cube" << QVector<double>{} << multidimensional + "numbers/cube";
    QTest::newRow("text") << "VersionString" << QVector<double>{}
                          << "Error: dataSet does not hold numbers - VersionString";
    QTest::newRow("missing") << "Acquisition/Scales" << QVector<double>{}
                             << "Error: dataSet not found - Acquisition/Scales";
}

void TestH5Document::readDoubleArray()
{
    QFETCH(QString, name);
    QFETCH(QVector<double>, expected);
    QFETCH(QString, error);

    H5Document document;
    openFixture(document);
    QVector<double> values;
    QCOMPARE(refusalOf([&] { values = document.h5ReadDoubleArray(name); }), error);
    QCOMPARE(values, expected);
}

// Each row of the result is one entry along the first dimension, and rank 1 becomes a single row.
// The columns column holds what h5NumberOfColumns returns, which equals the number of rows read (3
// for 3x0, 0 for 0x3). For text it is 1 even though the array reader refuses.
void TestH5Document::readNamedArrays_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Rows>("expected");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("error");

    const QString notTwoDimensional = QStringLiteral("Error: dataSet is not a one- or two-dimensional array - ");
    QTest::newRow("2x3 int16") << ReadShortArrays << "numbers/shorts2x3" << Rows{{1, 2, 3}, {4, 5, 6}} << 2 << "";
    QTest::newRow("negative int16") << ReadShortArrays << "numbers/negative" << Rows{{-1, -32768}, {32767, -2}} << 2
                                    << "";
    QTest::newRow("big-endian int16") << ReadShortArrays << "numbers/bigEndian" << Rows{{-300, 1, 256}, {2, -1, 1000}}
                                      << 2 << "";
    QTest::newRow("3x0") << ReadShortArrays << "numbers/rows3x0" << Rows{{}, {}, {}} << 3 << "";
    QTest::newRow("0x3") << ReadShortArrays << "numbers/rows0x3" << Rows{} << 0 << "";
    QTest::newRow("rank 1 is one row") << ReadShortArrays << "numbers/rank1" << Rows{{4, -5, 6}} << 1 << "";
    QTest::newRow("int32") << ReadIntArrays << "numbers/ints2x2" << Rows{{-70000, 1}, {2, 70000}} << 2 << "";
    // Int16 data through the int reader is widened and converted from big-endian, and gives the
    // same values as the short reader.
    QTest::newRow("int16 read as int") << ReadIntArrays << "numbers/bigEndian" << Rows{{-300, 1, 256}, {2, -1, 1000}}
                                       << 2 << "";
    QTest::newRow("coefficient rows") << ReadDoubleArrays << "numbers/coefficients"
                                      << Rows{{0, 1, 0, 0}, {0.5, 2, 0, -1}} << 2 << "";
    QTest::newRow("rank 3 refused") << ReadDoubleArrays << "numbers/cube" << Rows{} << 0
                                    << notTwoDimensional + "numbers/cube";
    QTest::newRow("text refused") << ReadDoubleArrays << "VersionString" << Rows{} << 1
                                  << "Error: dataSet does not hold numbers - VersionString";
    QTest::newRow("missing") << ReadDoubleArrays << "Acquisition/Coefficients" << Rows{} << 0
                             << "Error: dataSet not found - Acquisition/Coefficients";

    // Element i goes to row i / 100 with the value i - 200. For example, i = 250 lands in row 2 as
    // 50, matching the order the fixture wrote.
    Rows wide(4);
    for (int i = 0; i < 400; ++i)
        wide[i / 100] << double(i - 200);
    QTest::newRow("4x100") << ReadShortArrays << "numbers/wide4x100" << wide << 4 << "";
}

void TestH5Document::readNamedArrays()
{
    QFETCH(Reader, reader);
    QFETCH(QString, name);
    QFETCH(Rows, expected);
    QFETCH(int, columns);
    QFETCH(QString, error);

    H5Document document;
    openFixture(document);
    Rows rows;
    QCOMPARE(refusalOf([&] {
                 if (reader == ReadShortArrays)
                     rows = toDoubles(document.h5ReadShortArrays(name));
                 else if (reader == ReadIntArrays)
                     rows = toDoubles(document.h5ReadIntArrays(name));
                 else
                     rows = document.h5ReadDoubleArrays(name);
             }),
             error);
    QCOMPARE(rows, expected);

    // The same lookup and shape rules, without reading; a text has one row.
    openFixture(document);
    int counted = 0;
    QCOMPARE(refusalOf([&] { counted = document.h5NumberOfColumns(name); }),
             name == "VersionString" ? QString() : error);
    QCOMPARE(counted, columns);
}

// Reads the dataset that openDataSet made current, not a named one. Float data is refused as not
// of 'int' type, and rank 3 is refused. Here the error line carries the full path with a leading
// slash, not the relative name.
void TestH5Document::readCurrentDataSet_data()
{
    QTest::addColumn<QString>("sweep");
    QTest::addColumn<Rows>("expected");
    QTest::addColumn<QString>("error");

    QTest::newRow("chunked int16") << "sweep_0001" << Rows{{1, 2, 3, 4, 5}, {-6, -7, -8, -9, -10}} << "";
    QTest::newRow("big-endian int16") << "sweep_be" << Rows{{-300, 1, 256}, {2, -1, 1000}} << "";
    QTest::newRow("int32") << "sweep_int" << Rows{{-3}, {4}} << "";
    QTest::newRow("rank 1 is one row") << "sweep_rank1" << Rows{{11, 12, 13, 14}} << "";
    QTest::newRow("float32") << "sweep_float" << Rows{}
                             << "Error: Sweep data is not 'int' type - /sweep_float/analogScans";
    QTest::newRow("rank 3") << "sweep_cube" << Rows{}
                            << "Error: dataSet is not a one- or two-dimensional array - /sweep_cube/analogScans";
}

void TestH5Document::readCurrentDataSet()
{
    QFETCH(QString, sweep);
    QFETCH(Rows, expected);
    QFETCH(QString, error);

    H5Document document;
    openFixture(document);
    document.openDataSet(sweep, "analogScans");
    Rows rows;
    QCOMPARE(refusalOf([&] { rows = toDoubles(document.h5ReadShortArraysFromDataSet()); }), error);
    QCOMPARE(rows, expected);

    // The int read does not call openDataSet again. It relies on the dataset opened above staying
    // current while the fixture is opened again and the root group selected.
    openFixture(document);
    rows.clear();
    QCOMPARE(refusalOf([&] { rows = toDoubles(document.h5ReadIntArraysFromDataSet()); }), error);
    QCOMPARE(rows, expected);

    // Still open after the read, also after a refusal; closed by closeDataSet.
    document.currentDataSetLayout();
    document.closeDataSet();
    QVERIFY_EXCEPTION_THROWN(document.currentDataSetLayout(), H5::Exception);
}

// Five names for every reader. Only a group makes the library throw. Each other name either reads
// or is refused by the document, and either way every handle must be released.
void TestH5Document::readersReleaseWhatTheyOpen_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("throws");

    const std::initializer_list<std::pair<Reader, const char *>> readers = {
        {ReadString, "string"},
        {ReadStringList, "string list"},
        {ReadDouble, "double"},
        {ReadInt, "int"},
        {ReadDoubleArray, "double array"},
        {ReadDoubleArrays, "double arrays"},
        {ReadIntArrays, "int arrays"},
        {ReadShortArrays, "short arrays"},
        {NumberOfColumns, "columns"},
    };
    for (const auto &reader : readers) {
        const QString label = QString::fromLatin1(reader.second);
        QTest::newRow(qPrintable(label + ", a group fails in the library")) << reader.first << "Acquisition" << true;
        QTest::newRow(qPrintable(label + ", numbers")) << reader.first << "numbers/series4x1" << false;
        QTest::newRow(qPrintable(label + ", fixed text")) << reader.first << "text/spacePaddedList" << false;
        QTest::newRow(qPrintable(label + ", variable text")) << reader.first << "text/variable" << false;
        QTest::newRow(qPrintable(label + ", rank 3")) << reader.first << "numbers/cube" << false;
    }
}

void TestH5Document::readersReleaseWhatTheyOpen()
{
    QFETCH(Reader, reader);
    QFETCH(QString, name);
    QFETCH(bool, throws);

    H5Document document;
    openFixture(document);

    // Counted after openFixture, so the file and group it opened appear in both counts. Any handle
    // a reader leaves open, even when it throws or refuses, raises the second count.
    const ssize_t before = openObjects();
    bool thrown = false;
    try {
        callReader(document, reader, name);
    } catch (const H5::Exception &) {
        thrown = true;
    } catch (const ConversionFailure &failure) {
        // A refusal, not a failure of the library.
        QCOMPARE(failure.source(), ConversionFailure::Source::Dataset);
    }
    QCOMPARE(thrown, throws);
    QCOMPARE(openObjects(), before);
}

// The arguments are row, first column, count and destination. Within that block, row 1 from column
// 1 with count 2 copies -1 and 1000 out of {{-300, 1, 256}, {2, -1, 1000}}. A block past the last
// column, or a row past the last row, throws before any write. A rank-1 dataset has only row 0,
// and asking for row 1 is a ConversionFailure rather than a library exception.
void TestH5Document::blockAccessReadsOneRowWithinItsBuffer()
{
    H5Document document;
    openFixture(document);

    // Sentinels on both sides show any write outside the block.
    std::vector<short> buffer(5, 99);
    document.openDataSet("sweep_be", "analogScans");
    document.h5ReadShortRowBlock(1, 1, 2, buffer.data() + 1);
    QCOMPARE(buffer, std::vector<short>({99, -1, 1000, 99, 99}));

    std::fill(buffer.begin(), buffer.end(), 99);
    QVERIFY_EXCEPTION_THROWN(document.h5ReadShortRowBlock(1, 2, 3, buffer.data() + 1), H5::Exception);
    QVERIFY_EXCEPTION_THROWN(document.h5ReadShortRowBlock(2, 0, 1, buffer.data() + 1), H5::Exception);
    QCOMPARE(buffer, std::vector<short>(5, 99));

    document.openDataSet("sweep_rank1", "analogScans");
    document.h5ReadShortRowBlock(0, 1, 3, buffer.data() + 1);
    QCOMPARE(buffer, std::vector<short>({99, 12, 13, 14, 99}));
    QVERIFY_EXCEPTION_THROWN(document.h5ReadShortRowBlock(1, 0, 1, buffer.data()), ConversionFailure);
}

// Rank 1 is reported as one row. Rank 3 reports 0 rows and 0 columns but still counts all 4
// elements. Float data reports integerBytes as 0. The declared dataset reports its full 3 * 2^40
// elements.
void TestH5Document::layoutAndGroupTest_data()
{
    QTest::addColumn<QString>("sweep");
    QTest::addColumn<bool>("integerClass");
    QTest::addColumn<int>("rank");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<qint64>("columns");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<qint64>("elements");

    QTest::newRow("chunked int16") << "sweep_0001" << true << 2 << qint64(2) << qint64(5) << 2 << true << qint64(10);
    QTest::newRow("int32") << "sweep_int" << true << 2 << qint64(2) << qint64(1) << 4 << true << qint64(2);
    QTest::newRow("uint16") << "sweep_u16" << true << 2 << qint64(1) << qint64(2) << 2 << false << qint64(2);
    QTest::newRow("uint8") << "sweep_u8" << true << 2 << qint64(2) << qint64(1) << 1 << false << qint64(2);
    QTest::newRow("float32") << "sweep_float" << false << 2 << qint64(1) << qint64(2) << 0 << false << qint64(2);
    QTest::newRow("rank 1 is one row") << "sweep_rank1" << true << 1 << qint64(1) << qint64(4) << 2 << true
                                       << qint64(4);
    QTest::newRow("rank 3") << "sweep_cube" << true << 3 << qint64(0) << qint64(0) << 2 << true << qint64(4);
    QTest::newRow("declared, never written")
        << "sweep_declared" << true << 2 << qint64(3) << (qint64(1) << 40) << 2 << true << 3 * (qint64(1) << 40);
}

void TestH5Document::layoutAndGroupTest()
{
    QFETCH(QString, sweep);
    QFETCH(bool, integerClass);
    QFETCH(int, rank);
    QFETCH(qint64, rows);
    QFETCH(qint64, columns);
    QFETCH(int, bytes);
    QFETCH(bool, isSigned);
    QFETCH(qint64, elements);

    H5Document document;
    openFixture(document);
    // groupExists is true only for an actual group. A dataset under the sweep, a missing member
    // and a missing parent all give false.
    QVERIFY(document.groupExists(sweep));
    QVERIFY(!document.groupExists(sweep + "/analogScans"));
    QVERIFY(!document.groupExists(sweep + "/nope"));
    QVERIFY(!document.groupExists("nope/" + sweep));

    document.openDataSet(sweep, "analogScans");
    const H5Document::DataSetLayout layout = document.currentDataSetLayout();
    QCOMPARE(layout.integerClass, integerClass);
    QCOMPARE(layout.rank, rank);
    QCOMPARE(layout.rows, rows);
    QCOMPARE(layout.columns, columns);
    QCOMPARE(layout.integerBytes, bytes);
    QCOMPARE(layout.integerSigned, isSigned);
    QCOMPARE(layout.elements, elements);
}

// The layout comes from the declared shape, so nothing is read. Text is rank 1 with one row whose
// columns equal its length. A zero dimension makes every count 0 even after huge dimensions. 2^40
// × 2^40 elements stop at the largest qint64. A missing name is refused, and the layout keeps its
// defaults.
void TestH5Document::namedLayoutIsDeclaredWithoutReading_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rank");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<qint64>("columns");
    QTest::addColumn<qint64>("elements");
    QTest::addColumn<QString>("error");

    const qint64 tera = qint64(1) << 40;
    QTest::newRow("written") << "numbers/coefficients" << 2 << qint64(2) << qint64(4) << qint64(8) << "";
    QTest::newRow("scalar-like 1x1") << "Acquisition/SampleRate" << 2 << qint64(1) << qint64(1) << qint64(1) << "";
    QTest::newRow("200,000,000 declared")
        << "numbers/declared" << 2 << qint64(200000000) << qint64(1) << qint64(200000000) << "";
    QTest::newRow("texts declared") << "text/declared" << 1 << qint64(1) << tera << tera << "";
    QTest::newRow("a zero dimension after huge ones")
        << "numbers/overflowing" << 3 << qint64(0) << qint64(0) << qint64(0) << "";
    QTest::newRow("more elements than a count holds")
        << "numbers/saturated" << 2 << tera << tera << std::numeric_limits<qint64>::max() << "";
    QTest::newRow("missing") << "Acquisition/Nope" << 0 << qint64(0) << qint64(0) << qint64(0)
                             << "Error: dataSet not found - Acquisition/Nope";
}

void TestH5Document::namedLayoutIsDeclaredWithoutReading()
{
    QFETCH(QString, name);
    QFETCH(int, rank);
    QFETCH(qint64, rows);
    QFETCH(qint64, columns);
    QFETCH(qint64, elements);
    QFETCH(QString, error);

    H5Document document;
    openFixture(document);
    H5Document::DataSetLayout layout;
    QCOMPARE(refusalOf([&] { layout = document.h5DataSetLayout(name); }), error);
    QCOMPARE(layout.rank, rank);
    QCOMPARE(layout.rows, rows);
    QCOMPARE(layout.columns, columns);
    QCOMPARE(layout.elements, elements);
}

// The limit applies to the total count of values, and the values are returned in stored order. For
// example, matrix4x2 gives 1 to 8 with a limit of 8, but nothing with a limit of 7. Any name that
// cannot be read, from a group to a dangling link, gives an empty vector and no refusal.
void TestH5Document::optionalNumbersAreNeverRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("maxValues");
    QTest::addColumn<QVector<double>>("expected");

    QTest::newRow("(4, 2) within the limit") << "numbers/matrix4x2" << 8 << QVector<double>{1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("one value") << "Acquisition/SampleRate" << 1 << QVector<double>{20000};
    QTest::newRow("integers converted") << "numbers/ints2x2" << 4 << QVector<double>{-70000, 1, 2, 70000};
    QTest::newRow("more values than the limit") << "numbers/matrix4x2" << 7 << QVector<double>();
    QTest::newRow("declared far beyond it") << "numbers/saturated" << 6 << QVector<double>();
    QTest::newRow("no values") << "numbers/empty0x1" << 6 << QVector<double>();
    QTest::newRow("text") << "VersionString" << 6 << QVector<double>();
    QTest::newRow("a group") << "numbers" << 6 << QVector<double>();
    QTest::newRow("missing") << "numbers/nope" << 6 << QVector<double>();
    QTest::newRow("missing group on the way") << "nope/SampleRate" << 6 << QVector<double>();
    QTest::newRow("dangling link") << "dangling" << 6 << QVector<double>();
}

void TestH5Document::optionalNumbersAreNeverRefused()
{
    QFETCH(QString, name);
    QFETCH(int, maxValues);
    QFETCH(QVector<double>, expected);

    H5Document document;
    openFixture(document);
    QVector<double> values;
    // No row may be refused. Each failure must show up only as an empty result.
    QCOMPARE(refusalOf([&] { values = document.h5ReadOptionalDoubles(name, maxValues); }), QString());
    QCOMPARE(values, expected);
}

void TestH5Document::realRecordingsReadTheirHeaders_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<double>("sampleRate");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("coefficientRows");
    QTest::addColumn<int>("activeRows");
    QTest::addColumn<int>("samples");

    QString folder;
    REQUIRE_REAL_RECORDINGS(folder);

    // The known recordings and what each must hold. A flat recording keeps its header names
    // without the "Acquisition/" prefix and uses AI-style names. coefficientRows of 0 means the
    // coefficient dataset must be absent.
    const QStringList seven{"AI0", "AI1", "AI2", "AI3", "AI4", "AI5", "AI6"};
    struct Facts
    {
        QString version;
        bool flat;
        double sampleRate;
        QStringList names;
        int coefficientRows;
        int activeRows;
        int samples;
    };
    const QMap<QString, Facts> known{
        {"coefficients_added_later_0p913.h5", {"0.913", false, 20000, seven, 7, 5, 2000}},
        {"inactive_channel_0p953.h5", {"0.953", true, 20000, {"AI0", "AI1", "AI2"}, 2, 2, 28000}},
        {"no_coefficients_0p913_0001.h5", {"0.913", false, 20000, seven, 0, 5, 2000}},
        {"nominal_rate_0p912_0001.h5", {"0.912", false, 29997, {"AI0"}, 0, 1, 29997}},
        {"ws_0p933_data_0001.h5", {"0.933", false, 20000, {"AI0"}, 1, 1, 20000}},
    };

    // Filtered by hand: a name filter runs Qt's JIT-compiled pattern matcher,
    // which memcheck reports as reading uninitialised memory.
    QStringList files;
    for (const QString &entry : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        if (entry.endsWith(QLatin1String(".h5")))
            files << entry;
    }
    if (files.isEmpty())
        QSKIP("The folder of real recordings holds no *.h5 file");
    for (const QString &file : files) {
        // A recording without known facts is only read, and must read cleanly.
        const Facts facts = known.value(file, Facts{QString(), false, -1, {}, -1, -1, -1});
        QTest::newRow(qPrintable(file)) << QDir(folder).filePath(file) << facts.version
                                        << (facts.flat ? "" : "Acquisition/") << facts.sampleRate << facts.names
                                        << facts.coefficientRows << facts.activeRows << facts.samples;
    }
}

void TestH5Document::realRecordingsReadTheirHeaders()
{
    QFETCH(QString, file);
    QFETCH(QString, version);
    QFETCH(QString, prefix);
    QFETCH(double, sampleRate);
    QFETCH(QStringList, names);
    QFETCH(int, coefficientRows);
    QFETCH(int, activeRows);
    QFETCH(int, samples);

    H5Document document;
    QVERIFY(document.openFile(file));
    document.openGroup("/header/");

    // The stored version must be present and carry no surrounding blanks, which shows that the
    // padding was removed.
    const QString storedVersion = document.h5ReadString("VersionString");
    QVERIFY(!storedVersion.isEmpty());
    QCOMPARE(storedVersion, storedVersion.trimmed());
    if (!version.isEmpty())
        QCOMPARE(storedVersion, version);
    // For an unknown recording, a negative sampleRate marks that the layout must be discovered.
    // The prefix then depends on whether "Acquisition/SampleRate" exists.
    if (sampleRate < 0)
        prefix = document.nameExists("Acquisition/SampleRate") ? "Acquisition/" : "";
    const bool flat = prefix.isEmpty();

    // Flat recordings store the rate as a single name, "AcquisitionSampleRate", instead of under a
    // group.
    const double rate = document.h5ReadDouble(flat ? "AcquisitionSampleRate" : "Acquisition/SampleRate");
    QVERIFY(rate > 0);
    if (sampleRate > 0)
        QCOMPARE(rate, sampleRate);

    const QStringList channelNames = document.h5ReadStringList(prefix
                                                               + (flat ? "AIChannelNames" : "AnalogChannelNames"));
    const QStringList units = document.h5ReadStringList(prefix + (flat ? "AIChannelUnits" : "AnalogChannelUnits"));
    const QVector<double> scales = document.h5ReadDoubleArray(prefix
                                                              + (flat ? "AIChannelScales" : "AnalogChannelScales"));
    if (!names.isEmpty())
        QCOMPARE(channelNames, names);
    for (const QString &text : channelNames + units)
        QCOMPARE(text, text.trimmed());
    // There must be one unit and one scale per channel name, and a scale of 0 is rejected.
    QCOMPARE(units.size(), channelNames.size());
    QCOMPARE(scales.size(), channelNames.size());
    for (double scale : scales)
        QVERIFY(scale != 0.0);

    const QString coefficients = prefix + (flat ? "AIScalingCoefficients" : "AnalogScalingCoefficients");
    // -1 skips the check. 0 requires the dataset to be absent. Otherwise each row must hold the
    // four coefficients of one channel.
    if (coefficientRows >= 0) {
        QCOMPARE(document.nameExists(coefficients), coefficientRows > 0);
        if (coefficientRows > 0) {
            const QVector<QVector<double>> table = document.h5ReadDoubleArrays(coefficients);
            QCOMPARE(table.size(), coefficientRows);
            for (const QVector<double> &row : table)
                QCOMPARE(row.size(), 4);
        }
    }
    // The optional protocol name is read only to prove that it reads without an exception.
    if (document.nameExists("AbsoluteProtocolFileName"))
        document.h5ReadString("AbsoluteProtocolFileName");

    // The sweeps are under the root, not under /header/. Each raw row is one active channel, and
    // its length is the number of samples.
    document.openGroup("/");
    QVERIFY(document.groupExists("sweep_0001"));
    document.openDataSet("sweep_0001", "analogScans");
    const QVector<QVector<short>> raw = document.h5ReadShortArraysFromDataSet();
    document.closeDataSet();
    QVERIFY(!raw.isEmpty());
    if (activeRows >= 0) {
        QCOMPARE(raw.size(), activeRows);
        QCOMPARE(raw.first().size(), samples);
    }
}

// A scope keeps the library's deepest reason for a failure raised inside it. describe ends with
// that reason in parentheses. A new scope starts empty, and a ConversionFailure thrown by the
// document leaves its cause empty.
void TestH5Document::failureCauseStaysInItsScope()
{
    H5Document document;
    {
        H5FailureScope scope;
        try {
            static_cast<void>(document.openFile(path("absent.h5")));
            QFAIL("a missing file opened");
        } catch (const H5::Exception &exception) {
            // The library's deepest reason, though closing handles on the way
            // out has cleared its error stack.
            QVERIFY(!scope.cause().isEmpty());
            QVERIFY2(scope.describe(exception).endsWith(QLatin1Char(')')), qPrintable(scope.describe(exception)));
        }
    }
    // The next file's scope starts without it, and our own findings carry none.
    H5FailureScope next;
    QCOMPARE(next.cause(), QString());
    openFixture(document);
    document.openDataSet("sweep_rank1", "analogScans");
    std::vector<short> buffer(1);
    QVERIFY_EXCEPTION_THROWN(document.h5ReadShortRowBlock(1, 0, 1, buffer.data()), ConversionFailure);
    QCOMPARE(next.cause(), QString());
}

void TestH5Document::everyFailureInAScopeEndsAsAConversionFailure()
{
    using Source = ConversionFailure::Source;
    // Returns whatever run rethrows. When nothing fails, a Document-source failure reading
    // "nothing failed" comes back, so every later comparison fails visibly.
    const auto failureOf = [](const std::function<void()> &work) {
        try {
            H5FailureScope::run(work);
        } catch (const ConversionFailure &failure) {
            return failure;
        }
        return ConversionFailure(QStringLiteral("nothing failed"), Source::Document);
    };

    H5Document document;
    // A library exception comes out of run with source Library, and its reason names the failing
    // call before a colon.
    const ConversionFailure library = failureOf([&] { static_cast<void>(document.openFile(path("absent.h5"))); });
    QCOMPARE(library.source(), Source::Library);
    // The call that failed, and the library's deepest reason in parentheses.
    QVERIFY2(library.reason().contains(QLatin1Char(':')) && library.reason().endsWith(QLatin1Char(')')),
             qPrintable(library.reason()));

    // A ConversionFailure thrown inside run comes out with source Finding and its reason
    // unchanged.
    const ConversionFailure ours = failureOf([] { throw ConversionFailure(QStringLiteral("a finding")); });
    QCOMPARE(ours.source(), Source::Finding);
    QCOMPARE(ours.reason(), QStringLiteral("a finding"));

    // Any other exception is also turned into a Finding, with the reason "std::bad_alloc" here.
    const ConversionFailure other = failureOf([] { throw std::bad_alloc(); });
    QCOMPARE(other.source(), Source::Finding);
    QCOMPARE(other.reason(), QStringLiteral("std::bad_alloc"));
}

// QTEST_MAIN supplies main() for this test class. The moc include is needed because a class with
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestH5Document)

#include "tst_h5document.moc"
