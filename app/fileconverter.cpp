// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileconverter.h"

#include "applicationidentity.h"
#include "conversionlines.h"
#include "convertedfilescounter.h"
#include "filesystem.h"
#include "progresstext.h"
#include "recordingsearch.h"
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

const QString outputFolderKey = QStringLiteral("outputFolder");
const QString lastFolderKey = QStringLiteral("lastFolder");
const QString geometryKey = QStringLiteral("windowGeometry");
const QString showPreviewKey = QStringLiteral("showPreview");
const QString previewWidthKey = QStringLiteral("previewWidth");
const QString previewShareKey = QStringLiteral("previewShare");
const QString sameScaleKey = QStringLiteral("sameScale");
// A resize of the preview asks for its sweep again once it has settled.
constexpr int previewResizeMilliseconds = 200;

QTextCharFormat formatOf(LineKind kind)
{
    QTextCharFormat format;
    if (kind == LineKind::Failure)
        format.setForeground(QColor(0xb0, 0x00, 0x20));
    else if (kind == LineKind::Warning)
        format.setForeground(QColor(0x9a, 0x5b, 0x00));
    return format;
}

} // namespace

FileConverter::FileConverter(QWidget *parent)
    : DragAndDropWindow(parent, DeferredSetUp())
{
    setUpWindow();
    addStatusLine();
    setWindowTitle(tr("Drag acquired data files here to convert them to another format"));
    // The identity selects the settings store, so it comes before the first read.
    setApplicationIdentity();
    numberOfFilesConverted = ConvertedFilesCounter().read();

    engine.setObjectName(QStringLiteral("conversionEngine"));
    engine.setParent(this);
    connect(&engine, &ConversionEngine::fileStarted, this, &FileConverter::fileStarted);
    connect(&engine, &ConversionEngine::lineReported, this, &FileConverter::lineReported);
    connect(&engine, &ConversionEngine::progressReported, this, &FileConverter::samplesWritten);
    connect(&engine, &ConversionEngine::convertedWithSweepsLeftOut, this, [this](int item, int) {
        const int index = fileOfItem.value(item, -1);
        if (index >= 0)
            runFiles[index].warned = true;
    });
    connect(&engine, &ConversionEngine::fileFailed, this, [this](int item, const QString &failure) {
        const int index = fileOfItem.value(item, -1);
        if (index >= 0) {
            runFiles[index].reason = failure;
            noteFailure(runFiles[index]);
        }
    });
    connect(&engine, &ConversionEngine::fileFinished, this, &FileConverter::fileFinished);
    connect(&engine, &ConversionEngine::idle, this, &FileConverter::runEnded);

    stopAction = new QAction(tr("S&top Converting"), this);
    stopAction->setObjectName(QStringLiteral("stopAction"));
    stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction->setStatusTip(tr("Stop converting: the file being converted and the files waiting are not converted"));
    stopAction->setEnabled(false);
    connect(stopAction, &QAction::triggered, this, &FileConverter::requestStop);

    // After the open items, before the rest.
    QAction *const afterOptions = fileMenu->actions().value(1);
    convertFolderAction = new QAction(tr("Convert &Folder..."), this);
    convertFolderAction->setObjectName(QStringLiteral("convertFolderAction"));
    convertFolderAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    convertFolderAction->setStatusTip(tr("Convert every WaveSurfer file in a folder and its subfolders"));
    connect(convertFolderAction, &QAction::triggered, this, &FileConverter::convertFolderViaMenu);
    fileMenu->insertAction(afterOptions, convertFolderAction);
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
    createFolderItems(afterOptions);

    clearLogAction = new QAction(tr("Clear &Log"), this);
    clearLogAction->setObjectName(QStringLiteral("clearLogAction"));
    clearLogAction->setStatusTip(tr("Remove every line from the window"));
    connect(clearLogAction, &QAction::triggered, this, &QTextEdit::clear);
    editMenu->addSeparator();
    editMenu->addAction(clearLogAction);

    dialogFolder = Settings().readString(lastFolderKey, QString());
    setOutputFolder(Settings().readString(outputFolderKey, QString()));
    placeWindow();

    previews.setObjectName(QStringLiteral("previewEngine"));
    previews.setParent(this);
    connect(&previews, &PreviewEngine::previewReady, this, &FileConverter::previewAnswered);
    previewPane = new SweepPreviewPane(this);
    setSidePane(previewPane);
    connect(previewPane, &SweepPreviewPane::sweepStepped, this, &FileConverter::stepSweep);
    connect(previewPane, &SweepPreviewPane::sweepNumberChosen, this,
            [this](qint64 number) { requestPreview(number, 0); });
    previewing.resize = new QTimer(this);
    previewing.resize->setSingleShot(true);
    previewing.resize->setInterval(previewResizeMilliseconds);
    connect(previewPane, &SweepPreviewPane::plotResized, previewing.resize, QOverload<>::of(&QTimer::start));
    connect(previewing.resize, &QTimer::timeout, this, [this] {
        const SweepPreview &shown = previewPane->preview();
        if (previewPane->hasPlot()
            && ColumnReduction::samplesPerColumn(shown.samples, previewPane->plotWidth()) != shown.samplesPerColumn)
            requestPreview(-1, previewPane->preview().position);
    });
    // The pane's share of the width; a width kept by an older version, else.
    const double share = Settings().readDouble(previewShareKey, -1.0);
    if (share >= 0.0)
        setSidePaneShare(share);
    else
        setSidePaneWidth(Settings().readInt(previewWidthKey, sidePaneWidth()));
    createViewMenu();
}

void FileConverter::createViewMenu()
{
    viewMenu = new QMenu(tr("&View"), menuBar);
    viewMenu->setObjectName(QStringLiteral("viewMenu"));
    // After the Edit menu, before the separator and Help.
    const QList<QAction *> menus = menuBar->actions();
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
    return previewing.shown >= 0 ? previewing.sources[previewing.shown].recording : QString();
}

void FileConverter::previewSource(int source)
{
    if (source < 0 || source >= previewing.sources.size())
        return;
    previewing.shown = source;
    previewing.position = 0;
    previewPane->showMessage(tr("Reading %1...").arg(printableName(previewing.sources[source].recording)));
    updateSweepActions();
    requestPreview(-1, 0);
}

void FileConverter::requestPreview(qint64 number, int position)
{
    if (!isSidePaneShown() || previewing.shown < 0)
        return;
    PreviewRequest request;
    request.recording = previewing.sources[previewing.shown].recording;
    request.options = previewing.sources[previewing.shown].options;
    request.number = number;
    request.position = position;
    request.width = previewPane->plotWidth();
    previewing.position = position;
    previews.request(request);
}

void FileConverter::previewAnswered(const SweepPreview &preview)
{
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
    const int position = qBound(0, previewing.position + steps, previewPane->preview().sweepCount - 1);
    if (position != previewing.position)
        requestPreview(-1, position);
}

void FileConverter::updateSweepActions()
{
    const bool plotted = isSidePaneShown() && previewPane->hasPlot();
    previousSweepAction->setEnabled(plotted);
    nextSweepAction->setEnabled(plotted);
}

void FileConverter::sidePaneMoved()
{
    Settings().write(previewShareKey, sidePaneShare());
}

void FileConverter::mouseReleaseEvent(QMouseEvent *event)
{
    DragAndDropWindow::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !textCursor().hasSelection())
        previewLineAtCursor(cursorForPosition(event->pos()));
}

void FileConverter::keyPressEvent(QKeyEvent *event)
{
    DragAndDropWindow::keyPressEvent(event);
    if (isSidePaneShown() && !textCursor().hasSelection())
        previewLineAtCursor(textCursor());
}

void FileConverter::previewLineAtCursor(const QTextCursor &cursor)
{
    const int source = cursor.block().userState();
    if (source < 0 || source >= previewing.sources.size())
        return;
    previewing.chosen = true;
    const PreviewSource &chosen = previewing.sources[source];
    if (!chosen.failure.isNull()) {
        // Its failure, rather than whatever was shown before.
        previews.cancel();
        previewing.shown = -1;
        const QString name = printableName(chosen.recording);
        previewPane->showMessage(chosen.failure.isEmpty()
                                     ? tr("No preview: %1 failed").arg(name)
                                     : tr("No preview: %1 failed: %2").arg(name, printableLine(chosen.failure)),
                                 chosen.recording);
        updateSweepActions();
        return;
    }
    if (source != previewing.shown || !previewPane->hasPlot())
        previewSource(source);
}

void FileConverter::markLastLine(int source)
{
    if (source >= 0)
        document()->lastBlock().setUserState(source);
}

// Each file takes the options as they are when it is opened.
QAction *FileConverter::addOptionItem(const QString &text, const QString &statusTip, const QString &key, bool *option,
                                      QAction *before)
{
    *option = Settings().readBool(key, false);
    auto *item = new QAction(text, this);
    item->setObjectName(key + QStringLiteral("Action"));
    item->setCheckable(true);
    item->setChecked(*option);
    item->setStatusTip(statusTip);
    connect(item, &QAction::toggled, this, [key, option](bool checked) {
        Settings().write(key, checked);
        *option = checked;
    });
    fileMenu->insertAction(before, item);
    return item;
}

void FileConverter::createFolderItems(QAction *before)
{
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
    connect(nextToRecordingsAction, &QAction::triggered, this, [this] { setOutputFolder(QString()); });
    fileMenu->insertAction(before, nextToRecordingsAction);

    showDocumentsAction = new QAction(tr("Show Documents &in Folder"), this);
    showDocumentsAction->setObjectName(QStringLiteral("showDocumentsAction"));
    showDocumentsAction->setStatusTip(tr("Open the folder of the last document written"));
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
    Settings().write(lastFolderKey, folder);
}

void FileConverter::convertFolderViaMenu()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select a folder to convert"), dialogFolder);
    if (folder.isEmpty())
        return;
    dialogFolderChosen(folder);
    openFileList({folder});
}

void FileConverter::chooseOutputFolder()
{
    const QString start = documentsFolder.isEmpty() ? dialogFolder : documentsFolder;
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select the folder for the documents"), start);
    if (!folder.isEmpty())
        setOutputFolder(folder);
    else
        nextToRecordingsAction->setChecked(documentsFolder.isEmpty());
}

void FileConverter::setOutputFolder(const QString &folder)
{
    documentsFolder = folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath();
    Settings().write(outputFolderKey, documentsFolder);
    nextToRecordingsAction->setChecked(documentsFolder.isEmpty());
    setStatusNote(documentsFolder.isEmpty() ? QString()
                                            : tr("Documents go to %1").arg(QDir::toNativeSeparators(documentsFolder)));
}

void FileConverter::showDocumentsFolder()
{
    if (lastDocumentWritten.isEmpty())
        return;
    const QFileInfo document(lastDocumentWritten);
#ifdef Q_OS_WIN
    // Explorer takes the path after the comma, quoted as it is (no Windows
    // name holds a quotation mark).
    QProcess explorer;
    explorer.setProgram(QStringLiteral("explorer.exe"));
    explorer.setNativeArguments(
        QStringLiteral("/select,\"%1\"").arg(QDir::toNativeSeparators(document.absoluteFilePath())));
    const bool shown = explorer.startDetached();
#else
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
    if (engine.isStopping()) {
        heldWhileStopping << paths;
        return true;
    }
    if (!engine.isBusy()) {
        runFiles.clear();
        fileOfItem.clear();
        nextToShow = 0;
        stopped = false;
        planner = ConversionPlanner();
        previewing.chosen = false;
    }
    planner.setOutputFolder(documentsFolder);
    planner.setSkipExisting(skipExisting);
    for (const QString &path : paths) {
        if (platform::fileStatus(path).kind == platform::FileKind::Folder) {
            addFolder(path);
            continue;
        }
        const RecordingSearch search = findRecordings({platform::encodeName(path)});
        for (const FoundRecording &recording : search.recordings)
            addRecording(recording, fileName(path));
    }
    printPlanned(runFiles.size());
    if (engine.isBusy())
        converting(true);
    else
        runEnded();
    return true;
}

bool FileConverter::openFile(const QString &path)
{
    return openFileList({path});
}

// The recordings below the folder are named by their path from the folder's
// own name on, so that files of one name in two subfolders stay apart.
void FileConverter::addFolder(const QString &path)
{
    const QString folderName = QDir(path).dirName();
    const RecordingSearch search = findRecordings({platform::encodeName(path)});
    for (const UnreadableFolder &folder : search.unreadable) {
        const QString failure = failureText((folder.isFolder ? QStringLiteral("could not read the folder ")
                                                             : QStringLiteral("could not look at "))
                                                + QDir::toNativeSeparators(folder.text),
                                            folder.reason);
        addPlanned(QDir::toNativeSeparators(folder.text), failureLine(failure), FileState::Failed, -1, failure);
    }
    if (!search.empty.isEmpty()) {
        RunFile notice;
        notice.plannedLine = QStringLiteral("No recordings (*.h5) in ") + QDir::toNativeSeparators(path);
        notice.state = FileState::Notice;
        runFiles << notice;
    }
    for (const FoundRecording &recording : search.recordings) {
        const QString below = platform::decodeName(recording.relativePath);
        addRecording(recording, QDir::toNativeSeparators(folderName + QLatin1Char('/') + below));
    }
}

void FileConverter::addRecording(const FoundRecording &recording, const QString &name)
{
    const PlannedRecording planned = planner.plan(recording, name);
    previewing.sources << PreviewSource{recording.text, options, QString()};
    const int source = previewing.sources.size() - 1;
    if (planned.action != PlannedRecording::Convert) {
        addPlanned(name, planned.line,
                   planned.action == PlannedRecording::Skip ? FileState::Skipped : FileState::Failed, source,
                   planned.failure);
        return;
    }
    RunFile file;
    file.name = name;
    file.source = source;
    file.document = planned.documentPath;
    file.byEngine = true;
    runFiles << file;
    ConversionJob job;
    job.recording = recording.text;
    job.document = planned.documentPath;
    job.name = name;
    job.options = options;
    fileOfItem.insert(engine.add(job), runFiles.size() - 1);
}

void FileConverter::addPlanned(const QString &name, const QString &line, FileState state, int source,
                               const QString &failure)
{
    RunFile file;
    file.name = name;
    file.source = source;
    file.plannedLine = line;
    file.state = state;
    file.reason = failure;
    if (state == FileState::Failed)
        noteFailure(file);
    runFiles << file;
}

void FileConverter::noteFailure(const RunFile &file)
{
    // Not null even when the reason is not known.
    if (file.source >= 0)
        previewing.sources[file.source].failure = file.reason.isNull() ? QStringLiteral("") : file.reason;
}

// The lines of the files the engine is not given come in the files' order,
// after those of the engine's files before them, up to the file upTo.
void FileConverter::printPlanned(int upTo)
{
    for (; nextToShow < upTo; ++nextToShow) {
        const RunFile &file = runFiles[nextToShow];
        if (file.byEngine) {
            if (file.state == FileState::Waiting)
                return;
            continue;
        }
        appendMarked(file.plannedLine);
        markLastLine(file.source);
        appendLine(QLatin1String(conversionSeparatorLine));
    }
}

void FileConverter::appendMarked(const QString &line)
{
    appendLine(line, formatOf(lineKind(line)));
}

void FileConverter::closeEvent(QCloseEvent *event)
{
    // The run ends with the window: its lines go with it. The window goes
    // first, so that waiting for the worker shows no frozen window.
    stopped = stopped || engine.isBusy();
    Settings().write(geometryKey, saveGeometry());
    hide();
    engine.stop();
    DragAndDropWindow::closeEvent(event);
}

void FileConverter::requestStop()
{
    if (!engine.isBusy())
        return;
    stopped = true;
    stopAction->setEnabled(false);
    setStatusText(tr("Stopping..."));
    engine.requestStop();
}

void FileConverter::converting(bool running)
{
    stopAction->setEnabled(running && !engine.isStopping());
}

void FileConverter::fileStarted(int item)
{
    fileConverting = fileOfItem.value(item, -1);
    progressClock.start();
    showProgress(0);
}

void FileConverter::lineReported(int item, const QString &line)
{
    appendMarked(line);
    const int index = fileOfItem.value(item, -1);
    if (index < 0)
        return;
    if (line != QLatin1String(conversionSeparatorLine))
        markLastLine(runFiles[index].source);
    if (lineKind(line) != LineKind::Plain)
        runFiles[index].warned = true;
}

void FileConverter::samplesWritten(int item, qint64 done, qint64 total)
{
    fileConverting = fileOfItem.value(item, -1);
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    // A long file's size written and time left move on every second.
    const qint64 elapsed = progressClock.isValid() ? progressClock.elapsed() : 0;
    if (percent != percentShown || elapsed - detailShownAt >= 1000) {
        detailShownAt = elapsed;
        showProgress(percent, progressDetail(done, total, elapsed));
    }
}

void FileConverter::fileFinished(int item, ConversionEngine::Outcome outcome)
{
    const int index = fileOfItem.value(item, -1);
    if (index < 0)
        return;
    RunFile &file = runFiles[index];
    switch (outcome) {
    case ConversionEngine::Converted:
        file.state = FileState::Converted;
        break;
    case ConversionEngine::Failed:
        file.state = FileState::Failed;
        break;
    case ConversionEngine::Stopped:
    case ConversionEngine::NotStarted:
        file.state = FileState::Stopped;
        break;
    }
    // The stop's lines for the files waiting end with one separator
    // together: the other files' lines come after it.
    if (outcome != ConversionEngine::NotStarted)
        printPlanned(runFiles.size());
    if (outcome != ConversionEngine::Converted)
        return;
    lastDocumentWritten = file.document;
    showDocumentsAction->setEnabled(true);
    if (!previewing.chosen)
        previewSource(file.source);
    // Counted at once, so that the count survives a later crash or quit.
    const ConvertedFilesCounter::Update update = ConvertedFilesCounter().add(1);
    numberOfFilesConverted = update.count;
    if (!update.problem.isEmpty())
        appendMarked(QStringLiteral("Warning: ") + update.problem);
}

void FileConverter::runEnded()
{
    nextToShow = std::min(nextToShow, int(runFiles.size()));
    for (int index = nextToShow; index < runFiles.size(); ++index) {
        if (!runFiles[index].byEngine) {
            appendMarked(runFiles[index].plannedLine);
            markLastLine(runFiles[index].source);
            appendLine(QLatin1String(conversionSeparatorLine));
        }
    }
    nextToShow = runFiles.size();

    int files = 0;
    int converted = 0;
    int failed = 0;
    int warned = 0;
    int skipped = 0;
    for (const RunFile &file : qAsConst(runFiles)) {
        files += file.state != FileState::Notice;
        converted += file.state == FileState::Converted;
        warned += file.state == FileState::Converted && file.warned;
        failed += file.state == FileState::Failed;
        skipped += file.state == FileState::Skipped;
    }
    if (files > 1)
        appendSummary();
    QString status =
        (stopped ? tr("Stopped: %1 of %2 converted") : tr("Done: %1 of %2 converted")).arg(converted).arg(files);
    if (failed > 0)
        status += tr(", %1 failed").arg(failed);
    if (warned > 0)
        status += tr(", %1 with warnings").arg(warned);
    if (skipped > 0)
        status += tr(", %1 skipped").arg(skipped);
    setStatusText(status);
    fileOfItem.clear();
    fileConverting = -1;
    converting(false);

    if (!heldWhileStopping.isEmpty()) {
        const QStringList held = heldWhileStopping;
        heldWhileStopping.clear();
        openFileList(held);
    }
}

void FileConverter::appendSummary()
{
    // Each with its file's source, so that a click on it shows the file.
    QVector<std::pair<QString, int>> warnedNames;
    QVector<std::pair<QString, int>> failures;
    int converted = 0;
    int skipped = 0;
    int stoppedFiles = 0;
    for (const RunFile &file : qAsConst(runFiles)) {
        switch (file.state) {
        case FileState::Converted:
            ++converted;
            if (file.warned)
                warnedNames.append({QStringLiteral("  ") + file.name, file.source});
            break;
        case FileState::Failed:
            failures.append({QStringLiteral("  %1: %2").arg(file.name, file.reason), file.source});
            break;
        case FileState::Skipped:
            ++skipped;
            break;
        case FileState::Stopped:
            ++stoppedFiles;
            break;
        case FileState::Waiting:
        case FileState::Notice:
            break;
        }
    }
    appendLine(QStringLiteral("Converted: %1").arg(converted));
    appendLine(QStringLiteral("With warnings: %1").arg(warnedNames.size()));
    for (const auto &name : qAsConst(warnedNames)) {
        appendLine(name.first, formatOf(LineKind::Warning));
        markLastLine(name.second);
    }
    appendLine(QStringLiteral("Failed: %1").arg(failures.size()));
    for (const auto &failure : qAsConst(failures)) {
        appendLine(failure.first, formatOf(LineKind::Failure));
        markLastLine(failure.second);
    }
    if (skipped > 0)
        appendLine(QStringLiteral("Skipped: %1").arg(skipped));
    if (stoppedFiles > 0)
        appendLine(QStringLiteral("Stopped: %1").arg(stoppedFiles));
}

void FileConverter::showProgress(int percent, const QString &detail)
{
    percentShown = percent;
    // "Stopping..." stays until the run has ended.
    if (engine.isStopping() || fileConverting < 0)
        return;
    int number = 0;
    int files = 0;
    for (int index = 0; index < runFiles.size(); ++index) {
        if (runFiles[index].state == FileState::Notice)
            continue;
        ++files;
        if (index <= fileConverting)
            ++number;
    }
    QString status = tr("Converting file %1 of %2, %3%: %4")
                         .arg(QString::number(number), QString::number(files), QString::number(percent),
                              printableLine(runFiles[fileConverting].name));
    if (!detail.isEmpty())
        status += QStringLiteral(" (") + detail + QLatin1Char(')');
    setStatusText(status);
}

// A saved place that is no longer on a screen, or a window larger than the
// screen it opens on, is brought onto it; the first start sizes the window
// to the screen's scale.
void FileConverter::placeWindow()
{
    const QByteArray saved = Settings().readByteArray(geometryKey, QByteArray());
    const bool restored = !saved.isEmpty() && restoreGeometry(saved);
    QScreen *screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect placed = geometry();
    if (!restored) {
        const double scale = std::max(1.0, screen->logicalDotsPerInch() / 96.0);
        placed = QRect(available.topLeft() + QPoint(int(70 * scale), int(70 * scale)),
                       QSize(int(1000 * scale), int(500 * scale)));
    }
    // Room for the frame the window manager adds.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QRect room = available.adjusted(0, titleBar, 0, 0);
    placed.setSize(placed.size().boundedTo(room.size()));
    placed.moveLeft(std::max(room.left(), std::min(placed.left(), room.right() + 1 - placed.width())));
    placed.moveTop(std::max(room.top(), std::min(placed.top(), room.bottom() + 1 - placed.height())));
    setGeometry(placed);
}
