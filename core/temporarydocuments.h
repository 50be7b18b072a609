// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef TEMPORARYDOCUMENTS_H
#define TEMPORARYDOCUMENTS_H

#include <QDateTime>
#include <QString>
#include <QStringList>

// The names of documents being written, where the file system has no
// unnamed files: the document's name, the writer's process number and this
// machine, so that what a killed process left can be recognised and
// removed. The document writer names its temporaries with pathFor(); the
// conversion engine removes the stale ones before it writes into a folder
// and the temporary of a worker it ended.
namespace TemporaryDocuments {

// The temporary file that process pid on this machine uses for the document
// at documentPath, shortened to fit the file system's limit on a name.
QString pathFor(const QString &documentPath, qint64 pid);

// Removes, from folder, the temporary documents left by processes of this
// machine that no longer run, when they are older than startedAt; returns
// the paths removed.
QStringList removeStale(const QString &folder, const QDateTime &startedAt);

} // namespace TemporaryDocuments

#endif // TEMPORARYDOCUMENTS_H
