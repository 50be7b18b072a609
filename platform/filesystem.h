// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PLATFORM_FILESYSTEM_H
#define PLATFORM_FILESYSTEM_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

// What the rest of the code needs from the operating system that Qt does not
// give in the same form everywhere. One implementation per system:
// filesystem_posix.cpp and filesystem_windows.cpp.
namespace platform {

// The text of a C library error number (errno).
QString errorText(int error);

// How a call into the system went: done, or the system's error number (the
// C library's errno) with its text. Some failures have a text of their own
// and no number.
class [[nodiscard]] SystemResult
{
public:
    SystemResult() = default;
    static SystemResult failure(int error) { return SystemResult(true, error, QString()); }
    static SystemResult failure(int error, const QString &reason) { return SystemResult(true, error, reason); }

    bool ok() const { return !failed; }
    explicit operator bool() const { return !failed; }
    // 0 where the failure has no number.
    int error() const { return code; }
    QString reason() const { return text.isNull() ? errorText(code) : text; }

private:
    SystemResult(bool failed, int code, const QString &text)
        : failed(failed)
        , code(code)
        , text(text)
    {
    }

    bool failed = false;
    int code = 0;
    QString text;
};

// A handle (a C library file descriptor, as QFile::open(int) takes it) that
// the system opened, or why there is none.
struct [[nodiscard]] OpenedHandle
{
    int handle = -1;
    SystemResult result;

    bool ok() const { return handle >= 0; }
};

enum class FileKind { Missing, Regular, Folder, Fifo, Device, Socket, Link, Other };

struct FileStatus
{
    FileKind kind = FileKind::Missing;
    // Permission bits (07777); none where the system has no such bits.
    quint32 permissions = 0;
    // Equal for two names of one file.
    quint64 device = 0;
    quint64 index = 0;
    // Last modification, in seconds and nanoseconds since the epoch.
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    // In bytes, for a regular file.
    qint64 size = 0;
    // Why it is Missing, where the system gives an error number (errno).
    int error = 0;

    bool exists() const { return kind != FileKind::Missing; }
    bool isSameFile(const FileStatus &other) const
    {
        return exists() && other.exists() && device == other.device && index == other.index;
    }
};

// How a line names a file that is not a regular one ("not a regular file
// but a FIFO").
inline QString kindText(FileKind kind)
{
    switch (kind) {
    case FileKind::Link:
        return QStringLiteral("a symbolic link");
    case FileKind::Folder:
        return QStringLiteral("a folder");
    case FileKind::Fifo:
        return QStringLiteral("a FIFO");
    case FileKind::Device:
        return QStringLiteral("a device");
    case FileKind::Socket:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("a special file");
    }
}

enum class Links { Follow, DoNotFollow };

// Missing also when the system cannot tell.
FileStatus fileStatus(const QString &path, Links links = Links::Follow);
FileStatus fileStatus(const QByteArray &path, Links links = Links::Follow);

// Opens path for reading without waiting for anything (a FIFO opened so
// does not wait for a writer), giving in status what was opened, whatever
// it is. closeHandle closes it.
OpenedHandle openToRead(const QString &path, FileStatus *status);
// A name under which the very file of an open handle can be opened again,
// whatever has been put at its path since (/proc/self/fd/N on Linux); the
// path itself where the system has none.
QString handleName(int handle, const QString &path);
void closeHandle(int handle);

// A path as the bytes that name the file, and back: the locale's encoding
// where names are bytes, UTF-8 where names are UTF-16 (every name has bytes
// there).
QByteArray encodeName(const QString &path);
QString decodeName(const QByteArray &path);

// A path as the HDF5 library's open takes it: UTF-8, and on Windows in the
// extended-length form when it is too long for the system's classic limit.
QByteArray libraryPath(const QString &path);

// An entry of a folder as a listing tells it.
struct FolderEntry
{
    QByteArray name;
    // A link is a link, whatever it leads to.
    FileKind kind = FileKind::Missing;
    // Of the file the entry names (a link followed), for the names asked
    // about; -1 when it could not be looked at.
    qint64 size = -1;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    // The file's number on its file system where the listing tells it (0
    // elsewhere): a name given to another file gets another number.
    quint64 index = 0;
};

// Whether to ask for the size and time of an entry, by its name and number:
// a listing that knows the other files asks only about new ones.
using EntryFilter = std::function<bool(const QByteArray &name, quint64 index)>;

// The entries of a folder, without "." and "..", with the size and time of
// those whose name ends in suffix (none for an empty one); entries read before a failure are kept.
// Where the listing tells the kinds (or, on Windows, the sizes and times as
// well), nothing more is asked of the system for the others: a folder of a
// hundred thousand files is listed often while it is watched.
SystemResult readFolderEntries(const QByteArray &folder, const QByteArray &suffix, QVector<FolderEntry> *entries,
                               const EntryFilter &lookAt = EntryFilter());

// The names in a folder, without "." and ".."; names read before a failure
// are kept.
inline SystemResult readFolder(const QByteArray &folder, QVector<QByteArray> *names)
{
    QVector<FolderEntry> entries;
    const SystemResult read = readFolderEntries(folder, QByteArray(), &entries);
    names->reserve(names->size() + entries.size());
    for (const FolderEntry &entry : qAsConst(entries))
        *names << entry.name;
    return read;
}

// Whether the process of that number on this machine still runs.
bool processRuns(qint64 pid);

bool standardErrorIsTerminal();

// Whether file names that differ only in case name one file, as they do
// on the system's own file systems.
bool namesIgnoreCase();

// Whether Qt's native settings store is a file (it is the registry on
// Windows).
bool settingsStoreIsFile();

// Writing a file that replaces another only when it is complete.

// Creates path, which must not exist, for writing bytes as they are.
OpenedHandle createFile(const QString &path);
// A file with no name in folder, which vanishes with the process unless
// nameUnnamedFile gives it one; fails with EOPNOTSUPP where the system or
// the file system has none.
OpenedHandle createUnnamedFile(const QString &folder);
// Links the unnamed file to path, which must not exist.
SystemResult nameUnnamedFile(int handle, const QString &path);
SystemResult removeFile(const QString &path);
// Whether a file in folder may have this name on the folder's file system.
bool nameFits(const QString &folder, const QString &name);
void setPermissions(int handle, quint32 permissions);
// Starts writing a range of the file to the disk, without waiting.
void startWriteBack(int handle, qint64 offset, qint64 length);
// Waits until the file's data is on the disk.
SystemResult syncData(int handle);
// Replaces to (a file or a link, not a folder) by the closed file from.
// Where a file that is open elsewhere cannot be replaced (Windows), waits
// about 2 s for it to be closed first.
SystemResult replaceFile(const QString &from, const QString &to);
// Makes the names in folder outlast a power cut (nothing to do where
// replaceFile writes through).
SystemResult syncFolder(const QString &folder);

// A sync of a file's data running in the background while the writing goes
// on, where the system offers one.
class BackgroundSync
{
public:
    BackgroundSync();
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync &) = delete;
    BackgroundSync &operator=(const BackgroundSync &) = delete;

    // False when none could be started (the final sync does its work).
    [[nodiscard]] bool start(int handle);
    bool running() const;
    // Waits for a started sync, and tells how it went.
    SystemResult finish();

private:
    struct Request;
    Request *request = nullptr;
};

} // namespace platform

#endif // PLATFORM_FILESYSTEM_H
