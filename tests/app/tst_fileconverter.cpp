// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileconverter.h"
#include "paintwatcher.h"
#include "recordingwriter.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>

namespace {

// A generated recording of one channel at path.
QString oneChannelRecording(const QString &path, int sweeps, qint64 samples)
{
    RecordingPlan plan;
    plan.channels = generatedChannels(1);
    plan.sweeps = generatedSweeps(sweeps, samples);
    writeRecording(path, plan);
    return path;
}

// A file named like a recording that is none; empty when it cannot be made.
QString notARecording(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("not a recording") < 0)
        return QString();
    return path;
}

// What the window showed each time its status line was painted.
struct StatusPaint
{
    QString status;
    QStringList textPainted;
    bool textScrolledToEnd = false;
    bool eventHandled = false;
};

// Watches a shown window: the lines its text area last painted, and every
// paint of its status line. Whether an event was handled in between is told
// by a zero timer started with the watch.
class WindowWatch
{
public:
    explicit WindowWatch(FileConverter &window)
        : window(window),
          statusLine(window.findChild<QLabel *>("statusLine")),
          text(window.viewport(),
               [this] {
                   textPainted = this->window.toPlainText().split('\n');
                   QScrollBar *bar = this->window.verticalScrollBar();
                   textScrolledToEnd = bar->maximum() > 0 && bar->value() == bar->maximum();
               }),
          status(statusLine, [this] {
              paints.append({statusLine->text(), textPainted, textScrolledToEnd, eventHandled});
          })
    {
        eventTimer.setSingleShot(true);
        QObject::connect(&eventTimer, &QTimer::timeout, [this] { eventHandled = true; });
        eventTimer.start(0);
    }

    FileConverter &window;
    QLabel *statusLine;
    QStringList textPainted;
    bool textScrolledToEnd = false;
    bool eventHandled = false;
    QVector<StatusPaint> paints;

private:
    PaintWatcher text;
    PaintWatcher status;
    QTimer eventTimer;
};

// The percentage a status line shows; -1 when it shows none.
int percentShown(const QString &status)
{
    const QRegularExpressionMatch match = QRegularExpression(", (\\d+)%: ").match(status);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TestFileConverter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstRunReadsCounterAsZero();
    void counterIsReadFromTheApplicationsStore();
    void windowHasTitle();
    void convertersOpenActionIsFirstInFileMenu();
    void openActionShowsTheOpenDialog();
    void optionItemTogglesAndPersists_data();
    void optionItemTogglesAndPersists();
    void countsEachConvertedFileInTheStore();
    void showsTheFirstLineAndMovingProgressWhileConverting();
    void dropOfTwoFilesShowsWhichFileConverts();

private:
    QTemporaryDir storeDir;
};

void TestFileConverter::initTestCase()
{
    QVERIFY(storeDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
}

// Each test starts with an empty store and without the application's identity,
// so only the window's own construction can select the right store.
void TestFileConverter::init()
{
    QSettings store("Dravolt Scientific", "DravFileConverter");
    store.clear();
    store.sync();
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName("tst_fileconverter");
}

void TestFileConverter::firstRunReadsCounterAsZero()
{
    FileConverter window;
    QCOMPARE(window.filesConverted(), 0);
    QCOMPARE(QCoreApplication::organizationName(), QString("Dravolt Scientific"));
    QCOMPARE(QCoreApplication::applicationName(), QString("DravFileConverter"));
}

void TestFileConverter::counterIsReadFromTheApplicationsStore()
{
    {
        QSettings store("Dravolt Scientific", "DravFileConverter");
        store.setValue("numberOfFilesConverted", 7);
    }
    FileConverter window;
    QCOMPARE(window.filesConverted(), 7);
}

void TestFileConverter::windowHasTitle()
{
    FileConverter window;
    QCOMPARE(window.windowTitle(), QString("Drag acquired data files here to convert them to another format"));
}

void TestFileConverter::convertersOpenActionIsFirstInFileMenu()
{
    FileConverter window;
    auto *fileMenu = window.findChild<QMenu *>("fileMenu");
    QVERIFY(fileMenu);
    QVERIFY(!fileMenu->actions().isEmpty());
    QAction *first = fileMenu->actions().first();
    QCOMPARE(first->parent(), &window);
    QCOMPARE(first->text(), QString("C&onvert WaveSurfer Files..."));
    QCOMPARE(first->shortcuts(), QKeySequence::keyBindings(QKeySequence::Open));
    QCOMPARE(first->statusTip(), QString("Convert one or more WaveSurfer files to Dravolt format"));
    QVERIFY(first->isEnabled());
    // Only the converter's action was made: the base's default never exists.
    QCOMPARE(window.findChildren<QAction *>("openAction").size(), 1);
}

void TestFileConverter::openActionShowsTheOpenDialog()
{
    FileConverter window;
    auto *fileMenu = window.findChild<QMenu *>("fileMenu");
    QVERIFY(fileMenu);
    QString caption;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            poll.stop();
            caption = dialog->windowTitle();
            dialog->reject();
        }
    });
    poll.start();
    fileMenu->actions().first()->trigger();
    QCOMPARE(caption, QString("Select one or more files to open"));
    QVERIFY(window.document()->isEmpty());
}

void TestFileConverter::countsEachConvertedFileInTheStore()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString recording = oneChannelRecording(directory.filePath("cell1.h5"), 1, 10);
    const QString broken = notARecording(directory.filePath("broken.h5"));
    QVERIFY(!broken.isEmpty());

    FileConverter window;
    QVERIFY(window.openFileList({recording, broken, recording}));
    QCOMPARE(window.filesConverted(), 2);
    QCOMPARE(QSettings("Dravolt Scientific", "DravFileConverter").value("numberOfFilesConverted").toInt(), 2);
    const QStringList lines = window.toPlainText().split('\n');
    QCOMPARE(lines.count("Successfully converted file to new Dravolt file"), 2);
    QCOMPARE(lines.count("------"), 3);
    QVERIFY(QFile::exists(directory.filePath("cell1.dvlt")));
}

void TestFileConverter::optionItemTogglesAndPersists_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position"); // in the File menu

    QTest::newRow("digital inputs") << "includeDigitalInputs" << "Include Digital Inputs" << 1;
    QTest::newRow("recording details") << "includeRecordingDetails" << "Include Recording Details" << 2;
}

void TestFileConverter::optionItemTogglesAndPersists()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, position);

    QSettings store("Dravolt Scientific", "DravFileConverter");
    {
        FileConverter window;
        auto *fileMenu = window.findChild<QMenu *>("fileMenu");
        QVERIFY(fileMenu);
        QAction *item = window.findChild<QAction *>(key + "Action");
        QVERIFY(item);
        QCOMPARE(item->text(), text);
        QVERIFY(item->isCheckable());
        QVERIFY(!item->isChecked());
        QCOMPARE(fileMenu->actions().indexOf(item), position);
        item->trigger();
        store.sync();
        QCOMPARE(store.value(key).toBool(), true);
    }
    FileConverter window;
    QAction *item = window.findChild<QAction *>(key + "Action");
    QVERIFY(item->isChecked());
    item->trigger();
    store.sync();
    QCOMPARE(store.value(key).toBool(), false);
}

void TestFileConverter::showsTheFirstLineAndMovingProgressWhileConverting()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString recording = directory.filePath("long.h5");
    RecordingPlan plan;
    plan.channels = generatedChannels(2);
    plan.sweeps = generatedSweeps(1, 1000000);
    writeRecording(recording, plan);

    FileConverter window;
    window.setPaintInterval(0);
    QStringList earlier;
    for (int i = 0; i < 100; ++i) {
        earlier << QString("earlier line %1").arg(i);
        window.append(earlier.last());
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowWatch watch(window);
    QVERIFY(watch.statusLine);
    QVERIFY(watch.statusLine->geometry().top() > window.viewport()->geometry().bottom());

    QVERIFY(window.openFile(recording));

    // Started at 0 %, then the file's every report moved it forward: two
    // channels of 1,000,000 samples give 31 blocks of 65,536 samples.
    const QVector<StatusPaint> &paints = watch.paints;
    QVERIFY2(paints.size() > 20, qPrintable(QString::number(paints.size())));
    QCOMPARE(paints.first().status, QString("Converting file 1 of 1, 0%: long.h5"));
    QCOMPARE(paints.last().status, QString("Done: 1 of 1 converted"));
    int percent = 0;
    for (int i = 1; i < paints.size() - 1; ++i) {
        const StatusPaint &paint = paints[i];
        QVERIFY2(paint.status.startsWith("Converting file 1 of 1, "), qPrintable(paint.status));
        QVERIFY2(percentShown(paint.status) > percent, qPrintable(paint.status));
        percent = percentShown(paint.status);
        QCOMPARE(paint.textPainted.last(), QString("Reading file: long.h5"));
        QVERIFY(paint.textScrolledToEnd);
        QVERIFY(!paint.eventHandled);
    }
    QCOMPARE(percent, 100);

    // The log holds the conversion's lines and nothing of the status line.
    QCOMPARE(window.toPlainText().split('\n'),
             earlier + QStringList({"Reading file: long.h5", "Successfully converted file to new Dravolt file"}));
}

void TestFileConverter::dropOfTwoFilesShowsWhichFileConverts()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString first = oneChannelRecording(directory.filePath("first.h5"), 2, 100000);
    const QString second = notARecording(directory.filePath("second.h5"));
    QVERIFY(!second.isEmpty());

    FileConverter window;
    window.setPaintInterval(0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowWatch watch(window);

    QMimeData mimeData;
    mimeData.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    QWidget *viewport = window.viewport();
    const QPoint position = viewport->rect().center();
    QDragEnterEvent enter(position, Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(position, Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);

    QStringList shown;
    for (const StatusPaint &paint : watch.paints) {
        const QString which = paint.status.section(',', 0, 0);
        if (shown.isEmpty() || shown.last() != which)
            shown << which;
    }
    QCOMPARE(shown, QStringList({"Converting file 1 of 2", "Converting file 2 of 2", "Done: 1 of 2 converted"}));
    QVERIFY(watch.paints.size() > 3);
    QCOMPARE(watch.paints.first().status, QString("Converting file 1 of 2, 0%: first.h5"));
    QCOMPARE(window.toPlainText().split('\n').count("------"), 2);
    QVERIFY(!window.toPlainText().contains("Converting"));
}

QTEST_MAIN(TestFileConverter)
#include "tst_fileconverter.moc"
