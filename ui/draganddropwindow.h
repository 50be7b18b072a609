// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef DRAGANDDROPWINDOW_H
#define DRAGANDDROPWINDOW_H

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTextEdit>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;

// A read-only text window that takes dropped files or files picked in an
// open dialog and hands each path to openFile(), appending "------" after it.
// Everything runs inside the drop or dialog handler; the lines are painted as
// they are appended, so a long list shows its progress without the event
// loop.
//
// Actions and menus are built by setUpWindow(), not by the constructor that
// subclasses use: a virtual call from a base constructor would reach this
// class's createOpenAction(), never a subclass's. So there are two
// constructors:
//  - the public one makes a complete window of this class (it calls
//    setUpWindow() itself);
//  - the protected one leaves the set-up to the subclass, which calls
//    setUpWindow() at the end of its own constructor, when its overrides are
//    in force.
class DragAndDropWindow : public QTextEdit
{
    Q_OBJECT

public:
    explicit DragAndDropWindow(QWidget *parent = nullptr);
    ~DragAndDropWindow() override;

protected:
    struct DeferredSetUp
    {
    };
    DragAndDropWindow(QWidget *parent, DeferredSetUp);

    // Builds the actions and menus; call once, from the most derived
    // constructor.
    void setUpWindow();

    virtual void createActions();
    virtual void createMenus();
    virtual void createOpenAction();

    // Appends line as a new paragraph and scrolls to it.
    void appendLine(const QString &line);

    // A line under the text for what holds only for a moment, such as
    // progress; it never enters the text. Call once, after setUpWindow(): the
    // text area keeps its size from then on.
    void addStatusLine();
    void setStatusText(const QString &text);

    // Lines and status are painted as they come, without waiting for the
    // event loop (which does not run until a whole list is opened) and
    // handling no event. A paint of the text costs milliseconds, so paints
    // come at most once per paint interval: what comes sooner waits for the
    // next appendLine(), setStatusText() or paintPending() after it, or for
    // the event loop at the end of the list. A long job calls paintPending()
    // as it goes.
    void paintPending();

    // The place of the file being opened in the list being opened: its number
    // from 1 and the list's length; 1 of 1 when a file is opened on its own.
    int fileNumber() const { return listLength > 0 ? listPosition : 1; }
    int fileCount() const { return listLength > 0 ? listLength : 1; }

protected slots:
    virtual void openViaMenu();
    virtual void about();
    void copySelectedText();

public:
    // Hands each path to openFile() in order; true when any of them succeeded.
    // A list that comes while another is being opened is refused (false).
    virtual bool openFileList(const QStringList &paths);
    virtual bool openFile(const QString &path);
    virtual QString fileName(const QString &path);

    // The shortest time between two paints while files are opened.
    void setPaintInterval(int milliseconds) { paintInterval = milliseconds; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    QMenuBar *menuBar = nullptr;
    QMenu *fileMenu = nullptr;
    QMenu *editMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QAction *openAction = nullptr;
    QAction *exitAction = nullptr;
    QAction *cutAction = nullptr;
    QAction *copyAction = nullptr;
    QAction *pasteAction = nullptr;
    QAction *aboutAction = nullptr;

private:
    void placeMenuBar();
    void placeStatusLine();
    void paintNow();

    QLabel *statusLine = nullptr;
    bool linesPending = false;
    bool statusPending = false;
    int paintInterval = 200;
    QElapsedTimer lastPaint;
    bool openingList = false;
    int listPosition = 0;
    int listLength = 0;
};

#endif // DRAGANDDROPWINDOW_H
