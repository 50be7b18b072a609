// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocesses.h"
#include "conversionengine.h"
#include "dravoltreader.h"
#include "malformedframes.h"
#include "recordingwriter.h"
#include "testfiles.h"
#include "workermessages.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace {

// The text the engine reports once a file converts; convertedLines and the data rows compare
// against it word for word, so a change in the engine's wording must be made here too.
const QString success = QStringLiteral("Successfully converted file to new Dravolt file");

// Everything an engine reported, in order.
struct Reports
{
    // Connects at construction, so a Reports must be made before the first add or it misses the
    // first reports. The connections have no context object and capture this, so they last as long
    // as the engine: a Reports must outlive every signal its engine emits.
    explicit Reports(ConversionEngine &engine)
    {
        QObject::connect(&engine, &ConversionEngine::lineReported, [this](int, const QString &line) { lines << line; });
        QObject::connect(&engine, &ConversionEngine::fileStarted, [this](int item) { started << item; });
        // progressOf takes every progress report; allWritten only those where done equals total,
        // the point at which a file's last samples are written and the stop tests act.
        QObject::connect(&engine, &ConversionEngine::progressReported, [this](int item, qint64 done, qint64 total) {
            progressOf << item;
            if (done == total)
                allWritten << item;
        });
        // failures and outcomes keep the item with its report, so tests can check which file
        // failed and in what order files finished.
        QObject::connect(&engine, &ConversionEngine::fileFailed,
                         [this](int item, const QString &failure) { failures << qMakePair(item, failure); });
        QObject::connect(&engine, &ConversionEngine::fileFinished,
                         [this](int item, ConversionEngine::Outcome outcome) { outcomes << qMakePair(item, outcome); });
    }

    // Every line of every file, separators included, in the order the engine reported them.
    QStringList lines;
    QList<int> started;
    QList<int> progressOf;
    QList<int> allWritten;
    QList<QPair<int, QString>> failures;
    QList<QPair<int, ConversionEngine::Outcome>> outcomes;
};

// Every ordinary recording of these tests is written by it, with the same generated plan each
// time.
void writeSmallRecording(const QString &path)
{
    RecordingPlan plan = generatedRecording(2, 2, 100000);
    writeRecording(path, plan);
}

// Only the recording and its name are set; the document is left as the engine chooses, which these
// tests expect next to the recording with ".dvlt" in place of ".h5".
ConversionJob job(const QString &path)
{
    ConversionJob job;
    job.recording = path;
    job.name = QFileInfo(path).fileName();
    return job;
}

// A converted file's lines in order: its reading line, the success line, and the separator that
// ends each file's lines.
QStringList convertedLines(const QString &name)
{
    return {"Reading file: " + name, success, "------"};
}

// Hidden and system entries are listed too, so anything a failed or stopped conversion leaves
// behind shows in the comparison; QDir sorts them by name.
QStringList entries(const QTemporaryDir &directory)
{
    return QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// Each slot with a _data partner runs once for every row that partner adds.
class TestConversionEngine : public QObject
{
    Q_OBJECT

private slots:
    void workerEndFailsOnlyItsFile_data();
    void workerEndFailsOnlyItsFile();
    void stopLetsADocumentBeingFinishedFinish_data();
    void stopLetsADocumentBeingFinishedFinish();
    void fileAddedAsARequestedStopEndsIsConverted();
    void workerStartedAheadTakesTheFilesAddedLater();
    void fileIsReportedConvertedOnceItsDocumentIsInPlace();
    void workerThatCannotStartFailsEachFile_data();
    void workerThatCannotStartFailsEachFile();
    void framesArriveInPieces();
    void malformedFrameFailsItsFile_data();
    void malformedFrameFailsItsFile();
    void eachOptionTravelsAlone_data();
    void eachOptionTravelsAlone();
};

// A file whose conversion ends the worker fails alone: its lines end with
// what ended it, its older document stays, nothing of the new one is left,
// the next file converts in a new worker and no worker outlives the run.
void TestConversionEngine::workerEndFailsOnlyItsFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("endLine");
    // The outcome travels as an int and is cast back to ConversionEngine::Outcome; endLine is the
    // last line before the file's separator.
    QTest::addColumn<int>("outcome");

    QTest::newRow("nothing goes wrong") << "ordinary.h5" << success << int(ConversionEngine::Converted);
    QTest::newRow("stray output on standard output") << "junk.h5" << success << int(ConversionEngine::Converted);
    // crashName() supplies the text this platform's crash is reported with.
    QTest::newRow("segmentation fault") << "segfault.h5"
                                        << "Error: the conversion crashed while reading segfault.h5: " + crashName()
                                        << int(ConversionEngine::Failed);
    QTest::newRow("abort") << "abort.h5"
                           << "Error: the conversion crashed while reading abort.h5: Aborted"
                           << int(ConversionEngine::Failed);
    QTest::newRow("exit with a status") << "exit.h5"
                                        << "Error: the conversion of exit.h5 ended unexpectedly: exit status 3"
                                        << int(ConversionEngine::Failed);
    // The test worker throws 42 and nothing catches it, so std::terminate ends it with std::abort,
    // which the engine reports as Aborted, the same as the abort row.
    QTest::newRow("exception escaping") << "exception.h5"
                                        << "Error: the conversion crashed while reading exception.h5: Aborted"
                                        << int(ConversionEngine::Failed);
    // The worker sleeps forever once its first samples are written, so only the engine's stop can
    // end it.
    QTest::newRow("hang ended by stop") << "hang.h5"
                                        << "Stopped: hang.h5 was not converted" << int(ConversionEngine::Stopped);
}

void TestConversionEngine::workerEndFailsOnlyItsFile()
{
    QFETCH(QString, name);
    QFETCH(QString, endLine);
    QFETCH(int, outcome);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // A recording before and after the named one shows that its failure touches no other file.
    for (const QString &recording : {QString("before.h5"), name, QString("after.h5")})
        writeSmallRecording(directory.filePath(recording));
    // The path the engine would write the middle file's document at, with ".h5" replaced:
    // segfault.h5 gives segfault.dvlt. Writing it first shows whether a failure leaves the older
    // document alone.
    const QString older = directory.filePath(QString(name).replace(".h5", ".dvlt"));
    QVERIFY(writeFile(older, "an older document"));
    const bool stopped = outcome == ConversionEngine::Stopped;

    ConversionEngine engine;
    engine.setWorkerProgram(DRAV_TEST_WORKER, {});
    engine.setLibraryErrorsShown(false);
    Reports reports(engine);
    QSignalSpy idle(&engine, &ConversionEngine::idle);
    // add returns the item number that every later signal about this file carries.
    const int before = engine.add(job(directory.filePath("before.h5")));
    const int middle = engine.add(job(directory.filePath(name)));
    const int after = engine.add(job(directory.filePath("after.h5")));
    // The engine is busy as soon as a file is added, before any event is processed.
    QVERIFY(engine.isBusy());

    // Every file's lines are its reading line, then either the success line or endLine, then the
    // separator.
    QStringList expected = convertedLines("before.h5") + QStringList{"Reading file: " + name};
    if (outcome != ConversionEngine::Converted)
        expected << endLine << "------";
    else
        expected << success << "------";
    QList<QPair<int, ConversionEngine::Outcome>> outcomes{{before, ConversionEngine::Converted},
                                                          {middle, ConversionEngine::Outcome(outcome)}};
    int next = after;
    // Waiting for the middle file's progress and then 100 ms more makes the stop come while the
    // worker hangs, not before it starts. stop returns only once nothing runs, so isBusy is false
    // at once; after.h5, never started, is reported NotStarted, and adding it again gives it a new
    // item number.
    if (stopped) {
        // The worker hangs once the file's first samples are written.
        QTRY_VERIFY(reports.progressOf.contains(middle));
        QTest::qWait(100);
        QVERIFY(engine.isBusy());
        engine.stop();
        QVERIFY(!engine.isBusy());
        expected << "Not converted (stopped): after.h5"
                 << "------";
        outcomes << qMakePair(after, ConversionEngine::NotStarted);
        // The next file converts in a new worker.
        next = engine.add(job(directory.filePath("after.h5")));
    }
    expected << convertedLines("after.h5");
    outcomes << qMakePair(next, ConversionEngine::Converted);

    // The timeout covers starting each worker and converting three files on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 20000);
    QCOMPARE(reports.lines, expected);
    QCOMPARE(reports.outcomes, outcomes);
    // A failure's text travels with it, as its line says it.
    QList<QPair<int, QString>> failures;
    // A failure's text is its line without "Error: ": "Error: the conversion of exit.h5 ended
    // unexpectedly: exit status 3" gives "the conversion of exit.h5 ended unexpectedly: exit
    // status 3".
    if (outcome == ConversionEngine::Failed)
        failures << qMakePair(middle, endLine.mid(int(qstrlen("Error: "))));
    QCOMPARE(reports.failures, failures);
    // At least once, since the stop row can make the engine idle more than once.
    QVERIFY(idle.size() >= 1);
    QVERIFY(reports.started.contains(middle));

    QVERIFY(readDravoltFile(directory.filePath("before.dvlt")).ok);
    QVERIFY(readDravoltFile(directory.filePath("after.dvlt")).ok);
    // A converted file replaces the older document with a readable one; any other outcome leaves
    // its bytes as they were.
    if (outcome == ConversionEngine::Converted) {
        QVERIFY(readDravoltFile(older).ok);
    } else {
        QCOMPARE(fileBytes(older), QByteArray("an older document"));
    }
    const QString olderName = QFileInfo(older).fileName();
    // Exactly the recordings, the two new documents and the older one: no temporary file may
    // remain. Sorted to match the order entries gives; all names are lower case.
    QStringList files{"after.dvlt", "after.h5", "before.dvlt", "before.h5", name, olderName};
    files.sort();
    QCOMPARE(entries(directory), files);
    // The last worker ends once it is told that nothing more comes.
    QTRY_COMPARE(childProcesses(), QStringList());
}

// A stop that comes once a file's last samples are written waits for its
// document to be put in place and reports it converted: a document is
// either written and counted or not written at all. Asked for, the stop
// returns at once and reports the same once the worker has ended.
void TestConversionEngine::stopLetsADocumentBeingFinishedFinish_data()
{
    QTest::addColumn<bool>("requested");
    // A terminal's or a batch scheduler's stop requests reach the worker
    // with its front end first: the worker leaves them to the front end.
    QTest::addColumn<bool>("signalled");
    // Both true only on POSIX, where ::kill can signal the worker.
    QTest::newRow("stop") << false << false;
    QTest::newRow("requested stop") << true << false;
#ifndef Q_OS_WIN
    QTest::newRow("stop signals to the worker too") << false << true;
#endif
}

void TestConversionEngine::stopLetsADocumentBeingFinishedFinish()
{
    QFETCH(bool, requested);
    QFETCH(bool, signalled);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // slowfinish sleeps a second once its last samples are written, so the stop comes while its
    // document is being finished.
    writeSmallRecording(directory.filePath("slowfinish.h5"));
    writeSmallRecording(directory.filePath("waiting.h5"));
    ConversionEngine engine;
    engine.setWorkerProgram(DRAV_TEST_WORKER, {});
    Reports reports(engine);
    const int finishing = engine.add(job(directory.filePath("slowfinish.h5")));
    const int waiting = engine.add(job(directory.filePath("waiting.h5")));
    // Acts only once every sample of the first file is written, the moment the stop must not undo.
    QTRY_VERIFY_WITH_TIMEOUT(reports.allWritten.contains(finishing), 20000);
#ifndef Q_OS_WIN
    // childProcesses gives each child's process id as text; each worker gets SIGINT, SIGTERM and
    // SIGHUP, and the checks below expect the same outcome as without them.
    for (const QString &worker : signalled ? childProcesses() : QStringList()) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            QCOMPARE(::kill(pid_t(worker.toLongLong()), signal), 0);
    }
#else
    Q_UNUSED(signalled)
#endif
    if (requested) {
        // requestStop returns at once: the engine stays busy and stopping until the worker has
        // ended, then both turn false.
        engine.requestStop();
        QVERIFY(engine.isBusy());
        QVERIFY(engine.isStopping());
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 20000);
        QVERIFY(!engine.isStopping());
    } else {
        // stop returns only once the document is in place, as the checks that follow need.
        engine.stop();
    }
    QVERIFY(!engine.isBusy());
    const QStringList waitingLines{"Not converted (stopped): waiting.h5", "------"};
    QCOMPARE(reports.lines, convertedLines("slowfinish.h5") + waitingLines);
    QCOMPARE(reports.outcomes, (QList<QPair<int, ConversionEngine::Outcome>>{{finishing, ConversionEngine::Converted},
                                                                             {waiting, ConversionEngine::NotStarted}}));
    QVERIFY(readDravoltFile(directory.filePath("slowfinish.dvlt")).ok);
    // Nothing but the finished document is added; waiting.h5 gets none.
    QCOMPARE(entries(directory), QStringList({"slowfinish.dvlt", "slowfinish.h5", "waiting.h5"}));
    QTRY_COMPARE(childProcesses(), QStringList());
}

// The last file finishes while the stop is being asked for: the worker
// still ends, and a file added then waits for the next worker.
void TestConversionEngine::fileAddedAsARequestedStopEndsIsConverted()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    writeSmallRecording(directory.filePath("slowfinish.h5"));
    writeSmallRecording(directory.filePath("next.h5"));
    ConversionEngine engine;
    engine.setWorkerProgram(DRAV_TEST_WORKER, {});
    Reports reports(engine);
    const int finishing = engine.add(job(directory.filePath("slowfinish.h5")));
    // The stop is asked for only once the file's last samples are written, so it ends while that
    // file finishes.
    QTRY_VERIFY_WITH_TIMEOUT(reports.allWritten.contains(finishing), 20000);
    int next = 0;
    // The guard adds next.h5 only on the first idle, so later idle signals add nothing more; it
    // relies on add never returning 0.
    QObject::connect(&engine, &ConversionEngine::idle, [&] {
        if (next == 0)
            next = engine.add(job(directory.filePath("next.h5")));
    });
    engine.requestStop();
    // next.h5, added as the stop ends, must still be converted, in a worker of its own.
    QTRY_VERIFY_WITH_TIMEOUT(next != 0 && !engine.isBusy(), 20000);
    QCOMPARE(reports.lines, convertedLines("slowfinish.h5") + convertedLines("next.h5"));
    QVERIFY(readDravoltFile(directory.filePath("next.dvlt")).ok);
    QTRY_COMPARE(childProcesses(), QStringList());
}

// A worker started before any file is added converts them when they come,
// and one given nothing ends with its engine.
void TestConversionEngine::workerStartedAheadTakesTheFilesAddedLater()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    writeSmallRecording(directory.filePath("a.h5"));
    {
        // startWorkerAhead starts exactly one child before returning; leaving the scope destroys
        // the engine, and that child must end with it.
        ConversionEngine unused;
        unused.setWorkerProgram(DRAV_TEST_WORKER, {});
        unused.startWorkerAhead();
        QCOMPARE(childProcesses().size(), 1);
    }
    QTRY_COMPARE(childProcesses(), QStringList());

    ConversionEngine engine;
    engine.setWorkerProgram(DRAV_TEST_WORKER, {});
    Reports reports(engine);
    engine.startWorkerAhead();
    const QStringList ahead = childProcesses();
    QCOMPARE(ahead.size(), 1);
    // The file is added only once the worker started ahead has had time to run.
    QTest::qWait(50);
    const int a = engine.add(job(directory.filePath("a.h5")));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 20000);
    QCOMPARE(reports.lines, convertedLines("a.h5"));
    QCOMPARE(reports.outcomes, (QList<QPair<int, ConversionEngine::Outcome>>{{a, ConversionEngine::Converted}}));
    QVERIFY(readDravoltFile(directory.filePath("a.dvlt")).ok);
    QTRY_COMPARE(childProcesses(), QStringList());
}

// The worker converts the next file while the engine syncs a document's
// folder: each file's reports still come in the order of the files, and a
// file is reported converted only once its document is there to read.
void TestConversionEngine::fileIsReportedConvertedOnceItsDocumentIsInPlace()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // A second folder, so that documents go to two folders.
    QVERIFY(QDir(directory.path()).mkdir("other"));
    QStringList names;
    // Six recordings, r0.h5 to r5.h5.
    for (int i = 0; i < 6; ++i)
        names << QStringLiteral("r%1.h5").arg(i);
    for (const QString &name : names)
        writeSmallRecording(directory.filePath(name));
    // Not a recording: its failure waits behind the document before it.
    QVERIFY(writeFile(directory.filePath("r3.h5"), "not HDF5"));

    ConversionEngine engine;
    engine.setWorkerProgram(DRAV_TEST_WORKER, {});
    engine.setLibraryErrorsShown(false);
    QList<int> itemOfLine;
    QStringList separated;
    // Item numbers rise in the order files are added, so a sorted itemOfLine means no file's line
    // came after a later file's.
    QObject::connect(&engine, &ConversionEngine::lineReported, [&](int item, const QString &line) {
        itemOfLine << item;
        if (line == "------")
            separated << QString::number(item);
    });
    QHash<int, QString> documentOf;
    QStringList notInPlace;
    QList<QPair<int, ConversionEngine::Outcome>> outcomes;
    QObject::connect(&engine, &ConversionEngine::fileFinished, [&](int item, ConversionEngine::Outcome outcome) {
        outcomes << qMakePair(item, outcome);
        // The document is read the moment its file is reported converted; any not readable then is
        // collected in notInPlace.
        if (outcome == ConversionEngine::Converted && !readDravoltFile(documentOf.value(item)).ok)
            notInPlace << documentOf.value(item);
    });
    QList<QPair<int, ConversionEngine::Outcome>> expected;
    for (int i = 0; i < names.size(); ++i) {
        ConversionJob added = job(directory.filePath(names[i]));
        // Every other document in a folder of its own.
        added.document = directory.filePath(QStringLiteral("%1r%2.dvlt").arg(i % 2 ? "other/" : "").arg(i));
        const int item = engine.add(added);
        documentOf.insert(item, added.document);
        // r3.h5 was overwritten with text, so it alone fails.
        expected << qMakePair(item, i == 3 ? ConversionEngine::Failed : ConversionEngine::Converted);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 20000);
    QCOMPARE(outcomes, expected);
    QCOMPARE(notInPlace, QStringList());
    QVERIFY(std::is_sorted(itemOfLine.begin(), itemOfLine.end()));
    // One separator for each file, the failed one included.
    QCOMPARE(separated.size(), names.size());
}

void TestConversionEngine::workerThatCannotStartFailsEachFile_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::newRow("started with the first file") << false;
    QTest::newRow("started ahead") << true;
}

void TestConversionEngine::workerThatCannotStartFailsEachFile()
{
    QFETCH(bool, ahead);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    writeSmallRecording(directory.filePath("a.h5"));
    ConversionEngine engine;
    // A program path in the empty temporary folder, so starting it fails.
    engine.setWorkerProgram(directory.filePath("no-such-worker"), {});
    Reports reports(engine);
    if (ahead) {
        // Its failure has no file to fail; the files added after get a
        // worker of their own.
        engine.startWorkerAhead();
        QTest::qWait(50);
    }
    const int a = engine.add(job(directory.filePath("a.h5")));
    const int b = engine.add(job(directory.filePath("b.h5")));
    QTRY_VERIFY(!engine.isBusy());
    // Each of the two files reports an error line and its separator.
    QCOMPARE(reports.lines.size(), 4);
    QVERIFY2(reports.lines[0].startsWith(
                 "Error: could not convert a.h5: the conversion process could not be started: "),
             qPrintable(reports.lines[0]));
    QCOMPARE(reports.lines[1], QString("------"));
    QVERIFY(reports.lines[2].startsWith("Error: could not convert b.h5: "));
    QCOMPARE(reports.outcomes, (QList<QPair<int, ConversionEngine::Outcome>>{{a, ConversionEngine::Failed},
                                                                             {b, ConversionEngine::Failed}}));
    // A failed start leaves no document or other file behind.
    QCOMPARE(entries(directory), QStringList({"a.h5"}));
}

// A pipe hands over what it holds: a frame may come in any number of pieces,
// several in one.
void TestConversionEngine::framesArriveInPieces()
{
    using namespace WorkerMessages;
    ConversionOptions options;
    options.includeDigitalInputs = true;
    // A Convert frame for item 7 with an empty document path, then a Line whose markup and newline
    // must come through unchanged.
    const QByteArray stream =
        frame(Convert, [&](QDataStream &out) { out << qint32(7) << QString("a.h5") << QString() << options; })
        + frame(Line, [](QDataStream &out) { out << qint32(7) << QString("Reading file: <b>a</b>.h5\n"); });
    // Pieces of 1 byte, 3 bytes, and 1000 bytes, more than the whole stream, so both frames come
    // in a single append.
    for (int piece : {1, 3, 1000}) {
        FrameReader reader;
        QList<Kind> kinds;
        QList<QByteArray> fields;
        for (int at = 0; at < stream.size(); at += piece) {
            reader.append(stream.mid(at, piece));
            Kind kind;
            QByteArray read;
            // After each append every whole frame is taken; next returns false while only part of
            // a frame has come.
            while (reader.next(kind, read)) {
                kinds << kind;
                fields << read;
            }
        }
        QCOMPARE(kinds, (QList<Kind>{Convert, Line}));
        QDataStream convert(fields[0]);
        // Each stream reading a frame's fields is given prepare first, as the writing side is.
        prepare(convert);
        qint32 item = 0;
        QString recording;
        // Starting from a non-empty value proves the empty document path was actually read.
        QString document = "not read";
        ConversionOptions read;
        convert >> item >> recording >> document >> read;
        QCOMPARE(item, 7);
        QCOMPARE(recording, QString("a.h5"));
        QVERIFY(document.isEmpty());
        QVERIFY(read.includeDigitalInputs);
        QDataStream line(fields[1]);
        prepare(line);
        QString text;
        line >> item >> text;
        QCOMPARE(text, QString("Reading file: <b>a</b>.h5\n"));
    }
}

void TestConversionEngine::malformedFrameFailsItsFile_data()
{
    using namespace WorkerMessages;
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("reason");

    // The Started frame for item 1 comes first, so the malformed frame comes where that file's
    // messages are awaited.
    const QByteArray started = frame(Started, [](QDataStream &out) { out << qint32(1); });
    // The rows every reader refuses, with a Line of item 1 as the message cut short.
    for (const MalformedFrame &malformed : malformedFrames(started, Line, 1))
        QTest::newRow(malformed.name) << malformed.sent << malformed.reason;
    QTest::newRow("line of another file")
        << started + frame(Line, [](QDataStream &out) { out << qint32(2) << QString("Reading file: b.h5"); })
        << "a message about file 2 while file 1 converts";
    // A Line for item 1 with no Started before it.
    QTest::newRow("line before the start")
        << frame(Line, [](QDataStream &out) { out << qint32(1) << QString("Reading file: a.h5"); })
        << "a message before the file started";
    // 10 samples done out of a total of 5.
    QTest::newRow("progress past the total")
        << started + frame(Progress, [](QDataStream &out) { out << qint32(1) << qint64(10) << qint64(5); })
        << "progress of 10 samples out of 5";
    QTest::newRow("negative sweeps left out")
        << started + frame(Finished, [](QDataStream &out) { out << qint32(1) << true << qint32(-1) << QString(); })
        << "-1 sweeps left out";
    // The failure text is left out; the reason names Finished by its number, as int(kind) prints
    // it.
    QTest::newRow("finished without its failure field")
        << started + frame(Finished, [](QDataStream &out) { out << qint32(1) << false << qint32(0); })
        << "a frame of kind 67 too short for its fields";
    // Not converted, with an empty failure text.
    QTest::newRow("failed without a failure")
        << started + frame(Finished, [](QDataStream &out) { out << qint32(1) << false << qint32(0) << QString(); })
        << "a file not converted without its failure";
    QTest::newRow("converted with a failure")
        << started
               + frame(Finished,
                       [](QDataStream &out) { out << qint32(1) << true << qint32(0) << QString("could not convert"); })
        << "a file converted with a failure";
}

// A frame the engine cannot trust ends the worker and fails its file with
// one line, as a crash would; nothing waits for the rest of a frame that
// cannot come, and the next file gets a new worker.
void TestConversionEngine::malformedFrameFailsItsFile()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, reason);

    ConversionEngine engine;
    // The scripted worker gets the start mark and the frames as one hexadecimal argument, writes
    // them, then reads its input until it ends.
    engine.setWorkerProgram(DRAV_SCRIPTED_WORKER, {QString::fromLatin1((WorkerMessages::startMark() + sent).toHex())});
    Reports reports(engine);
    // The recording needs no file: the scripted worker never opens it.
    const int a = engine.add(job("a.h5"));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 20000);
    QCOMPARE(reports.lines,
             QStringList({"Error: the conversion of a.h5 sent a malformed message: " + reason, "------"}));
    QCOMPARE(reports.outcomes, (QList<QPair<int, ConversionEngine::Outcome>>{{a, ConversionEngine::Failed}}));
    QCOMPARE(reports.failures,
             (QList<QPair<int, QString>>{{a, "the conversion of a.h5 sent a malformed message: " + reason}}));

    // Its worker had nothing else; a new one, as malformed, fails the next file alike.
    const int b = engine.add(job("b.h5"));
    // The second worker is started with the same argument, so it sends the same malformed frame.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 20000);
    QCOMPARE(reports.outcomes.last(), qMakePair(b, ConversionEngine::Failed));
    // Neither scripted worker may outlive the run.
    QTRY_COMPARE(childProcesses(), QStringList());
}

void TestConversionEngine::eachOptionTravelsAlone_data()
{
    // The index of the one option set, into fields below.
    QTest::addColumn<int>("option");
    QTest::newRow("digital inputs") << 0;
    QTest::newRow("recording details") << 1;
    QTest::newRow("stimulus") << 2;
}

// Each option on alone reaches the worker on alone: none is left out or
// read into another.
void TestConversionEngine::eachOptionTravelsAlone()
{
    QFETCH(int, option);
    // Pointers to the three members, so one row sets one option and the loop checks all of them.
    const QVector<bool ConversionOptions::*> fields{&ConversionOptions::includeDigitalInputs,
                                                    &ConversionOptions::includeRecordingDetails,
                                                    &ConversionOptions::includeStimulus};
    ConversionOptions sent;
    sent.*fields[option] = true;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        WorkerMessages::prepare(out);
        out << sent;
    }
    QDataStream in(bytes);
    WorkerMessages::prepare(in);
    ConversionOptions read;
    in >> read;
    // Ok only if reading never ran past the bytes written.
    QCOMPARE(in.status(), QDataStream::Ok);
    // Only the option set is true after reading; the other two stay false.
    for (int i = 0; i < fields.size(); ++i)
        QCOMPARE(read.*fields[i], i == option);
}

// QTEST_MAIN provides main and runs each private slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestConversionEngine)
#include "tst_conversionengine.moc"
