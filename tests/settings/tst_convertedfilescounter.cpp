// SPDX-License-Identifier: GPL-3.0-or-later
#include "applicationidentity.h"
#include "convertedfilescounter.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Drives ConvertedFilesCounter against a settings store moved into a temporary folder, so the
// tests never touch the user's real settings and each test function starts from an emptied store.
class TestConvertedFilesCounter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addsToTheStoredCount_data();
    void addsToTheStoredCount();
    void lockHeldElsewhereDelaysOnlyBoundedAndIsReported();
    void unusableLockOrStoreIsReportedWithoutWaiting_data();
    void unusableLockOrStoreIsReportedWithoutWaiting();
    void storeThatIsNoRegularFileIsLeftAlone_data();
    void storeThatIsNoRegularFileIsLeftAlone();

private:
    // Holds the native-format user-scope settings for the whole run; the folder and everything in
    // it go when the test object is destroyed.
    QTemporaryDir storeDir;
};

void TestConvertedFilesCounter::initTestCase()
{
    QVERIFY(storeDir.isValid());
    // Must come before any QSettings is made, so that every default-constructed QSettings here and
    // in the counter opens a file below storeDir.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
    setApplicationIdentity();
}

void TestConvertedFilesCounter::init()
{
    QSettings store;
    // Clearing and syncing before each function and data row keeps a count left by one row from
    // being added to by the next.
    store.clear();
    store.sync();
}

void TestConvertedFilesCounter::addsToTheStoredCount_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("expected");
    // An invalid QVariant means nothing is written, so the key is absent and the count starts from
    // zero: 0 + 1 = 1.
    QTest::newRow("no count yet") << QVariant() << 1 << 1;
    QTest::newRow("a run of ten") << QVariant(7) << 10 << 17;
    // INT_MAX - 1 + 5 does not fit in an int; the expected INT_MAX shows the sum stops at the
    // largest int instead of wrapping.
    QTest::newRow("stops at the largest int") << QVariant(INT_MAX - 1) << 5 << INT_MAX;
    QTest::newRow("already at the largest int") << QVariant(INT_MAX) << 1 << INT_MAX;
    // A stored value beyond int range, here 5000000000, is taken as INT_MAX, and adding 1 leaves
    // it there.
    QTest::newRow("stored beyond the largest int") << QVariant(qlonglong(5000000000)) << 1 << INT_MAX;
    // A stored text that is no number counts as zero, so 0 + 2 = 2, with no problem reported.
    QTest::newRow("stored count is not a number") << QVariant("many") << 2 << 2;
}

void TestConvertedFilesCounter::addsToTheStoredCount()
{
    QFETCH(QVariant, stored);
    QFETCH(int, files);
    QFETCH(int, expected);
    if (stored.isValid()) {
        QSettings store;
        store.setValue("numberOfFilesConverted", stored);
    }
    ConvertedFilesCounter counter;
    const ConvertedFilesCounter::Update update = counter.add(files);
    // The returned count, read() and the raw key "numberOfFilesConverted" must all agree, which
    // shows add() writes the sum to the store and not only into the returned value.
    QCOMPARE(update.count, expected);
    QCOMPARE(update.problem, QString());
    QCOMPARE(counter.read(), expected);
    QCOMPARE(QSettings().value("numberOfFilesConverted").toInt(), expected);
}

void TestConvertedFilesCounter::lockHeldElsewhereDelaysOnlyBoundedAndIsReported()
{
    // Another run holds the lock and does not let go: the count is still
    // written, after the wait, and the update says so.
    QLockFile held(QSettings().fileName() + ".counter-lock");
    // QLockFile cannot create its file while the store's folder is missing, and init() may not
    // have created that folder.
    QVERIFY(QDir().mkpath(QFileInfo(QSettings().fileName()).absolutePath()));
    // tryLock(0) takes the lock without waiting; it stays held until the function ends, so the
    // counter never gets it.
    QVERIFY(held.tryLock(0));
    QElapsedTimer timer;
    timer.start();
    const ConvertedFilesCounter::Update update = ConvertedFilesCounter(200).add(3);
    // The 5000 ms bound only shows that add() stops waiting on the held lock rather than hanging;
    // it does not measure the wait itself.
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(update.count, 3);
    QVERIFY2(update.problem.contains("without its lock"), qPrintable(update.problem));
    // A fresh counter reads 3, so the write reached the store even though the counter's own lock
    // was never taken.
    QCOMPARE(ConvertedFilesCounter().read(), 3);
}

void TestConvertedFilesCounter::unusableLockOrStoreIsReportedWithoutWaiting_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("problem");

    // An unusable counter lock still lets the count be written (3) and is reported; an unusable
    // ".lock" next to the store, or a folder in place of the store, leaves nothing written (0).
    QTest::newRow("counter lock is a folder") << ".counter-lock"
                                              << "folder" << 3 << "without its lock";
    QTest::newRow("counter lock is garbled") << ".counter-lock"
                                             << "garbled" << 3 << "without its lock";
    QTest::newRow("store lock is a folder") << ".lock"
                                            << "folder" << 0 << "could not be written";
    QTest::newRow("store lock is garbled") << ".lock"
                                           << "garbled" << 0 << "could not be written";
    QTest::newRow("store is a folder") << ""
                                       << "folder" << 0 << "not updated: ";
}

void TestConvertedFilesCounter::unusableLockOrStoreIsReportedWithoutWaiting()
{
    QFETCH(QString, inTheWay);
    QFETCH(QString, how);
    QFETCH(int, expected);
    QFETCH(QString, problem);
    const QString storePath = QSettings().fileName();
    const QString path = storePath + inTheWay;
    // The store file is removed so that, in the last row, a folder can take its name.
    QFile::remove(storePath);
    if (how == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile garbled(path);
        QVERIFY(garbled.open(QIODevice::WriteOnly));
        garbled.write("\x01\x02 not a lock\n");
    }
    // Removes the folder or the file even when a check returns early; of the two calls, whichever
    // does not match what is there does nothing.
    const auto removeIt = qScopeGuard([&] {
        QDir(path).removeRecursively();
        QFile::remove(path);
    });

    QElapsedTimer timer;
    timer.start();
    const ConvertedFilesCounter::Update update = ConvertedFilesCounter(500).add(3);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(update.problem.contains(problem), qPrintable(update.problem));
    QCOMPARE(ConvertedFilesCounter().read(), expected);
}

void TestConvertedFilesCounter::storeThatIsNoRegularFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a symbolic link to a file") << "link";
    // Opened, it would wait for a writer that never comes.
    QTest::newRow("a FIFO") << "fifo";
}

void TestConvertedFilesCounter::storeThatIsNoRegularFileIsLeftAlone()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    const QString storePath = QSettings().fileName();
    // Frees the store's name for the link or FIFO made below.
    QFile::remove(storePath);
    // A regular file outside the store with known contents; at the end it must be byte for byte
    // the same.
    const QString target = storeDir.filePath("someone's file");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a settings file\n");
    }
    if (kind == "link")
        QVERIFY(QFile::link(target, storePath));
    else
        QCOMPARE(mkfifo(QFile::encodeName(storePath).constData(), 0600), 0);
    const auto removeIt = qScopeGuard([&] { QFile::remove(storePath); });

    QElapsedTimer timer;
    timer.start();
    const ConvertedFilesCounter::Update update = ConvertedFilesCounter(500).add(3);
    // A fresh counter also reads 0.
    QCOMPARE(ConvertedFilesCounter().read(), 0);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(update.count, 0);
    // Only the start and the end of the text are fixed; the kind named between "is a " and ", not
    // a regular file" is left unchecked.
    QVERIFY2(update.problem.startsWith("the converted-files counter was not updated: " + storePath + " is a "),
             qPrintable(update.problem));
    QVERIFY2(update.problem.endsWith(", not a regular file"), qPrintable(update.problem));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not a settings file\n"));
    // The link must still be a link afterwards, and the FIFO must still not be one.
    QCOMPARE(QFileInfo(storePath).isSymLink(), kind == "link");
#else
    QSKIP("symbolic links and FIFOs as tested here are POSIX's");
#endif
}

QTEST_GUILESS_MAIN(TestConvertedFilesCounter)
#include "tst_convertedfilescounter.moc"
