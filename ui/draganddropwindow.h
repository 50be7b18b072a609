// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef DRAGANDDROPWINDOW_H
#define DRAGANDDROPWINDOW_H

#include <QString>
#include <QStringList>
#include <QTextEdit>

class QAction;
class QLabel;
class QTextCharFormat;
class QMenu;
class QMenuBar;

// A read-only text window that takes dropped files or files picked in an
// open dialog and hands each path to openFile(), appending "------" after it.
// A subclass whose work takes long overrides openFileList() to start it and
// return, so that the event loop keeps running.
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

    // Appends line as a new paragraph of plain text (markup in a file name
    // shows as typed) and scrolls to it.
    void appendLine(const QString &line);
    // The same, in format (a colour, say); the next line is plain again.
    void appendLine(const QString &line, const QTextCharFormat &format);

    // A line under the text for what holds only for a moment, such as
    // progress; it never enters the text. Call once, after setUpWindow(): the
    // text area keeps its size from then on.
    void addStatusLine();
    void setStatusText(const QString &text);
    // A second, lasting part of the status line, at its right end; empty
    // hides it.
    void setStatusNote(const QString &text);

    // A pane right of the text, behind a handle that moves the border
    // between them (dragged, or with the arrow keys once it has the focus).
    // The window becomes the pane's Qt parent; it is hidden until shown.
    void setSidePane(QWidget *pane);
    void setSidePaneShown(bool shown);
    bool isSidePaneShown() const { return paneShown; }
    // The pane's width; it keeps its share of the window's as the window is
    // resized.
    int sidePaneWidth() const { return paneWidth; }
    void setSidePaneWidth(int width);
    // Its part of the width the text and the pane share, 0 to 1.
    double sidePaneShare() const { return paneShare; }
    void setSidePaneShare(double share);
    // Called once the user has moved the border.
    virtual void sidePaneMoved();

    // The folder the open dialog starts in; empty: the dialog's own choice.
    QString dialogFolder;
    // Called with the folder of the files chosen in the open dialog.
    virtual void dialogFolderChosen(const QString &folder);

protected slots:
    virtual void openViaMenu();
    virtual void about();
    void copySelectedText();

public:
    // Hands each path to openFile() in order; true when any of them succeeded.
    virtual bool openFileList(const QStringList &paths);
    virtual bool openFile(const QString &path);
    virtual QString fileName(const QString &path);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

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
    void fitStatusStrip();
    void placeSidePane();
    void placeScrollBar();

    QLabel *statusLine = nullptr;
    QLabel *statusNote = nullptr;
    QWidget *sidePane = nullptr;
    QWidget *paneHandle = nullptr;
    int paneWidth = 420;
    // The pane's part of the width the text and the pane share.
    double paneShare = 0.42;
    bool paneShown = false;
};

#endif // DRAGANDDROPWINDOW_H
