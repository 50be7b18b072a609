// SPDX-License-Identifier: GPL-3.0-or-later
#include "dravoltdocument.h"

#include "filecommit.h"
#include "filesystem.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <qplatformdefs.h>

#include <climits>
#include <cstring>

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
namespace groupEntry {
const qint32 kind = 1;
const qint16 beforeUnits = 0;
const qint16 afterUnits = 1;
} // namespace groupEntry

// The bytes written to the file at a time: each write costs the file system a
// fixed amount besides its bytes, so a few large ones are cheaper; and writes
// that start and end at multiples of this size never leave a page written in
// two parts, which cost the disk more than whole ones.
const qint64 blockBytes = qint64(512) << 10;

// Values in the file's byte order. The processor's wider vectors swap several
// at once where it has them (a byte swap is exact at any width).
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
void toBigEndian(const double *values, qint64 count, char *bytes)
{
    for (qint64 i = 0; i < count; ++i) {
        quint64 bits;
        std::memcpy(&bits, values + i, sizeof bits);
        bits = qToBigEndian(bits);
        std::memcpy(bytes + i * qint64(sizeof bits), &bits, sizeof bits);
    }
}

// Bytes written between requests to start writing them to the disk.
const qint64 writeBackStep = qint64(4) << 20;
// Bytes written between background syncs.
const qint64 backgroundSyncStep = qint64(16) << 20;

// The reader shows a group's units without their prefix letter. Only a prefix
// in front of a unit symbol is one: "Pa", "min" and "mmHg" are kept whole.
QString unitsWithoutPrefix(const QString &units)
{
    static const QString prefixes = QStringLiteral("EGMPTfkmnpu");
    static const QStringList symbols = {
        QStringLiteral("V"),   QStringLiteral("A"),  QStringLiteral("Ohm"), QStringLiteral("\u03a9"),
        QStringLiteral("S"),   QStringLiteral("F"),  QStringLiteral("H"),   QStringLiteral("Hz"),
        QStringLiteral("s"),   QStringLiteral("W"),  QStringLiteral("J"),   QStringLiteral("C"),
        QStringLiteral("N"),   QStringLiteral("T"),  QStringLiteral("K"),   QStringLiteral("g"),
        QStringLiteral("m"),   QStringLiteral("L"),  QStringLiteral("l"),   QStringLiteral("M"),
        QStringLiteral("mol"), QStringLiteral("Pa"), QStringLiteral("bar"),
    };
    if (units.size() >= 2 && prefixes.contains(units.at(0)) && symbols.contains(units.mid(1)))
        return units.mid(1);
    return units;
}

} // namespace

// The document's bytes on their way to the file, gathered into blocks that
// are written whole, each at a multiple of its size.
class GatheredBlocks : public QIODevice
{
public:
    explicit GatheredBlocks(QFile &file)
        : file(file)
        , block(new char[size_t(blockBytes)])
    {
    }

    // Where the next bytes go, and how many fit there.
    char *space() { return block.get() + filled; }
    qint64 spaceLeft() const { return blockBytes - filled; }
    // The first bytes of space() hold what comes next; a full block is
    // written. False when that write failed.
    bool add(qint64 bytes)
    {
        filled += bytes;
        return filled < blockBytes || writeGathered();
    }
    // Writes what is gathered. False when the file refused it; its error
    // then says why.
    bool writeGathered()
    {
        // A short write is not yet a failure (the system may take a block in
        // parts); writing the rest either succeeds or fails with the reason.
        const char *bytes = block.get();
        qint64 left = filled;
        while (left > 0) {
            const qint64 written = file.write(bytes, left);
            if (written <= 0)
                return false;
            bytes += written;
            left -= written;
        }
        filled = 0;
        return true;
    }
    void discard() { filled = 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        for (qint64 left = length; left > 0;) {
            const qint64 n = qMin(left, spaceLeft());
            std::memcpy(space(), data, size_t(n));
            data += n;
            left -= n;
            if (!add(n))
                return -1;
        }
        return length;
    }

private:
    QFile &file;
    std::unique_ptr<char[]> block;
    qint64 filled = 0;
};

DravoltDocument::DravoltDocument()
    : blocks(std::make_unique<GatheredBlocks>(file))
{
}

DravoltDocument::~DravoltDocument()
{
    // A document still open here was never finished: it must not replace the
    // target.
    discardDravoltFile();
}

DocumentResult::DocumentResult(const QString &path, const QString &reason)
    : problem(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason))
{
}

DocumentResult DravoltDocument::openTemporary(const QString &fileName)
{
    const platform::OpenedHandle created = filecommit::createTemporary(fileName, &temporaryPath);
    if (!created.ok())
        return DocumentResult(fileName, created.result.reason());
    const int handle = created.handle;
    // Whole blocks only: nothing to gather twice.
    if (!file.open(handle, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        QT_CLOSE(handle);
        dropTemporary();
        return DocumentResult(fileName, file.errorString());
    }
    return DocumentResult();
}

DocumentResult DravoltDocument::openDravoltFile(QString fileName)
{
    discardDravoltFile();
    inPlace = false;
    DocumentResult opened = openTemporary(fileName);
    if (!opened)
        return opened;
    targetPath = fileName;

    // Empty: whatever a document before left in it went when it was closed.
    blocks->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    stream.setDevice(blocks.get());
    // The reader expects big-endian fields and Qt 5's encodings of strings
    // and doubles; neither may change with a later Qt.
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setVersion(QDataStream::Qt_5_12);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
    stream.resetStatus();
    writtenBack = 0;
    syncStartedAt = 0;
    backgroundSyncFailure = platform::SystemResult();
    return DocumentResult();
}

DocumentResult DravoltDocument::closeDravoltFile()
{
    if (!file.isOpen())
        return DocumentResult();
    finishBackgroundSync();

    // The last gathered bytes first, so that their failure cannot go
    // unnoticed.
    bool written = stream.status() == QDataStream::Ok && file.error() == QFileDevice::NoError
                && blocks->writeGathered();
    QString reason;
    if (!written) {
        reason = file.errorString();
    } else if (!backgroundSyncFailure.ok()) {
        // The system reports a failed sync once: the final one would not see
        // it again.
        written = false;
        reason = backgroundSyncFailure.reason();
    }
    // On the disk before it replaces the target, so that a crash of the
    // machine never leaves a half-written document under the target's name.
    if (written) {
        const platform::SystemResult synced = platform::syncData(file.handle());
        if (!synced) {
            written = false;
            reason = synced.reason();
        }
    }
    if (written) {
        // Some systems cannot replace a file by one that is still open.
        const platform::SystemResult named = filecommit::giveName(file.handle(), targetPath, &temporaryPath,
                                                                  [this] { file.close(); });
        if (!named) {
            written = false;
            reason = named.reason();
        }
    }
    dropTemporary();
    if (!written)
        return DocumentResult(targetPath, reason);
    return makeNameDurable();
}

// A new name lives in the folder's own data, which the document's sync does
// not write: until the folder is synced, a power cut can take the name back
// (and with it the document, or bring back the one it replaced), although its
// success was reported.
DocumentResult DravoltDocument::makeNameDurable()
{
    inPlace = true;
    if (folderSyncLeftToCaller)
        return DocumentResult();
    const platform::SystemResult synced = syncFolder(QFileInfo(targetPath).absolutePath());
    if (synced)
        return DocumentResult();
    return DocumentResult(targetPath, synced.reason());
}

platform::SystemResult DravoltDocument::syncFolder(const QString &folder)
{
    return platform::syncFolder(folder);
}

void DravoltDocument::dropTemporary()
{
    stream.setDevice(nullptr);
    stream.resetStatus();
    blocks->discard();
    blocks->close();
    if (file.isOpen())
        file.close();
    if (!temporaryPath.isEmpty()) {
        // Left behind, a temporary is removed by the next run that writes
        // to its folder.
        static_cast<void>(platform::removeFile(temporaryPath));
        temporaryPath.clear();
    }
}

void DravoltDocument::discardDravoltFile()
{
    if (!file.isOpen())
        return;
    finishBackgroundSync();
    dropTemporary();
}

bool DravoltDocument::isOpen() const
{
    return file.isOpen();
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

void DravoltDocument::writeDravoltSeriesColumn(int numberOfPoints, QString title, double firstValue, double increment)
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

    // One << per value costs a virtual call and a status check each; values
    // swapped straight into the gathered block give the same bytes several
    // times faster.
    while (count > 0 && stream.status() == QDataStream::Ok) {
        const qint64 n = qMin(count, blocks->spaceLeft() / qint64(sizeof(double)));
        if (n == 0) {
            // A value across two blocks.
            char bytes[sizeof(double)];
            toBigEndian(values, 1, bytes);
            stream.writeRawData(bytes, int(sizeof bytes));
            ++values;
            --count;
            continue;
        }
        toBigEndian(values, n, blocks->space());
        if (!blocks->add(n * qint64(sizeof(double))))
            stream.setStatus(QDataStream::WriteFailed);
        values += n;
        count -= n;
    }
    startWriteBack();
}

void DravoltDocument::startWriteBack()
{
    // The document is synced to the disk before it replaces the target; have
    // the disk work while the conversion goes on, instead of all at the end.
    const qint64 written = file.pos();
    if (written - writtenBack < writeBackStep)
        return;
    platform::startWriteBack(file.handle(), writtenBack, written - writtenBack);
    writtenBack = written;

    // Written data may still wait in the disk's own cache, which only a sync
    // empties, and that took as long at the end as writing the whole document
    // does: sync in the background, one sync at a time, as the writing goes
    // on. Whatever a sync that cannot be started would have done, the one at
    // the end does.
    if (written - syncStartedAt < backgroundSyncStep || (backgroundSync && backgroundSync->running()))
        return;
    finishBackgroundSync();
    auto sync = std::make_unique<platform::BackgroundSync>();
    if (!sync->start(file.handle()))
        return;
    backgroundSync = std::move(sync);
    syncStartedAt = written;
}

void DravoltDocument::finishBackgroundSync()
{
    if (!backgroundSync)
        return;
    const platform::SystemResult synced = backgroundSync->finish();
    if (!synced && backgroundSyncFailure.ok())
        backgroundSyncFailure = synced;
    backgroundSync.reset();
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
        stream << groupEntry::kind << channelNames.at(i) << groupEntry::beforeUnits
               << unitsWithoutPrefix(channelUnits.at(i)) << groupEntry::afterUnits << QStringLiteral("") << qint32(i);
    }
}
