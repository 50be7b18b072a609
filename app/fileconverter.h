// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FILECONVERTER_H
#define FILECONVERTER_H

#include "conversionengine.h"
#include "draganddropwindow.h"

#include <QHash>

// The application's window: every file dropped on it or chosen in its open
// dialog is converted by the conversion engine while the window goes on
// answering, and every step of the conversion appears as a line of its text
// the moment it is reported. Files that come while others convert wait
// behind them. The status line under the text shows which file converts and
// how much of it is written; File > Stop Converting (Esc) or closing the
// window ends the run.
class FileConverter : public DragAndDropWindow
{
    Q_OBJECT

public:
    explicit FileConverter(QWidget *parent = nullptr);

    // Queue the files for conversion and return at once; true when any was
    // queued.
    bool openFileList(const QStringList &paths) override;
    bool openFile(const QString &path) override;

    int filesConverted() const { return numberOfFilesConverted; }
    bool isConverting() const { return engine.isBusy(); }

protected:
    void createOpenAction() override;
    void closeEvent(QCloseEvent *event) override;

private:
    // A checkable File menu item for one of the conversion options, kept in
    // the settings store under key (and named after it), placed before the
    // item before.
    void addOptionItem(const QString &text, const QString &statusTip, const QString &key,
                       bool ConversionOptions::*option, QAction *before);
    void fileStarted(int item);
    void samplesWritten(int item, qint64 done, qint64 total);
    void fileFinished(int item, ConversionEngine::Outcome outcome);
    void showProgress(int percent);
    void converting(bool running);

    ConversionEngine engine;
    QAction *stopAction = nullptr;
    int numberOfFilesConverted = 0;
    ConversionOptions options;

    // The files of the run: a run starts with a list opened while nothing
    // converts, and takes in the lists opened while it goes.
    QHash<int, QString> names;
    int firstItemOfRun = 0;
    int filesInRun = 0;
    int convertedInRun = 0;
    int itemConverting = 0;
    int percentShown = -1;
};

#endif // FILECONVERTER_H
