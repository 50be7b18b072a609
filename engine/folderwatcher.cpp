// SPDX-License-Identifier: GPL-3.0-or-later
#include "folderwatcher.h"

#include "filesystem.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <utility>
#include <limits>
#include <memory>

namespace {

// Folder notifications come in bursts: one look for the burst.
const int notificationDelayMilliseconds = 100;
// The share of the time the rescans may take.
const int rescanShare = 100;

// The path as a line shows it: decoded from the file system's bytes, with the platform's own
// separators.
QString folderText(const QByteArray &path)
{
    return QDir::toNativeSeparators(platform::decodeName(path));
}

// What a status says of a file's contents.
FolderWatcherSignature signatureOf(const platform::FileStatus &status)
{
    // A file that does not exist gets the default signature, size -1.
    if (!status.exists())
        return {};
    // The modification time in nanoseconds, as seconds times a billion plus the nanoseconds: 2 s
    // and 5 ns give 2000000005.
    return {status.size, status.modifiedSeconds * 1000000000 + status.modifiedNanoseconds};
}

// A slash is a separator everywhere; a backslash is one only where the platform's separator is a
// backslash, and elsewhere it is part of a name.
bool isSeparator(char c)
{
    return c == '/' || (c == '\\' && QDir::separator() == QLatin1Char('\\'));
}

} // namespace

FolderWatcher::FolderWatcher(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    // The default clock is the milliseconds elapsed on one timer started here; the lambda shares
    // that timer through the pointer, so every copy of the clock reads the same start.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    clock = [started] { return started->elapsed(); };
    // Single shot: schedule() starts it again for each time something is due.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &FolderWatcher::check);
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::setClock(Clock testClock)
{
    clock = std::move(testClock);
    // With a test clock nothing is timed: schedule() returns at once, so only calls to check()
    // move the watch on.
    timed = false;
}

qint64 FolderWatcher::now() const
{
    return clock();
}

void FolderWatcher::watch(const QVector<QByteArray> &paths)
{
    // Whatever was watched before goes, notifier included, so the new roots start from empty
    // tables.
    stop();
    // Without a notifier, notify() does nothing and only the rescans find what changed.
    if (notificationsEnabled) {
        notifier = new QFileSystemWatcher(this);
        connect(notifier, &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::folderChanged);
    }
    for (const QByteArray &path : paths) {
        // Each root is tracked under its own path with an empty relative path; check() tells a
        // root from a subfolder by that empty path.
        roots << Root{path, true};
        trackFolder(path, roots.size() - 1, QByteArray());
    }
    // A new pass, so that forgetUnlisted() keeps only what the first listings show.
    ++pass;
    // The initial look: files already there and unmodified for the settling time count as complete
    // at once.
    rescan(true);
    schedule();
}

void FolderWatcher::stop()
{
    timer->stop();
    delete notifier;
    notifier = nullptr;
    roots.clear();
    folders.clear();
    settling.clear();
    changedFolders.clear();
    notifiedFolders.clear();
}

void FolderWatcher::check()
{
    // Nothing is watched after stop() or before watch().
    if (roots.isEmpty())
        return;
    // Each look is a new pass; files a listing of this pass leaves out are forgotten.
    ++pass;
    // A due rescan lists every folder, so the notified folders need no look of their own (rescan()
    // empties changedFolders).
    if (now() >= nextRescan) {
        rescan(false);
    } else {
        // Taken out and emptied before the scans, so each notified folder is looked at once for
        // the notices gathered so far.
        const QSet<QByteArray> changed = std::exchange(changedFolders, {});
        for (const QByteArray &path : changed) {
            const auto folder = folders.constFind(path);
            // A folder forgotten since its notice came (a removed subfolder) is skipped.
            if (folder == folders.constEnd())
                continue;
            // A root goes through scanRoot(), which reports it gone or back; neither call is
            // recursive, so only new or changed files and new subfolders are looked at.
            if (folder->relativePath.isEmpty())
                scanRoot(folder->root, false, false);
            else
                scanFolder(path, false, false);
        }
    }
    // Handing out comes after the scans, so files they found settling are counted this same look.
    handOutSettled();
    schedule();
}

void FolderWatcher::rescan(bool initial)
{
    // The processor's time it takes, whatever the watcher's clock (the
    // first look, which builds the tables, takes longer than the rest).
    const std::clock_t started = std::clock();
    // The full scan below covers every folder that sent a notice.
    changedFolders.clear();
    for (int root = 0; root < roots.size(); ++root)
        scanRoot(root, true, initial);
    if (!initial) {
        // Processor time in milliseconds; the interval is rescanMilliseconds, or a hundred times
        // what the rescan took if that is longer: a rescan of 250 ms puts the next one 25000 ms
        // later.
        const qint64 took = qint64(std::clock() - started) * 1000 / CLOCKS_PER_SEC;
        rescanInterval = std::max(rescanMilliseconds, took * rescanShare);
    }
    // The due time is kept by the watcher's clock, not the processor's.
    nextRescan = now() + rescanInterval;
}

void FolderWatcher::scanRoot(int index, bool recursive, bool initial)
{
    const QByteArray path = roots[index].path;
    const platform::FileStatus status = platform::fileStatus(path);
    // Why it is unavailable: it exists but is no folder, or the system's error, or else it cannot
    // be found.
    if (status.kind != platform::FileKind::Folder) {
        rootUnavailable(index, status.exists()     ? QStringLiteral("it is not a folder")
                               : status.error != 0 ? platform::errorText(status.error)
                                                   : QStringLiteral("it cannot be found"));
        return;
    }
    // Back: looked at from top to bottom, as when the watch started.
    const bool back = !roots[index].present;
    QString failure;
    // A root that was away is listed in full and as at the start, so files in it unchanged for the
    // settling time are complete at once.
    if (!scanFolder(path, recursive || back, initial || back, &failure)) {
        rootUnavailable(index, failure);
        return;
    }
    // It is reported back only once it could be listed.
    if (back) {
        roots[index].present = true;
        emit lineReported(QStringLiteral("Watched folder %1 is back: watching it again").arg(folderText(path)));
    }
}

void FolderWatcher::rootUnavailable(int index, const QString &reason)
{
    // Reported once for each absence: present stays false until scanRoot() lists the root again.
    if (!roots[index].present)
        return;
    roots[index].present = false;
    emit lineReported(QStringLiteral("Watched folder %1 is not available (%2): it is watched again when it is back")
                          .arg(folderText(roots[index].path), reason));
}

void FolderWatcher::trackFolder(const QByteArray &path, int root, const QByteArray &relativePath)
{
    // Creates the entry, or keeps the files and subfolders of an entry already there and sets only
    // where it belongs.
    Folder &folder = folders[path];
    folder.root = root;
    folder.relativePath = relativePath;
}

bool FolderWatcher::scanFolder(const QByteArray &path, bool recursive, bool initial, QString *failure)
{
    auto found = folders.find(path);
    // A folder no longer tracked (forgotten while a caller walked its subfolders) has nothing to
    // list, and that is no failure.
    if (found == folders.end())
        return true;
    QVector<platform::FolderEntry> entries;
    // Between rescans, only new files are looked at: a folder's notice says
    // that its entries changed, not which, and a folder may hold many.
    const Folder *listed = &*found;
    // A recursive scan has no filter and looks at every entry; otherwise an entry is looked at
    // when its name is unknown, when its file number changed (another file under the same name),
    // or when no number is known (0).
    platform::EntryFilter lookAt;
    if (!recursive) {
        lookAt = [listed](const QByteArray &name, quint64 index) {
            const auto file = listed->files.constFind(name);
            return file == listed->files.constEnd() || file->index != index || index == 0;
        };
    }
    const platform::SystemResult read = platform::readFolderEntries(path, QByteArrayLiteral(".h5"), &entries, lookAt);
    // A listing that failed but returned entries broke off part way: what it returned is used.
    if (!read && entries.isEmpty()) {
        // A root stays known (what was handed out is not handed out again
        // when it is back unchanged); a subfolder goes with its files.
        if (!found->relativePath.isEmpty())
            forgetFolder(path);
        if (failure)
            *failure = read.reason();
        return false;
    }
    Folder &folder = *found;
    // Asked at every scan; notify() asks the system once for each folder.
    notify(path, folder);
    const QSet<QByteArray> subfolders = noteEntries(path, folder, entries, lookAt, initial);
    // What the listing left out is gone, unless the listing broke off.
    if (read)
        forgetUnlisted(path, folder);
    // The subfolders of the last listing stay in known, and this listing's take their place.
    const QSet<QByteArray> known = std::exchange(folder.subfolders, subfolders);
    const int root = folder.root;
    const QByteArray relativePath = folder.relativePath;
    // The folder's entry is not used from here on: scanning the subfolders
    // adds entries to the table.
    for (const QByteArray &name : known) {
        // Only a complete listing removes a subfolder; one that broke off keeps the subfolders it
        // did not reach.
        if (read && !subfolders.contains(name))
            forgetFolder(joinedPath(path, name));
    }
    for (const QByteArray &name : qAsConst(subfolders)) {
        const QByteArray subfolder = joinedPath(path, name);
        // A subfolder whose entry a failed listing forgot counts as new again, so it is tracked
        // anew.
        const bool isNew = !known.contains(name) || !folders.contains(subfolder);
        if (isNew)
            trackFolder(subfolder, root, joinedPath(relativePath, name));
        // New subfolders are always scanned, even between rescans, since none of their files has
        // been seen.
        if (isNew || recursive)
            scanFolder(subfolder, recursive, initial);
    }
    return true;
}

QSet<QByteArray> FolderWatcher::noteEntries(const QByteArray &path, Folder &folder,
                                            const QVector<platform::FolderEntry> &entries,
                                            const platform::EntryFilter &lookedAt, bool initial)
{
    QSet<QByteArray> subfolders;
    for (const platform::FolderEntry &entry : entries) {
        // Folders are taken as subfolders whatever their names; other entries are noted only when
        // isRecordingName() accepts them.
        if (entry.kind == platform::FileKind::Folder)
            subfolders.insert(entry.name);
        else if (!isRecordingName(entry.name))
            continue;
        else if (lookedAt && !lookedAt(entry.name, entry.index))
            folder.files[entry.name].pass = pass;
        else
            noteFile(path, folder, entry, initial);
    }
    return subfolders;
}

void FolderWatcher::notify(const QByteArray &path, Folder &folder)
{
    if (!notifier || folder.notified)
        return;
    const QString text = platform::decodeName(path);
    // Not watched (the system's limit, a name it cannot take): the rescan
    // finds what happens there.
    if (notifier->addPath(text)) {
        folder.notified = true;
        // Kept under the name the system's watcher uses, so folderChanged() finds the folder's
        // bytes again.
        notifiedFolders.insert(text, path);
    }
}

void FolderWatcher::forgetUnlisted(const QByteArray &path, Folder &folder)
{
    // This depends on noteEntries() marking every recording listed in this pass, whether or not it
    // was looked at.
    for (auto file = folder.files.begin(); file != folder.files.end();) {
        if (file->pass == pass) {
            ++file;
            continue;
        }
        settling.remove({path, file.key()});
        file = folder.files.erase(file);
    }
}

void FolderWatcher::forgetFolder(const QByteArray &path)
{
    const auto found = folders.find(path);
    if (found == folders.end())
        return;
    // Copied before it is erased, since the recursion below removes entries from the same table.
    const Folder folder = *found;
    folders.erase(found);
    for (auto file = folder.files.constBegin(); file != folder.files.constEnd(); ++file)
        settling.remove({path, file.key()});
    // Notifications stop with the folder, and notify() would ask again if it is tracked later.
    if (folder.notified && notifier) {
        const QString text = platform::decodeName(path);
        notifier->removePath(text);
        notifiedFolders.remove(text);
    }
    // Each subfolder goes too, with its files and its own subfolders.
    for (const QByteArray &name : folder.subfolders)
        forgetFolder(joinedPath(path, name));
}

void FolderWatcher::noteFile(const QByteArray &folderPath, Folder &folder, const platform::FolderEntry &entry,
                             bool initial)
{
    const QByteArray &name = entry.name;
    const Signature seen{entry.size, entry.modifiedSeconds * 1000000000 + entry.modifiedNanoseconds};
    const auto found = folder.files.find(name);
    if (found == folder.files.end()) {
        // A new file starts settling from now.
        File &file = folder.files[name];
        file.seen = seen;
        file.index = entry.index;
        file.looked = pass;
        file.pass = pass;
        startSettling(folderPath, name, file);
        // Found when the watch starts: a file nobody has written to for the
        // settling time is complete already.
        const qint64 age = QDateTime::currentMSecsSinceEpoch() - seen.modified / 1000000;
        // With a settling time of 3000 ms, a file last modified 10000 ms ago has its change moved
        // back 3000 ms, so the first handOutSettled() finds it settled. Its age comes from the
        // wall clock, because the modification time is one.
        if (initial && seen.size >= 0 && age >= settleMilliseconds)
            file.changedAt -= settleMilliseconds;
        return;
    }
    // A known file is marked as listed and looked at in this pass; it settles again only when its
    // size or time differs.
    found->pass = pass;
    found->looked = pass;
    found->index = entry.index;
    if (found->seen != seen) {
        found->seen = seen;
        startSettling(folderPath, name, *found);
    }
}

void FolderWatcher::startSettling(const QByteArray &folderPath, const QByteArray &name, File &file)
{
    // Each change moves changedAt, so the settling time counts from the last change; the key goes
    // into settling only once.
    file.changedAt = now();
    if (file.settling)
        return;
    file.settling = true;
    settling.insert({folderPath, name});
}

FolderWatcher::Settling FolderWatcher::settlingState(const QByteArray &path, File &file, qint64 time) const
{
    // Looked at in this pass: as it is.
    if (file.looked != pass) {
        // Not looked at in this pass: its status is read directly, so a file still being written
        // is seen between listings.
        const platform::FileStatus status = platform::fileStatus(path);
        // Gone: whatever is put there next is new.
        if (!status.exists() && file.seen.size >= 0)
            return Settling::Gone;
        const Signature seen = signatureOf(status);
        if (seen != file.seen) {
            file.seen = seen;
            file.changedAt = time;
            return Settling::Changing;
        }
    }
    // With 3000 ms to settle and a change at 1000, the file is still changing at 3999 and settled
    // at 4000.
    return time - file.changedAt < settleMilliseconds ? Settling::Changing : Settling::Settled;
}

void FolderWatcher::handOutSettled()
{
    struct Ready
    {
        qint64 changedAt;
        QByteArray path;
        QByteArray relativePath;
    };
    QVector<Ready> ready;
    const qint64 time = now();
    for (auto key = settling.begin(); key != settling.end();) {
        const auto folder = folders.find(key->first);
        const auto file = folder == folders.end() ? QHash<QByteArray, File>::iterator()
                                                  : folder->files.find(key->second);
        // A key whose folder or file has been forgotten since is dropped.
        if (folder == folders.end() || file == folder->files.end()) {
            key = settling.erase(key);
            continue;
        }
        const QByteArray name = key->second;
        const QByteArray path = joinedPath(key->first, name);
        const Settling state = settlingState(path, *file, time);
        if (state == Settling::Gone)
            folder->files.erase(file);
        if (state != Settling::Settled) {
            key = state == Settling::Gone ? settling.erase(key) : std::next(key);
            continue;
        }
        const Signature seen = file->seen;
        file->settling = false;
        key = settling.erase(key);
        // Settled as it was handed out (a listing that lagged behind the
        // file): nothing new.
        if (file->handed && seen == file->handedOut && !file->retry)
            continue;
        // Failures are counted for one handed-out signature: they start again for a new or changed
        // file, and are kept for a retry of the same one, so conversionFailed() can make its
        // second failure final.
        if (!file->handed || seen != file->handedOut)
            file->failures = 0;
        file->handed = true;
        file->handedOut = seen;
        file->retry = false;
        ready.append({file->changedAt, path, joinedPath(folder->relativePath, name)});
    }
    // Oldest change first, then by path, so equal times come out in a fixed order.
    std::sort(ready.begin(), ready.end(), [](const Ready &a, const Ready &b) {
        return a.changedAt != b.changedAt ? a.changedAt < b.changedAt : a.path < b.path;
    });
    for (const Ready &recording : qAsConst(ready))
        emit recordingReady(recordingAt(recording.path, recording.relativePath));
}

FolderWatcher::File *FolderWatcher::findFile(const QByteArray &path, FileKey *key)
{
    // The path is split at its last separator only, since every branch returns there: for
    // "/d/a.h5" the folder is looked up as "/d", then as "/d/", and the file as "a.h5".
    for (int end = path.size() - 1; end >= 0; --end) {
        if (!isSeparator(path.at(end)))
            continue;
        // A root may be written with its separator at the end.
        for (const int folderEnd : {end, end + 1}) {
            const auto folder = folders.find(path.left(folderEnd));
            if (folder == folders.end())
                continue;
            const auto file = folder->files.find(path.mid(end + 1));
            if (file == folder->files.end())
                return nullptr;
            *key = {folder.key(), file.key()};
            return &*file;
        }
        return nullptr;
    }
    return nullptr;
}

bool FolderWatcher::conversionFailed(const QByteArray &path)
{
    FileKey key;
    File *file = findFile(path, &key);
    // A file the watcher no longer knows: the failure is final.
    if (!file)
        return true;
    // It is changing again and will be handed out once settled, so there is nothing to report now.
    if (file->settling)
        return false;
    const platform::FileStatus status = platform::fileStatus(path);
    // Gone since (a temporary name): nothing to say.
    if (!status.exists()) {
        // Forgotten, so a file put there next is new.
        folders[key.first].files.remove(key.second);
        return false;
    }
    const Signature seen = signatureOf(status);
    // Unchanged since it was handed out: the first failure counts 1 and it is tried again, the
    // second counts 2 and is final. A changed file is retried without counting.
    if (seen == file->handedOut && ++file->failures >= 2)
        return true;
    file->seen = seen;
    // Retry makes handOutSettled() hand it out once settled even if unchanged; schedule() starts
    // the timer that polls it.
    file->retry = true;
    startSettling(key.first, key.second, *file);
    schedule();
    return false;
}

void FolderWatcher::folderChanged(const QString &path)
{
    // Notices for paths not in notifiedFolders are ignored.
    const auto folder = notifiedFolders.constFind(path);
    if (folder == notifiedFolders.constEnd())
        return;
    changedFolders.insert(*folder);
    // A folder removed is no longer watched by the system.
    if (!platform::fileStatus(*folder).exists()) {
        const auto tracked = folders.find(*folder);
        if (tracked != folders.end())
            tracked->notified = false;
        notifiedFolders.erase(folder);
        notifier->removePath(path);
    }
    // The look comes after notificationDelayMilliseconds, so a burst of notices makes one look.
    schedule();
}

void FolderWatcher::schedule()
{
    if (!timed || roots.isEmpty())
        return;
    const qint64 time = now();
    // The soonest of what is due: a rescan 10000 ms off, files settling (250 ms) and folders
    // notified (100 ms) give 100 ms.
    qint64 due = nextRescan;
    if (!settling.isEmpty())
        due = std::min(due, time + pollMilliseconds);
    if (!changedFolders.isEmpty())
        due = std::min(due, time + notificationDelayMilliseconds);
    const qint64 wait = std::max<qint64>(0, due - time);
    // A timer already due sooner stays.
    if (timer->isActive() && timer->remainingTime() <= wait)
        return;
    // Bounded, since QTimer takes its milliseconds as an int.
    timer->start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}
