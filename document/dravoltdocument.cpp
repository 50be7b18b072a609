#include "dravoltdocument.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace {

// "dvlt" read as a big-endian int32, so the four letters land in file order.
const qint32 magicNumber = 0x64766C74;
const qint32 formatVersion = 6;
const qint32 seriesColumnKind = 9;
const qint32 doubleColumnKind = 7;

const int valuesPerBlock = 8192;

// Bytes written between requests to start writing them to the disk.
const qint64 writeBackStep = qint64(4) << 20;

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
    stream.resetStatus();
    writtenBack = 0;
    return true;
}

bool DravoltDocument::closeDravoltFile()
{
    if (!file.isOpen())
        return true;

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
    quint64 block[valuesPerBlock];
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
    stream << qint32(2) << qint32(xColumn) << qint32(yColumn) << qint32(-1) << qint32(-1)
           << qint32(channelIndex) << qint32(0);
    stream << 0.0 << 0.0 << 0.0;
    stream << qint32(1) << qint32(1);
    stream << 0.0 << 0.0 << 0.0 << 0.0;
    stream << qint32(0x00281890) << qint32(1) << 0.25;
    stream << qint32(1) << qint32(0) << qint32(0) << qint32(1);
    for (int i = 0; i < 9; ++i)
        stream << qint32(0);
    stream << qint32(4);
}

void DravoltDocument::writeDravoltGroups(int numberOfGroups)
{
    stream << qint32(numberOfGroups);
    for (int i = 0; i < numberOfGroups; ++i) {
        stream << qint32(1) << channelNames.at(i) << qint16(0)
               << unitsWithoutPrefix(channelUnits.at(i)) << qint16(1)
               << QStringLiteral("") << qint32(i);
    }
}
