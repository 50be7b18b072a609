// SPDX-License-Identifier: GPL-3.0-or-later
#include "folderwatcher.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What is written: its bytes do not matter to the watcher, only that the
// halves make one file.
QByteArray recordingBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += char(i * 7 % 251);
    return bytes;
}

bool appendFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

} // namespace

class FolderWatcherTest : public QObject
{
    Q_OBJECT

private slots:
    void handsOutWhatIsComplete_data();
    void handsOutWhatIsComplete();
};

// Each row is a script run against a temporary folder and a test clock:
//   start                 watch the folder (what comes before is there already)
//   half|rest|full NAME   write the first half, the rest, all of a file
//   broken NAME           write a file that no conversion opens
//   old NAME              make a file's time an hour old
//   move FROM TO          rename
//   mkdir NAME, rmdir     make a subfolder; remove the whole folder
//   notified              the watcher is told of the change before it looks
//   wait MS               let MS pass, looking as the watcher's timer does
//   ready NAME,...|-      what was handed out since the last "ready"
//   failed NAME final|retry   report its conversion failed; what it says
//   line TEXT             the watcher's last line contains TEXT
void FolderWatcherTest::handsOutWhatIsComplete_data()
{
    QTest::addColumn<bool>("notifications");
    QTest::addColumn<QString>("script");

    QTest::newRow("written in two halves")
        << true
        << QStringLiteral(
               "start; half a.h5; notified; wait 2000; rest a.h5; wait 2999; ready -; wait 500;"
               "ready a.h5; wait 25000; ready -");
    QTest::newRow("written in two halves, rescans alone")
        << false
        << QStringLiteral(
               "start; half a.h5; wait 12000; ready -; rest a.h5; wait 2999; ready -; wait 500;"
               "ready a.h5; wait 25000; ready -");
    QTest::newRow("renamed into place")
        << true
        << QStringLiteral("start; full a.tmp; notified; wait 5000; move a.tmp a.h5; notified; wait 3250; ready a.h5");
    QTest::newRow("rewritten after conversion")
        << true
        << QStringLiteral(
               "start; full a.h5; notified; wait 3250; ready a.h5; wait 3000; half a.h5; wait 10000;"
               "ready a.h5");
    QTest::newRow("broken: one failure, after settling twice")
        << true
        << QStringLiteral(
               "start; broken b.h5; notified; wait 3250; ready b.h5; failed b.h5 retry; wait 2900;"
               "ready -; wait 350; ready b.h5; failed b.h5 final; wait 30000; ready -");
    QTest::newRow("held open: tried again when it changes")
        << true
        << QStringLiteral(
               "start; half a.h5; notified; wait 3250; ready a.h5; rest a.h5; failed a.h5 retry;"
               "wait 3250; ready a.h5; wait 30000; ready -");
    QTest::newRow("a new subfolder")
        << true
        << QStringLiteral("start; mkdir sub; notified; wait 250; full sub/a.h5; notified; wait 3250; ready sub/a.h5");
    QTest::newRow("a new subfolder, rescans alone")
        << false << QStringLiteral("start; mkdir sub; full sub/a.h5; wait 9750; ready -; wait 3500; ready sub/a.h5");
    QTest::newRow("there before the watch")
        << true
        << QStringLiteral(
               "full old.h5; old old.h5; full new.h5; start; wait 250; ready old.h5; wait 3000;"
               "ready new.h5");
    QTest::newRow("in the order they complete")
        << true
        << QStringLiteral("start; full b.h5; notified; wait 1000; full a.h5; notified; wait 5000; ready b.h5,a.h5");
    QTest::newRow("the folder gone and back")
        << true
        << QStringLiteral(
               "start; full a.h5; notified; wait 3250; ready a.h5; rmdir; notified; wait 250;"
               "line is not available; mkdir .; half a.h5; full b.h5; wait 10000; line is back;"
               "wait 3500; ready a.h5,b.h5");
}

void FolderWatcherTest::handsOutWhatIsComplete()
{
    QFETCH(bool, notifications);
    QFETCH(QString, script);
#ifdef Q_OS_WIN
    // The Windows tests run under Wine, whose folder notifications, and the
    // removal of a folder being watched, are not Windows' own.
    if (notifications || script.contains(QLatin1String("rmdir")))
        QSKIP("folder notifications are not tested under Wine");
#endif

    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString folder = parent.filePath(QStringLiteral("watched"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray bytes = recordingBytes();

    qint64 time = 0;
    FolderWatcher watcher;
    watcher.setClock([&time] { return time; });
    watcher.setNotificationsEnabled(notifications);
    QStringList handedOut;
    connect(&watcher, &FolderWatcher::recordingReady, this, [&](const FoundRecording &recording) {
        QVERIFY2(recording.path.startsWith(QFile::encodeName(folder)), recording.path.constData());
        handedOut << QDir::fromNativeSeparators(QString::fromUtf8(recording.relativePath));
    });
    QSignalSpy lines(&watcher, &FolderWatcher::lineReported);

    for (const QString &step : script.split(QLatin1Char(';'))) {
        const QStringList words = step.simplified().split(QLatin1Char(' '));
        const QString &op = words.first();
        const QString path = words.size() > 1 ? QDir(folder).filePath(words[1]) : QString();
        if (op == QLatin1String("start")) {
            watcher.watch({QFile::encodeName(folder)});
        } else if (op == QLatin1String("notified")) {
            QTRY_VERIFY(watcher.hasChangesToLookAt());
        } else if (op == QLatin1String("half") || op == QLatin1String("full") || op == QLatin1String("broken")) {
            const QByteArray written = op == QLatin1String("half")   ? bytes.left(bytes.size() / 2)
                                     : op == QLatin1String("broken") ? QByteArray(bytes.size(), '!')
                                                                     : bytes;
            QVERIFY(writeFile(path, written));
        } else if (op == QLatin1String("rest")) {
            QVERIFY(appendFile(path, bytes.mid(bytes.size() / 2)));
        } else if (op == QLatin1String("old")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        } else if (op == QLatin1String("move")) {
            QVERIFY(QFile::rename(path, QDir(folder).filePath(words[2])));
        } else if (op == QLatin1String("mkdir")) {
            QVERIFY(QDir().mkpath(path));
        } else if (op == QLatin1String("rmdir")) {
            QVERIFY(QDir(folder).removeRecursively());
        } else if (op == QLatin1String("wait")) {
            const qint64 until = time + words[1].toLongLong();
            while (time < until) {
                time = std::min(until, time + FolderWatcher::pollMilliseconds);
                QCoreApplication::processEvents();
                watcher.check();
            }
        } else if (op == QLatin1String("ready")) {
            const QStringList expected = words[1] == QLatin1String("-") ? QStringList()
                                                                        : words[1].split(QLatin1Char(','));
            QCOMPARE(handedOut, expected);
            handedOut.clear();
        } else if (op == QLatin1String("failed")) {
            QCOMPARE(watcher.conversionFailed(QFile::encodeName(path)), words[2] == QLatin1String("final"));
        } else if (op == QLatin1String("line")) {
            QVERIFY(!lines.isEmpty());
            const QString line = lines.last().first().toString();
            QVERIFY2(line.contains(step.simplified().mid(5)), qPrintable(line));
            QVERIFY2(line.contains(QDir::toNativeSeparators(folder)), qPrintable(line));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }
}

QTEST_GUILESS_MAIN(FolderWatcherTest)
#include "tst_folderwatcher.moc"
