// SPDX-License-Identifier: GPL-3.0-or-later
#include "settingsstore.h"

#include "filesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

QString settingsStoreProblem()
{
    if (!platform::settingsStoreIsFile())
        return QString();
    // Asked of a store of another name in the same folder: constructed,
    // QSettings reads its file, which would block on a FIFO.
    const QString probeSuffix = QStringLiteral(".store-name-probe");
    const QSettings probe(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                          QCoreApplication::applicationName() + probeSuffix);
    QString path = probe.fileName();
    const int at = path.lastIndexOf(probeSuffix);
    if (at < 0)
        return QString();
    path.remove(at, probeSuffix.size());
    const platform::FileStatus status = platform::fileStatus(path, platform::Links::DoNotFollow);
    if (!status.exists() || status.kind == platform::FileKind::Regular)
        return QString();
    return QStringLiteral("%1 is %2, not a regular file")
        .arg(QDir::toNativeSeparators(path), platform::kindText(status.kind));
}
