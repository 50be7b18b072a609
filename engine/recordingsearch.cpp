// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordingsearch.h"

#include "filesystem.h"

#include <QDir>

#include <algorithm>

namespace {

// followLink decides whether a link to a folder counts as a folder; only arguments are looked at
// through links.
bool isFolder(const QByteArray &path, bool followLink)
{
    const platform::Links links = followLink ? platform::Links::Follow : platform::Links::DoNotFollow;
    return platform::fileStatus(path, links).kind == platform::FileKind::Folder;
}

// Windows takes either separator.
bool isSeparator(char c)
{
    // A backslash is a separator only where the native one is a backslash; on Unix it is an
    // ordinary byte of a name.
    return c == '/' || (c == '\\' && QDir::separator() == QLatin1Char('\\'));
}

// Walks with the system's own calls: Qt's directory listing leaves out names
// that it cannot decode, without a word.
void search(const QByteArray &folder, const QByteArray &relative, QVector<FoundRecording> &found,
            QVector<UnreadableFolder> &unreadable)
{
    QVector<QByteArray> names;
    const platform::SystemResult read = platform::readFolder(folder, &names);
    // The search does not stop here: it goes on through the names and the other arguments.
    if (!read)
        unreadable.append({platform::decodeName(folder), read.reason()});

    for (const QByteArray &name : qAsConst(names)) {
        const QByteArray path = joinedPath(folder, name);
        // below keeps the path under the folder argument: on Unix, folder "data/day1" and name
        // "cell.h5" with relative "day1" give below "day1/cell.h5".
        const QByteArray below = joinedPath(relative, name);
        // Links are not followed, so a link to a folder is not searched and a link loop cannot
        // recurse forever.
        const platform::FileStatus status = platform::fileStatus(path, platform::Links::DoNotFollow);
        // An entry the folder lists but the system cannot name (a path too
        // long) may be a folder of recordings: it is reported, not passed by.
        if (!status.exists())
            unreadable.append(
                {platform::decodeName(path),
                 status.error != 0 ? platform::errorText(status.error) : QStringLiteral("it cannot be found"), false});
        else if (status.kind == platform::FileKind::Folder)
            search(path, below, found, unreadable);
        else if (isRecordingName(name))
            found << recordingAt(path, below);
    }
}

QByteArray fileNameOf(const QByteArray &path)
{
    // Trailing separators go first, down to one character so that "/" stays "/"; then the name
    // after the last separator is taken: "a/b/" gives "b".
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && isSeparator(trimmed.back()))
        trimmed.chop(1);
    int start = trimmed.size();
    while (start > 0 && !isSeparator(trimmed.at(start - 1)))
        --start;
    return trimmed.mid(start);
}

} // namespace

FoundRecording recordingAt(const QByteArray &path, const QByteArray &relativePath)
{
    FoundRecording recording;
    recording.path = path;
    recording.relativePath = relativePath;
    recording.text = platform::decodeName(path);
    recording.decodable = isDecodable(path);
    return recording;
}

QByteArray joinedPath(const QByteArray &folder, const QByteArray &name)
{
    // An empty folder gives the name alone, so a relative path starts without a separator.
    if (folder.isEmpty())
        return name;
    if (isSeparator(folder.back()))
        return folder + name;
    // The separator the folder is written with (Windows takes both).
    return folder + (folder.contains('/') ? '/' : QDir::separator().toLatin1()) + name;
}

bool isRecordingName(const QByteArray &name)
{
    // Case-sensitive: "cell.H5" is not a recording.
    return name.endsWith(".h5");
}

bool isDecodable(const QByteArray &path)
{
    const QString text = platform::decodeName(path);
    // In a UTF-8 locale a lone byte 0xff decodes to a replacement character that encodes back to
    // other bytes, so such a path is not decodable.
    return platform::encodeName(text) == path && text.toUtf8() == path;
}

RecordingSearch findRecordings(const QVector<QByteArray> &paths)
{
    RecordingSearch result;
    for (const QByteArray &path : paths) {
        // Anything not a folder, even a missing path or one without ".h5", is taken as a recording
        // named directly.
        if (!isFolder(path, true)) {
            result.recordings << recordingAt(path, fileNameOf(path));
            continue;
        }
        QVector<FoundRecording> found;
        search(path, QByteArray(), found, result.unreadable);
        // A folder whose subfolders could not be read also counts as empty when nothing was found.
        if (found.isEmpty())
            result.empty << platform::decodeName(path);
        // Sorted per argument, so argument order is kept; within one, by path bytes rather than
        // locale collation: "B.h5" sorts before "a.h5".
        std::sort(found.begin(), found.end(),
                  [](const FoundRecording &a, const FoundRecording &b) { return a.path < b.path; });
        result.recordings << found;
    }
    return result;
}
