#include "applicationidentity.h"
#include "convertedfilescounter.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

class TestConvertedFilesCounter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addsToTheStoredCount_data();
    void addsToTheStoredCount();
    void lockHeldElsewhereDelaysOnlyBoundedAndIsReported();

private:
    QTemporaryDir storeDir;
};

void TestConvertedFilesCounter::initTestCase()
{
    QVERIFY(storeDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
    setApplicationIdentity();
}

void TestConvertedFilesCounter::init()
{
    QSettings store;
    store.clear();
    store.sync();
}

void TestConvertedFilesCounter::addsToTheStoredCount_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("expected");
    QTest::newRow("no count yet") << QVariant() << 1 << 1;
    QTest::newRow("a run of ten") << QVariant(7) << 10 << 17;
    QTest::newRow("stops at the largest int") << QVariant(INT_MAX - 1) << 5 << INT_MAX;
    QTest::newRow("already at the largest int") << QVariant(INT_MAX) << 1 << INT_MAX;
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
    QVERIFY(QDir().mkpath(QFileInfo(QSettings().fileName()).absolutePath()));
    QVERIFY(held.tryLock(0));
    QElapsedTimer timer;
    timer.start();
    const ConvertedFilesCounter::Update update = ConvertedFilesCounter(200).add(3);
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(update.count, 3);
    QVERIFY2(update.problem.contains("without its lock"), qPrintable(update.problem));
    QCOMPARE(ConvertedFilesCounter().read(), 3);
}

QTEST_GUILESS_MAIN(TestConvertedFilesCounter)
#include "tst_convertedfilescounter.moc"
