// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordingsearch.h"

#include "filesystem.h"

#include <QDir>

#include <algorithm>

namespace {

bool isFolder(const QByteArray &path, bool followLink)
{
    const platform::Links links = followLink ? platform::Links::Follow : platform::Links::DoNotFollow;
    return platform::fileStatus(path, links).kind == platform::FileKind::Folder;
}

// Windows takes either separator.
bool isSeparator(char c)
{
    return c == '/' || (c == '\\' && QDir::separator() == QLatin1Char('\\'));
}

struct FolderEntry
{
    QByteArray name;
    // Orders the entries as their paths order: a folder's name with the
    // separator its paths go on with.
    QByteArray key;
    platform::FileStatus status;
};

class Search
{
public:
    Search(const SearchSink &sink, const std::atomic<bool> *stop)
        : sink(sink)
        , stop(stop)
    {
    }

    bool stopped() const { return stop && stop->load(); }

    // Walks with the system's own calls: Qt's directory listing leaves out
    // names that it cannot decode, without a word. Within each folder the
    // entries go in the order of their paths' bytes, so that the recordings
    // come in the order of their whole paths as they are found.
    int folder(const QByteArray &folder, const QByteArray &relative)
    {
        QVector<QByteArray> names;
        const platform::SystemResult read = platform::readFolder(folder, &names);
        if (!read)
            sink.unreadable({platform::decodeName(folder), read.reason()});

        QVector<FolderEntry> entries;
        entries.reserve(names.size());
        for (const QByteArray &name : qAsConst(names)) {
            if (stopped())
                return 0;
            const QByteArray path = joinedPath(folder, name);
            FolderEntry entry{name, name, platform::fileStatus(path, platform::Links::DoNotFollow)};
            if (entry.status.kind == platform::FileKind::Folder)
                entry.key += joinedPath(path, QByteArray()).back();
            entries << entry;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const FolderEntry &a, const FolderEntry &b) { return a.key < b.key; });

        int found = 0;
        for (const FolderEntry &entry : qAsConst(entries)) {
            if (stopped())
                return found;
            const QByteArray path = joinedPath(folder, entry.name);
            const QByteArray below = joinedPath(relative, entry.name);
            // An entry the folder lists but the system cannot name (a path
            // too long) may be a folder of recordings: it is reported, not
            // passed by.
            if (!entry.status.exists()) {
                sink.unreadable({platform::decodeName(path),
                                 entry.status.error != 0 ? platform::errorText(entry.status.error)
                                                         : QStringLiteral("it cannot be found"),
                                 false});
            } else if (entry.status.kind == platform::FileKind::Folder) {
                found += this->folder(path, below);
            } else if (isRecordingName(entry.name)) {
                sink.recording(recordingAt(path, below));
                ++found;
            }
        }
        return found;
    }

private:
    const SearchSink &sink;
    const std::atomic<bool> *stop;
};

QByteArray fileNameOf(const QByteArray &path)
{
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
    if (folder.isEmpty())
        return name;
    if (isSeparator(folder.back()))
        return folder + name;
    // The separator the folder is written with (Windows takes both).
    return folder + (folder.contains('/') ? '/' : QDir::separator().toLatin1()) + name;
}

bool isRecordingName(const QByteArray &name)
{
    return name.endsWith(".h5");
}

bool isDecodable(const QByteArray &path)
{
    const QString text = platform::decodeName(path);
    return platform::encodeName(text) == path && text.toUtf8() == path;
}

void searchRecordings(const QVector<QByteArray> &paths, const SearchSink &sink, const std::atomic<bool> *stop)
{
    Search search(sink, stop);
    for (const QByteArray &path : paths) {
        if (search.stopped())
            return;
        if (!isFolder(path, true))
            sink.recording(recordingAt(path, fileNameOf(path)));
        else if (search.folder(path, QByteArray()) == 0 && !search.stopped())
            sink.empty(platform::decodeName(path));
    }
}

RecordingSearch findRecordings(const QVector<QByteArray> &paths)
{
    RecordingSearch result;
    SearchSink sink;
    sink.recording = [&result](const FoundRecording &found) { result.recordings << found; };
    sink.unreadable = [&result](const UnreadableFolder &folder) { result.unreadable << folder; };
    sink.empty = [&result](const QString &folder) { result.empty << folder; };
    searchRecordings(paths, sink);
    return result;
}
