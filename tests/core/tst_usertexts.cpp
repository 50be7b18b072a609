// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionfailure.h"
#include "progresstext.h"

#include <QtTest>

#include <cerrno>

// The texts a user reads about a conversion's progress and its failures.
class TestUserTexts : public QObject
{
    Q_OBJECT

private slots:
    void progressDetailSaysSizeAndTimeLeft_data();
    void progressDetailSaysSizeAndTimeLeft();
    void failuresAreWordedPlainly_data();
    void failuresAreWordedPlainly();
};

void TestUserTexts::progressDetailSaysSizeAndTimeLeft_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("detail");

    // Sizes are given in samples, so 125,000,000 samples are 1,000,000,000 bytes, which the detail
    // shows as 1.0 GB.
    const qint64 gigabyte = 125000000; // samples of 8 bytes
    // An elapsed time of 1999 ms expects an empty detail even with a quarter done, while the
    // megabytes row gets a text at 2500 ms.
    QTest::newRow("too soon to say") << gigabyte << 4 * gigabyte << qint64(1999) << QString();
    // With nothing written there is no rate to go by, so the detail is empty however long it has
    // run.
    QTest::newRow("nothing written yet") << qint64(0) << 4 * gigabyte << qint64(5000) << QString();
    // The 3 GB left, at 1 GB per 10 s, take 30 s.
    QTest::newRow("a quarter in 10 s") << gigabyte << 4 * gigabyte << qint64(10000)
                                       << "1.0 of 4.0 GB written, about 30 s left";
    // 0.1 GB in 20 s leaves 1.9 GB, which takes 380 s, about 6.3 minutes, and the expected 7 min
    // shows the time left is rounded up to a whole minute.
    QTest::newRow("minutes") << gigabyte / 10 << 2 * gigabyte << qint64(20000)
                             << "0.1 of 2.0 GB written, about 7 min left";
    // 0.01 GB prints as 0.0, and the 2.99 GB left at that rate take 8970 s, 2 h 29.5 min, shown
    // rounded up as 2 h 30 min.
    QTest::newRow("hours") << gigabyte / 100 << 3 * gigabyte << qint64(30000)
                           << "0.0 of 3.0 GB written, about 2 h 30 min left";
    // 1,000,000 samples are 8 MB, and the 16 MB left at 8 MB per 2.5 s take 5 s.
    QTest::newRow("megabytes") << qint64(1000000) << qint64(3000000) << qint64(2500)
                               << "8.0 of 24.0 MB written, about 5 s left";
    // At hundreds of megabytes the sizes drop the decimal place, and 160 MB left at 160 MB per 4 s
    // take 4 s.
    QTest::newRow("hundreds of megabytes")
        << qint64(20000000) << qint64(40000000) << qint64(4000) << "160 of 320 MB written, about 4 s left";
}

void TestUserTexts::progressDetailSaysSizeAndTimeLeft()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsed);
    QFETCH(QString, detail);
    // Elapsed is in milliseconds, and the whole returned string must match exactly, the empty case
    // included.
    QCOMPARE(progressDetail(done, total, elapsed), detail);
}

void TestUserTexts::failuresAreWordedPlainly_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("reason");

    const QString inUse = "the file is in use by another program: try again once it is closed there";
    // The library's report (error 0) or the system's error and its text.
    QTest::newRow("truncated") << 0
                               << "H5File::openFile: H5Fopen failed (truncated file: eof = 200000, "
                                  "sblock->base_addr = 0, stored_eof = 516096)"
                               << "the file is incomplete (it ends at 200,000 of 516,096 bytes): copy it again";
    // Here errno 11 sits only inside the library's message, with error 0, yet it must give the
    // same text as EBUSY.
    QTest::newRow("locked by a writer") << 0
                                        << "H5File::openFile: H5Fopen failed (unable to lock file, errno = 11, "
                                           "error message = 'Resource temporarily unavailable')"
                                        << inUse;
    QTest::newRow("damaged") << 0 << "H5File::openFile: H5Fopen failed (bad object header version number)"
                             << "the file is damaged: the HDF5 library cannot read it";
    QTest::newRow("held by another program") << EBUSY << "Device or resource busy" << inUse;
    QTest::newRow("no permission") << EACCES << "Permission denied"
                                   << "you have no permission to read it";
    QTest::newRow("not permitted") << EPERM << "Operation not permitted"
                                   << "you have no permission to read it";
    // A system error with no plainer wording passes the system's own text through unchanged.
    QTest::newRow("missing, as the system says") << ENOENT << "No such file or directory"
                                                 << "No such file or directory";
}

// What a user can act on, never the library's internals.
void TestUserTexts::failuresAreWordedPlainly()
{
    QFETCH(int, error);
    QFETCH(QString, report);
    QFETCH(QString, reason);
    // Error 0 sends the report to the library parser, and any other value goes with its text to
    // the system wording.
    QCOMPARE(error == 0 ? plainLibraryReason(report) : plainSystemReason(error, report), reason);
}

QTEST_APPLESS_MAIN(TestUserTexts)
#include "tst_usertexts.moc"
