// SPDX-License-Identifier: GPL-3.0-or-later
#include "h5writer.h"
#include "recordingwriter.h"
#include "testconverter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace {

// A zlib stream of bytes, as the deflate filter stores a chunk.
QByteArray deflated(const QByteArray &bytes)
{
    // qCompress puts a 4-byte length of the uncompressed data in front of the zlib stream.
    // Dropping those 4 bytes leaves only the stream that replaceStoredChunk writes as a chunk.
    return qCompress(bytes, 9).mid(4);
}

} // namespace

// Compressed sweeps are inflated chunk by chunk by the converter itself:
// every chunk must give exactly its bytes, and the document is the one of
// the same recording stored uncompressed.
class CompressedSweepsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and before each data row, so every case starts
    // in an empty directory.
    void init();
    void giveTheUncompressedRecordingsDocument_data();
    void giveTheUncompressedRecordingsDocument();
    void chunksNotGivingTheirBytesAreRefused_data();
    void chunksNotGivingTheirBytesAreRefused();
    void shortChunkAfterAnotherRecordingGivesNothingOfIt();

private:
    // The default name cell1.h5 is what the refusal messages below expect to see after "could not
    // convert".
    QString recordingPath(const QString &name = QStringLiteral("cell1.h5")) const { return directory->filePath(name); }
    QScopedPointer<QTemporaryDir> directory;
};

void CompressedSweepsTest::init()
{
    // Resetting the pointer deletes the previous QTemporaryDir, and its files with it, before a
    // new one is made.
    directory.reset(new QTemporaryDir);
    QVERIFY(directory->isValid());
}

void CompressedSweepsTest::giveTheUncompressedRecordingsDocument_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("chunkRows");
    QTest::addColumn<int>("chunkSamples");
    QTest::addColumn<bool>("shuffle");
    QTest::addColumn<bool>("fletcher32");
    const int int16 = int(GeneratedSweep::Kind::Int16);
    // The chunk is 2 × 1000, the whole extent, so the sweep is stored as a single chunk.
    QTest::newRow("one chunk") << int16 << 2 << 1000 << 2 << 1000 << false << false;
    // 70,000 samples in chunks of 30,000 give two full chunks and an edge chunk holding only
    // 10,000 real samples.
    QTest::newRow("shuffle and checksum, many chunks and an edge chunk")
        << int16 << 2 << 70000 << 2 << 30000 << true << true;
    // One row per chunk and 256 samples per chunk give 1000 = 3 × 256 + 232: four chunks per
    // channel, eight in all, and the last chunk of each channel is partly empty.
    QTest::newRow("a channel per chunk, edge chunks") << int16 << 2 << 1000 << 1 << 256 << true << false;
    QTest::newRow("big-endian, shuffled")
        << int(GeneratedSweep::Kind::BigEndianInt16) << 2 << 5000 << 2 << 1024 << true << true;
    QTest::newRow("8-bit samples, shuffled")
        << int(GeneratedSweep::Kind::Int8) << 2 << 5000 << 2 << 1024 << true << false;
    // Chunks over 4 MiB are streamed rather than kept inflated.
    QTest::newRow("one streamed chunk") << int16 << 2 << 1100000 << 2 << 1100000 << false << false;
    // Each chunk is inflated once for all the channels it holds.
    QTest::newRow("16 channels in each chunk, many chunks, shuffle and checksum")
        << int16 << 16 << 20000 << 16 << 1500 << true << true;
    // Each full chunk is 2 × 1,100,000 × 2 bytes, about 4.4 MB, which is over 4 MiB. The second
    // chunk holds only the last 400,000 samples.
    QTest::newRow("streamed chunks, shuffled, with an edge chunk")
        << int16 << 2 << 1500000 << 2 << 1100000 << true << true;
}

void CompressedSweepsTest::giveTheUncompressedRecordingsDocument()
{
    QFETCH(int, kind);
    QFETCH(int, channels);
    QFETCH(int, samples);
    QFETCH(int, chunkRows);
    QFETCH(int, chunkSamples);
    QFETCH(bool, shuffle);
    QFETCH(bool, fletcher32);
    // The arguments are channels, sweeps and samples: here two sweeps of the given size.
    RecordingPlan plan = generatedRecording(channels, 2, samples);
    for (GeneratedSweep &sweep : plan.sweeps)
        sweep.kind = GeneratedSweep::Kind(kind);
    const QString input = recordingPath();
    writeRecording(input, plan);
    // One converter serves both conversions, as a front end's would, so state left by the first
    // run can reach the second.
    TestConverter converter;
    QVERIFY(converter.convertFile(input));
    // The uncompressed recording's document is the reference that the compressed one must match
    // byte for byte.
    const QByteArray uncompressed = fileBytes(WaveSurferConverter::outputPath(input));
    QVERIFY(!uncompressed.isEmpty());

    H5Writer::Compression compression;
    compression.shuffle = shuffle;
    compression.fletcher32 = fletcher32;
    // Rewrites every sweep of the same file in place, so the second conversion reads identical
    // samples through the filters.
    compressSweeps(input, plan, {hsize_t(chunkRows), hsize_t(chunkSamples)}, compression);
    // On failure, the reported lines are printed so the refusal reason is visible.
    QVERIFY2(converter.convertFile(input), qPrintable(converter.lines.join('\n')));
    // The second conversion overwrites the same document path, so only an identical file passes
    // here.
    QVERIFY(fileBytes(WaveSurferConverter::outputPath(input)) == uncompressed);
}

void CompressedSweepsTest::chunksNotGivingTheirBytesAreRefused_data()
{
    // The second sweep: 2 channels of 1,000 samples, one chunk of 4,000 bytes.
    const int chunkBytes = 4000;
    QTest::addColumn<bool>("fletcher32");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("reason");
    const QString size = QStringLiteral("compressed data of sweep_0002 do not match their declared size");
    // Eight bytes against the 4,000 the chunk must give.
    QTest::newRow("inflates short") << false << deflated(QByteArray(8, '\x39')) << size;
    // One byte over the chunk's size is refused as well: the size must be exact, not only a floor.
    QTest::newRow("inflates one byte long") << false << deflated(QByteArray(chunkBytes + 1, '\0')) << size;
    // 16 << 20 is 16,777,216 bytes, which gets the same size refusal as a slightly long chunk.
    QTest::newRow("a bomb: 16 MiB from a chunk of 4,000 bytes")
        << false << deflated(QByteArray(16 << 20, '\0')) << size;
    // chopped(6) removes zlib's 4-byte Adler-32 trailer and the last 2 bytes of compressed data,
    // so the stream never ends.
    QTest::newRow("the stream cut short") << false << deflated(QByteArray(chunkBytes, '\x05')).chopped(6) << size;
    // Sixty-four 0xff bytes do not start with a zlib header, which gives a different message from
    // the size cases.
    QTest::newRow("not a stream") << false << QByteArray(64, '\xff')
                                  << QStringLiteral("compressed data of sweep_0002 cannot be inflated");
    // With Fletcher-32 on, HDF5 keeps a 4-byte checksum after the filtered bytes. Four zero bytes
    // stand in that place and do not match the stream.
    QTest::newRow("a checksum that does not match")
        << true << deflated(QByteArray(chunkBytes, '\x05')) + QByteArray(4, '\0')
        << QStringLiteral("compressed data of sweep_0002 do not match their checksum");
    // Three bytes cannot even hold the 4-byte checksum, so this is reported as a size mismatch,
    // not as a checksum failure.
    QTest::newRow("no room for a checksum") << true << QByteArray(3, '\0') << size;
}

void CompressedSweepsTest::chunksNotGivingTheirBytesAreRefused()
{
    QFETCH(bool, fletcher32);
    QFETCH(QByteArray, stored);
    QFETCH(QString, reason);
    // Two channels and three sweeps of 1,000 samples. With a chunk of {2, 1000}, each sweep is one
    // chunk.
    const RecordingPlan plan = generatedRecording(2, 3, 1000);
    const QString input = recordingPath();
    writeRecording(input, plan);
    H5Writer::Compression compression;
    compression.fletcher32 = fletcher32;
    compressSweeps(input, plan, {2, 1000}, compression);
    // Only the second sweep's single chunk at offset {0, 0} is replaced, so the messages name
    // sweep_0002.
    H5Writer(input, H5Writer::Mode::Append).replaceStoredChunk(scansOf(plan.sweeps[1]), {0, 0}, stored);
    const QString output = WaveSurferConverter::outputPath(input);
    // An existing document at the output path lets the final comparison prove that a refused
    // conversion leaves it untouched.
    QVERIFY(writeFile(output, olderDocument));
    TestConverter converter;
    QVERIFY(!converter.convertFile(input));
    // startsWith allows detail after the reason.
    QVERIFY2(converter.lines.last().startsWith(QStringLiteral("Error: could not convert cell1.h5: ") + reason),
             qPrintable(converter.lines.join('\n')));
    QCOMPARE(fileBytes(output), olderDocument);
}

void CompressedSweepsTest::shortChunkAfterAnotherRecordingGivesNothingOfIt()
{
    // A recording whose samples are all 12345, then one whose only chunk of
    // 2 x 65,536 samples inflates to 8 bytes, in one run: what the first
    // left in memory must not come out as the second's samples.
    const RecordingPlan plan = generatedRecording(2, 1, 65536);
    const QString first = recordingPath(QStringLiteral("first.h5"));
    writeRecording(first, plan);
    {
        H5Writer writer(first, H5Writer::Mode::Append);
        // 2 × 65,536 = 131,072 values. The size_t keeps the product out of int arithmetic.
        const std::vector<short> same(size_t(2) * 65536, 12345);
        H5::DataSet scans = writer.h5File().openDataSet(scansOf(plan.sweeps[0]).toStdString());
        scans.write(same.data(), H5::PredType::NATIVE_SHORT);
        // Compressing after the write keeps the 12345 samples, now in one deflated chunk.
        writer.compress(scansOf(plan.sweeps[0]), {2, 65536}, H5Writer::Compression());
    }
    const QString second = recordingPath(QStringLiteral("second.h5"));
    writeRecording(second, plan);
    {
        H5Writer writer(second, H5Writer::Mode::Append);
        // The second recording is first compressed the same way, so that only its chunk's contents
        // differ from the first's.
        writer.compress(scansOf(plan.sweeps[0]), {2, 65536}, H5Writer::Compression());
        // Eight zero bytes against a chunk of 2 × 65,536 samples.
        writer.replaceStoredChunk(scansOf(plan.sweeps[0]), {0, 0}, deflated(QByteArray(8, '\0')));
    }

    TestConverter converter;
    // The first conversion must succeed for its samples to be in the converter's memory at all.
    QVERIFY(converter.convertFile(first));
    QVERIFY(!converter.convertFile(second));
    QCOMPARE(converter.lines.last(), QStringLiteral("Error: could not convert second.h5: compressed data of "
                                                    "sweep_0001 do not match their declared size"));
    // No older document was written here, so any file at this path would come from the refused
    // conversion.
    QVERIFY(!QFile::exists(WaveSurferConverter::outputPath(second)));
}

// Runs the test class under a core application without a GUI.
QTEST_GUILESS_MAIN(CompressedSweepsTest)
#include "tst_compressedsweeps.moc"
