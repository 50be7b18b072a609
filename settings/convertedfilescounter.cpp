// SPDX-License-Identifier: GPL-3.0-or-later
#include "convertedfilescounter.h"

#include "filesystem.h"
#include "settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>

#include <climits>

namespace {

const QString counterKey = QStringLiteral("numberOfFilesConverted");

// A stored count that is not a number counts as none; one beyond the
// largest int as the largest int.
int storedCount(const QSettings &store)
{
    bool isNumber = false;
    const qlonglong stored = store.value(counterKey, 0).toLongLong(&isNumber);
    return isNumber ? int(qBound<qlonglong>(0, stored, INT_MAX)) : 0;
}

// Waits at most wait milliseconds. Something that is not a file in the lock's
// place (a folder) can never be taken: no wait for it.
bool takeLock(QLockFile &lock, const QString &path, int wait)
{
    const QFileInfo existing(path);
    if (existing.exists() && (existing.isSymLink() || !existing.isFile()))
        return false;
    return lock.tryLock(wait);
}

} // namespace

ConvertedFilesCounter::ConvertedFilesCounter(int lockWaitMilliseconds)
    : lockWait(lockWaitMilliseconds)
{
}

int ConvertedFilesCounter::read() const
{
    if (!settingsStoreProblem().isEmpty())
        return 0;
    return storedCount(QSettings());
}

ConvertedFilesCounter::Update ConvertedFilesCounter::add(int files)
{
    Update update;
    // Nothing else in the store's place is opened, let alone written.
    const QString storeProblem = settingsStoreProblem();
    if (!storeProblem.isEmpty()) {
        update.problem = QStringLiteral("the converted-files counter was not updated: ") + storeProblem;
        return update;
    }
    const QString storePath = QSettings().fileName();
    const bool storeIsFile = platform::settingsStoreIsFile();
    // The registry has no folder to hold a lock: the per-user data folder does.
    const QString lockFolder = storeIsFile ? QFileInfo(storePath).absolutePath()
                                           : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(lockFolder);

    // Runs side by side take turns at reading, adding and writing.
    const QString lockPath = storeIsFile ? storePath + QStringLiteral(".counter-lock")
                                         : QDir(lockFolder).filePath(QStringLiteral("counter-lock"));
    QLockFile lock(lockPath);
    if (!takeLock(lock, lockPath, lockWait))
        update.problem = QStringLiteral("the converted-files counter was updated without its lock (%1)")
                             .arg(QDir::toNativeSeparators(lockPath));

    // The store takes a lock of its own to write and waits for it without
    // end: when that lock is there and cannot be had now, nothing may be
    // written. (Tried only when it is there: taking a lock costs a disk sync.)
    const QString storeLockPath = storePath + QStringLiteral(".lock");
    QLockFile storeLock(storeLockPath);
    const QFileInfo storeLockFile(storeLockPath);
    if (storeIsFile && (storeLockFile.exists() || storeLockFile.isSymLink())
        && !takeLock(storeLock, storeLockPath, lockWait)) {
        update.count = read();
        update.problem = QStringLiteral(
                             "the converted-files counter could not be written: the lock %1 of %2 "
                             "cannot be taken")
                             .arg(QDir::toNativeSeparators(storeLockPath), QDir::toNativeSeparators(storePath));
        return update;
    }
    storeLock.unlock();

    // Read only once the lock is held: the store may be read when opened.
    QSettings store;
    const qint64 sum = qint64(storedCount(store)) + qMax(files, 0);
    update.count = int(qMin<qint64>(sum, INT_MAX));
    store.setValue(counterKey, update.count);
    store.sync();
    if (store.status() != QSettings::NoError) {
        const QString reason = QStringLiteral("the converted-files counter could not be written to %1")
                                   .arg(QDir::toNativeSeparators(store.fileName()));
        update.problem = update.problem.isEmpty() ? reason : update.problem + QStringLiteral("; ") + reason;
    }
    return update;
}
