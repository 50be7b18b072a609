// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FILECONVERTER_H
#define FILECONVERTER_H

#include "conversionengine.h"
#include "conversionrun.h"
#include "draganddropwindow.h"
#include "previewengine.h"

#include <QHash>
#include <QVector>

class SweepPreviewPane;
class QTimer;

// The application's window: every file or folder dropped on it or chosen in
// its dialogs is converted by the conversion engine while the window goes on
// answering, and every step of the conversion appears as a line of its text
// the moment it is reported (failures and warnings in colours of their own).
// A folder is searched for recordings as drav-convert searches it. Files that
// come while others convert wait behind them. The status line under the text
// shows which file converts and how much of it is written, and how the run
// ended; a run of more than one file ends with a summary in the text.
// File > Stop Converting (Esc) or closing the window ends the run.
// View > Show Preview (F3) shows a sweep of a recording beside the text: of
// the file whose line was clicked, else of the last one converted.
class FileConverter : public DragAndDropWindow
{
    Q_OBJECT

public:
    explicit FileConverter(QWidget *parent = nullptr);

    // Queue the files, and the recordings in the folders, for conversion and
    // return at once; true when any was queued.
    bool openFileList(const QStringList &paths) override;
    bool openFile(const QString &path) override;

    int filesConverted() const { return numberOfFilesConverted; }
    bool isConverting() const { return run.isRunning(); }

    // Empty: each document next to its recording. Kept in the settings store.
    void setOutputFolder(const QString &folder);
    QString outputFolder() const { return documentsFolder; }
    // The last document written; empty until one is.
    QString lastDocument() const { return lastDocumentWritten; }

    // The recording the preview shows, or would show; empty for none.
    QString previewedRecording() const;
    // The recordings the preview keeps for the log's lines.
    int previewSourceCount() const { return previewing.sources.size(); }

protected:
    void createOpenAction() override;
    void closeEvent(QCloseEvent *event) override;
    void dialogFolderChosen(const QString &folder) override;
    void sidePaneMoved() override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // A recording whose lines are in the text, with the options it was
    // converted with: its preview shows what its document holds.
    struct PreviewSource
    {
        QString recording;
        ConversionOptions options;
        // Why it failed; null while it has not.
        QString failure;
    };

    // A checkable File menu item for an option, kept in the settings store
    // under key (and named after it), placed before the item before.
    QAction *addOptionItem(const QString &text, const QString &statusTip, const QString &key, bool *option,
                           QAction *before);
    void createFolderItems(QAction *before);
    void convertFolderViaMenu();
    void chooseOutputFolder();
    void showDocumentsFolder();
    // A line of the run; file: the run's file it belongs to, or -1.
    void appendRunLine(const ConversionLine &line, int file = -1);
    void fileEnded(int file);
    void runEnded();
    void requestStop();
    void updateStopAction();
    // The preview source of the run's recording, made when first asked for;
    // -1 for a file that is no recording.
    int sourceOf(int file);
    // A failed file's line shows why in place of a preview.
    void noteFailure(int file);
    void placeWindow();
    void createViewMenu();
    void showPreview(bool shown);
    // Shows the first sweep of the source, or, with the same source, the
    // sweep asked for.
    void previewSource(int source);
    void requestPreview(qint64 number, int position);
    void previewAnswered(const SweepPreview &preview);
    void stepSweep(int steps);
    // The text's line under the cursor names a recording: preview it.
    void previewLineAtCursor(const QTextCursor &cursor);
    // Marks the last line of the text as one of the source's.
    void markLastLine(int source);
    void forgetPreviewSources();
    void updateSweepActions();

    ConversionEngine engine;
    ConversionRun run{engine};
    PreviewEngine previews;
    SweepPreviewPane *previewPane = nullptr;
    QMenu *viewMenu = nullptr;
    QAction *showPreviewAction = nullptr;
    QAction *sameScaleAction = nullptr;
    QAction *nextSweepAction = nullptr;
    QAction *previousSweepAction = nullptr;
    // What the preview shows and can show.
    struct Previewing
    {
        QVector<PreviewSource> sources;
        // The source shown, and whether a click chose it: then a file
        // converted later does not take its place until the next run starts.
        int shown = -1;
        bool chosen = false;
        // Asks again for the sweep shown once a resize of the pane settles.
        QTimer *resize = nullptr;
        // The sweep last asked for, from which the next step goes on.
        int position = 0;
    };
    Previewing previewing;
    // The preview source of each recording of the run with a line.
    QHash<int, int> sourceOfFile;
    QAction *stopAction = nullptr;
    QAction *convertFolderAction = nullptr;
    QAction *outputFolderAction = nullptr;
    QAction *nextToRecordingsAction = nullptr;
    QAction *showDocumentsAction = nullptr;
    QAction *clearLogAction = nullptr;
    int numberOfFilesConverted = 0;
    ConversionOptions options;
    QString documentsFolder;
    bool skipExisting = false;
    QString lastDocumentWritten;

    // A run starts with a list opened while nothing converts, and takes in
    // the lists opened while it goes. Lists opened while it stops wait for
    // the next run.
    QStringList heldWhileStopping;
};

#endif // FILECONVERTER_H
