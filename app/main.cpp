// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionworker.h"
#include "fileconverter.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

int main(int argc, char *argv[])
{
    // The conversion engine's worker needs no display.
    if (ConversionWorker::isRequested(argc, argv))
        return ConversionWorker::run(argc, argv);
    QApplication application(argc, argv);
    FileConverter window(nullptr);
    window.show();

    // Files given on the command line (a file manager's "Open With") are
    // converted as if dropped, once the window is up and the loop runs; the
    // window paints and answers while they convert.
    QStringList paths;
    const QStringList arguments = QApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        paths << QFileInfo(argument).absoluteFilePath();
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.openFileList(paths); });

    return application.exec();
}
