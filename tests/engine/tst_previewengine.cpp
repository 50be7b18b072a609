// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocesses.h"
#include "malformedframes.h"
#include "previewengine.h"
#include "recordingwriter.h"
#include "wavesurferconverter.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// SweepPreview is declared, and registered in initTestCase, so QSignalSpy can store it in a
// QVariant and the tests can read it back with value<SweepPreview>().
Q_DECLARE_METATYPE(SweepPreview)

namespace {

QString writeRecordingAt(const QString &path, int sweeps = 3, qint64 samples = 4000)
{
    // The previews below see these defaults as 3 sweeps of 4000 samples in 2 strips.
    RecordingPlan plan = generatedRecording(2, sweeps, samples);
    writeRecording(path, plan);
    return path;
}

// Position counts from 0: position 2 is answered with sweep_0003, number 3.
PreviewRequest requestOf(const QString &recording, int position, int width = 300)
{
    PreviewRequest request;
    request.recording = recording;
    request.position = position;
    request.width = width;
    return request;
}

bool sameBits(const QVector<double> &a, const QVector<double> &b)
{
    // The vectors are compared byte for byte instead of with ==, so values carried exactly match
    // even where == would disagree, such as NaN against itself.
    return a.size() == b.size() && std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(double)) == 0;
}

} // namespace

class TestPreviewEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void previewComesBackAsTheWorkerReadIt();
    void onlyTheLatestRequestIsAnswered();
    void failingRecordingsAnswerWithTheirFailureLine_data();
    void failingRecordingsAnswerWithTheirFailureLine();
    void staleReadingThatHangsIsCutShort();
    void malformedMessageFailsThePreview_data();
    void malformedMessageFailsThePreview();

private:
    // One temporary folder and one written recording serve every test; the failing files are added
    // next to it.
    QTemporaryDir directory;
    QString recording;
    // A fresh engine is made before each test, so no worker or pending request carries over
    // between tests.
    std::unique_ptr<PreviewEngine> engine;
};

void TestPreviewEngine::initTestCase()
{
    qRegisterMetaType<SweepPreview>();
    QVERIFY(directory.isValid());
    recording = writeRecordingAt(directory.filePath("cell.h5"));
}

void TestPreviewEngine::init()
{
    engine = std::make_unique<PreviewEngine>();
    engine->setWorkerProgram(DRAV_TEST_WORKER, {"--conversion-worker"});
    engine->setLibraryErrorsShown(false);
}

// Every number crosses the pipe unchanged: the answer is the converter's own.
void TestPreviewEngine::previewComesBackAsTheWorkerReadIt()
{
    QSignalSpy ready(engine.get(), &PreviewEngine::previewReady);
    engine->request(requestOf(recording, 2, 123));
    QVERIFY(ready.wait(10000));
    const SweepPreview preview = ready.takeFirst().at(0).value<SweepPreview>();

    WaveSurferConverter converter;
    // The same request is answered by a converter in this process, giving the reference that the
    // worker's numbers must match exactly.
    const SweepPreview expected = converter.preview(requestOf(recording, 2, 123));
    QCOMPARE(preview.failure, QString());
    QCOMPARE(preview.recording, recording);
    QCOMPARE(preview.name, QString("sweep_0003"));
    QCOMPARE(preview.number, qint64(3));
    QCOMPARE(preview.position, 2);
    QCOMPARE(preview.sweepCount, 3);
    QCOMPARE(preview.startTime, expected.startTime);
    QCOMPARE(preview.sampleRate, expected.sampleRate);
    QCOMPARE(preview.firstSample, expected.firstSample);
    QCOMPARE(preview.samples, qint64(4000));
    QCOMPARE(preview.samplesPerColumn, expected.samplesPerColumn);
    QCOMPARE(preview.strips.size(), 2);
    for (int strip = 0; strip < 2; ++strip) {
        QCOMPARE(preview.strips[strip].name, expected.strips[strip].name);
        QCOMPARE(preview.strips[strip].units, expected.strips[strip].units);
        QVERIFY(sameBits(preview.strips[strip].minima, expected.strips[strip].minima));
        QVERIFY(sameBits(preview.strips[strip].maxima, expected.strips[strip].maxima));
    }
    // Once the answer has arrived, the engine is no longer busy.
    QVERIFY(!engine->isBusy());
}

// Paging through sweeps faster than they are read: the sweeps left behind
// are never shown.
void TestPreviewEngine::onlyTheLatestRequestIsAnswered()
{
    QSignalSpy ready(engine.get(), &PreviewEngine::previewReady);
    engine->request(requestOf(recording, 0));
    engine->request(requestOf(recording, 1));
    engine->request(requestOf(recording, 2));
    // The three requests are sent back to back, before any can be answered, so only the last may
    // produce a previewReady.
    QVERIFY(ready.wait(10000));
    QTRY_VERIFY(!engine->isBusy());
    // A short wait after going idle gives any late answer time to arrive before the signals are
    // counted.
    QTest::qWait(100);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().at(0).value<SweepPreview>().position, 2);

    // Cancelled: nothing comes.
    engine->request(requestOf(recording, 1));
    // The cancel comes straight after the request, so this request must never be answered.
    engine->cancel();
    QTRY_VERIFY(!engine->isBusy());
    QTest::qWait(100);
    QCOMPARE(ready.size(), 1);
}

void TestPreviewEngine::failingRecordingsAnswerWithTheirFailureLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("failure");

    // Every row writes the same bytes, so only the file's name decides which failure comes back.
    QTest::newRow("not a recording") << "notes.h5"
                                     << "Not a WaveSurfer file. Must be in HDF5 (*.h5) format: notes.h5";
    QTest::newRow("crash") << "segfault.h5"
                           << "Error: the preview crashed while reading segfault.h5: " + crashName();
    QTest::newRow("exit") << "exit.h5"
                          << "Error: the preview of exit.h5 ended unexpectedly: exit status 3";
}

// The next request is answered as ever, by a new worker where the last one
// ended.
void TestPreviewEngine::failingRecordingsAnswerWithTheirFailureLine()
{
    QFETCH(QString, name);
    QFETCH(QString, failure);

    QFile file(directory.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("no HDF5 here");
    file.close();
    QSignalSpy ready(engine.get(), &PreviewEngine::previewReady);
    engine->request(requestOf(file.fileName(), 0));
    QVERIFY(ready.wait(10000));
    const SweepPreview preview = ready.takeFirst().at(0).value<SweepPreview>();
    QVERIFY(preview.strips.isEmpty());
    // Only the failure's last line is compared, because lines before it may vary.
    QCOMPARE(preview.failure.split('\n').last(), failure);

    engine->request(requestOf(recording, 1));
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.takeFirst().at(0).value<SweepPreview>().strips.size(), 2);
    // A failed preview writes no document; for "notes.h5" the check is that "notes.dvlt" does not
    // exist.
    QVERIFY(!QFile::exists(directory.filePath(QFileInfo(name).completeBaseName() + ".dvlt")));
}

void TestPreviewEngine::staleReadingThatHangsIsCutShort()
{
    QSignalSpy ready(engine.get(), &PreviewEngine::previewReady);
    QFile file(directory.filePath("hang.h5"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The first request goes to an empty file; the second, sent while it is still being read, has
    // to cut that reading short.
    engine->request(requestOf(file.fileName(), 0));
    QTest::qWait(200);
    // A reading that is never cut short never answers: no time is measured,
    // which a loaded machine would stretch.
    engine->request(requestOf(recording, 0));
    QVERIFY(ready.wait(60000));
    // Only the fresh request is answered: the stale reading yields no previewReady at all.
    QCOMPARE(ready.size(), 1);
    const SweepPreview preview = ready.first().at(0).value<SweepPreview>();
    QCOMPARE(preview.recording, recording);
    QCOMPARE(preview.failure, QString());
}

void TestPreviewEngine::malformedMessageFailsThePreview_data()
{
    using namespace WorkerMessages;
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("reason");

    // The shared helper's malformed frames come first; each row pairs the raw bytes sent with the
    // reason the failure line must carry.
    for (const MalformedFrame &malformed : malformedFrames(QByteArray(), WorkerMessages::Strip, 1))
        QTest::newRow(malformed.name) << malformed.sent << malformed.reason;
    QTest::newRow("strip claiming four billion numbers")
        << QByteArray::fromHex("000000124400000001 00 00000000 00000000 ffffffff")
        << "a frame of kind 68 with 4294967295 numbers, more than 8192";
    QTest::newRow("another request's answer")
        << QByteArray::fromHex("000000054400000007") << "a message about preview 7 while preview 1 is read";
    QTest::newRow("kind of a conversion") << QByteArray::fromHex("000000054000000001") << "a frame of unknown kind 64";
    // Five columns of a count that narrowed to 32 bits would be five.
    const QVector<double> five(5, 0.0);
    QTest::newRow("samples past 32 bits")
        << frame(Strip,
                 [&](QDataStream &out) {
                     out << qint32(1) << quint8(0) << QString("a") << QString("V") << five << five;
                 })
               + frame(PreviewReady,
                       [](QDataStream &out) {
                           // The sample count is 2^32 + 5 = 4294967301, which cut to 32 bits would
                           // be 5 and match the five-value strip, so the preview must be refused
                           // rather than accepted.
                           out << qint32(1) << QString() << qint32(0) << qint32(1) << qint64(1) << QString("sweep_0001")
                               << 0.0 << 1000.0 << qint64(0) << (qint64(1) << 32) + 5 << qint64(1);
                       })
        << "a preview of 4294967301 samples in 4294967301 columns of 1 strips";
}

void TestPreviewEngine::malformedMessageFailsThePreview()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, reason);

    // The scripted worker gets the start mark followed by this row's bytes, hex-encoded, as its
    // one argument.
    engine->setWorkerProgram(DRAV_SCRIPTED_WORKER, {QString::fromLatin1((WorkerMessages::startMark() + sent).toHex())});
    QSignalSpy ready(engine.get(), &PreviewEngine::previewReady);
    engine->request(requestOf(recording, 0));
    QVERIFY(ready.wait(10000));
    // The failure names the recording by its file name, cell.h5, and then gives the row's reason.
    QCOMPARE(ready.first().at(0).value<SweepPreview>().failure,
             "Error: the preview of cell.h5 sent a malformed message: " + reason);
}

QTEST_GUILESS_MAIN(TestPreviewEngine)
#include "tst_previewengine.moc"
