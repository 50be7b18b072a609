// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileconverter.h"

#include "applicationidentity.h"
#include "convertedfilescounter.h"

#include "settings.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace {

const QString includeDigitalInputsKey = QStringLiteral("includeDigitalInputs");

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
    converter.setLineSink([this](const QString &line) { appendLine(line); });
    converter.setProgressSink([this](qint64 done, qint64 total) { samplesWritten(done, total); });

    const bool includeDigitalInputs = Settings().readBool(includeDigitalInputsKey, false);
    setIncludeDigitalInputs(includeDigitalInputs);
    includeDigitalInputsAction = new QAction(tr("Include Digital Inputs"), this);
    includeDigitalInputsAction->setObjectName(QStringLiteral("includeDigitalInputsAction"));
    includeDigitalInputsAction->setCheckable(true);
    includeDigitalInputsAction->setChecked(includeDigitalInputs);
    includeDigitalInputsAction->setStatusTip(tr("Convert each active digital input into a column of 0 and 1"));
    connect(includeDigitalInputsAction, &QAction::toggled, this, [this](bool include) {
        Settings().write(includeDigitalInputsKey, include);
        setIncludeDigitalInputs(include);
    });
    const QList<QAction *> fileActions = fileMenu->actions();
    fileMenu->insertAction(fileActions.value(1), includeDigitalInputsAction);
}

void FileConverter::setIncludeDigitalInputs(bool include)
{
    ConversionOptions options = converter.options();
    options.includeDigitalInputs = include;
    converter.setOptions(options);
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
