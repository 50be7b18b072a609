// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversionplanner.h"

#include "conversionjob.h"
#include "conversionlines.h"
#include "filesystem.h"
#include "temporarydocuments.h"

#include <QDir>
#include <QFileInfo>
#include <QTextCodec>

namespace {

bool notOlder(const platform::FileStatus &document, const platform::FileStatus &recording)
{
    if (document.modifiedSeconds != recording.modifiedSeconds)
        return document.modifiedSeconds > recording.modifiedSeconds;
    return document.modifiedNanoseconds >= recording.modifiedNanoseconds;
}

} // namespace

ConversionPlanner::ConversionPlanner()
    : started(QDateTime::currentDateTime())
{
}

PlannedRecording ConversionPlanner::plan(const FoundRecording &recording, const QString &name)
{
    PlannedRecording planned;
    planned.documentPath = documentPathFor(recording);
    planned.failure = refusal(recording, name, planned.documentPath);
    if (!planned.failure.isEmpty()) {
        planned.line = failureLine(planned.failure);
        return planned;
    }
    if (skipExisting && upToDate(recording, planned.documentPath)) {
        planned.line = informationLine(QStringLiteral("Skipped (already converted): ") + name);
        planned.action = PlannedRecording::Skip;
        return planned;
    }
    planned.action = PlannedRecording::Convert;
    planned.removedTemporaries = prepareFolder(planned.documentPath);
    return planned;
}

QString ConversionPlanner::documentPathFor(const FoundRecording &recording) const
{
    if (outputFolder.isEmpty())
        return documentPathNextTo(recording.text);
    // The found path is written with the system's separators; the document's
    // path is Qt's, with '/' alone.
    return QDir(outputFolder)
        .filePath(documentPathNextTo(QDir::fromNativeSeparators(platform::decodeName(recording.relativePath))));
}

QString ConversionPlanner::refusal(const FoundRecording &recording, const QString &name, const QString &documentPath)
{
    if (!recording.decodable) {
        return failureText(QStringLiteral("could not convert ") + name,
                           QStringLiteral("its name is not valid in the locale's encoding (%1)")
                               .arg(QString::fromLatin1(QTextCodec::codecForLocale()->name())));
    }
    // A missing recording is the conversion's to report.
    const platform::FileStatus info = platform::fileStatus(recording.path);
    if (!info.exists())
        return QString();
    // The same recording twice is converted twice (also when a new file
    // took its name, as a watched folder's recordings do); another recording
    // with the same document would replace the first one's.
    const QStringList keys = documentIdentities(documentPath);
    for (const QString &key : keys) {
        const auto earlier = documentsOfRun.constFind(key);
        if (earlier != documentsOfRun.constEnd() && (earlier->device != info.device || earlier->inode != info.index)
            && earlier->path != recording.path) {
            return failureText(QStringLiteral("could not convert ") + name,
                               QStringLiteral("its document %1 is already the document of %2 in this run")
                                   .arg(QDir::toNativeSeparators(documentPath), earlier->name));
        }
    }
    for (const QString &key : keys)
        documentsOfRun.insert(key, {info.device, info.index, recording.path, name});
    return QString();
}

// Two paths are one document when the file system makes them one file (a
// link to a folder; names that differ only in case where names ignore case).
// A document is known by each folder above it that exists, with the rest of
// its path, so that a folder made later in the run (an output folder) still
// tells two spellings of one document apart, and by itself once it exists.
// The document itself is not followed: a link there is replaced, not written
// through.
QStringList ConversionPlanner::documentIdentities(const QString &documentPath)
{
    const auto identity = [](const platform::FileStatus &status, const QString &rest) {
        return QString::number(status.device) + QLatin1Char(':') + QString::number(status.index)
             + (platform::namesIgnoreCase() ? rest.toCaseFolded() : rest);
    };
    QString existing = QDir::cleanPath(QFileInfo(documentPath).absoluteFilePath());
    QStringList identities{QStringLiteral("path:") + existing};
    const platform::FileStatus document = platform::fileStatus(existing, platform::Links::DoNotFollow);
    if (document.exists())
        identities << identity(document, QString());
    QString rest;
    for (;;) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return identities;
        rest.prepend(QLatin1Char('/') + QFileInfo(existing).fileName());
        existing = parent;
        const platform::FileStatus folder = platform::fileStatus(existing);
        if (folder.exists())
            identities << identity(folder, rest);
    }
}

bool ConversionPlanner::upToDate(const FoundRecording &recording, const QString &documentPath) const
{
    return (!writeDravolt || fileUpToDate(recording, documentPath))
        && (!writeNwb || fileUpToDate(recording, nwbPathFor(documentPath)));
}

bool ConversionPlanner::fileUpToDate(const FoundRecording &recording, const QString &documentPath)
{
    const platform::FileStatus recordingInfo = platform::fileStatus(recording.path);
    // A link in the document's place is not a document, whatever it leads
    // to: the conversion replaces it. A document path that leads to the
    // recording itself is no document either: the conversion reports it.
    const platform::FileStatus documentInfo = platform::fileStatus(documentPath, platform::Links::DoNotFollow);
    return recordingInfo.exists() && documentInfo.kind == platform::FileKind::Regular
        && notOlder(documentInfo, recordingInfo) && !documentInfo.isSameFile(recordingInfo);
}

QStringList ConversionPlanner::prepareFolder(const QString &documentPath)
{
    const QString folder = QFileInfo(documentPath).path();
    if (preparedFolders.contains(folder))
        return {};
    preparedFolders.insert(folder);
    if (!outputFolder.isEmpty())
        QDir().mkpath(folder);
    // What killed runs left there goes before this run writes there.
    return TemporaryDocuments::removeStale(folder, started);
}
