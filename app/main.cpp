// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionworker.h"
#include "fileconverter.h"
#include "instancechannel.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

namespace {

// One channel per installed program: another copy (another version, say)
// keeps its own window.
QString channelName()
{
    const QByteArray program = QApplication::applicationFilePath().toUtf8();
    return QStringLiteral("DravFileConverter-")
         + QString::fromLatin1(QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

int main(int argc, char *argv[])
{
    // The conversion engine's worker needs no display.
    if (ConversionWorker::isRequested(argc, argv))
        return ConversionWorker::run(argc, argv);
    QApplication application(argc, argv);

    QStringList paths;
    const QStringList arguments = QApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        paths << QFileInfo(argument).absoluteFilePath();

    // A second start (a file manager's "Open With" while the window is open)
    // hands its files to the window that runs and ends.
    platform::InstanceChannel channel(channelName());
    if (channel.start(paths) == platform::InstanceChannel::Sent)
        return 0;

    FileConverter window(nullptr);
    window.show();
    QObject::connect(&channel, &platform::InstanceChannel::received, &window, [&window](const QStringList &handed) {
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.raise();
        window.activateWindow();
        window.openFileList(handed);
    });

    // Files given on the command line are converted as if dropped, once the
    // window is up and the loop runs; the window paints and answers while
    // they convert.
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.openFileList(paths); });

    return application.exec();
}
