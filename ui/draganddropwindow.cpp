// SPDX-License-Identifier: GPL-3.0-or-later
#include "draganddropwindow.h"

#include "conversionlines.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRect>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Width in pixels of the border between the text and the side pane. placeSidePane reserves it in
// the right viewport margin next to paneWidth, and the handle's callback takes half of it off so
// that the border's centre follows the pointer.
constexpr int handleWidth = 6;
// Lower bound for the side pane's width. placeSidePane applies it last, so in a very narrow window
// the pane keeps this width even when the text falls below smallestText.
constexpr int smallestPane = 160;
constexpr int smallestText = 160;

// The border between the text and the side pane.
class PaneHandle : public QWidget
{
public:
    // Tab focus is what lets the arrow keys in keyPressEvent reach the handle.
    explicit PaneHandle(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("paneHandle"));
        setCursor(Qt::SplitHCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(QObject::tr("Drag, or use the arrow keys, to share the width between the text and the pane"));
    }
    // The border's new place, in the window's coordinates, and whether the
    // move is over.
    std::function<void(int x, bool done)> moved;

protected:
    // When focused, the handle fills with the highlight colour so keyboard users can see it. A
    // line down its middle marks the border.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(hasFocus() ? QPalette::Highlight : QPalette::Window));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(width() / 2, 0, width() / 2, height());
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the left press makes the handle the mouse grabber, so the following move and
        // release events come here even when the pointer leaves its six pixels.
        if (event->button() == Qt::LeftButton)
            event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // The pointer is mapped into the window's coordinates, which is what moved expects. done
        // is false, so sidePaneMoved is not called for each step of a drag.
        if (event->buttons() & Qt::LeftButton)
            moved(mapToParent(event->pos()).x(), false);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only the release ends the move, with done set to true.
        if (event->button() == Qt::LeftButton)
            moved(mapToParent(event->pos()).x(), true);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // The handle's centre moves 20 pixels, or 80 with Shift. For example, a handle at x 800
        // has its centre at 803, and Left reports 783. Other keys go to QWidget so that Tab still
        // moves focus.
        const int step = event->modifiers() & Qt::ShiftModifier ? 80 : 20;
        if (event->key() == Qt::Key_Left)
            moved(x() + width() / 2 - step, true);
        else if (event->key() == Qt::Key_Right)
            moved(x() + width() / 2 + step, true);
        else
            QWidget::keyPressEvent(event);
    }
};

} // namespace

// Builds the menus right away. The DeferredSetUp overload leaves setUpWindow to its caller, and
// setUpWindow asserts that it runs only once.
DragAndDropWindow::DragAndDropWindow(QWidget *parent)
    : DragAndDropWindow(parent, DeferredSetUp())
{
    setUpWindow();
}

DragAndDropWindow::DragAndDropWindow(QWidget *parent, DeferredSetUp)
    : QTextEdit(parent)
{
    setAcceptDrops(true);
    setReadOnly(true);
    setPlaceholderText(QStringLiteral("Drag files here...\n\n"));
    setGeometry(QRect(70, 70, 1000, 500));
    // The filter watches the scroll bar's container, so eventFilter can move it back beside the
    // text each time Qt places it.
    verticalScrollBar()->parentWidget()->installEventFilter(this);
}

DragAndDropWindow::~DragAndDropWindow() = default;

void DragAndDropWindow::setUpWindow()
{
    Q_ASSERT(!menuBar);
    // The actions must exist before createMenus adds them to the menus.
    createActions();
    createMenus();
}

void DragAndDropWindow::createOpenAction()
{
    openAction = new QAction(tr("&Open Files..."), this);
    openAction->setObjectName(QStringLiteral("openAction"));
    openAction->setShortcuts(QKeySequence::Open);
    openAction->setStatusTip(tr("Open one or more files"));
    // Uses a string-based connection, so a wrong slot name fails only at run time, with a warning.
    connect(openAction, SIGNAL(triggered()), this, SLOT(openViaMenu()));
}

void DragAndDropWindow::createActions()
{
    createOpenAction();

    exitAction = new QAction(tr("E&xit"), this);
    exitAction->setObjectName(QStringLiteral("exitAction"));
    exitAction->setShortcuts(QKeySequence::Quit);
    exitAction->setStatusTip(tr("Exit the application"));
    // Exit closes every window of the application, not only this one.
    connect(exitAction, SIGNAL(triggered()), qApp, SLOT(closeAllWindows()));

    // Cut and Paste stay disabled and unconnected because the text is read-only. Only Copy does
    // anything.
    cutAction = new QAction(tr("&Cut"), this);
    cutAction->setObjectName(QStringLiteral("cutAction"));
    cutAction->setShortcuts(QKeySequence::Cut);
    cutAction->setEnabled(false);

    copyAction = new QAction(tr("&Copy"), this);
    copyAction->setObjectName(QStringLiteral("copyAction"));
    copyAction->setShortcuts(QKeySequence::Copy);
    copyAction->setStatusTip(tr("Copy the current selection to the clipboard"));
    connect(copyAction, SIGNAL(triggered()), this, SLOT(copySelectedText()));

    pasteAction = new QAction(tr("&Paste"), this);
    pasteAction->setObjectName(QStringLiteral("pasteAction"));
    pasteAction->setShortcuts(QKeySequence::Paste);
    pasteAction->setEnabled(false);

    aboutAction = new QAction(tr("&About"), this);
    aboutAction->setObjectName(QStringLiteral("aboutAction"));
    aboutAction->setStatusTip(tr("Show the application's About box"));
    connect(aboutAction, SIGNAL(triggered()), this, SLOT(about()));
}

void DragAndDropWindow::createMenus()
{
    menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));

    fileMenu = menuBar->addMenu(tr("&File"));
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    fileMenu->addAction(openAction);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAction);

    editMenu = menuBar->addMenu(tr("&Edit"));
    editMenu->setObjectName(QStringLiteral("editMenu"));
    editMenu->addAction(cutAction);
    editMenu->addAction(copyAction);
    editMenu->addAction(pasteAction);

    menuBar->addSeparator();

    helpMenu = menuBar->addMenu(tr("&Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    helpMenu->addAction(aboutAction);

    // Where the platform has no native menu bar, a text edit has no slot for
    // one: keep a strip above the text for it.
    if (!menuBar->isNativeMenuBar()) {
        QMargins margins = viewportMargins();
        margins.setTop(menuBar->sizeHint().height());
        setViewportMargins(margins);
        // resizeEvent keeps the bar in this strip after each later resize.
        placeMenuBar();
    }
}

// The bar spans the top of the contents rect, above the viewport margin reserved for it, at the
// height of its size hint.
void DragAndDropWindow::placeMenuBar()
{
    const QRect area = contentsRect();
    menuBar->setGeometry(area.left(), area.top(), area.width(), menuBar->sizeHint().height());
}

// May be called only once. setStatusText and setStatusNote assert that it has run.
void DragAndDropWindow::addStatusLine()
{
    Q_ASSERT(!statusLine);
    for (QLabel **label : {&statusLine, &statusNote}) {
        *label = new QLabel(this);
        // It shows file names: never as markup.
        (*label)->setTextFormat(Qt::PlainText);
        (*label)->setAutoFillBackground(true);
        (*label)->setContentsMargins(4, 0, 4, 0);
    }
    statusLine->setObjectName(QStringLiteral("statusLine"));
    statusNote->setObjectName(QStringLiteral("statusNote"));
    statusNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The note stays hidden until setStatusNote gets non-empty text, so the line starts with the
    // full width.
    statusNote->hide();
    fitStatusStrip();
}

// The strip is kept whether or not the line has text, so that the text above
// it never moves; it is as high as a line of the font in force, descenders
// included.
void DragAndDropWindow::fitStatusStrip()
{
    // Polishing first makes the font metrics reflect any style sheet font rather than the default.
    statusLine->ensurePolished();
    const QFontMetrics metrics = statusLine->fontMetrics();
    const QMargins labelMargins = statusLine->contentsMargins();
    // For example, with an ascent of 12, a descent of 4 and zero top and bottom margins, the floor
    // is 18. The label's size hint wins if it is taller.
    const int height = std::max(statusLine->sizeHint().height(),
                                metrics.ascent() + metrics.descent() + 2 + labelMargins.top() + labelMargins.bottom());
    QMargins margins = viewportMargins();
    margins.setBottom(height);
    setViewportMargins(margins);
    placeStatusLine();
}

// Under the text area only: the vertical scroll bar keeps its full height.
void DragAndDropWindow::placeStatusLine()
{
    const QRect text = viewport()->geometry();
    // The strip starts one pixel below the text's bottom edge, inside the bottom margin set by
    // fitStatusStrip.
    const int top = text.bottom() + 1;
    const int height = viewportMargins().bottom();
    int noteWidth = 0;
    if (!statusNote->isHidden()) {
        // The note gets its preferred width, but at most half the text's width. With text 600 wide
        // and a note that wants 400, the note gets 300, right-aligned, and the line gets the other
        // 300.
        noteWidth = std::min(statusNote->sizeHint().width(), text.width() / 2);
        statusNote->setGeometry(text.right() + 1 - noteWidth, top, noteWidth, height);
    }
    statusLine->setGeometry(text.left(), top, text.width() - noteWidth, height);
}

// Qt keeps the scroll bar at the widget's edge, outside the margins around
// the text; it belongs beside the text, under the menu bar and left of the
// side pane. Qt places it again on every layout of the text, so its place is
// mended whenever it moves.
bool DragAndDropWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == verticalScrollBar()->parentWidget()
        && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show))
        placeScrollBar();
    // The event always goes on to QTextEdit, so the filter only adjusts and never swallows it.
    return QTextEdit::eventFilter(watched, event);
}

void DragAndDropWindow::placeScrollBar()
{
    QWidget *bar = verticalScrollBar()->parentWidget();
    // Nothing is done when the scroll bar has no separate container to move.
    if (!bar || bar == this)
        return;
    const QRect area = contentsRect();
    const QMargins margins = viewportMargins();
    const int top = area.top() + margins.top();
    // The bar's right edge sits left of the right margin, which is the handle and pane, and its
    // top sits under the menu strip. It reaches the bottom of the contents rect, so the status
    // strip does not shorten it.
    const QRect wanted(area.right() + 1 - margins.right() - bar->width(), top, bar->width(), area.bottom() + 1 - top);
    // setGeometry sends Move and Resize events to the bar, which bring the filter back here.
    // Setting only on change is what ends that loop.
    if (bar->geometry() != wanted)
        bar->setGeometry(wanted);
}

void DragAndDropWindow::setSidePane(QWidget *pane)
{
    // Only one pane may be set. It becomes a child of this window, and it and its handle stay
    // hidden until setSidePaneShown(true).
    Q_ASSERT(!sidePane);
    sidePane = pane;
    sidePane->setParent(this);
    sidePane->hide();
    auto *handle = new PaneHandle(this);
    handle->moved = [this](int x, bool done) {
        // Turns the border's x into a pane width. With the contents ending at 999 and x at 700,
        // the width is 1000 − 700 − 3 = 297.
        setSidePaneWidth(contentsRect().right() + 1 - x - handleWidth / 2);
        if (done)
            sidePaneMoved();
    };
    handle->hide();
    paneHandle = handle;
}

void DragAndDropWindow::setSidePaneShown(bool shown)
{
    // Needs setSidePane to have run first, because it also shows or hides the handle.
    Q_ASSERT(sidePane);
    paneShown = shown;
    sidePane->setVisible(shown);
    paneHandle->setVisible(shown);
    placeSidePane();
}

void DragAndDropWindow::setSidePaneWidth(int width)
{
    // The width is kept as a share of the room left after the handle, clamped to [0, 1]. For
    // example, 297 of 994 gives about 0.299. When there is no room, the old share stays.
    const int shared = contentsRect().width() - handleWidth;
    if (shared > 0)
        paneShare = std::max(0.0, std::min(1.0, double(width) / shared));
    placeSidePane();
}

void DragAndDropWindow::setSidePaneShare(double share)
{
    // A share outside [0, 1], or NaN (which fails both comparisons), is ignored, but the pane is
    // still placed again.
    if (share >= 0.0 && share <= 1.0)
        paneShare = share;
    placeSidePane();
}

// Called once a drag or key move ends. It does nothing here.
void DragAndDropWindow::sidePaneMoved() { }

// Right of the text and its scroll bar, from under the menu bar to the
// window's foot; the text keeps some room however narrow the window.
void DragAndDropWindow::placeSidePane()
{
    if (!sidePane)
        return;
    const QRect area = contentsRect();
    const int widest = std::max(smallestPane, area.width() - smallestText - handleWidth);
    // Its share of the width, so that it grows with the window.
    paneWidth = std::max(smallestPane, std::min(int(std::lround(paneShare * (area.width() - handleWidth))), widest));
    QMargins margins = viewportMargins();
    // A hidden pane takes no margin, so the text spans the full width. paneWidth is still kept up
    // to date.
    const int right = paneShown ? paneWidth + handleWidth : 0;
    if (margins.right() != right) {
        margins.setRight(right);
        setViewportMargins(margins);
    }
    // The right margin may just have changed, and the scroll bar must sit left of it.
    placeScrollBar();
    if (!paneShown)
        return;
    const int top = area.top() + margins.top();
    // The handle starts where the right margin begins, and the pane starts after the handle.
    const int left = area.right() + 1 - right;
    paneHandle->setGeometry(left, top, handleWidth, area.bottom() + 1 - top);
    sidePane->setGeometry(left + handleWidth, top, paneWidth, area.bottom() + 1 - top);
}

void DragAndDropWindow::setStatusText(const QString &text)
{
    Q_ASSERT(statusLine);
    statusLine->setText(text);
}

void DragAndDropWindow::setStatusNote(const QString &text)
{
    Q_ASSERT(statusNote);
    statusNote->setText(text);
    // Empty text hides the note, and placeStatusLine then gives the line its room back.
    statusNote->setHidden(text.isEmpty());
    placeStatusLine();
}

void DragAndDropWindow::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    // statusLine is null until addStatusLine runs, so the strip is refitted only once it exists.
    if (statusLine && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        fitStatusStrip();
}

void DragAndDropWindow::appendLine(const QString &line)
{
    appendLine(line, QTextCharFormat());
}

void DragAndDropWindow::appendLine(const QString &line, const QTextCharFormat &format)
{
    // append() would take a line that looks like markup for markup.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // No block break comes before the first line, so the document does not start with an empty
    // line.
    if (!document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(printableLine(line), format);
    QScrollBar *bar = verticalScrollBar();
    // Each appended line scrolls the view to the bottom.
    bar->setValue(bar->maximum());
}

// Called for the window's and the text area's resizes alike.
void DragAndDropWindow::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    if (menuBar && !menuBar->isNativeMenuBar())
        placeMenuBar();
    if (statusLine)
        placeStatusLine();
    // placeSidePane returns early without a pane, so the scroll bar is placed again on its own
    // after it.
    placeSidePane();
    placeScrollBar();
}

void DragAndDropWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Only copy drags that carry URLs are accepted. Other drags are ignored, so they cannot be
    // dropped here.
    if (event->proposedAction() == Qt::CopyAction && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void DragAndDropWindow::dragMoveEvent(QDragMoveEvent *event)
{
    // Once a drag has entered, every move over the window is accepted.
    event->acceptProposedAction();
}

void DragAndDropWindow::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void DragAndDropWindow::dropEvent(QDropEvent *event)
{
    const QMimeData *mimeData = event->mimeData();
    if (!mimeData->hasUrls())
        return;

    QStringList paths;
    const QList<QUrl> urls = mimeData->urls();
    for (const QUrl &url : urls)
        paths.append(url.toLocalFile());

    openFileList(paths);
    event->acceptProposedAction();
}

void DragAndDropWindow::openViaMenu()
{
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("Select one or more files to open"),
                                                            dialogFolder, QStringLiteral("HDF5 (*.h5)"));
    if (paths.isEmpty())
        return;
    // The folder of the first chosen file becomes the starting folder for the next dialog.
    dialogFolderChosen(QFileInfo(paths.first()).absolutePath());
    openFileList(paths);
}

void DragAndDropWindow::dialogFolderChosen(const QString &folder)
{
    dialogFolder = folder;
}

void DragAndDropWindow::about()
{
    QMessageBox::about(this, tr("About Drag-and-Drop"),
                       tr("This example application simply lists the names of files \n"
                          "dropped onto the text display window."));
}

void DragAndDropWindow::copySelectedText()
{
    copy();
}

bool DragAndDropWindow::openFileList(const QStringList &paths)
{
    int succeeded = 0;
    for (const QString &path : paths) {
        const bool opened = openFile(path);
        // A separator follows each file, whether or not it opened.
        appendLine(QLatin1String(conversionSeparatorLine));
        if (opened)
            ++succeeded;
    }
    // True if at least one file opened. An empty list gives false.
    return succeeded > 0;
}

bool DragAndDropWindow::openFile(const QString &path)
{
    // This version only lists the file's name and always reports success.
    appendLine(fileName(path));
    return true;
}

QString DragAndDropWindow::fileName(const QString &path)
{
    // Returns the last path component. For example, "/data/run.h5" gives "run.h5".
    return QFileInfo(path).fileName();
}
