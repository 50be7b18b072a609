// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FOLDERWATCHER_H
#define FOLDERWATCHER_H

#include "recordingsearch.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>

class QFileSystemWatcher;

namespace platform {
struct FolderEntry;
}

// A file's size and modification time (nanoseconds since the epoch); a size
// of -1 for a file that could not be looked at.
struct FolderWatcherSignature
{
    qint64 size = -1;
    qint64 modified = 0;
    bool operator==(const FolderWatcherSignature &other) const
    {
        return size == other.size && modified == other.modified;
    }
    bool operator!=(const FolderWatcherSignature &other) const { return !(*this == other); }
};

class QTimer;

// Watches folders, subfolders included, for recordings (as findRecordings
// finds them) that appear or change, and hands each one out once it is
// complete: its size and modification time unchanged for the settling time.
// The system's notifications of a folder's changes tell where to look; a
// rescan of everything every ten seconds finds what they miss (a file
// rewritten in place, which a folder's notifications leave out; network
// shares, which send none). Folders are watched, not files, and a file is
// kept as its size and time, so that a folder of a hundred thousand files
// costs little; the rescans of one so large that they would take more than
// a hundredth of the time come less often.
//
// Whether a complete file opens as a recording is for its conversion to
// find out: a failed conversion is reported back with conversionFailed(),
// and the file is tried again, without a line, when it changes or after the
// next settling time (a file the recording program still holds, a header
// not written yet), unless the same file failed already.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    // Milliseconds from any start, never going back.
    using Clock = std::function<qint64()>;

    static constexpr qint64 defaultSettleMilliseconds = 3000;
    static constexpr qint64 rescanMilliseconds = 10000;
    // How often a file that is settling is looked at.
    static constexpr qint64 pollMilliseconds = 250;

    explicit FolderWatcher(QObject *parent = nullptr);
    ~FolderWatcher() override;

    // The tests' clock: nothing is timed then, the tests call check().
    void setClock(Clock clock);
    void setSettleTime(qint64 milliseconds) { settleMilliseconds = milliseconds; }
    // Off: the rescan alone finds what changed.
    void setNotificationsEnabled(bool enabled) { notificationsEnabled = enabled; }

    // Watches the folders instead of those watched before. What they hold
    // already counts as new, and is complete at once when it was modified
    // longer than the settling time ago.
    void watch(const QVector<QByteArray> &folders);
    void stop();
    bool isWatching() const { return !roots.isEmpty(); }

    // A recording handed out did not convert: whether that is final (its
    // line is shown) or it is tried again, when it has changed since it was
    // handed out or has failed only once as it is.
    bool conversionFailed(const QByteArray &path);

    // Looks at what changed and hands out what is complete.
    void check();
    // Whether notifications came that check() has not looked at yet.
    bool hasChangesToLookAt() const { return !changedFolders.isEmpty(); }

signals:
    // In the order they completed.
    void recordingReady(const FoundRecording &recording);
    // A watched folder gone, or back.
    void lineReported(const QString &line);

private:
    using Signature = FolderWatcherSignature;
    // Kept small: a folder may hold a hundred thousand.
    struct File
    {
        Signature seen;
        // When seen last changed, by the clock.
        qint64 changedAt = 0;
        // As it was handed out last, and how often it failed so.
        Signature handedOut;
        // Its number on the file system, where a listing tells it.
        quint64 index = 0;
        // The last pass that listed it, and that looked at its size and time.
        quint32 pass = 0;
        quint32 looked = 0;
        quint8 failures = 0;
        bool handed = false;
        // Failed, to be tried again once settled even if unchanged.
        bool retry = false;
        bool settling = false;
    };
    struct Folder
    {
        int root = 0;
        QByteArray relativePath;
        QHash<QByteArray, File> files;
        QSet<QByteArray> subfolders;
        bool notified = false;
    };
    struct Root
    {
        QByteArray path;
        bool present = true;
    };
    // A file by its folder and name.
    using FileKey = QPair<QByteArray, QByteArray>;

    void scanRoot(int root, bool recursive, bool initial);
    void rootUnavailable(int root, const QString &reason);
    // False, with why, when the folder could not be listed at all.
    bool scanFolder(const QByteArray &path, bool recursive, bool initial, QString *failure = nullptr);
    void trackFolder(const QByteArray &path, int root, const QByteArray &relativePath);
    void forgetFolder(const QByteArray &path);
    // Notes the files of a listing (those it looked at), and returns its
    // subfolders.
    QSet<QByteArray> noteEntries(const QByteArray &path, Folder &folder, const QVector<platform::FolderEntry> &entries,
                                 const std::function<bool(const QByteArray &, quint64)> &lookedAt, bool initial);
    // Asks the system for notifications of the folder's changes.
    void notify(const QByteArray &path, Folder &folder);
    // The files of a folder its last listing did not show.
    void forgetUnlisted(const QByteArray &path, Folder &folder);
    void noteFile(const QByteArray &folderPath, Folder &folder, const platform::FolderEntry &entry, bool initial);
    void startSettling(const QByteArray &folderPath, const QByteArray &name, File &file);
    void rescan(bool initial);
    enum class Settling { Changing, Settled, Gone };
    // Looks at a settling file again.
    Settling settlingState(const QByteArray &path, File &file, qint64 time) const;
    void handOutSettled();
    File *findFile(const QByteArray &path, FileKey *key);
    void folderChanged(const QString &path);
    void schedule();
    qint64 now() const;

    Clock clock;
    bool timed = true;
    qint64 settleMilliseconds = defaultSettleMilliseconds;
    bool notificationsEnabled = true;
    QVector<Root> roots;
    QHash<QByteArray, Folder> folders;
    QSet<FileKey> settling;
    QSet<QByteArray> changedFolders;
    // The watched folders as the system's watcher names them.
    QHash<QString, QByteArray> notifiedFolders;
    QFileSystemWatcher *notifier = nullptr;
    QTimer *timer = nullptr;
    qint64 nextRescan = 0;
    // Longer than rescanMilliseconds where a rescan takes long.
    qint64 rescanInterval = rescanMilliseconds;
    // Counts the looks: what a listing of this look did not show is gone.
    quint32 pass = 0;
};

#endif // FOLDERWATCHER_H
