#include "convertedfilescounter.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <climits>

namespace {

const QString counterKey = QStringLiteral("numberOfFilesConverted");

} // namespace

ConvertedFilesCounter::ConvertedFilesCounter(int lockWaitMilliseconds)
    : lockWait(lockWaitMilliseconds)
{
}

int ConvertedFilesCounter::read() const
{
    return QSettings().value(counterKey, 0).toInt();
}

ConvertedFilesCounter::Update ConvertedFilesCounter::add(int files)
{
    Update update;
    const QString lockPath = QSettings().fileName() + QStringLiteral(".counter-lock");
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    QLockFile lock(lockPath);
    if (!lock.tryLock(lockWait))
        update.problem = QStringLiteral("the converted-files counter was updated without its lock (%1)")
                             .arg(QDir::toNativeSeparators(lockPath));

    // Read only once the lock is held: the store may be read when opened.
    QSettings store;
    const qint64 sum = qint64(store.value(counterKey, 0).toInt()) + qMax(files, 0);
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
