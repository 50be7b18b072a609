// SPDX-License-Identifier: GPL-3.0-or-later
#include "draganddropwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Records what reaches openFile and lets a test make every file fail.
class RecordingWindow : public DragAndDropWindow
{
public:
    // The path is recorded before anything else, so a test sees every call in order, duplicates
    // included, even when succeed is false and nothing is opened.
    bool openFile(const QString &path) override
    {
        openedPaths.append(path);
        // With succeed false the base openFile is never reached, so whatever the window shows
        // comes from its caller alone, as openFileListWhenEveryFileFailsAppendsOnlySeparators
        // expects.
        return succeed ? DragAndDropWindow::openFile(path) : false;
    }

    QStringList openedPaths;
    bool succeed = true;
};

struct DropResult
{
    bool enterAccepted = false;
    bool dropAccepted = false;
    // Stays IgnoreAction when the enter is refused, because no drop is then sent.
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// Drags mimeData over the window the way Qt delivers it: enter, and only when
// the enter was accepted, a move and the drop, each proposing its own actions.
DropResult dragAndDrop(DragAndDropWindow &window, const QMimeData &mimeData, Qt::DropActions enterActions,
                       Qt::DropActions dropActions)
{
    // The events go to the viewport rather than the window, since a scroll area takes its drags
    // there; its center keeps the point inside at any window size.
    QWidget *viewport = window.viewport();
    const QPoint position = viewport->rect().center();
    DropResult result;

    QDragEnterEvent enter(position, enterActions, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    result.enterAccepted = enter.isAccepted();
    // A refused enter ends the drag with no move or drop, which is why every refused row expects
    // no opened paths and no paragraphs.
    if (!result.enterAccepted)
        return result;

    // The move and the drop both propose dropActions, so a row can enter offering copy and then
    // drop offering move.
    QDragMoveEvent move(position, dropActions, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QDropEvent drop(position, dropActions, &mimeData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    result.dropAccepted = drop.isAccepted();
    // The action the window settled on; the test compares it with dropActions only when the drop
    // was accepted.
    result.dropAction = drop.dropAction();
    return result;
}

QStringList paragraphs(const QTextEdit &edit)
{
    // An empty document gives no paragraphs rather than one empty one, since splitting "" yields
    // {""}; a document holding "a.h5" and "------" gives both as two entries.
    if (edit.document()->isEmpty())
        return {};
    return edit.toPlainText().split(QLatin1Char('\n'));
}

// Runs check on the modal dialog that trigger opens, then closes it.
template <typename Dialog>
bool inspectModalDialog(const std::function<void()> &trigger, const std::function<void(Dialog *)> &check)
{
    bool seen = false;
    // The timer fires only while an event loop spins, and the modal dialog's own loop inside
    // trigger supplies one, so check runs while the dialog is up.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // qobject_cast skips any modal widget of another type, and polling goes on until the right
        // one appears.
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            // Stopping first keeps check from running twice if the timer fires again before reject
            // takes effect.
            poll.stop();
            seen = true;
            check(dialog);
            // Rejecting closes the dialog as a cancel would, which lets trigger return; seen stays
            // false if trigger returned without ever showing a Dialog.
            dialog->reject();
        }
    });
    poll.start();
    trigger();
    return seen;
}

} // namespace

class TestDragAndDropWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructionGivesReadOnlyDropTargetWithPlaceholder();
    void actionsHaveTextsShortcutsTipsAndStates_data();
    void actionsHaveTextsShortcutsTipsAndStates();
    void menuBarHoldsFileEditSeparatorHelp();
    void dropHandsLocalPathsToOpenFileInOrder_data();
    void dropHandsLocalPathsToOpenFileInOrder();
    void openFileListOfNothingAppendsNothing();
    void openFileListWhenEveryFileFailsAppendsOnlySeparators();
    void appendedLinesAreScrolledTo();
    void copyPutsSelectionOnClipboard();
    void openActionShowsDialogAndCancelAppendsNothing();
    void aboutBoxHasTitleAndTwoLines();
    void exitClosesTheWindow();

private:
    std::unique_ptr<RecordingWindow> window;
};

void TestDragAndDropWindow::init()
{
    // A fresh window for every test, so openedPaths, succeed, the document and the clipboard's
    // source never carry over from an earlier test.
    window = std::make_unique<RecordingWindow>();
}

void TestDragAndDropWindow::cleanup()
{
    // Destroying the window after each test also closes any that a test showed.
    window.reset();
}

void TestDragAndDropWindow::constructionGivesReadOnlyDropTargetWithPlaceholder()
{
    QVERIFY(window->isReadOnly());
    QVERIFY(window->acceptDrops());
    QCOMPARE(window->placeholderText(), QString("Drag files here...\n\n"));
    // Checked before the window is shown, so this is the geometry the constructor set.
    QCOMPARE(window->geometry(), QRect(70, 70, 1000, 500));
    QVERIFY(window->document()->isEmpty());
}

void TestDragAndDropWindow::actionsHaveTextsShortcutsTipsAndStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QKeySequence>>("shortcuts");
    QTest::addColumn<QString>("statusTip");
    QTest::addColumn<bool>("enabled");

    // The expected shortcuts are the platform's whole list for each standard key, so the row holds
    // on any platform; cut and paste are expected disabled with no status tip.
    QTest::newRow("open") << "openAction"
                          << "&Open Files..." << QKeySequence::keyBindings(QKeySequence::Open)
                          << "Open one or more files" << true;
    QTest::newRow("exit") << "exitAction"
                          << "E&xit" << QKeySequence::keyBindings(QKeySequence::Quit) << "Exit the application" << true;
    QTest::newRow("cut") << "cutAction"
                         << "&Cut" << QKeySequence::keyBindings(QKeySequence::Cut) << "" << false;
    QTest::newRow("copy") << "copyAction"
                          << "&Copy" << QKeySequence::keyBindings(QKeySequence::Copy)
                          << "Copy the current selection to the clipboard" << true;
    QTest::newRow("paste") << "pasteAction"
                           << "&Paste" << QKeySequence::keyBindings(QKeySequence::Paste) << "" << false;
    QTest::newRow("about") << "aboutAction"
                           << "&About" << QList<QKeySequence>() << "Show the application's About box" << true;
}

void TestDragAndDropWindow::actionsHaveTextsShortcutsTipsAndStates()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QList<QKeySequence>, shortcuts);
    QFETCH(QString, statusTip);
    QFETCH(bool, enabled);

    // Actions are found by object name, and the parent check requires each to be a direct child of
    // the window.
    auto *action = window->findChild<QAction *>(name);
    QVERIFY(action);
    QCOMPARE(action->parent(), window.get());
    QCOMPARE(action->text(), text);
    QCOMPARE(action->shortcuts(), shortcuts);
    QCOMPARE(action->statusTip(), statusTip);
    QCOMPARE(action->isEnabled(), enabled);
}

void TestDragAndDropWindow::menuBarHoldsFileEditSeparatorHelp()
{
    auto *menuBar = window->findChild<QMenuBar *>("menuBar");
    QVERIFY(menuBar);
    QCOMPARE(menuBar->parent(), window.get());

    const QList<QAction *> top = menuBar->actions();
    // Four entries: the separator at index 2 sits between Edit and Help.
    QCOMPARE(top.size(), 4);
    QCOMPARE(top[0]->text(), QString("&File"));
    QCOMPARE(top[1]->text(), QString("&Edit"));
    QVERIFY(top[2]->isSeparator());
    QCOMPARE(top[3]->text(), QString("&Help"));

    // Separators have no useful name, so they are mapped to "separator" to keep their place in the
    // expected lists.
    auto names = [](QMenu *menu) {
        QStringList result;
        for (QAction *action : menu->actions())
            result << (action->isSeparator() ? QString("separator") : action->objectName());
        return result;
    };
    QCOMPARE(names(top[0]->menu()), QStringList({"openAction", "separator", "exitAction"}));
    QCOMPARE(names(top[1]->menu()), QStringList({"cutAction", "copyAction", "pasteAction"}));
    QCOMPARE(names(top[3]->menu()), QStringList({"aboutAction"}));
}

void TestDragAndDropWindow::dropHandsLocalPathsToOpenFileInOrder_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    // Drop actions are kept as int in the table and cast back to Qt::DropActions when the row
    // runs.
    QTest::addColumn<int>("enterActions");
    QTest::addColumn<int>("dropActions");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<QStringList>("expectedParagraphs");

    const int copy = Qt::CopyAction;
    const int move = Qt::MoveAction;
    // A path with a space checks that the local path reaches openFile as typed and not
    // percent-encoded.
    const QUrl a = QUrl::fromLocalFile("/data/run 1/a.h5");
    const QUrl b = QUrl::fromLocalFile("/data/b.h5");
    const QUrl notes = QUrl::fromLocalFile("/data/notes.txt");

    QTest::newRow("one file") << QList<QUrl>{a} << QString() << copy << copy << true << QStringList{"/data/run 1/a.h5"}
                              << QStringList{"a.h5", "------"};
    // The same file twice is handed over twice, each followed by its own separator line.
    QTest::newRow("several files, kept in drop order with duplicates")
        << QList<QUrl>{b, notes, b} << QString() << copy << copy << true
        << QStringList{"/data/b.h5", "/data/notes.txt", "/data/b.h5"}
        << QStringList{"b.h5", "------", "notes.txt", "------", "b.h5", "------"};
    // A URL that is not a local file gives an empty path, which still reaches openFile and still
    // gets an empty paragraph and a separator.
    QTest::newRow("non-local URL gives an empty path")
        << QList<QUrl>{a, QUrl("https://example.org/c.h5")} << QString() << copy << copy << true
        << QStringList{"/data/run 1/a.h5", ""} << QStringList{"a.h5", "------", "", "------"};
    // A name is shown as typed, never as markup.
    const QString markup = "<font color=red size=7>Disk full<img src=x width=900 height=300>.h5";
    QTest::newRow("markup in a name") << QList<QUrl>{QUrl::fromLocalFile("/data/" + markup)} << QString() << copy
                                      << copy << true << QStringList{"/data/" + markup}
                                      << QStringList{markup, "------"};
    // Nor can a name start a line of its own, or hide one.
    const QString forged = "cell\n------\nSuccessfully converted\r\x1b[2K\u2029.h5";
    // The expected paragraph holds each break and control character as a backslash escape, so the
    // whole name stays on one paragraph ahead of its separator.
    QTest::newRow("line breaks and control characters in a name")
        << QList<QUrl>{QUrl::fromLocalFile("/data/" + forged)} << QString() << copy << copy << true
        << QStringList{"/data/" + forged}
        << QStringList{"cell\\n------\\nSuccessfully converted\\r\\x1b[2K\\u2029.h5", "------"};
    // Text alone, with no URL list, is refused at the enter.
    QTest::newRow("plain text is refused")
        << QList<QUrl>() << QString("/data/b.h5") << copy << copy << false << QStringList() << QStringList();
    // Offering only move, or only link, at the enter is refused even though the URLs are local
    // files.
    QTest::newRow("entering with a move is refused")
        << QList<QUrl>{a} << QString() << move << move << false << QStringList() << QStringList();
    QTest::newRow("entering with a link is refused") << QList<QUrl>{a} << QString() << int(Qt::LinkAction)
                                                     << int(Qt::LinkAction) << false << QStringList() << QStringList();
    // Once the enter was accepted as a copy, a drop offering only move is taken, and the action
    // reported is move.
    QTest::newRow("entered with copy, dropped with move")
        << QList<QUrl>{a} << QString() << copy << move << true << QStringList{"/data/run 1/a.h5"}
        << QStringList{"a.h5", "------"};
}

void TestDragAndDropWindow::dropHandsLocalPathsToOpenFileInOrder()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(int, enterActions);
    QFETCH(int, dropActions);
    QFETCH(bool, accepted);
    QFETCH(QStringList, expectedPaths);
    QFETCH(QStringList, expectedParagraphs);

    QMimeData mimeData;
    // URLs and text are set only when given, so the plain-text row carries no URL list at all.
    if (!urls.isEmpty())
        mimeData.setUrls(urls);
    if (!text.isEmpty())
        mimeData.setText(text);

    const DropResult result = dragAndDrop(*window, mimeData, Qt::DropActions(enterActions),
                                          Qt::DropActions(dropActions));

    QCOMPARE(result.enterAccepted, accepted);
    QCOMPARE(result.dropAccepted, accepted);
    if (accepted)
        QCOMPARE(int(result.dropAction), dropActions);
    QCOMPARE(window->openedPaths, expectedPaths);
    QCOMPARE(paragraphs(*window), expectedParagraphs);
}

void TestDragAndDropWindow::openFileListOfNothingAppendsNothing()
{
    // An empty list returns false and adds not even a separator.
    QVERIFY(!window->openFileList({}));
    QVERIFY(window->document()->isEmpty());
}

void TestDragAndDropWindow::openFileListWhenEveryFileFailsAppendsOnlySeparators()
{
    // Every file now fails, yet each path is still tried in order and each still gets its
    // separator line, with no name line before it.
    window->succeed = false;
    QVERIFY(!window->openFileList({"/x/a.h5", "/x/b.h5"}));
    QCOMPARE(window->openedPaths, QStringList({"/x/a.h5", "/x/b.h5"}));
    QCOMPARE(paragraphs(*window), QStringList({"------", "------"}));
}

void TestDragAndDropWindow::appendedLinesAreScrolledTo()
{
    // A hundred lines make the document taller than the viewport, so the scroll bar has a range
    // once the shown window has laid out.
    for (int i = 0; i < 100; ++i)
        window->append(QString("earlier line %1").arg(i));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QScrollBar *bar = window->verticalScrollBar();
    // Scrolling to the top first means the final comparison proves the append itself scrolled
    // down.
    bar->setValue(0);

    window->openFileList({"/x/first.h5"});
    // Guards against a pass where the maximum and the value are both 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
}

void TestDragAndDropWindow::copyPutsSelectionOnClipboard()
{
    // Clearing first ensures the text read back came from this copy.
    QApplication::clipboard()->clear();
    window->openFileList({"/x/first.h5"});
    window->selectAll();
    auto *copyAction = window->findChild<QAction *>("copyAction");
    QVERIFY(copyAction);
    copyAction->trigger();
    // The selection is the name line and its separator joined by one newline.
    QCOMPARE(QApplication::clipboard()->text(), QString("first.h5\n------"));
}

void TestDragAndDropWindow::openActionShowsDialogAndCancelAppendsNothing()
{
    auto *openAction = window->findChild<QAction *>("openAction");
    QVERIFY(openAction);
    QString caption;
    QStringList filters;
    const bool seen = inspectModalDialog<QFileDialog>([&] { openAction->trigger(); },
                                                      [&](QFileDialog *dialog) {
                                                          caption = dialog->windowTitle();
                                                          filters = dialog->nameFilters();
                                                      });
    QVERIFY(seen);
    QCOMPARE(caption, QString("Select one or more files to open"));
    QCOMPARE(filters, QStringList({"HDF5 (*.h5)"}));
    // Cancelling the file dialog (reject) must open nothing and leave the document empty.
    QVERIFY(window->openedPaths.isEmpty());
    QVERIFY(window->document()->isEmpty());
}

void TestDragAndDropWindow::aboutBoxHasTitleAndTwoLines()
{
    auto *aboutAction = window->findChild<QAction *>("aboutAction");
    QVERIFY(aboutAction);
    QString title;
    QString text;
    const bool seen = inspectModalDialog<QMessageBox>([&] { aboutAction->trigger(); },
                                                      [&](QMessageBox *box) {
                                                          title = box->windowTitle();
                                                          text = box->text();
                                                      });
    QVERIFY(seen);
    QCOMPARE(title, QString("About Drag-and-Drop"));
    // The expected text keeps the space before the line break exactly.
    QCOMPARE(text, QString("This example application simply lists the names of files \n"
                           "dropped onto the text display window."));
}

void TestDragAndDropWindow::exitClosesTheWindow()
{
    // The window is shown and exposed first, so not being visible afterwards can only come from
    // the exit action.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *exitAction = window->findChild<QAction *>("exitAction");
    QVERIFY(exitAction);
    exitAction->trigger();
    QVERIFY(!window->isVisible());
}

// QTEST_MAIN builds a QApplication, which the widgets, the modal dialogs and the clipboard all
// need.
QTEST_MAIN(TestDragAndDropWindow)
#include "tst_draganddropwindow.moc"
