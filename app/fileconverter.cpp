// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileconverter.h"

#include "applicationidentity.h"
#include "conversionlines.h"
#include "convertedfilescounter.h"
#include "filesystem.h"
#include "settings.h"
#include "sweeppreviewpane.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// Keys of the window's own entries in the settings store; each option item is stored under the key
// given to addOptionItem instead.
const QString outputFolderKey = QStringLiteral("outputFolder");
const QString lastFolderKey = QStringLiteral("lastFolder");
const QString geometryKey = QStringLiteral("windowGeometry");
const QString showPreviewKey = QStringLiteral("showPreview");
const QString previewWidthKey = QStringLiteral("previewWidth");
// The pane's share of the width is read first; the width key is read only when no share is stored,
// and sidePaneMoved writes only the share.
const QString previewShareKey = QStringLiteral("previewShare");
const QString sameScaleKey = QStringLiteral("sameScale");
// A resize of the preview asks for its sweep again once it has settled.
constexpr int previewResizeMilliseconds = 200;

QTextCharFormat formatOf(LineKind kind)
{
    QTextCharFormat format;
    // Failure and Warning lines get a foreground colour of their own; every other kind gets an
    // empty format, so its line keeps the text's default colour.
    if (kind == LineKind::Failure)
        format.setForeground(QColor(0xb0, 0x00, 0x20));
    else if (kind == LineKind::Warning)
        format.setForeground(QColor(0x9a, 0x5b, 0x00));
    return format;
}

} // namespace

// The constructor builds the window in a fixed order: the settings identity before any read, the
// run's signals before any file can be opened, the folder items before setOutputFolder touches
// nextToRecordingsAction, and the preview pane before the View menu that drives it.
FileConverter::FileConverter(QWidget *parent)
    : DragAndDropWindow(parent, DeferredSetUp())
{
    setUpWindow();
    addStatusLine();
    setWindowTitle(tr("Drag acquired data files here to convert them to another format"));
    // The identity selects the settings store, so it comes before the first read.
    setApplicationIdentity();
    // The count is read once here and afterwards replaced by what ConvertedFilesCounter::add
    // returns in fileEnded.
    numberOfFilesConverted = ConvertedFilesCounter().read();

    engine.setObjectName(QStringLiteral("conversionEngine"));
    engine.setParent(this);
    run.setObjectName(QStringLiteral("conversionRun"));
    run.setParent(this);
    run.setBackgroundPlanning(true);
    // The run's lines, file endings, status and end all reach the window through these four
    // signals.
    connect(&run, &ConversionRun::lineAdded, this, &FileConverter::appendRunLine);
    connect(&run, &ConversionRun::fileEnded, this, &FileConverter::fileEnded);
    connect(&run, &ConversionRun::statusChanged, this, &FileConverter::setStatusText);
    connect(&run, &ConversionRun::ended, this, &FileConverter::runEnded);

    // Esc stops a run; the item stays disabled until updateStopAction finds a run that is not yet
    // stopping.
    stopAction = new QAction(tr("S&top Converting"), this);
    stopAction->setObjectName(QStringLiteral("stopAction"));
    stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction->setStatusTip(tr("Stop converting: the file being converted and the files waiting are not converted"));
    stopAction->setEnabled(false);
    connect(stopAction, &QAction::triggered, this, &FileConverter::requestStop);

    // After the open items, before the rest.
    QAction *const afterOptions = fileMenu->actions().value(1);
    // Each item below is inserted before afterOptions, so the items appear in call order between
    // the open items and the rest; were the menu to hold fewer than two actions, afterOptions is
    // null and Qt appends them at the end.
    convertFolderAction = new QAction(tr("Convert &Folder..."), this);
    convertFolderAction->setObjectName(QStringLiteral("convertFolderAction"));
    convertFolderAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    convertFolderAction->setStatusTip(tr("Convert every WaveSurfer file in a folder and its subfolders"));
    connect(convertFolderAction, &QAction::triggered, this, &FileConverter::convertFolderViaMenu);
    fileMenu->insertAction(afterOptions, convertFolderAction);
    // Each option item writes straight into a member through the pointer given, so options and
    // skipExisting always match the check marks; openFileList copies them into each request.
    addOptionItem(tr("Include &Digital Inputs"), tr("Convert each active digital input into a column of 0 and 1"),
                  QStringLiteral("includeDigitalInputs"), &options.includeDigitalInputs, afterOptions);
    addOptionItem(tr("Include &Recording Details"),
                  tr("Write when the recording was made, how its values were scaled and when each sweep started "
                     "into the document's notes"),
                  QStringLiteral("includeRecordingDetails"), &options.includeRecordingDetails, afterOptions);
    addOptionItem(tr("Include Sti&mulus"),
                  tr("Add a column per analog output with the stimulus it played in each sweep, rebuilt from the "
                     "recording's stimulus library"),
                  QStringLiteral("includeStimulus"), &options.includeStimulus, afterOptions);
    addOptionItem(tr("&Skip Recordings Already Converted"),
                  tr("Skip a recording whose document exists and is at least as new as the recording"),
                  QStringLiteral("skipExisting"), &skipExisting, afterOptions);
    fileMenu->insertAction(afterOptions, stopAction);
    // The folder items go after the stop item, behind a separator of their own.
    createFolderItems(afterOptions);

    clearLogAction = new QAction(tr("Clear &Log"), this);
    clearLogAction->setObjectName(QStringLiteral("clearLogAction"));
    clearLogAction->setStatusTip(tr("Remove every line from the window"));
    // Both slots run on one trigger, in the order connected: the text is cleared first, so no line
    // keeps a source index when forgetPreviewSources renumbers the sources.
    connect(clearLogAction, &QAction::triggered, this, &QTextEdit::clear);
    connect(clearLogAction, &QAction::triggered, this, &FileConverter::forgetPreviewSources);
    editMenu->addSeparator();
    editMenu->addAction(clearLogAction);

    dialogFolder = Settings().readString(lastFolderKey, QString());
    // This needs nextToRecordingsAction, which createFolderItems has just made; an empty saved
    // folder means documents go next to each recording.
    setOutputFolder(Settings().readString(outputFolderKey, QString()));
    placeWindow();

    previews.setObjectName(QStringLiteral("previewEngine"));
    previews.setParent(this);
    connect(&previews, &PreviewEngine::previewReady, this, &FileConverter::previewAnswered);
    previewPane = new SweepPreviewPane(this);
    setSidePane(previewPane);
    connect(previewPane, &SweepPreviewPane::sweepStepped, this, &FileConverter::stepSweep);
    // A sweep chosen by number is asked for with position 0; previewAnswered then takes the
    // position from the answer.
    connect(previewPane, &SweepPreviewPane::sweepNumberChosen, this,
            [this](qint64 number) { requestPreview(number, 0); });
    // Each plotResized restarts the single-shot timer, so a drag of the pane asks for a sweep only
    // once, 200 milliseconds after the last resize.
    previewing.resize = new QTimer(this);
    previewing.resize->setSingleShot(true);
    previewing.resize->setInterval(previewResizeMilliseconds);
    connect(previewPane, &SweepPreviewPane::plotResized, previewing.resize, QOverload<>::of(&QTimer::start));
    connect(previewing.resize, &QTimer::timeout, this, [this] {
        const SweepPreview &shown = previewPane->preview();
        // A new request is made only when the new plot width would change how many samples fall
        // into one column; otherwise the plot already shown stays. The sweep shown is kept by
        // asking with number -1 and its position.
        if (previewPane->hasPlot()
            && ColumnReduction::samplesPerColumn(shown.samples, previewPane->plotWidth()) != shown.samplesPerColumn)
            requestPreview(-1, previewPane->preview().position);
    });
    // The pane's share of the width; a width kept by an older version, else.
    const double share = Settings().readDouble(previewShareKey, -1.0);
    // The negative default marks a share that was never stored.
    if (share >= 0.0)
        setSidePaneShare(share);
    else
        setSidePaneWidth(Settings().readInt(previewWidthKey, sidePaneWidth()));
    // Last, since it reads previewPane, and showPreview may ask for a preview through previews.
    createViewMenu();
}

void FileConverter::createViewMenu()
{
    viewMenu = new QMenu(tr("&View"), menuBar);
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    // After the Edit menu, before the separator and Help.
    const QList<QAction *> menus = menuBar->actions();
    // The View menu goes before the action that follows the Edit menu; when Edit is the last menu,
    // value gives null and the View menu is appended.
    menuBar->insertMenu(menus.value(menus.indexOf(editMenu->menuAction()) + 1), viewMenu);

    showPreviewAction = new QAction(tr("&Show Preview"), this);
    showPreviewAction->setObjectName(QStringLiteral("showPreviewAction"));
    showPreviewAction->setCheckable(true);
    showPreviewAction->setShortcut(QKeySequence(Qt::Key_F3));
    showPreviewAction->setStatusTip(
        tr("Show a sweep of the recording whose line was clicked, else of the last one converted"));
    viewMenu->addAction(showPreviewAction);

    sameScaleAction = new QAction(tr("Same Scale for &All Sweeps"), this);
    sameScaleAction->setObjectName(QStringLiteral("sameScaleAction"));
    sameScaleAction->setCheckable(true);
    sameScaleAction->setStatusTip(
        tr("Draw every sweep of a recording on one scale, the widest of its sweeps shown so far"));
    // The check is restored before toggled is connected, so restoring neither writes the setting
    // back nor runs the lambda; the pane is told directly instead.
    sameScaleAction->setChecked(Settings().readBool(sameScaleKey, false));
    previewPane->setSameScale(sameScaleAction->isChecked());
    connect(sameScaleAction, &QAction::toggled, this, [this](bool checked) {
        Settings().write(sameScaleKey, checked);
        previewPane->setSameScale(checked);
    });
    viewMenu->addAction(sameScaleAction);

    previousSweepAction = new QAction(tr("&Previous Sweep"), this);
    previousSweepAction->setObjectName(QStringLiteral("previousSweepAction"));
    previousSweepAction->setShortcut(QKeySequence(Qt::Key_PageUp));
    previousSweepAction->setStatusTip(tr("Show the sweep before the one shown"));
    connect(previousSweepAction, &QAction::triggered, this, [this] { stepSweep(-1); });
    nextSweepAction = new QAction(tr("&Next Sweep"), this);
    nextSweepAction->setObjectName(QStringLiteral("nextSweepAction"));
    nextSweepAction->setShortcut(QKeySequence(Qt::Key_PageDown));
    nextSweepAction->setStatusTip(tr("Show the sweep after the one shown"));
    connect(nextSweepAction, &QAction::triggered, this, [this] { stepSweep(1); });
    viewMenu->addAction(previousSweepAction);
    viewMenu->addAction(nextSweepAction);
    // In the window too: a shortcut works only in a widget it is added to.
    // Page Up and Page Down change the sweep only while the pane has the
    // keys; the text scrolls with them otherwise.
    addAction(showPreviewAction);
    for (QAction *step : {previousSweepAction, nextSweepAction})
        step->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    previewPane->addActions({previousSweepAction, nextSweepAction});

    // The same order as for the scale: checked first, showPreview called once by hand, then
    // connected, so start-up writes nothing to the store.
    showPreviewAction->setChecked(Settings().readBool(showPreviewKey, false));
    showPreview(showPreviewAction->isChecked());
    connect(showPreviewAction, &QAction::toggled, this, [this](bool checked) {
        Settings().write(showPreviewKey, checked);
        showPreview(checked);
    });
}

void FileConverter::showPreview(bool shown)
{
    setSidePaneShown(shown);
    // The keys move through the lines, and with them the recording shown.
    setTextInteractionFlags(shown ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                  : Qt::TextSelectableByMouse);
    // Hiding drops any request still pending. Showing asks again at the position last asked for,
    // because requestPreview did nothing while the pane was hidden; the Reading message appears
    // only when no plot is there to keep.
    if (!shown) {
        previews.cancel();
    } else if (previewing.shown >= 0) {
        if (!previewPane->hasPlot())
            previewPane->showMessage(
                tr("Reading %1...").arg(printableName(previewing.sources[previewing.shown].recording)));
        requestPreview(-1, previewing.position);
    }
    updateSweepActions();
}

QString FileConverter::previewedRecording() const
{
    // -1, meaning no source or a failed line shown, gives an empty string.
    return previewing.shown >= 0 ? previewing.sources[previewing.shown].recording : QString();
}

void FileConverter::previewSource(int source)
{
    // sourceOf gives -1 for a file that is no recording, so a call with it does nothing.
    if (source < 0 || source >= previewing.sources.size())
        return;
    previewing.shown = source;
    // A new source starts at its first sweep, and the message stays until previewAnswered replaces
    // it with a plot.
    previewing.position = 0;
    previewPane->showMessage(tr("Reading %1...").arg(printableName(previewing.sources[source].recording)));
    updateSweepActions();
    requestPreview(-1, 0);
}

void FileConverter::requestPreview(qint64 number, int position)
{
    // Nothing is asked while the pane is hidden or no source is shown; showPreview asks again once
    // the pane appears.
    if (!isSidePaneShown() || previewing.shown < 0)
        return;
    PreviewRequest request;
    request.recording = previewing.sources[previewing.shown].recording;
    request.options = previewing.sources[previewing.shown].options;
    // Callers pass -1 as number when they ask by position, and position 0 when they ask by number.
    request.number = number;
    request.position = position;
    request.width = previewPane->plotWidth();
    // Stored at once, so a step pressed before the answer goes on from the sweep asked for; the
    // answer then sets the position it really shows.
    previewing.position = position;
    previews.request(request);
}

void FileConverter::previewAnswered(const SweepPreview &preview)
{
    // An answer for a recording no longer shown arrives late and is dropped, as is every answer
    // while shown is -1.
    if (previewing.shown < 0 || preview.recording != previewing.sources[previewing.shown].recording)
        return;
    previewing.position = preview.position;
    previewPane->showPreview(preview);
    updateSweepActions();
}

void FileConverter::stepSweep(int steps)
{
    if (!previewPane->hasPlot())
        return;
    // The step is clamped to the recording's sweeps: with sweepCount 5 and position 4, a step of
    // +1 gives 5, bounded to 4, equal to the position, so nothing is asked.
    const int position = qBound(0, previewing.position + steps, previewPane->preview().sweepCount - 1);
    if (position != previewing.position)
        requestPreview(-1, position);
}

void FileConverter::updateSweepActions()
{
    // The sweep actions work only on a visible plot; showPreview, previewSource, previewAnswered
    // and previewLineAtCursor call this after each change.
    const bool plotted = isSidePaneShown() && previewPane->hasPlot();
    previousSweepAction->setEnabled(plotted);
    nextSweepAction->setEnabled(plotted);
}

void FileConverter::sidePaneMoved()
{
    // Only the share is written; the constructor prefers it over a width.
    Settings().write(previewShareKey, sidePaneShare());
}

void FileConverter::mouseReleaseEvent(QMouseEvent *event)
{
    DragAndDropWindow::mouseReleaseEvent(event);
    // A click that ends a text selection previews nothing, so selecting lines to copy does not
    // change the recording shown.
    if (event->button() == Qt::LeftButton && !textCursor().hasSelection())
        previewLineAtCursor(cursorForPosition(event->pos()));
}

void FileConverter::keyPressEvent(QKeyEvent *event)
{
    // The base class moves the cursor first, so the line previewed is the one the key arrived at.
    DragAndDropWindow::keyPressEvent(event);
    if (isSidePaneShown() && !textCursor().hasSelection())
        previewLineAtCursor(textCursor());
}

void FileConverter::previewLineAtCursor(const QTextCursor &cursor)
{
    // markLastLine stored the source index as the block's user state; unmarked blocks keep Qt's
    // default of -1 and fall out here.
    const int source = cursor.block().userState();
    if (source < 0 || source >= previewing.sources.size())
        return;
    // Until the next run starts, fileEnded no longer moves the preview to each converted file.
    previewing.chosen = true;
    const PreviewSource &chosen = previewing.sources[source];
    // A null failure means the recording has not failed; noteFailure stores an empty, non-null
    // string when it failed for a reason not known.
    if (!chosen.failure.isNull()) {
        // Its failure, rather than whatever was shown before.
        previews.cancel();
        // With no source shown, late answers are dropped and requestPreview does nothing until
        // another line is chosen.
        previewing.shown = -1;
        const QString name = printableName(chosen.recording);
        previewPane->showMessage(chosen.failure.isEmpty()
                                     ? tr("No preview: %1 failed").arg(name)
                                     : tr("No preview: %1 failed: %2").arg(name, printableLine(chosen.failure)),
                                 chosen.recording);
        updateSweepActions();
        return;
    }
    // Clicking again on a line of the source already plotted keeps the sweep shown.
    if (source != previewing.shown || !previewPane->hasPlot())
        previewSource(source);
}

// With the lines gone, only the sources that lines still to come belong to
// (the run's files) and the one shown are kept, so that the list does not
// grow with every file ever converted.
void FileConverter::forgetPreviewSources()
{
    // Example: sources [A, B, C], shown 2 and sourceOfFile {4: 2, 5: 0} give kept [C, A], shown 0,
    // and files 4 and 5 mapped to 0 and 1; C is copied once though two entries name it.
    QVector<PreviewSource> kept;
    QHash<int, int> movedTo;
    const auto keep = [&](int source) {
        // Out-of-range indexes, such as shown -1, map to -1.
        if (source < 0 || source >= previewing.sources.size())
            return -1;
        // movedTo holds the new index of each old index already copied.
        const auto moved = movedTo.constFind(source);
        if (moved != movedTo.constEnd())
            return *moved;
        kept << previewing.sources[source];
        movedTo.insert(source, kept.size() - 1);
        return kept.size() - 1;
    };
    previewing.shown = keep(previewing.shown);
    for (int &source : sourceOfFile)
        source = keep(source);
    previewing.sources = kept;
}

void FileConverter::markLastLine(int source)
{
    // A negative source leaves the line unmarked, so a click on it previews nothing.
    if (source >= 0)
        document()->lastBlock().setUserState(source);
}

// Each file takes the options as they are when it is opened.
QAction *FileConverter::addOptionItem(const QString &text, const QString &statusTip, const QString &key, bool *option,
                                      QAction *before)
{
    *option = Settings().readBool(key, false);
    // The option is read before the item is made, so setChecked below runs before the connect and
    // writes nothing back.
    auto *item = new QAction(text, this);
    item->setObjectName(key + QStringLiteral("Action"));
    item->setCheckable(true);
    item->setChecked(*option);
    item->setStatusTip(statusTip);
    // key is captured by value and option by pointer; the pointer must stay valid as long as the
    // item, which holds for members of this window, since the window owns the item.
    connect(item, &QAction::toggled, this, [key, option](bool checked) {
        Settings().write(key, checked);
        *option = checked;
    });
    fileMenu->insertAction(before, item);
    return item;
}

void FileConverter::createFolderItems(QAction *before)
{
    // The separator, then the three items, all land before before in the order inserted.
    fileMenu->insertSeparator(before);
    outputFolderAction = new QAction(tr("S&ave Documents To..."), this);
    outputFolderAction->setObjectName(QStringLiteral("outputFolderAction"));
    outputFolderAction->setStatusTip(
        tr("Choose a folder for the documents; those of a folder's recordings keep its subfolders there"));
    connect(outputFolderAction, &QAction::triggered, this, &FileConverter::chooseOutputFolder);
    fileMenu->insertAction(before, outputFolderAction);

    nextToRecordingsAction = new QAction(tr("&Next to Each Recording"), this);
    nextToRecordingsAction->setObjectName(QStringLiteral("nextToRecordingsAction"));
    nextToRecordingsAction->setCheckable(true);
    nextToRecordingsAction->setStatusTip(tr("Save each document next to its recording"));
    // Triggering always ends with the item checked: a click on a checked item unchecks it, and
    // setOutputFolder with an empty folder checks it again.
    connect(nextToRecordingsAction, &QAction::triggered, this, [this] { setOutputFolder(QString()); });
    fileMenu->insertAction(before, nextToRecordingsAction);

    showDocumentsAction = new QAction(tr("Show Documents &in Folder"), this);
    showDocumentsAction->setObjectName(QStringLiteral("showDocumentsAction"));
    showDocumentsAction->setStatusTip(tr("Open the folder of the last document written"));
    // fileEnded enables it once a document is written.
    showDocumentsAction->setEnabled(false);
    connect(showDocumentsAction, &QAction::triggered, this, &FileConverter::showDocumentsFolder);
    fileMenu->insertAction(before, showDocumentsAction);
}

void FileConverter::createOpenAction()
{
    openAction = new QAction(tr("C&onvert WaveSurfer Files..."), this);
    openAction->setObjectName(QStringLiteral("openAction"));
    openAction->setShortcuts(QKeySequence::Open);
    openAction->setStatusTip(tr("Convert one or more WaveSurfer files to Dravolt format"));
    connect(openAction, SIGNAL(triggered()), this, SLOT(openViaMenu()));
}

void FileConverter::dialogFolderChosen(const QString &folder)
{
    DragAndDropWindow::dialogFolderChosen(folder);
    // Read back as dialogFolder at the next start.
    Settings().write(lastFolderKey, folder);
}

void FileConverter::convertFolderViaMenu()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select a folder to convert"), dialogFolder);
    if (folder.isEmpty())
        return;
    dialogFolderChosen(folder);
    // The folder goes to the run as one path; the run finds the recordings in it.
    openFileList({folder});
}

void FileConverter::chooseOutputFolder()
{
    // The dialog opens at the documents folder when one is set, else at the last folder used.
    const QString start = documentsFolder.isEmpty() ? dialogFolder : documentsFolder;
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select the folder for the documents"), start);
    // A cancelled dialog keeps the folder and sets the check mark again from it.
    if (!folder.isEmpty())
        setOutputFolder(folder);
    else
        nextToRecordingsAction->setChecked(documentsFolder.isEmpty());
}

void FileConverter::setOutputFolder(const QString &folder)
{
    // Stored absolute, so a relative folder does not change meaning with the working folder.
    documentsFolder = folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath();
    Settings().write(outputFolderKey, documentsFolder);
    nextToRecordingsAction->setChecked(documentsFolder.isEmpty());
    // The status note names the folder chosen, and is cleared when documents go next to their
    // recordings.
    setStatusNote(documentsFolder.isEmpty() ? QString()
                                            : tr("Documents go to %1").arg(QDir::toNativeSeparators(documentsFolder)));
}

void FileConverter::showDocumentsFolder()
{
    // Nothing is done before a document is written; the item is disabled until then.
    if (lastDocumentWritten.isEmpty())
        return;
    const QFileInfo document(lastDocumentWritten);
#ifdef Q_OS_WIN
    // Explorer takes the path after the comma, quoted as it is (no Windows
    // name holds a quotation mark).
    QProcess explorer;
    explorer.setProgram(QStringLiteral("explorer.exe"));
    // Native arguments pass the text without Qt's own quoting, so the path arrives as written and
    // Explorer opens its folder with the document selected.
    explorer.setNativeArguments(
        QStringLiteral("/select,\"%1\"").arg(QDir::toNativeSeparators(document.absoluteFilePath())));
    const bool shown = explorer.startDetached();
#else
    // Elsewhere the document's folder is opened, without selecting the file.
    const bool shown = QDesktopServices::openUrl(QUrl::fromLocalFile(document.absolutePath()));
#endif
    // Said where it was asked for, rather than nothing happening.
    if (!shown)
        setStatusText(
            tr("No file manager could be started to show %1").arg(QDir::toNativeSeparators(document.absolutePath())));
}

bool FileConverter::openFileList(const QStringList &paths)
{
    if (paths.isEmpty())
        return false;
    // Lists opened while the run stops are kept for runEnded and reported as queued.
    if (run.isStopping()) {
        heldWhileStopping << paths;
        return true;
    }
    // Only a new run forgets the file-to-source map and the clicked choice; the sources stay, so
    // older lines in the text still preview their recordings.
    if (!run.isRunning()) {
        sourceOfFile.clear();
        previewing.chosen = false;
    }
    RunRequest request;
    for (const QString &path : paths)
        request.paths << platform::encodeName(path);
    request.naming = RunNaming::BelowOpened;
    // The options are copied as they stand, so toggling one later changes only lists opened after.
    request.options = options;
    request.outputFolder = documentsFolder;
    request.skipExisting = skipExisting;
    run.open(request);
    updateStopAction();
    return true;
}

bool FileConverter::openFile(const QString &path)
{
    return openFileList({path});
}

int FileConverter::sourceOf(int file)
{
    // Only recording entries get a source; anything else, and any index outside the run's files,
    // gives -1.
    if (file < 0 || file >= run.files().size() || run.files()[file].entry.kind != RunEntry::Recording)
        return -1;
    const auto known = sourceOfFile.constFind(file);
    if (known != sourceOfFile.constEnd())
        return *known;
    const RunEntry &entry = run.files()[file].entry;
    // Each source starts with a null failure, meaning not failed.
    previewing.sources << PreviewSource{entry.recording, entry.options, QString()};
    const int source = previewing.sources.size() - 1;
    sourceOfFile.insert(file, source);
    return source;
}

void FileConverter::noteFailure(int file)
{
    const int source = sourceOf(file);
    if (source < 0)
        return;
    // Not null even when the reason is not known.
    const QString &failure = run.files()[file].failure;
    // An empty string rather than null, so previewLineAtCursor still sees a failure.
    previewing.sources[source].failure = failure.isNull() ? QStringLiteral("") : failure;
}

void FileConverter::appendRunLine(const ConversionLine &line, int file)
{
    // The line is added before it is marked, since markLastLine marks whatever block is last.
    appendLine(line.text, formatOf(line.kind));
    // Lines with no file and separators stay unmarked.
    if (file < 0 || line.kind == LineKind::Separator)
        return;
    markLastLine(sourceOf(file));
    // A failed file not flagged byEngine has its failure noted as soon as its line is added.
    if (!run.files()[file].byEngine && run.files()[file].outcome == ConversionRun::Outcome::Failed)
        noteFailure(file);
}

void FileConverter::closeEvent(QCloseEvent *event)
{
    // The run ends with the window: its lines go with it. The window goes
    // first, so that waiting for the worker shows no frozen window.
    Settings().write(geometryKey, saveGeometry());
    hide();
    run.stop();
    engine.stop();
    DragAndDropWindow::closeEvent(event);
}

void FileConverter::requestStop()
{
    // With no run there is nothing to stop.
    if (!run.isRunning())
        return;
    run.requestStop();
    updateStopAction();
}

void FileConverter::updateStopAction()
{
    // While the run stops the item is disabled, so Esc cannot ask twice.
    stopAction->setEnabled(run.isRunning() && !run.isStopping());
}

void FileConverter::fileEnded(int file)
{
    const ConversionRun::File &ended = run.files()[file];
    // A failed file notes why; only a converted file goes on to update the document, the preview
    // and the count.
    if (ended.outcome == ConversionRun::Outcome::Failed)
        noteFailure(file);
    if (ended.outcome != ConversionRun::Outcome::Converted)
        return;
    lastDocumentWritten = ended.entry.planned.documentPath;
    showDocumentsAction->setEnabled(true);
    // Each converted file is previewed in turn unless a line was clicked during this run.
    if (!previewing.chosen)
        previewSource(sourceOf(file));
    // Counted at once, so that the count survives a later crash or quit.
    const ConvertedFilesCounter::Update update = ConvertedFilesCounter().add(1);
    numberOfFilesConverted = update.count;
    // A problem with the counter is reported as a warning line that belongs to no file.
    if (!update.problem.isEmpty())
        appendRunLine(warningLine(update.problem));
}

void FileConverter::runEnded()
{
    // A summary follows only runs of more than one file.
    if (run.tally().files > 1) {
        // Each with its file, so that a click on it shows the file.
        for (const RunLine &line : run.summary())
            appendRunLine(line.line, line.file);
    }
    updateStopAction();
    // The held lists are copied and cleared before being opened, so they start the next run as one
    // list.
    if (!heldWhileStopping.isEmpty()) {
        const QStringList held = heldWhileStopping;
        heldWhileStopping.clear();
        openFileList(held);
    }
}

// A saved place that is no longer on a screen, or a window larger than the
// screen it opens on, is brought onto it; the first start sizes the window
// to the screen's scale.
void FileConverter::placeWindow()
{
    const QByteArray saved = Settings().readByteArray(geometryKey, QByteArray());
    // An empty or unreadable saved geometry counts as not restored.
    const bool restored = !saved.isEmpty() && restoreGeometry(saved);
    // The screen under the window's centre, else the primary screen; with no screen at all the
    // geometry is left as it is.
    QScreen *screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect placed = geometry();
    if (!restored) {
        // Sizes scale with logical DPI only above 96: at 144 DPI the scale is 1.5, giving a 1500
        // by 750 window 105 pixels in from the top-left of the available area.
        const double scale = std::max(1.0, screen->logicalDotsPerInch() / 96.0);
        placed = QRect(available.topLeft() + QPoint(int(70 * scale), int(70 * scale)),
                       QSize(int(1000 * scale), int(500 * scale)));
    }
    // Room for the frame the window manager adds.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QRect room = available.adjusted(0, titleBar, 0, 0);
    placed.setSize(placed.size().boundedTo(room.size()));
    // Example: an available area of 1920 by 1040 at the origin with a 30-pixel title bar gives
    // room from top 30, 1010 high; a 1500 by 750 window at left 800, top 400 moves to left 420
    // (1920 - 1500) and top 290 (30 + 1010 - 750).
    placed.moveLeft(std::max(room.left(), std::min(placed.left(), room.right() + 1 - placed.width())));
    placed.moveTop(std::max(room.top(), std::min(placed.top(), room.bottom() + 1 - placed.height())));
    setGeometry(placed);
}
