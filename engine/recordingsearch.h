// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef RECORDINGSEARCH_H
#define RECORDINGSEARCH_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A recording to convert, as named on the command line or found in a folder.
// Paths are kept as the bytes the system gave: a name that is not valid in
// the locale's encoding would otherwise be mangled into another name.
struct FoundRecording
{
    QByteArray path;
    // Below the folder argument it was found in; the file name alone for a
    // recording named directly.
    QByteArray relativePath;
    // The path as text, for lines; undecodable bytes show as replacement
    // characters.
    QString text;
    // Whether the path survives the conversion to text and back, as every
    // file and HDF5 call needs.
    bool decodable = true;
};

// A folder that could not be read, or an entry of one that could not be
// looked at, while searching: its recordings are unknown.
struct UnreadableFolder
{
    QString text;
    QString reason;
    // False for an entry that could not be looked at.
    bool isFolder = true;
};

struct RecordingSearch
{
    // In argument order; within a folder argument, at any depth, in name order.
    QVector<FoundRecording> recordings;
    QVector<UnreadableFolder> unreadable;
    // Folder arguments that hold no recording.
    QStringList empty;
};

// Each path is a recording or a folder; in a folder every entry whose name
// ends in ".h5" is a recording, subfolders included (links to folders are
// not followed).
RecordingSearch findRecordings(const QVector<QByteArray> &paths);

// Whether an entry of that name in a folder is a recording.
bool isRecordingName(const QByteArray &name);

// A recording at path, relativePath below the folder it was found in.
FoundRecording recordingAt(const QByteArray &path, const QByteArray &relativePath);

// A name in a folder, with the separator the folder is written with.
QByteArray joinedPath(const QByteArray &folder, const QByteArray &name);

// Whether the bytes survive the conversion to text and back, both as file
// names and as the UTF-8 names HDF5 is given.
bool isDecodable(const QByteArray &path);

#endif // RECORDINGSEARCH_H
