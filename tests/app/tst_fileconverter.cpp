// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocesses.h"
#include "conversionworker.h"
#include "fileconverter.h"
#include "runplanning.h"
#include "testfiles.h"
#include "mixedbatch.h"
#include "paintwatcher.h"
#include "recordingwriter.h"
#include "sweeppreviewpane.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <QTextBlock>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace {

// The colour a line of the window's text is shown in; invalid for the
// default colour.
QColor lineColour(const QTextEdit &window, const QString &line)
{
    // Only the first block whose whole text equals line is looked at; a later duplicate is never
    // reached.
    for (QTextBlock block = window.document()->begin(); block.isValid(); block = block.next()) {
        if (block.text() != line)
            continue;
        // Only the first fragment's format is read, so a line whose colour changes partway reports
        // the colour of its start.
        const QBrush brush = block.begin().fragment().charFormat().foreground();
        // NoBrush means no colour was set on the line. It maps to an invalid QColor, which differs
        // from any colour a line is given.
        return brush.style() == Qt::NoBrush ? QColor() : brush.color();
    }
    // Transparent marks a line that is not in the window at all, so a missing line compares
    // unequal both to a set colour and to the default.
    return QColor(Qt::transparent);
}

// What the window showed each time its status line was painted.
struct StatusPaint
{
    // The status line's text at the moment of this paint.
    QString status;
    // The text area's lines as of its last paint before this status paint, so a test can tell what
    // the log showed alongside each status.
    QStringList textPainted;
    // Whether the text area was scrolled to its bottom at that same last paint.
    bool textScrolledToEnd = false;
};

// Watches a shown window: the lines its text area last painted, and every
// paint of its status line.
class WindowWatch
{
public:
    // The fields below are filled only as the window paints, which happens only while the event
    // loop runs, for example inside a QTRY macro or qWait.
    explicit WindowWatch(FileConverter &window)
        : window(window)
        , statusLine(window.findChild<QLabel *>("statusLine"))
        , text(window.viewport(),
               [this] {
                   // this->window is the member. A plain window here would name the constructor's
                   // parameter, which the lambda does not capture.
                   textPainted = this->window.toPlainText().split('\n');
                   QScrollBar *bar = this->window.verticalScrollBar();
                   // A maximum of 0 means the text fits with no scroll range, and that does not
                   // count as scrolled to the end. A test needs enough lines to scroll before this
                   // can become true.
                   textScrolledToEnd = bar->maximum() > 0 && bar->value() == bar->maximum();
               })
        , status(statusLine, [this] {
            // Copies the text last painted, so each entry pairs a status with what the log showed
            // before that status was painted.
            paints.append({statusLine->text(), textPainted, textScrolledToEnd});
        })
    {
    }

    FileConverter &window;
    // Found by object name at construction; it is null when the window has no "statusLine" child,
    // which is why tests check it before use.
    QLabel *statusLine;
    QStringList textPainted;
    bool textScrolledToEnd = false;
    QVector<StatusPaint> paints;

private:
    // Declared after the fields their callbacks write, so they are built after those fields and
    // destroyed before them; no callback can reach a field not yet made or already gone.
    PaintWatcher text;
    PaintWatcher status;
};

// The window converts with the tests' worker, which can crash or hang on
// purpose (see tests/engine/testworker.cpp).
void useTestWorker(FileConverter &window)
{
    // The engine is found by its object name, and its worker program is swapped before any file is
    // opened, so the run that follows uses it.
    auto *engine = window.findChild<ConversionEngine *>("conversionEngine");
    QVERIFY(engine);
    engine->setWorkerProgram(DRAV_TEST_WORKER, {});
}

// Clicks the first line of the window's text that is line.
void clickLine(FileConverter &window, const QString &line)
{
    for (QTextBlock block = window.document()->begin(); block.isValid(); block = block.next()) {
        if (block.text() != line)
            continue;
        // cursorRect of a cursor at the block's start is in viewport coordinates. Four pixels
        // right of its centre lands on the line's first character rather than on the cursor's
        // edge.
        const QPoint place = window.cursorRect(QTextCursor(block)).center() + QPoint(4, 0);
        QTest::mouseClick(window.viewport(), Qt::LeftButton, Qt::NoModifier, place);
        return;
    }
    // Reached only when no block has the text; the test fails with the line named.
    QFAIL(qPrintable("no line " + line));
}

// Drops the files on the window as Qt delivers a drop; whether it was accepted.
bool drop(FileConverter &window, const QStringList &paths)
{
    // Lives on this stack frame for both events, which refer to it while they are delivered.
    QMimeData mimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    mimeData.setUrls(urls);
    QWidget *viewport = window.viewport();
    const QPoint position = viewport->rect().center();
    QDragEnterEvent enter(position, Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so acceptance is known when it returns. A drop is sent only
    // after an accepted enter, as Qt itself does.
    QCoreApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(position, Qt::CopyAction, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &dropped);
    // The drop's own acceptance is returned, so a window that accepts the enter but refuses the
    // drop still gives false.
    return dropped.isAccepted();
}

QStringList convertedLines(const QString &name)
{
    // The three lines a file gives when it converts without a warning: its name, the success line
    // and the separator that ends each file's lines.
    return {"Reading file: " + name, "Successfully converted file to new Dravolt file", "------"};
}

int storedCounter()
{
    // Read with the organisation and application names given outright, not taken from
    // QCoreApplication, which init clears. An absent key reads as 0.
    return QSettings("Dravolt Scientific", "DravFileConverter").value("numberOfFilesConverted").toInt();
}

// The percentage a status line shows; -1 when it shows none.
int percentShown(const QString &status)
{
    // Matches text such as "Converting file 1 of 1, 42%: held.h5", giving 42. "Done: 1 of 1
    // converted" has no match and gives -1.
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
    void counterProblemReachesTheWindowAsALine();
    void showsTheFirstLineAndMovingProgressWhileConverting();
    void dropOfTwoFilesShowsWhichFileConverts();
    void filesOpenedWhileConvertingWaitInOrder();
    void crashInTheMiddleOfADropFailsAlone();
    void summaryGivesEachFailureAsItsLastLine();
    void answersAndStopsWhileConverting_data();
    void answersAndStopsWhileConverting();
    void dropOfAMixReportsEachFile_data();
    void dropOfAMixReportsEachFile();
    void windowAndToolGiveTheSameLines();
    void searchOfALargeFolderLeavesTheWindowAnswering();
    void documentsGoToTheChosenFolderAndConvertedOnesAreSkipped();
    void stopAnswersAtOnceWhileTheWorkerIsHeld();
    void placeAndDialogFolderSurviveARestart();
    void statusLineShowsDescendersWhole();
    void previewShowsTheLastConvertedThenTheClickedRecording();
    void previewAndItsWidthSurviveARestart();
    void scrollBarStaysBesideTheLogAndThePaneGrows();

private:
    // The outcome of one mixed drop, kept so that every row of dropOfAMixReportsEachFile checks a
    // single conversion instead of running it per row. The temporary folder lives as long as this
    // struct, so the converted files stay for the rows to check.
    struct MixedDrop
    {
        QTemporaryDir directory;
        QStringList lines;
        QString status;
        QColor failureColour;
        QColor warningColour;
        QString lastDocument;
    };
    MixedDrop *mixedDrop();

    // Holds the settings files of the whole test case, in place of the user's own.
    QTemporaryDir storeDir;
    // Empty until mixedDrop first succeeds.
    std::unique_ptr<MixedDrop> mixed;
};

void TestFileConverter::initTestCase()
{
    QVERIFY(storeDir.isValid());
    // Native-format user-scope stores made later in this process, the window's included, take
    // their files from under storeDir wherever that format is a file.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
    // A native dialog (Windows') answers its own loop only: Qt's are driven here.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

// Each test starts with an empty store and without the application's identity,
// so only the window's own construction can select the right store.
void TestFileConverter::init()
{
    // Opened under the same names as the window's store, then cleared and synced, so the file
    // holds no key left by an earlier test, such as the counter or an option.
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
    // 0 on an empty store: the counter key is absent after init.
    QCOMPARE(window.filesConverted(), 0);
    // The window's construction has set the identity that init cleared.
    QCOMPARE(QCoreApplication::organizationName(), QString("Dravolt Scientific"));
    QCOMPARE(QCoreApplication::applicationName(), QString("DravFileConverter"));
}

void TestFileConverter::counterIsReadFromTheApplicationsStore()
{
    {
        // The block ends this QSettings before the window is made, so the 7 is written out by its
        // destruction at the latest.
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
    // The action belongs to the window itself, not to the menu.
    QCOMPARE(first->parent(), &window);
    QCOMPARE(first->text(), QString("C&onvert WaveSurfer Files..."));
    // Compared with the platform's own Open bindings, so the check holds on every platform.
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
    // The trigger below does not return while the modal dialog is up. This timer fires inside the
    // dialog's own event loop, reads the caption and rejects, and that lets trigger return.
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
    // A rejected dialog opens nothing, so the log stays empty.
    QVERIFY(window.document()->isEmpty());
}

void TestFileConverter::countsEachConvertedFileInTheStore()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // recording is opened twice below; broken is a file that is not a recording.
    const QString recording = oneChannelRecording(directory.filePath("cell1.h5"), 1, 10);
    const QString broken = notARecording(directory.filePath("broken.h5"));
    QVERIFY(!broken.isEmpty());

    FileConverter window;
    // Starts the run and returns with it still going; the QTRY below lets the event loop carry it
    // to the end.
    QVERIFY(window.openFileList({recording, broken, recording}));
    QVERIFY(window.isConverting());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 20000);
    // Three files with one failure give 2: the same recording counts each time it converts.
    QCOMPARE(window.filesConverted(), 2);
    QCOMPARE(storedCounter(), 2);
    const QStringList lines = window.toPlainText().split('\n');
    QCOMPARE(lines.count("Successfully converted file to new Dravolt file"), 2);
    // One separator per file, the failed one included.
    QCOMPARE(lines.count("------"), 3);
    QVERIFY(QFile::exists(directory.filePath("cell1.dvlt")));
}

void TestFileConverter::counterProblemReachesTheWindowAsALine()
{
#ifdef Q_OS_WIN
    QSKIP("the settings store is the registry: no lock of the counter beside it to get in the way");
#endif
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString recording = oneChannelRecording(directory.filePath("cell1.h5"), 1, 10);
    // A folder where the counter's lock goes: the counter is updated
    // without it, and says so.
    const QString store = QSettings("Dravolt Scientific", "DravFileConverter").fileName();
    // The counter's lock goes beside the store file, with ".counter-lock" appended. A folder in
    // that place cannot be taken as a lock, so the update goes on without it and reports a
    // problem.
    QVERIFY(QDir().mkpath(store + ".counter-lock"));
    // Removes the folder even when a check fails, so later tests take the lock normally.
    const auto removeLock = qScopeGuard([&] { QDir(store + ".counter-lock").removeRecursively(); });

    FileConverter window;
    QVERIFY(window.openFileList({recording}));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 20000);
    // The count is still stored: a missing lock is a warning, not a failure.
    QCOMPARE(window.filesConverted(), 1);
    const QStringList lines = window.toPlainText().split('\n');
    const auto warning = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
        // The counter's problem text reaches the log with a "Warning: " prefix.
        return line.startsWith("Warning: the converted-files counter was updated without its lock");
    });
    QVERIFY2(warning != lines.end(), qPrintable(window.toPlainText()));
}

void TestFileConverter::optionItemTogglesAndPersists_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position"); // in the File menu

    // Each row gives the store key, the menu text and the index in the File menu. The action is
    // found by the key with "Action" appended.
    QTest::newRow("digital inputs") << "includeDigitalInputs"
                                    << "Include &Digital Inputs" << 2;
    QTest::newRow("recording details") << "includeRecordingDetails"
                                       << "Include &Recording Details" << 3;
    QTest::newRow("stimulus") << "includeStimulus"
                              << "Include Sti&mulus" << 4;
}

void TestFileConverter::optionItemTogglesAndPersists()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, position);

    // Opened before the first window and kept across both windows, so sync can reload what each
    // window wrote.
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
        // sync writes and reloads this QSettings, so it sees the value the window stored.
        store.sync();
        // One trigger turns the item from unchecked to checked and stores true at once, with the
        // window still open.
        QCOMPARE(store.value(key).toBool(), true);
    }
    FileConverter window;
    QAction *item = window.findChild<QAction *>(key + "Action");
    // A second window reads the stored true and starts checked; its trigger then stores false.
    QVERIFY(item->isChecked());
    item->trigger();
    store.sync();
    QCOMPARE(store.value(key).toBool(), false);
}

// The window converts while its event loop runs: a timer fires, the status
// line moves forward and the text shows the file's first line, all while the
// recording converts.
void TestFileConverter::showsTheFirstLineAndMovingProgressWhileConverting()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString recording = directory.filePath("held.h5");
    RecordingPlan plan = generatedRecording(2, 1, 400000);
    writeRecording(recording, plan);

    FileConverter window;
    useTestWorker(window);
    QStringList earlier;
    // A hundred lines before the run make the log taller than the view, so being scrolled to the
    // end means something once the first line comes.
    for (int i = 0; i < 100; ++i) {
        earlier << QString("earlier line %1").arg(i);
        window.append(earlier.last());
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowWatch watch(window);
    QVERIFY(watch.statusLine);
    // The status line sits below the text area, outside the log.
    QVERIFY(watch.statusLine->geometry().top() > window.viewport()->geometry().bottom());
    int timerFiredWhileConverting = 0;
    QTimer timer;
    // Adds 1 for each firing that happens while converting. A total above 0 shows that the event
    // loop ran during the conversion.
    connect(&timer, &QTimer::timeout, [&] { timerFiredWhileConverting += window.isConverting(); });
    timer.start(1);

    // The worker waits with the file half converted until the window has
    // painted its first line, scrolled to it, and the status of the
    // conversion, however loaded the machine.
    const QVector<StatusPaint> &paints = watch.paints;
    // Returns at once; the run goes on in the event loop that the QTRY below spins.
    QVERIFY(window.openFile(recording));
    QTRY_VERIFY_WITH_TIMEOUT(!watch.textPainted.isEmpty() && watch.textPainted.last() == "Reading file: held.h5"
                                 && watch.textScrolledToEnd && !paints.isEmpty()
                                 && paints.last().status.startsWith("Converting file 1 of 1, "),
                             30000);
    QVERIFY(window.isConverting());
    QVERIFY(timerFiredWhileConverting > 0);
    // The empty file named after the recording, with ".go" appended, is what lets the held test
    // worker go on.
    QFile go(recording + ".go");
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);

    // Paints while converting showed a percentage that never went back; the
    // last paint shows the end.
    QTRY_VERIFY(!paints.isEmpty() && paints.last().status == "Done: 1 of 1 converted");
    // Every paint before the last is either empty or a conversion status.
    int percent = 0;
    int converting = 0;
    // Stops before the last paint, which is the "Done" one. Empty statuses are skipped.
    for (int i = 0; i < paints.size() - 1; ++i) {
        const StatusPaint &paint = paints[i];
        if (paint.status.isEmpty())
            continue;
        ++converting;
        QVERIFY2(paint.status.startsWith("Converting file 1 of 1, "), qPrintable(paint.status));
        QVERIFY2(paint.status.endsWith("%: held.h5"), qPrintable(paint.status));
        // Each percentage is at least the one before: 10, 35, 35, 80 passes, but 40 followed by 30
        // fails.
        QVERIFY2(percentShown(paint.status) >= percent, qPrintable(paint.status));
        percent = percentShown(paint.status);
    }
    QVERIFY(converting > 0);

    // The log holds the conversion's lines and nothing of the status line.
    QCOMPARE(window.toPlainText().split('\n'), earlier + convertedLines("held.h5"));
}

void TestFileConverter::dropOfTwoFilesShowsWhichFileConverts()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString first = oneChannelRecording(directory.filePath("held.h5"), 2, 1000);
    const QString second = notARecording(directory.filePath("second.h5"));
    QVERIFY(!second.isEmpty());

    FileConverter window;
    useTestWorker(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList shown;
    QLabel *statusLine = window.findChild<QLabel *>("statusLine");
    PaintWatcher watch(statusLine, [&] {
        // Keeps the text before the first comma, so "Converting file 1 of 2, 40%: held.h5" becomes
        // "Converting file 1 of 2" and "Done: 1 of 2 converted, 1 failed" becomes "Done: 1 of 2
        // converted". A repeat of the last text kept is not added again.
        const QString which = statusLine->text().section(',', 0, 0);
        if (!which.isEmpty() && (shown.isEmpty() || shown.last() != which))
            shown << which;
    });

    // Accepted at once: the conversion goes on after the drop returns.
    QVERIFY(drop(window, {first, second}));
    QVERIFY(window.isConverting());
    // The first file waits half converted until its status is painted.
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains("Converting file 1 of 2"), 30000);
    QFile go(first + ".go");
    QVERIFY(go.open(QIODevice::WriteOnly));
    go.close();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);
    // Only one of the two converts, because the second is not a recording.
    QTRY_VERIFY(!shown.isEmpty() && shown.last() == "Done: 1 of 2 converted");
    QCOMPARE(shown.first(), QString("Converting file 1 of 2"));
    // Two separators, one per file.
    QCOMPARE(window.toPlainText().split('\n').count("------"), 2);
    // Status text is painted only on the status line and never written to the log.
    QVERIFY(!window.toPlainText().contains("Converting"));
}

// Files that come while others convert wait behind them and get the lines
// they would get alone.
void TestFileConverter::filesOpenedWhileConvertingWaitInOrder()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // The first recording is long, so it is still converting when the drop comes, and the dropped
    // files queue behind it.
    const QString first = oneChannelRecording(directory.filePath("first.h5"), 1, 1000000);
    const QString second = oneChannelRecording(directory.filePath("second.h5"), 1, 10);

    FileConverter window;
    QVERIFY(window.openFileList({first}));
    // first.h5 is dropped again, so it converts twice.
    QVERIFY(drop(window, {second, first}));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);
    // A single summary at the end counts all three: the queued files joined the same run.
    QCOMPARE(window.toPlainText().split('\n'), convertedLines("first.h5") + convertedLines("second.h5")
                                                   + convertedLines("first.h5")
                                                   + QStringList({"Converted: 3", "With warnings: 0", "Failed: 0"}));
    QCOMPARE(window.findChild<QLabel *>("statusLine")->text(), QString("Done: 3 of 3 converted"));
    QCOMPARE(window.filesConverted(), 3);
}

void TestFileConverter::crashInTheMiddleOfADropFailsAlone()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // The middle file is the one the test worker crashes on, as the expected lines show; the files
    // on either side of it still convert.
    const QStringList paths{oneChannelRecording(directory.filePath("a.h5"), 1, 10),
                            oneChannelRecording(directory.filePath("segfault.h5"), 1, 10),
                            oneChannelRecording(directory.filePath("b.h5"), 1, 10)};

    FileConverter window;
    useTestWorker(window);
    QVERIFY(drop(window, paths));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);
    const QStringList crashed{"Reading file: segfault.h5",
                              "Error: the conversion crashed while reading segfault.h5: " + crashName(), "------"};
    const QStringList summary{"Converted: 2", "With warnings: 0", "Failed: 1",
                              "  segfault.h5: the conversion crashed while reading segfault.h5: " + crashName()};
    QCOMPARE(window.toPlainText().split('\n'), convertedLines("a.h5") + crashed + convertedLines("b.h5") + summary);
    QCOMPARE(window.findChild<QLabel *>("statusLine")->text(), QString("Done: 2 of 3 converted, 1 failed"));
    // Only the two files that converted are counted.
    QCOMPARE(storedCounter(), 2);
    // The crash leaves no document behind.
    QVERIFY(!QFile::exists(directory.filePath("segfault.dvlt")));
}

// A file refused before it converts, and one whose conversion reports more
// than one failure line, are summed up by their last failure line.
void TestFileConverter::summaryGivesEachFailureAsItsLastLine()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QDir root(directory.path());
    // Two recordings of the same name in different folders both map to documents/x.dvlt once the
    // documents folder is set.
    QVERIFY(root.mkpath("a") && root.mkpath("b"));
    RecordingPlan unversioned;
    unversioned.channels = generatedChannels(1);
    unversioned.sweeps = generatedSweeps(1, 10);
    // Without a version the conversion fails with more than one failure line.
    unversioned.writeVersion = false;
    writeRecording(root.filePath("unversioned.h5"), unversioned);
    const QStringList paths{oneChannelRecording(root.filePath("a/x.h5"), 1, 10),
                            oneChannelRecording(root.filePath("b/x.h5"), 1, 10), root.filePath("unversioned.h5")};
    const QString document = QDir::toNativeSeparators(root.filePath("documents/x.dvlt"));

    FileConverter window;
    window.setOutputFolder(root.filePath("documents"));
    QVERIFY(drop(window, paths));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);
    // The second x.h5 is refused before it converts, because the first already holds that
    // document.
    const QString refused = "could not convert x.h5: its document " + document
                          + " is already the document of x.h5 in this run";
    const QStringList lines = window.toPlainText().split('\n');
    QVERIFY(lines.contains("Error: " + refused));
    QVERIFY(lines.contains("Error: file version number not found"));
    // The last five lines are the summary. Each failure gives the file name and its last failure
    // line, so the unversioned file shows "problem reading WaveSurfer header" even though the log
    // also has "file version number not found".
    QCOMPARE(lines.mid(lines.size() - 5),
             QStringList({"Converted: 1", "With warnings: 0", "Failed: 2", "  x.h5: " + refused,
                          "  unversioned.h5: problem reading WaveSurfer header"}));
}

// While a recording converts (here, one on which the worker hangs) the window
// answers: the Stop item or closing the window ends the run, the file
// converting leaves its older document as it was, the files waiting are
// named, and the worker is gone.
void TestFileConverter::answersAndStopsWhileConverting_data()
{
    // One row stops with the Stop item, the other by closing the window.
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Stop Converting") << false;
    QTest::newRow("closing the window") << true;
}

void TestFileConverter::answersAndStopsWhileConverting()
{
    QFETCH(bool, byClosing);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString hang = oneChannelRecording(directory.filePath("hang.h5"), 1, 100000);
    const QString waiting = oneChannelRecording(directory.filePath("waiting.h5"), 1, 10);
    {
        // An older document stands where hang.h5's document would go; it must survive the stopped
        // conversion unchanged.
        QFile older(directory.filePath("hang.dvlt"));
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("an older document");
    }

    FileConverter window;
    useTestWorker(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *stop = window.findChild<QAction *>("stopAction");
    QVERIFY(stop);
    QCOMPARE(stop->text(), QString("S&top Converting"));
    QCOMPARE(stop->shortcut(), QKeySequence(Qt::Key_Escape));
    QCOMPARE(window.findChild<QMenu *>("fileMenu")->actions().indexOf(stop), 6); // after the option items
    // Disabled while no run is going; it is enabled as soon as a run starts.
    QVERIFY(!stop->isEnabled());

    QVERIFY(window.openFileList({hang, waiting}));
    QVERIFY(stop->isEnabled());
    QLabel *statusLine = window.findChild<QLabel *>("statusLine");
    // A percentage above 0 means the worker is inside hang.h5, on which it hangs.
    QTRY_VERIFY_WITH_TIMEOUT(percentShown(statusLine->text()) > 0, 20000);
    bool fired = false;
    // A 10 ms timer that fires shows the event loop still runs while converting.
    QTimer::singleShot(10, [&] { fired = true; });
    QTRY_VERIFY(fired);
    QVERIFY(window.isConverting());

    if (byClosing) {
        // close returns true while converting, and the run has already ended when it returns,
        // since the checks below do not wait.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
    } else {
        stop->trigger();
        // The status changes at once, before the worker is gone.
        QCOMPARE(statusLine->text(), QString("Stopping..."));
        QTRY_VERIFY(!window.isConverting());
    }
    QVERIFY(!window.isConverting());
    QVERIFY(!stop->isEnabled());
    // hang.h5 is reported stopped and waiting.h5 never started; both count under "Stopped", none
    // under "Failed".
    QCOMPARE(window.toPlainText().split('\n'),
             QStringList({"Reading file: hang.h5", "Stopped: hang.h5 was not converted", "------",
                          "Not converted (stopped): waiting.h5", "------", "Converted: 0", "With warnings: 0",
                          "Failed: 0", "Stopped: 2"}));
    QCOMPARE(statusLine->text(), QString("Stopped: 0 of 2 converted"));
    QCOMPARE(window.filesConverted(), 0);
    QFile older(directory.filePath("hang.dvlt"));
    QVERIFY(older.open(QIODevice::ReadOnly));
    QCOMPARE(older.readAll(), QByteArray("an older document"));
    // Only the recordings and the older document remain: no partial document or other file is
    // left, and no document exists for waiting.h5.
    QCOMPARE(QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"hang.dvlt", "hang.h5", "waiting.h5"}));
    // QTRY because the worker may take a moment to exit after the run is reported over.
    QTRY_COMPARE(childProcesses(), QStringList());
}

// One drop of a folder with a subfolder, recordings beside it, a file that
// is no recording and one that crashes the conversion: the window converts
// it once, and each row checks one file's part.
TestFileConverter::MixedDrop *TestFileConverter::mixedDrop()
{
    // Computed for the first row and reused afterwards. A failure leaves mixed empty, so the next
    // row tries again and fails its own QVERIFY.
    if (mixed)
        return mixed.get();
    auto drop = std::make_unique<MixedDrop>();
    const QDir root(drop->directory.path());
    // The QtTest macros return nothing and cannot be used in a function that returns a pointer, so
    // each failure here returns null for the caller's QVERIFY.
    if (!writeMixedBatch(root))
        return nullptr;
    oneChannelRecording(root.filePath("segfault.h5"), 1, 10);

    FileConverter window;
    useTestWorker(window);
    // ::drop is the free function; a plain drop here would name the local pointer.
    if (!::drop(window, {root.filePath("day1"), root.filePath("cell.h5"), root.filePath("broken.h5"),
                         root.filePath("segfault.h5"), root.filePath("empty")}))
        return nullptr;
    // qWaitFor spins the event loop as QTRY does, but gives a bool this function can act on.
    if (!QTest::qWaitFor([&] { return !window.isConverting(); }, 30000))
        return nullptr;
    drop->lines = window.toPlainText().split('\n');
    drop->status = window.findChild<QLabel *>("statusLine")->text();
    drop->failureColour = lineColour(window, "Error: the conversion crashed while reading segfault.h5: " + crashName());
    // The line after "Reading file: b.h5" is b.h5's warning, as the data rows show.
    drop->warningColour = lineColour(window, drop->lines.value(drop->lines.indexOf("Reading file: b.h5") + 1));
    drop->lastDocument = window.lastDocument();
    mixed = std::move(drop);
    return mixed.get();
}

void TestFileConverter::dropOfAMixReportsEachFile_data()
{
    QTest::addColumn<QStringList>("lines"); // in this order, together
    QTest::addColumn<QString>("document");  // below the drop's folder; empty: none

    const QStringList separator{"------"};
    // The conversion's lines name the file alone; the summary names it from
    // the folder dropped on.
    QTest::newRow("recording in the folder") << convertedLines("a.h5") << "day1/a.dvlt";
    // Only the lines a row gives are checked, so this row leaves out the separator that follows.
    QTest::newRow("uncalibrated recording in the subfolder")
        << QStringList{"Reading file: b.h5",
                       "Warning: values are not calibrated: this file was recorded without scaling coefficients, so "
                       "raw values are divided by the channel scales only"}
        << "day1/slice2/b.dvlt";
    QTest::newRow("recording beside the folder") << convertedLines("cell.h5") << "cell.dvlt";
    // A file that is not a recording gives two lines: the first with its full path, the second
    // with its name alone.
    QTest::newRow("no recording")
        << QStringList{"Not a WaveSurfer file. Must be in HDF5 (*.h5) format: "
                           + QDir::toNativeSeparators("ROOT/broken.h5"),
                       "Not a WaveSurfer file. Must be in HDF5 (*.h5) format: broken.h5", "------"}
        << QString();
    QTest::newRow("crashing recording")
        << QStringList{"Reading file: segfault.h5",
                       "Error: the conversion crashed while reading segfault.h5: " + crashName(), "------"}
        << QString();
    QTest::newRow("folder without recordings")
        << QStringList{"No recordings (*.h5) in " + QDir::toNativeSeparators("ROOT/empty"), "------"} << QString();
    // Only this row must end the log, which is checked below by its data tag.
    QTest::newRow("summary, last")
        << QStringList{"Converted: 3",
                       "With warnings: 1",
                       "  " + QDir::toNativeSeparators("day1/slice2/b.h5"),
                       "Failed: 2",
                       "  broken.h5: Not a WaveSurfer file. Must be in HDF5 (*.h5) format: broken.h5",
                       "  segfault.h5: the conversion crashed while reading segfault.h5: " + crashName()}
        << QString();
}

void TestFileConverter::dropOfAMixReportsEachFile()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, document);
    MixedDrop *drop = mixedDrop();
    QVERIFY(drop);
    const QDir root(drop->directory.path());

    // The 5 are the recordings found: a.h5, b.h5, cell.h5, broken.h5 and segfault.h5. The empty
    // folder adds none.
    QCOMPARE(drop->status, QString("Done: 3 of 5 converted, 2 failed, 1 with warnings"));
    QCOMPARE(drop->failureColour, QColor(0xb0, 0x00, 0x20));
    QCOMPARE(drop->warningColour, QColor(0x9a, 0x5b, 0x00));
    QCOMPARE(drop->lastDocument, root.filePath("cell.dvlt"));
    // No document named notes is made in the subfolder.
    QVERIFY(!QFile::exists(root.filePath("day1/slice2/notes.dvlt")));

    // Each "ROOT" in the expected lines becomes the drop's temporary folder in native separators,
    // because that path is known only once mixedDrop has run.
    lines.replaceInStrings("ROOT", QDir::toNativeSeparators(root.path()));
    // A row's lines are found by their first line and must follow it in order, with nothing
    // between them.
    const int at = drop->lines.indexOf(lines.first());
    QVERIFY2(at >= 0, qPrintable(drop->lines.join('\n')));
    QCOMPARE(drop->lines.mid(at, lines.size()), lines);
    // Only the summary must be last: its end must be the end of the log.
    if (QTest::currentDataTag() == QLatin1String("summary, last"))
        QCOMPARE(at + lines.size(), drop->lines.size());
    // A document path is relative to the drop's folder: a.h5 in day1 gets day1/a.dvlt beside it.
    if (!document.isEmpty())
        QVERIFY(QFile::exists(root.filePath(document)));
}

// One batch, one run model: the tool prints the window's lines, up to the
// summary that ends the window's run.
void TestFileConverter::windowAndToolGiveTheSameLines()
{
    QTemporaryDir directory;
    const QDir root(directory.path());
    QVERIFY(writeMixedBatch(root));
    // The same batch as the mixed drop, without segfault.h5 and the empty folder.
    const QStringList paths{root.filePath("day1"), root.filePath("cell.h5"), root.filePath("broken.h5")};

    FileConverter window;
    useTestWorker(window);
    QVERIFY(drop(window, paths));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);
    const QStringList shown = window.toPlainText().split('\n');

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Where the store is a file under XDG_CONFIG_HOME, the tool shares the test's store rather
    // than the user's.
    environment.insert("XDG_CONFIG_HOME", storeDir.path());
    tool.setProcessEnvironment(environment);
    tool.start(DRAV_CONVERT, paths);
    QVERIFY(tool.waitForFinished(30000));
    // With broken.h5 failing, the tool ends with 1.
    QCOMPARE(tool.exitCode(), 1);
    // Lines end in "\r\n" on Windows.
    const QStringList printed =
        QString::fromUtf8(tool.readAllStandardOutput()).remove(QLatin1Char('\r')).split('\n', Qt::SkipEmptyParts);
    // Carriage returns are removed and empty parts skipped, which drops the empty piece after the
    // last newline. The tool prints 13 lines; the window's log has the same lines followed by 5
    // summary lines.
    QCOMPARE(printed.size(), 13);
    for (int line = 0; line < printed.size(); ++line)
        QCOMPARE(shown.value(line), printed[line]);
    QCOMPARE(shown.mid(printed.size()),
             QStringList({"Converted: 3", "With warnings: 1", "  " + QDir::toNativeSeparators("day1/slice2/b.h5"),
                          "Failed: 1",
                          "  broken.h5: Not a WaveSurfer file. Must be in HDF5 (*.h5) format: broken.h5"}));
}

// A dropped folder is searched and planned off the window's thread: with
// the search held on a slow disk's behalf, the window answers at once, and
// Stop ends the search.
void TestFileConverter::searchOfALargeFolderLeavesTheWindowAnswering()
{
    QTemporaryDir directory;
    const QDir root(directory.path());
    QVERIFY(root.mkpath("large"));
    // 3000 files that are not recordings make the folder large; their names carry four digits,
    // such as entry0042.txt.
    for (int entry = 0; entry < 3000; ++entry)
        QVERIFY(writeFile(root.filePath(QString("large/entry%1.txt").arg(entry, 4, 10, QChar('0'))), QByteArray()));
    oneChannelRecording(root.filePath("large/a.h5"), 1, 10);
    oneChannelRecording(root.filePath("large/b.h5"), 1, 10);

    // The search stops at its first find, a.h5, until let go.
    QSemaphore found;
    // The two semaphores are a handshake between the planning thread and this one: found says the
    // search reached a recording, and letGo lets it continue.
    QSemaphore letGo;
    FileConverter window;
    useTestWorker(window);
    window.show();
    auto *planning = window.findChild<BackgroundPlanning *>("backgroundPlanning");
    QVERIFY(planning);
    // The hook runs on the planning thread, not the window's, so blocking in it holds the search
    // while the window's thread stays free.
    planning->setTestHook([&](const RunEntry &) {
        found.release();
        letGo.acquire();
    });
    // Releases the hook on every way out, a failed check included, so the planning thread is not
    // left blocked when the window is destroyed.
    const auto release = qScopeGuard([&letGo] { letGo.release(10); });
    QVERIFY(drop(window, {root.filePath("large")}));
    QVERIFY(window.isConverting());
    // Waits up to 20 s for the hook to be reached.
    QVERIFY(found.tryAcquire(1, 20000));

    // The quickest of a few answers, so that a busy machine's pause in one
    // of them is no failure.
    qint64 quickest = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 5; ++attempt) {
        QElapsedTimer answer;
        answer.start();
        bool answered = false;
        // A zero timer posted to the window runs only once the window's thread is back in its
        // event loop, so the time until answered is how long the window takes to answer.
        QTimer::singleShot(0, &window, [&answered] { answered = true; });
        QVERIFY(QTest::qWaitFor([&answered] { return answered; }, 10000));
        quickest = std::min(quickest, answer.elapsed());
    }
    // The quickest of the five answers must be under 100 ms.
    QVERIFY2(quickest < 100, qPrintable(QString::number(quickest)));
    QVERIFY(window.isConverting());

    window.findChild<QAction *>("stopAction")->trigger();
    // Let go after Stop, so the search ends under the stop and b.h5 never reaches the log.
    letGo.release(10);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);
    QVERIFY2(!window.toPlainText().contains("b.h5"), qPrintable(window.toPlainText()));
    QVERIFY(window.findChild<QLabel *>("statusLine")->text().startsWith("Stopped: "));
}

// A read-only folder of recordings converts into the documents folder, its
// subfolders mirrored there; the second run skips what is converted.
void TestFileConverter::documentsGoToTheChosenFolderAndConvertedOnesAreSkipped()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QDir root(directory.path());
    QVERIFY(root.mkpath("archive/day1"));
    oneChannelRecording(root.filePath("archive/day1/a.h5"), 1, 10);
    oneChannelRecording(root.filePath("archive/b.h5"), 1, 10);
    const QString archive = root.filePath("archive");
    // Read and enter permission for the owner only: no file can be written beside the recordings,
    // so the run must write to the documents folder.
    QVERIFY(QFile::setPermissions(archive, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(archive + "/day1", QFile::ReadOwner | QFile::ExeOwner));
    const QString documents = root.filePath("documents");

    {
        FileConverter window;
        QLabel *note = window.findChild<QLabel *>("statusNote");
        QVERIFY(note);
        // The note stays hidden while documents go next to their recordings, which is the default.
        QVERIFY(note->isHidden());
        QVERIFY(window.findChild<QAction *>("nextToRecordingsAction")->isChecked());
        QVERIFY(!window.findChild<QAction *>("showDocumentsAction")->isEnabled());
        window.setOutputFolder(documents);
        // Skip Existing is turned on; the second window below finds it still on.
        window.findChild<QAction *>("skipExistingAction")->trigger();
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(), "Documents go to " + QDir::toNativeSeparators(documents));
        QVERIFY(!window.findChild<QAction *>("nextToRecordingsAction")->isChecked());
        QVERIFY(drop(window, {archive}));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);
        QCOMPARE(window.findChild<QLabel *>("statusLine")->text(), QString("Done: 2 of 2 converted"));
        QVERIFY(window.findChild<QAction *>("showDocumentsAction")->isEnabled());
        // day1/a.h5 converts after b.h5 in this run, so its document is the last one.
        QCOMPARE(window.lastDocument(), documents + "/day1/a.dvlt");
    }
    // The documents folder mirrors the archive: day1's recording goes to documents/day1.
    QVERIFY(QFile::exists(documents + "/b.dvlt"));
    QVERIFY(QFile::exists(documents + "/day1/a.dvlt"));
    // The read-only archive is unchanged.
    QCOMPARE(QDir(archive).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"b.h5", "day1"}));
    QCOMPARE(QDir(archive + "/day1").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"a.h5"}));

    // Both choices are kept; the default comes back with its item.
    FileConverter window;
    // Both the folder and Skip Existing come back in a new window, read from the store.
    QCOMPARE(window.outputFolder(), documents);
    QVERIFY(window.findChild<QAction *>("skipExistingAction")->isChecked());
    QVERIFY(drop(window, {archive}));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 30000);
    // Every document already exists, so both recordings are skipped and named relative to the
    // folder that holds the dropped one.
    QCOMPARE(window.toPlainText().split('\n'),
             QStringList({"Skipped (already converted): " + QDir::toNativeSeparators("archive/b.h5"), "------",
                          "Skipped (already converted): " + QDir::toNativeSeparators("archive/day1/a.h5"), "------",
                          "Converted: 0", "With warnings: 0", "Failed: 0", "Skipped: 2"}));
    QCOMPARE(window.findChild<QLabel *>("statusLine")->text(), QString("Done: 0 of 2 converted, 2 skipped"));
    // Choosing next to the recordings hides the note and stores the default, so a fresh window
    // reads an empty output folder.
    window.findChild<QAction *>("nextToRecordingsAction")->trigger();
    QVERIFY(window.findChild<QAction *>("nextToRecordingsAction")->isChecked());
    QVERIFY(window.findChild<QLabel *>("statusNote")->isHidden());
    QCOMPARE(FileConverter().outputFolder(), QString());
    window.findChild<QAction *>("clearLogAction")->trigger();
    QVERIFY(window.document()->isEmpty());
    // Write permission is given back so the temporary folder can be removed.
    QFile::setPermissions(archive + "/day1", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(archive, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The worker is held (as a debugger holds it) while the window is asked to
// stop: the window says so at once and goes on answering; the run ends once
// the worker is let go.
void TestFileConverter::stopAnswersAtOnceWhileTheWorkerIsHeld()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QStringList paths{oneChannelRecording(directory.filePath("a.h5"), 1, 10),
                            oneChannelRecording(directory.filePath("hang.h5"), 1, 100000),
                            oneChannelRecording(directory.filePath("waiting.h5"), 1, 10)};
    FileConverter window;
    useTestWorker(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *statusLine = window.findChild<QLabel *>("statusLine");
    QVERIFY(window.openFileList(paths));
    // Waits until hang.h5 is converting, shown by the status ending in its name; a.h5 is done by
    // then.
    QTRY_VERIFY_WITH_TIMEOUT(statusLine->text().endsWith(": hang.h5"), 20000);
    const QStringList workers = childProcesses();
    // One worker is running, so it is the one converting hang.h5.
    QCOMPARE(workers.size(), 1);
    // childProcesses gives process ids as text.
    const qint64 worker = workers.first().toLongLong();
    // While held, the worker answers nothing until it is released.
    QVERIFY(holdProcess(worker));

    // Waiting for the held worker would take the engine's ten seconds
    // before a kill; the key returns at once, with the status painted.
    QStringList statusPainted;
    // Records each status the line paints, so the check below can tell that "Stopping..." reached
    // the screen and was not only set.
    PaintWatcher watch(statusLine, [&] { statusPainted << statusLine->text(); });
    QElapsedTimer answer;
    answer.start();
    QTest::keyClick(&window, Qt::Key_Escape);
    // Measured right after the key. keyClick delivers it synchronously, so the stop's handling
    // falls inside this time.
    const qint64 answered = answer.elapsed();
    QCOMPARE(statusLine->text(), QString("Stopping..."));
    QVERIFY2(answered < 2000, qPrintable(QString::number(answered)));
    QTRY_VERIFY(statusPainted.contains("Stopping..."));
    // Still converting, since the held worker has not ended.
    QVERIFY2(window.isConverting(), qPrintable(window.toPlainText()));
    // Dropped meanwhile: converted once the stop is over.
    QVERIFY(window.openFileList({paths.first()}));

    // Once let go, the worker ends; the stopped run writes its lines, and the queued a.h5 then
    // converts in a run of its own.
    QVERIFY(releaseProcess(worker));
    // Waits until the log ends with a success line and a separator, that is, until the queued a.h5
    // is done.
    QTRY_VERIFY_WITH_TIMEOUT(window.toPlainText().endsWith("Successfully converted file to new Dravolt file\n------"),
                             20000);
    QCOMPARE(window.toPlainText().split('\n'),
             convertedLines("a.h5")
                 + QStringList({"Reading file: hang.h5", "Stopped: hang.h5 was not converted", "------",
                                "Not converted (stopped): waiting.h5", "------", "Converted: 1", "With warnings: 0",
                                "Failed: 0", "Stopped: 2"})
                 + convertedLines("a.h5"));
    // The status counts only the last run, which had one file.
    QCOMPARE(statusLine->text(), QString("Done: 1 of 1 converted"));
}

void TestFileConverter::placeAndDialogFolderSurviveARestart()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QRect placed;
    {
        FileConverter window;
        // The first start fits the screen.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // With no stored geometry, the window's first place lies inside the screen's available
        // area.
        QVERIFY(screen.contains(window.geometry()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A place 120 by 90 pixels from the screen's corner, 640 by 420 in size, which the window
        // stores when it closes.
        window.setGeometry(QRect(screen.topLeft() + QPoint(120, 90), QSize(640, 420)));
        placed = window.geometry();
        QString caption;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            // Runs inside the dialog's loop that the trigger below starts. Choosing the empty
            // temporary folder and accepting makes that folder the one the dialogs remember.
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                poll.stop();
                caption = dialog->windowTitle();
                dialog->selectFile(directory.path());
                static_cast<QDialog *>(dialog)->accept();
            }
        });
        poll.start();
        window.findChild<QAction *>("convertFolderAction")->trigger();
        QCOMPARE(caption, QString("Select a folder to convert"));
        QTRY_VERIFY(!window.isConverting());
        // The chosen folder is empty, so the run's first line says no recordings were found.
        QCOMPARE(window.toPlainText().split('\n').first(),
                 "No recordings (*.h5) in " + QDir::toNativeSeparators(directory.path()));
        // close stores the place before the window is destroyed.
        window.close();
    }
    FileConverter window;
    // The new window comes up exactly where the old one was left.
    QCOMPARE(window.geometry(), placed);
    QString folder;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            poll.stop();
            // The Open dialog starts in the folder chosen in the earlier window's folder dialog.
            folder = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    poll.start();
    window.findChild<QAction *>("openAction")->trigger();
    QCOMPARE(folder, directory.path());
}

void TestFileConverter::statusLineShowsDescendersWhole()
{
    FileConverter window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *statusLine = window.findChild<QLabel *>("statusLine");
    // Checked at a small and a large size, 9 and 20 points, because the status line must grow with
    // the font.
    for (int pointSize : {9, 20}) {
        QFont font = window.font();
        font.setPointSize(pointSize);
        window.setFont(font);
        // The status line takes the window's font, so the metrics come from the status line's own
        // font.
        const QFontMetrics metrics(statusLine->font());
        // The label's content height must hold ascent plus descent, so that letters such as g and
        // y are not cut off.
        QVERIFY2(statusLine->contentsRect().height() >= metrics.ascent() + metrics.descent(),
                 qPrintable(QString::number(pointSize)));
        QVERIFY(statusLine->geometry().top() > window.viewport()->geometry().bottom());
        QVERIFY(statusLine->geometry().bottom() <= window.contentsRect().bottom());
    }
}

// Previews are read by this program started as a worker, as the window's
// own executable is.
void TestFileConverter::previewShowsTheLastConvertedThenTheClickedRecording()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // demo.h5 has two channels and three sweeps, as the strips and the headline below show.
    RecordingPlan plan = generatedRecording(2, 3, 2000);
    writeRecording(directory.filePath("demo.h5"), plan);
    const QString single = oneChannelRecording(directory.filePath("single.h5"), 2, 500);
    const QString broken = notARecording(directory.filePath("broken.h5"));
    // Set before the window is made, so the window starts with the preview showing.
    QSettings("Dravolt Scientific", "DravFileConverter").setValue("showPreview", true);

    FileConverter window;
    useTestWorker(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *pane = window.findChild<SweepPreviewPane *>("previewPane");
    QVERIFY(pane && pane->isVisible());
    // The pane sits to the right of the text area.
    QVERIFY(pane->geometry().left() > window.viewport()->geometry().right());
    QVERIFY(window.openFileList({directory.filePath("demo.h5"), broken, single}));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 20000);

    // The last one converted, its first sweep.
    QTRY_VERIFY_WITH_TIMEOUT(pane->hasPlot(), 10000);
    // After the run the pane shows the last file that converted, single.h5, not broken.h5, which
    // failed after demo.h5.
    QCOMPARE(pane->preview().recording, single);
    QCOMPARE(pane->stripTitles(), QStringList({"AI0 (mV)"}));
    QCOMPARE(pane->preview().number, qint64(1));

    clickLine(window, "Reading file: demo.h5");
    // Clicking a file's line loads that recording in the pane; the QTRY waits for the load.
    QTRY_VERIFY_WITH_TIMEOUT(pane->hasPlot() && pane->preview().recording == directory.filePath("demo.h5"), 10000);
    QCOMPARE(window.previewedRecording(), directory.filePath("demo.h5"));
    QCOMPARE(pane->stripTitles(), QStringList({"AI0 (mV)", "AI1 (pA)"}));
    QCOMPARE(pane->preview().name, QString("sweep_0001"));
    QCOMPARE(pane->headline(), QString("demo.h5: sweep 1 of 3, started at 0 s"));
    // The page keys change the sweep once the pane has the keys.
    QTest::mouseClick(pane->findChild<QWidget *>("sweepPlot"), Qt::LeftButton);
    // The click on the plot gives the pane the keyboard focus; until then Page Down would scroll
    // the log instead.
    QTRY_VERIFY(pane->hasFocus());
    // Page Down moves to sweep 2 and Page Up back to sweep 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    QTRY_COMPARE_WITH_TIMEOUT(pane->preview().name, QString("sweep_0002"), 10000);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    QTRY_COMPARE_WITH_TIMEOUT(pane->preview().name, QString("sweep_0001"), 10000);

    // A failed file's line, in the run or in the summary, says why in place
    // of the traces shown before; nothing is written.
    const QString failed =
        "No preview: broken.h5 failed: Not a WaveSurfer file. Must be in HDF5 (*.h5) format: "
        "broken.h5";
    clickLine(window, "Not a WaveSurfer file. Must be in HDF5 (*.h5) format: broken.h5");
    // There is no plot at once, because a failure's message needs no load.
    QVERIFY(!pane->hasPlot());
    QCOMPARE(pane->messageText(), failed);
    QCOMPARE(pane->headline(), QString("broken.h5"));
    clickLine(window, "Reading file: demo.h5");
    QTRY_VERIFY_WITH_TIMEOUT(pane->hasPlot(), 10000);
    // The failure's summary line shows the same message as its line in the run.
    clickLine(window, "  broken.h5: Not a WaveSurfer file. Must be in HDF5 (*.h5) format: broken.h5");
    QVERIFY(!pane->hasPlot());
    QCOMPARE(pane->messageText(), failed);
    QVERIFY(!QFile::exists(directory.filePath("broken.dvlt")));

    // Clear Log forgets the recordings of lines gone, keeping the one shown;
    // the lines of later runs still show their own.
    QVERIFY(window.openFileList({single}));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 20000);
    // The three files of the first run and the one of the second give 4.
    QCOMPARE(window.previewSourceCount(), 4);
    window.findChild<QAction *>("clearLogAction")->trigger();
    // Clear Log keeps only the source of the recording shown, single.h5.
    QCOMPARE(window.previewSourceCount(), 1);
    QCOMPARE(window.previewedRecording(), single);
    QVERIFY(window.openFileList({directory.filePath("demo.h5")}));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isConverting(), 20000);
    // The new run's line adds one.
    QCOMPARE(window.previewSourceCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(pane->hasPlot() && pane->preview().recording == directory.filePath("demo.h5"), 10000);

    // F3 hides it; the page keys are the text's again.
    QTest::keyClick(&window, Qt::Key_F3);
    // F3 hides the pane; hiding it disables the sweep action and stores false.
    QVERIFY(!pane->isVisible());
    QVERIFY(!window.findChild<QAction *>("nextSweepAction")->isEnabled());
    QCOMPARE(QSettings("Dravolt Scientific", "DravFileConverter").value("showPreview").toBool(), false);
}

void TestFileConverter::previewAndItsWidthSurviveARestart()
{
    int width = 0;
    {
        FileConverter window;
        // 1000 pixels of width leave room for the pane beside the log.
        window.resize(1000, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *pane = window.findChild<SweepPreviewPane *>("previewPane");
        // Hidden by default, because init cleared the store.
        QVERIFY(!pane->isVisible());
        QAction *show = window.findChild<QAction *>("showPreviewAction");
        QCOMPARE(show->shortcut(), QKeySequence(Qt::Key_F3));
        QCOMPARE(show->text(), QString("&Show Preview"));
        QCOMPARE(window.findChild<QMenu *>("viewMenu")->title(), QString("&View"));
        show->trigger();
        QVERIFY(pane->isVisible());
        // The border moves by the keyboard as by the mouse, and Tab reaches it.
        auto *handle = window.findChild<QWidget *>("paneHandle");
        QVERIFY(handle && handle->isVisible());
        window.activateWindow();
        window.setFocus();
        QTRY_VERIFY(window.hasFocus());
        // Up to four Tabs from the window; the loop stops as soon as the handle has the focus.
        for (int tab = 0; tab < 4 && QApplication::focusWidget() != handle; ++tab)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), handle);
        const int before = pane->width();
        QTest::keyClick(handle, Qt::Key_Left);
        // Left widens the pane by 20 pixels, because the pane is on the right.
        QCOMPARE(pane->width(), before + 20);
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(3, 50));
        // Dragged from x 3 to x -47, 50 pixels to the left, so the pane grows by 50 more, 70 in
        // all.
        QTest::mouseMove(handle, QPoint(-47, 50));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(-47, 50));
        QCOMPARE(pane->width(), before + 70);
        width = pane->width();
        // close stores that the pane is shown and its width.
        window.close();
    }
    FileConverter window;
    window.resize(1000, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *pane = window.findChild<SweepPreviewPane *>("previewPane");
    QVERIFY(window.findChild<QAction *>("showPreviewAction")->isChecked());
    QVERIFY(pane->isVisible());
    // The window has the same size as before, so the stored width comes back unchanged.
    QCOMPARE(pane->width(), width);
}

// With the log scrolled and the preview open, the log's scroll bar lies
// between the log and the pane, under the menu bar; the pane keeps its share
// of a growing window, and Page Up scrolls the log that has the keys.
void TestFileConverter::scrollBarStaysBesideTheLogAndThePaneGrows()
{
    // The preview is shown from the start.
    QSettings("Dravolt Scientific", "DravFileConverter").setValue("showPreview", true);
    FileConverter window;
    window.resize(900, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 200 lines make the log scroll, so its scroll bar shows.
    for (int line = 0; line < 200; ++line)
        window.append(QString("line %1").arg(line));
    auto *pane = window.findChild<SweepPreviewPane *>("previewPane");
    // The scroll bar's parent widget, the area that holds it, is what gets checked, not the bar
    // alone.
    QWidget *bar = window.verticalScrollBar()->parentWidget();
    QTRY_VERIFY(bar->isVisible());
    const auto check = [&] {
        const QRect barArea = bar->geometry();
        QVERIFY(!barArea.intersects(pane->geometry()));
        QVERIFY(!barArea.intersects(window.findChild<QWidget *>("paneHandle")->geometry()));
        QVERIFY(!barArea.intersects(window.findChild<QMenuBar *>("menuBar")->geometry()));
        QVERIFY(!barArea.intersects(window.viewport()->geometry()));
        QVERIFY(barArea.right() < pane->geometry().left());
        // The bar starts in the column just right of the viewport, with no gap between log and
        // bar.
        QCOMPARE(barArea.left(), window.viewport()->geometry().right() + 1);
        QVERIFY(window.rect().contains(barArea));
    };
    check();
    // The pane's share of the width at 900 pixels. For a 300-pixel pane the share is 0.33, so at
    // 1500 pixels about 500 are expected; the 0.02 tolerance below is 30 pixels at that width.
    const double share = double(pane->width()) / window.width();
    window.resize(1500, 500);
    // QTRY because the resize may reach the window only after the event loop runs.
    QTRY_COMPARE(window.width(), 1500);
    check();
    QVERIFY2(std::abs(double(pane->width()) / window.width() - share) < 0.02,
             qPrintable(QString::number(pane->width())));
    // The variable's value is put before the file name as it stands, so it needs a trailing
    // separator to name a folder.
    if (!qEnvironmentVariableIsEmpty("DRAV_SAVE_RENDER"))
        window.grab().save(qEnvironmentVariable("DRAV_SAVE_RENDER") + "window.png");

    window.setFocus();
    QTRY_VERIFY(window.hasFocus());
    const int before = window.verticalScrollBar()->value();
    // With the log focused, Page Up scrolls it up.
    QTest::keyClick(&window, Qt::Key_PageUp);
    QVERIFY(window.verticalScrollBar()->value() < before);
}

// The window starts this program again as its conversion worker.
int main(int argc, char *argv[])
{
    // Checked before any QApplication exists. Started as a worker, this executable does the
    // conversion and returns without running the tests.
    if (ConversionWorker::isRequested(argc, argv))
        return ConversionWorker::run(argc, argv);
    QApplication application(argc, argv);
    // Makes Qt assume a 96 DPI screen, so font sizes in pixels are the same on every screen the
    // tests run on.
    application.setAttribute(Qt::AA_Use96Dpi, true);
    TestFileConverter test;
    // Records this source's folder for QtTest lookups such as QFINDTESTDATA.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fileconverter.moc"
