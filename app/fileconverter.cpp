// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileconverter.h"

#include "applicationidentity.h"
#include "conversionlines.h"
#include "convertedfilescounter.h"

#include "settings.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenu>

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
    connect(&engine, &ConversionEngine::lineReported, this, [this](int, const QString &line) { appendLine(line); });
    connect(&engine, &ConversionEngine::progressReported, this, &FileConverter::samplesWritten);
    connect(&engine, &ConversionEngine::fileFinished, this, &FileConverter::fileFinished);
    connect(&engine, &ConversionEngine::idle, this, [this] {
        setStatusText(tr("Done: %1 of %2 converted").arg(convertedInRun).arg(filesInRun));
        names.clear();
        converting(false);
    });

    stopAction = new QAction(tr("Stop Converting"), this);
    stopAction->setObjectName(QStringLiteral("stopAction"));
    stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction->setStatusTip(tr("Stop converting: the file being converted and the files waiting are not converted"));
    stopAction->setEnabled(false);
    connect(stopAction, &QAction::triggered, &engine, &ConversionEngine::stop);

    // After the open item, before the rest.
    QAction *const afterOptions = fileMenu->actions().value(1);
    addOptionItem(tr("Include Digital Inputs"), tr("Convert each active digital input into a column of 0 and 1"),
                  QStringLiteral("includeDigitalInputs"), &ConversionOptions::includeDigitalInputs, afterOptions);
    addOptionItem(tr("Include Recording Details"),
                  tr("Write when the recording was made, how its values were scaled and when each sweep started "
                     "into the document's notes"),
                  QStringLiteral("includeRecordingDetails"), &ConversionOptions::includeRecordingDetails, afterOptions);
    addOptionItem(tr("Include Stimulus"),
                  tr("Add a column per analog output with the stimulus it played in each sweep, rebuilt from the "
                     "recording's stimulus library"),
                  QStringLiteral("includeStimulus"), &ConversionOptions::includeStimulus, afterOptions);
    fileMenu->insertAction(afterOptions, stopAction);
}

// Each file takes the options as they are when it is opened.
void FileConverter::addOptionItem(const QString &text, const QString &statusTip, const QString &key,
                                  bool ConversionOptions::*option, QAction *before)
{
    options.*option = Settings().readBool(key, false);
    auto *item = new QAction(text, this);
    item->setObjectName(key + QStringLiteral("Action"));
    item->setCheckable(true);
    item->setChecked(options.*option);
    item->setStatusTip(statusTip);
    connect(item, &QAction::toggled, this, [this, key, option](bool checked) {
        Settings().write(key, checked);
        options.*option = checked;
    });
    fileMenu->insertAction(before, item);
}

void FileConverter::createOpenAction()
{
    openAction = new QAction(tr("C&onvert WaveSurfer Files..."), this);
    openAction->setObjectName(QStringLiteral("openAction"));
    openAction->setShortcuts(QKeySequence::Open);
    openAction->setStatusTip(tr("Convert one or more WaveSurfer files to Dravolt format"));
    connect(openAction, SIGNAL(triggered()), this, SLOT(openViaMenu()));
}

bool FileConverter::openFileList(const QStringList &paths)
{
    if (paths.isEmpty())
        return false;
    if (!engine.isBusy()) {
        filesInRun = 0;
        convertedInRun = 0;
        firstItemOfRun = 0;
    }
    for (const QString &path : paths) {
        ConversionJob job;
        job.recording = path;
        job.name = fileName(path);
        job.options = options;
        const int item = engine.add(job);
        if (firstItemOfRun == 0)
            firstItemOfRun = item;
        names.insert(item, job.name);
        ++filesInRun;
    }
    converting(true);
    return true;
}

bool FileConverter::openFile(const QString &path)
{
    return openFileList({path});
}

void FileConverter::closeEvent(QCloseEvent *event)
{
    // The run ends with the window: its lines go with it.
    engine.stop();
    DragAndDropWindow::closeEvent(event);
}

void FileConverter::converting(bool running)
{
    stopAction->setEnabled(running);
}

void FileConverter::fileStarted(int item)
{
    itemConverting = item;
    showProgress(0);
}

void FileConverter::samplesWritten(int item, qint64 done, qint64 total)
{
    itemConverting = item;
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    if (percent != percentShown)
        showProgress(percent);
}

void FileConverter::fileFinished(int, ConversionEngine::Outcome outcome)
{
    if (outcome != ConversionEngine::Converted)
        return;
    ++convertedInRun;
    // Counted at once, so that the count survives a later crash or quit.
    const ConvertedFilesCounter::Update update = ConvertedFilesCounter().add(1);
    numberOfFilesConverted = update.count;
    if (!update.problem.isEmpty())
        qWarning("%s", qPrintable(update.problem));
}

void FileConverter::showProgress(int percent)
{
    percentShown = percent;
    setStatusText(tr("Converting file %1 of %2, %3%: %4")
                      .arg(QString::number(itemConverting - firstItemOfRun + 1), QString::number(filesInRun),
                           QString::number(percent), printableLine(names.value(itemConverting))));
}
