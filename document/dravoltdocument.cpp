#include "dravoltdocument.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <aio.h>
#include <fcntl.h>
#else
struct aiocb {
};
#endif

namespace {

// "dvlt" read as a big-endian int32, so the four letters land in file order.
const qint32 magicNumber = 0x64766C74;
const qint32 formatVersion = 6;
const qint32 seriesColumnKind = 9;
const qint32 doubleColumnKind = 7;

// A trace record is 164 bytes. Apart from the x column (offset 4), the y
// column (8) and the channel (20), every field holds a fixed value that the
// reader expects; the fields are named by their offsets in the record.
namespace trace {
const qint32 kindAt0 = 2;
const qint32 noColumnAt12And16 = -1;
const qint32 zeroAt24 = 0;
const double zeroAt28To44 = 0.0;
const qint32 oneAt52And56 = 1;
const double zeroAt60To84 = 0.0;
const qint32 valueAt92 = 0x00281890;
const qint32 oneAt96 = 1;
const double valueAt100 = 0.25;
const qint32 fieldsAt108To120[] = {1, 0, 0, 1};
const int zeroFieldsAt124 = 9;
const qint32 endAt160 = 4;
} // namespace trace

// A group record: kind, name, a marker, units, a marker, an empty text, index.
namespace group {
const qint32 kind = 1;
const qint16 beforeUnits = 0;
const qint16 afterUnits = 1;
} // namespace group

// Values swapped and written at a time: each write costs the file system a
// fixed amount besides its bytes, so a few large ones are cheaper.
const int valuesPerBlock = 65536;

// Bytes written between requests to start writing them to the disk.
const qint64 writeBackStep = qint64(4) << 20;
// Bytes written between background syncs.
const qint64 backgroundSyncStep = qint64(16) << 20;

QString unitsWithoutPrefix(const QString &units)
{
    static const QString prefixes = QStringLiteral("EGMPTfkmnpu");
    if (units.size() >= 2 && prefixes.contains(units.at(0)))
        return units.mid(1);
    return units;
}

} // namespace

DravoltDocument::DravoltDocument()
{
    // Without a temporary file there is no way to keep a failed document off
    // the target, so never fall back to writing the target directly.
    file.setDirectWriteFallback(false);
}

DravoltDocument::DravoltDocument(QString fileName)
    : DravoltDocument()
{
    openDravoltFile(fileName);
}

DravoltDocument::~DravoltDocument()
{
    // A document still open here was never finished: it must not replace the
    // target.
    discardDravoltFile();
}

bool DravoltDocument::openDravoltFile(QString fileName)
{
    discardDravoltFile();
    lastError.clear();

    // The temporary file would be made beside a directory of that name and
    // then fail only at commit; refuse it now.
    if (QFileInfo(fileName).isDir()) {
        lastError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName),
                                                 qt_error_string(EISDIR));
        return false;
    }

    file.setFileName(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        lastError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName),
                                                 file.errorString());
        return false;
    }
    stream.setDevice(&file);
    // The reader expects big-endian fields and Qt 5's encodings of strings
    // and doubles; neither may change with a later Qt.
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setVersion(QDataStream::Qt_5_12);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    stream.resetStatus();
    writtenBack = 0;
    syncStartedAt = 0;
    backgroundSyncError = 0;
    return true;
}

bool DravoltDocument::closeDravoltFile()
{
    if (!file.isOpen())
        return true;
    finishBackgroundSync();

    // The last buffered bytes are flushed inside commit(), which does not
    // treat a failure there as fatal; flush first so it cannot go unnoticed.
    bool written = stream.status() == QDataStream::Ok
            && file.error() == QFileDevice::NoError;
    if (written && !file.flush()) {
        // A flush that wrote only part of the buffer fails without a reason;
        // trying the rest gives the system's.
        written = false;
        file.flush();
    }
    QString reason;
    if (!written) {
        reason = file.errorString();
        file.cancelWriting();
    } else if (backgroundSyncError != 0) {
        // The system reports a failed sync once: the one in commit() would
        // not see it again.
        written = false;
        reason = qt_error_string(backgroundSyncError);
        file.cancelWriting();
    }
    if (!file.commit() && written) {
        written = false;
        reason = file.errorString();
    }
    if (!written)
        lastError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file.fileName()), reason);

    stream.setDevice(nullptr);
    stream.resetStatus();
    return written;
}

void DravoltDocument::discardDravoltFile()
{
    if (!file.isOpen())
        return;
    finishBackgroundSync();
    // QSaveFile has no public close(): a cancelled commit removes the
    // temporary file and leaves the target alone.
    file.cancelWriting();
    file.commit();
    stream.setDevice(nullptr);
    stream.resetStatus();
}

bool DravoltDocument::isOpen() const
{
    return file.isOpen();
}

QString DravoltDocument::errorString() const
{
    return lastError;
}

void DravoltDocument::setChannelNameAndUnits(QStringList names, QStringList units)
{
    channelNames = names;
    channelUnits = units;
}

void DravoltDocument::writeDravoltHeader(int numberOfColumns)
{
    stream << magicNumber << formatVersion << qint32(numberOfColumns);
}

void DravoltDocument::writeDravoltSeriesColumn(int numberOfPoints, QString title, double firstValue,
                                               double increment)
{
    stream << qint32(numberOfPoints) << seriesColumnKind << title << firstValue << increment;
}

void DravoltDocument::writeDravoltDoubleColumn(int numberOfPoints, QString title, double *values)
{
    beginDravoltDoubleColumn(numberOfPoints, title);
    if (numberOfPoints > 0)
        writeDravoltValues(values, numberOfPoints);
}

void DravoltDocument::beginDravoltDoubleColumn(int numberOfPoints, const QString &title)
{
    stream << qint32(numberOfPoints) << doubleColumnKind << title;
}

void DravoltDocument::writeDravoltValues(const double *values, qint64 count)
{
    if (!stream.device())
        return;

    // One << per value costs a virtual call and a status check each; a
    // swapped block written raw gives the same bytes several times faster.
    const size_t largest = size_t(qMin<qint64>(count, valuesPerBlock));
    if (swapped.size() < largest)
        swapped.resize(largest);
    quint64 *const block = swapped.data();
    while (count > 0 && stream.status() == QDataStream::Ok) {
        const int n = int(qMin<qint64>(count, valuesPerBlock));
        for (int i = 0; i < n; ++i) {
            quint64 bits;
            std::memcpy(&bits, values + i, sizeof bits);
            block[i] = qToBigEndian(bits);
        }
        // A short write is not yet a failure (the system may take a block in
        // parts); writing the rest either succeeds or fails with the reason.
        // The stream would refuse to try again after a short write, and it
        // buffers nothing, so the rest goes to the file itself.
        const char *bytes = reinterpret_cast<const char *>(block);
        qint64 left = n * qint64(sizeof(quint64));
        while (left > 0) {
            const qint64 written = file.write(bytes, left);
            if (written <= 0) {
                stream.setStatus(QDataStream::WriteFailed);
                break;
            }
            bytes += written;
            left -= written;
        }
        values += n;
        count -= n;
    }
    startWriteBack();
}

void DravoltDocument::startWriteBack()
{
#ifdef Q_OS_LINUX
    // The document is synced to the disk before it replaces the target; have
    // the disk work while the conversion goes on, instead of all at the end.
    const qint64 written = file.pos();
    if (written - writtenBack < writeBackStep)
        return;
    ::sync_file_range(file.handle(), writtenBack, written - writtenBack, SYNC_FILE_RANGE_WRITE);
    writtenBack = written;

    // Written data may still wait in the disk's own cache, which only a sync
    // empties, and that took as long at the end as writing the whole document
    // does: sync in the background, one sync at a time, as the writing goes
    // on. Whatever a sync that cannot be started would have done, the one at
    // the end does.
    if (written - syncStartedAt < backgroundSyncStep
        || (backgroundSync && aio_error(backgroundSync.get()) == EINPROGRESS))
        return;
    finishBackgroundSync();
    backgroundSync.reset(new aiocb{});
    backgroundSync->aio_fildes = file.handle();
    backgroundSync->aio_sigevent.sigev_notify = SIGEV_NONE;
    if (aio_fsync(O_DSYNC, backgroundSync.get()) != 0) {
        backgroundSync.reset();
        return;
    }
    syncStartedAt = written;
#endif
}

void DravoltDocument::finishBackgroundSync()
{
#ifdef Q_OS_LINUX
    if (!backgroundSync)
        return;
    const aiocb *const requests[1] = {backgroundSync.get()};
    while (aio_error(backgroundSync.get()) == EINPROGRESS)
        aio_suspend(requests, 1, nullptr);
    const int error = aio_error(backgroundSync.get());
    aio_return(backgroundSync.get());
    if (error != 0 && backgroundSyncError == 0)
        backgroundSyncError = error;
    backgroundSync.reset();
#endif
}

void DravoltDocument::writeDravoltCommentAndNotes(QString comment, QString notes)
{
    stream << comment << notes;
}

void DravoltDocument::writeDravoltTraces(int numberOfChannels, int numberOfSweeps)
{
    stream << qint32(numberOfSweeps * numberOfChannels);
    for (int sweep = 0; sweep < numberOfSweeps; ++sweep) {
        for (int channel = 0; channel < numberOfChannels; ++channel)
            writeTraceState(channel, 0, 1 + sweep * numberOfChannels + channel);
    }
}

void DravoltDocument::writeTraceState(int channelIndex, int xColumn, int yColumn)
{
    stream << trace::kindAt0 << qint32(xColumn) << qint32(yColumn) << trace::noColumnAt12And16
           << trace::noColumnAt12And16 << qint32(channelIndex) << trace::zeroAt24;
    for (int i = 0; i < 3; ++i)
        stream << trace::zeroAt28To44;
    stream << trace::oneAt52And56 << trace::oneAt52And56;
    for (int i = 0; i < 4; ++i)
        stream << trace::zeroAt60To84;
    stream << trace::valueAt92 << trace::oneAt96 << trace::valueAt100;
    for (qint32 value : trace::fieldsAt108To120)
        stream << value;
    for (int i = 0; i < trace::zeroFieldsAt124; ++i)
        stream << qint32(0);
    stream << trace::endAt160;
}

void DravoltDocument::writeDravoltGroups(int numberOfGroups)
{
    stream << qint32(numberOfGroups);
    for (int i = 0; i < numberOfGroups; ++i) {
        stream << group::kind << channelNames.at(i) << group::beforeUnits
               << unitsWithoutPrefix(channelUnits.at(i)) << group::afterUnits
               << QStringLiteral("") << qint32(i);
    }
}
