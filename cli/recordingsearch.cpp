// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordingsearch.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace {

bool isFolder(const QByteArray &path, bool followLink)
{
    struct stat info;
    // lstat does not follow a link, so a link to a folder met inside a walk is not walked into; it
    // is treated as a file, taken only if its name ends in ".h5".
    const int found = followLink ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info);
    // A path that cannot be looked up counts as not a folder.
    return found == 0 && S_ISDIR(info.st_mode);
}

FoundRecording recordingAt(const QByteArray &path, const QByteArray &relativePath)
{
    FoundRecording recording;
    recording.path = path;
    recording.relativePath = relativePath;
    recording.text = QFile::decodeName(path);
    recording.decodable = isDecodable(path);
    return recording;
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    if (folder.isEmpty())
        return name;
    // joined("a/", "b") and joined("a", "b") both give "a/b"; an empty folder gives the name
    // alone, so relative paths start without a slash.
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Walks with the system's own calls: Qt's directory listing leaves out names
// that it cannot decode, without a word.
void search(const QByteArray &folder, const QByteArray &relative, QVector<FoundRecording> &found,
            QVector<UnreadableFolder> &unreadable)
{
    DIR *directory = ::opendir(folder.constData());
    if (!directory) {
        unreadable.append({QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno))});
        return;
    }
    QVector<QByteArray> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared first.
    errno = 0;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    // Saved before closedir, which may change errno.
    const int readError = errno;
    ::closedir(directory);
    // The names read before the error are still searched, while the folder is also listed as
    // unreadable.
    if (readError != 0)
        unreadable.append({QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(readError))});

    // The names are collected before recursing, so that each directory is closed before its
    // subfolders are opened.
    for (const QByteArray &name : qAsConst(names)) {
        const QByteArray path = joined(folder, name);
        const QByteArray below = joined(relative, name);
        if (isFolder(path, false))
            search(path, below, found, unreadable);
        else if (name.endsWith(".h5"))
            found << recordingAt(path, below);
    }
}

QByteArray fileNameOf(const QByteArray &path)
{
    QByteArray trimmed = path;
    // Trailing slashes go first, so "/data/run/" gives "run".
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf('/') + 1);
}

} // namespace

bool isDecodable(const QByteArray &path)
{
    const QString text = QFile::decodeName(path);
    // The name must come back byte for byte both through Qt's file name encoding and as UTF-8, so
    // a name that is not valid UTF-8 is not decodable.
    return QFile::encodeName(text) == path && text.toUtf8() == path;
}

RecordingSearch findRecordings(const QVector<QByteArray> &paths)
{
    RecordingSearch result;
    for (const QByteArray &path : paths) {
        // A path that is not a folder, a missing one included, is taken as a recording whatever
        // its name; a link to a folder is followed here.
        if (!isFolder(path, true)) {
            result.recordings << recordingAt(path, fileNameOf(path));
            continue;
        }
        QVector<FoundRecording> found;
        search(path, QByteArray(), found, result.unreadable);
        // An empty folder is reported, yet the search goes on with the other paths.
        if (found.isEmpty())
            result.empty << QFile::decodeName(path);
        // Sorted by raw path bytes within each given folder; the given paths keep their own order.
        std::sort(found.begin(), found.end(),
                  [](const FoundRecording &a, const FoundRecording &b) { return a.path < b.path; });
        result.recordings << found;
    }
    return result;
}
