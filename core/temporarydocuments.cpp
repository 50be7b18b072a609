// SPDX-License-Identifier: GPL-3.0-or-later
#include "temporarydocuments.h"

#include "filesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace {

// Between the document's name and the writer's process number and machine.
const QString temporaryMarker = QStringLiteral(".drav-tmp-");

QString thisMachine()
{
    // Short enough to leave the document's name most of the room a file
    // name has.
    QString host = QSysInfo::machineHostName().left(32);
    host.replace(QLatin1Char('/'), QLatin1Char('_'));
    return host.isEmpty() ? QStringLiteral("localhost") : host;
}

} // namespace

namespace TemporaryDocuments {

QString pathFor(const QString &documentPath, qint64 pid)
{
    // The document's name is shortened from its end where it would leave
    // the rest no room within the file system's limit on a name: a document
    // whose name fits must not fail for its temporary's.
    const QString suffix = temporaryMarker + QString::number(pid) + QLatin1Char('-') + thisMachine();
    const QFileInfo document(documentPath);
    const QString documentName = document.fileName();
    QString name = documentName;
    while (!name.isEmpty() && !platform::nameFits(document.path(), name + suffix)) {
        name.chop(1);
        if (!name.isEmpty() && name.at(name.size() - 1).isHighSurrogate())
            name.chop(1);
    }
    return documentPath.left(documentPath.size() - documentName.size()) + name + suffix;
}

QStringList removeStale(const QString &folder, const QDateTime &startedAt)
{
    QStringList removed;
    const QString machineSuffix = QLatin1Char('-') + thisMachine();
    const QDir directory(folder);
    const QStringList names = directory.entryList({QLatin1Char('*') + temporaryMarker + QLatin1Char('*')},
                                                  QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!name.endsWith(machineSuffix))
            continue;
        const int marker = name.lastIndexOf(temporaryMarker);
        const int pidStart = marker + temporaryMarker.size();
        const QStringRef pidText = name.midRef(pidStart, name.size() - machineSuffix.size() - pidStart);
        bool isNumber = false;
        const qint64 pid = pidText.toLongLong(&isNumber);
        if (!isNumber || pid <= 0 || !pidText.at(0).isDigit() || pid == QCoreApplication::applicationPid()
            || platform::processRuns(pid))
            continue;
        const QString path = directory.filePath(name);
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile() || info.lastModified() >= startedAt)
            continue;
        if (QFile::remove(path))
            removed << path;
    }
    return removed;
}

} // namespace TemporaryDocuments
