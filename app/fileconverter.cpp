// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileconverter.h"

#include "applicationidentity.h"
#include "convertedfilescounter.h"

#include "settings.h"

#include <QAction>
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
    converter.setLineSink([this](const QString &line) { appendLine(line); });
    converter.setProgressSink([this](qint64 done, qint64 total) { samplesWritten(done, total); });

    // After the open item, before the rest.
    QAction *const afterOptions = fileMenu->actions().value(1);
    addOptionItem(tr("Include Digital Inputs"), tr("Convert each active digital input into a column of 0 and 1"),
                  QStringLiteral("includeDigitalInputs"), &ConversionOptions::includeDigitalInputs, afterOptions);
    addOptionItem(tr("Include Recording Details"),
                  tr("Write when the recording was made, how its values were scaled and when each sweep started "
                     "into the document's notes"),
                  QStringLiteral("includeRecordingDetails"), &ConversionOptions::includeRecordingDetails,
                  afterOptions);
}

void FileConverter::addOptionItem(const QString &text, const QString &statusTip, const QString &key,
                                  bool ConversionOptions::*option, QAction *before)
{
    const auto setOption = [this, option](bool on) {
        ConversionOptions options = converter.options();
        options.*option = on;
        converter.setOptions(options);
    };
    const bool on = Settings().readBool(key, false);
    setOption(on);
    auto *item = new QAction(text, this);
    item->setObjectName(key + QStringLiteral("Action"));
    item->setCheckable(true);
    item->setChecked(on);
    item->setStatusTip(statusTip);
    connect(item, &QAction::toggled, this, [key, setOption](bool checked) {
        Settings().write(key, checked);
        setOption(checked);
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

bool FileConverter::openFile(const QString &path)
{
    if (fileNumber() == 1)
        convertedInList = 0;
    fileConverting = fileName(path);
    showProgress(0);

    const ConversionResult result = converter.convert(path);
    if (result.converted) {
        ++convertedInList;
        // Counted at once, so that the count survives a later crash or quit.
        const ConvertedFilesCounter::Update update = ConvertedFilesCounter().add(1);
        numberOfFilesConverted = update.count;
        if (!update.problem.isEmpty())
            qWarning("%s", qPrintable(update.problem));
    }

    if (fileNumber() == fileCount())
        setStatusText(tr("Done: %1 of %2 converted").arg(convertedInList).arg(fileCount()));
    return result.converted;
}

// Called after every block written, thousands of times for a long recording:
// most calls only compare numbers and read the clock.
void FileConverter::samplesWritten(qint64 done, qint64 total)
{
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    if (percent != percentShown)
        showProgress(percent);
    else
        paintPending();
}

void FileConverter::showProgress(int percent)
{
    percentShown = percent;
    setStatusText(tr("Converting file %1 of %2, %3%: %4")
                      .arg(QString::number(fileNumber()), QString::number(fileCount()), QString::number(percent),
                           fileConverting));
}
