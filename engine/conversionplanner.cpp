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
    planned.line = refusal(recording, name, planned.documentPath);
    if (!planned.line.isEmpty())
        return planned;
    if (skipExisting && upToDate(recording, planned.documentPath)) {
        planned.line = QStringLiteral("Skipped (already converted): ") + name;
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
        return failureLine(QStringLiteral("could not convert ") + name,
                           QStringLiteral("its name is not valid in the locale's encoding (%1)")
                               .arg(QString::fromLatin1(QTextCodec::codecForLocale()->name())));
    }
    // A missing recording is the conversion's to report.
    const platform::FileStatus info = platform::fileStatus(recording.path);
    if (!info.exists())
        return QString();
    // The same recording twice is converted twice; another recording with
    // the same document would replace the first one's.
    const QString key = QFileInfo(documentPath).absoluteFilePath();
    const auto earlier = documentsOfRun.constFind(key);
    if (earlier != documentsOfRun.constEnd() && (earlier->device != info.device || earlier->inode != info.index)) {
        return failureLine(QStringLiteral("could not convert ") + name,
                           QStringLiteral("its document %1 is already the document of %2 in this run")
                               .arg(QDir::toNativeSeparators(documentPath), earlier->name));
    }
    documentsOfRun.insert(key, {info.device, info.index, name});
    return QString();
}

bool ConversionPlanner::upToDate(const FoundRecording &recording, const QString &documentPath)
{
    const platform::FileStatus recordingInfo = platform::fileStatus(recording.path);
    const platform::FileStatus documentInfo = platform::fileStatus(documentPath);
    // A document path that leads to the recording itself is no document: the
    // conversion reports it.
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
