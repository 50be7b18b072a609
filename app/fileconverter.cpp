#include "fileconverter.h"

#include "applicationidentity.h"

#include <QAction>
#include <QKeySequence>

FileConverter::FileConverter(QWidget *parent)
    : DragAndDropWindow(parent, DeferredSetUp())
{
    setUpWindow();
    setWindowTitle(tr("Drag acquired data files here to convert them to another format"));
    // The identity selects the settings store, so it comes before the first read.
    setApplicationIdentity();
    readFilesConvertedCounter();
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
    return convertFile(path);
}

void FileConverter::appendLine(const QString &line)
{
    append(line);
}
