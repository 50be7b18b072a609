// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesystem.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace platform {

namespace {

// How long a document that is open elsewhere is waited for.
const qint64 replaceRetryMilliseconds = 2000;

// Paths of MAX_PATH characters and more reach the file system only in the
// extended-length form, which must be absolute and clean.
QString longPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    // A folder's name must leave room for a file's 8.3 name in it.
    if (native.size() < MAX_PATH - 12 || native.startsWith(QLatin1String("\\\\?\\")))
        return native;
    const QString absolute = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + absolute.mid(2);
    if (absolute.size() > 2 && absolute.at(1) == QLatin1Char(':'))
        return QLatin1String("\\\\?\\") + absolute;
    return native;
}

std::wstring nativePath(const QString &path)
{
    return longPath(path).toStdWString();
}

// FILETIME counts 100 ns from 1601; the epoch is 11644473600 s later.
void setModified(FileStatus &status, const FILETIME &time)
{
    const qint64 ticks = (qint64(time.dwHighDateTime) << 32 | time.dwLowDateTime) - 116444736000000000LL;
    status.modifiedSeconds = ticks / 10000000;
    status.modifiedNanoseconds = ticks % 10000000 * 100;
}

// What a C library call that returns a handle or -1 with errno gave.
OpenedHandle opened(int handle)
{
    if (handle < 0) {
        // The C library calls a file another program holds a denied access.
        const unsigned long system = _doserrno;
        if (errno == EACCES && (system == ERROR_SHARING_VIOLATION || system == ERROR_LOCK_VIOLATION))
            return {-1, SystemResult::failure(EBUSY)};
        return {-1, SystemResult::failure(errno)};
    }
    return {handle, SystemResult()};
}

} // namespace

FileStatus fileStatus(const QString &path, Links links)
{
    FileStatus status;
    if (path.isEmpty())
        return status;
    // Opening for no access reads what is needed without disturbing anyone,
    // devices and pipes included.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::DoNotFollow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return status;
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        status.kind = FileKind::Device;
        break;
    case FILE_TYPE_PIPE:
        status.kind = FileKind::Fifo;
        break;
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle, &info)) {
            status.kind = FileKind::Other;
            break;
        }
        if (links == Links::DoNotFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            status.kind = FileKind::Link;
        else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            status.kind = FileKind::Folder;
        else
            status.kind = FileKind::Regular;
        status.device = info.dwVolumeSerialNumber;
        status.index = quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        setModified(status, info.ftLastWriteTime);
        status.size = qint64(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        break;
    }
    default:
        status.kind = FileKind::Other;
        break;
    }
    CloseHandle(handle);
    return status;
}

FileStatus fileStatus(const QByteArray &path, Links links)
{
    return fileStatus(decodeName(path), links);
}

// Pipes and devices have no names among files here: what the name is, is
// asked without opening it for reading, and only a file is opened.
OpenedHandle openToRead(const QString &path, FileStatus *status)
{
    *status = fileStatus(path);
    if (!status->exists())
        return {-1, SystemResult::failure(ENOENT)};
    if (status->kind != FileKind::Regular)
        return opened(_wopen(L"NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    return opened(_wopen(nativePath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
}

QString handleName(int, const QString &path)
{
    return path;
}

void closeHandle(int handle)
{
    if (handle >= 0)
        _close(handle);
}

QByteArray encodeName(const QString &path)
{
    return path.toUtf8();
}

QString decodeName(const QByteArray &path)
{
    return QString::fromUtf8(path);
}

QByteArray libraryPath(const QString &path)
{
    return longPath(path).toUtf8();
}

SystemResult readFolderEntries(const QByteArray &folder, const QByteArray &suffix, QVector<FolderEntry> *entries,
                               const EntryFilter &)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(nativePath(QDir(decodeName(folder)).filePath(QStringLiteral("*"))).c_str(),
                                         &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return SystemResult();
        return SystemResult::failure(0, qt_error_string(int(error)));
    }
    do {
        const QString name = QString::fromWCharArray(entry.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        FolderEntry found;
        found.name = encodeName(name);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            found.kind = FileKind::Link;
        else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            found.kind = FileKind::Folder;
        else
            found.kind = FileKind::Regular;
        if (found.kind != FileKind::Folder && !suffix.isEmpty() && found.name.endsWith(suffix)) {
            FileStatus times;
            setModified(times, entry.ftLastWriteTime);
            found.size = qint64(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow;
            found.modifiedSeconds = times.modifiedSeconds;
            found.modifiedNanoseconds = times.modifiedNanoseconds;
        }
        *entries << found;
    } while (FindNextFileW(search, &entry));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        return SystemResult::failure(0, qt_error_string(int(error)));
    return SystemResult();
}

bool processRuns(qint64 pid)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

bool standardErrorIsTerminal()
{
    return _isatty(_fileno(stderr));
}

bool namesIgnoreCase()
{
    return true;
}

bool settingsStoreIsFile()
{
    return false;
}

// qt_error_string() reads a number as the system's error code here, not as
// errno: the common texts as on other systems, the C library's for the rest.
QString errorText(int error)
{
    switch (error) {
    case EACCES:
        return QStringLiteral("Permission denied");
    case EMFILE:
        return QStringLiteral("Too many open files");
    case ENOENT:
        return QStringLiteral("No such file or directory");
    case ENOSPC:
        return QStringLiteral("No space left on device");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

OpenedHandle createFile(const QString &path)
{
    // Binary: in text mode every newline byte would gain a carriage return.
    return opened(_wopen(nativePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE));
}

OpenedHandle createUnnamedFile(const QString &)
{
    return {-1, SystemResult::failure(EOPNOTSUPP)};
}

SystemResult nameUnnamedFile(int, const QString &)
{
    return SystemResult::failure(EOPNOTSUPP);
}

SystemResult removeFile(const QString &path)
{
    return _wunlink(nativePath(path).c_str()) == 0 ? SystemResult() : SystemResult::failure(errno);
}

bool nameFits(const QString &, const QString &name)
{
    // NTFS, FAT and exFAT all allow 255 UTF-16 units a name.
    return name.size() <= 255;
}

void setPermissions(int, quint32) { }

void startWriteBack(int, qint64, qint64) { }

SystemResult syncData(int handle)
{
    return _commit(handle) == 0 ? SystemResult() : SystemResult::failure(errno);
}

SystemResult replaceFile(const QString &from, const QString &to)
{
    const std::wstring source = nativePath(from);
    const std::wstring target = nativePath(to);
    // Virus scanners and indexers open a new file for a moment: a file
    // kept open elsewhere for longer (a program showing the document) wins.
    QElapsedTimer waiting;
    waiting.start();
    for (;;) {
        // Asked first: not every file system refuses to replace it.
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            return SystemResult::failure(0, QStringLiteral("it is read-only"));
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return SystemResult();
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
            return SystemResult::failure(0, qt_error_string(int(error)));
        if (waiting.elapsed() >= replaceRetryMilliseconds)
            break;
        Sleep(100);
    }
    // Denied also when the folder may not be changed: only a file that
    // cannot be opened for deletion is open elsewhere.
    const HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD probeError = probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    if (probeError == ERROR_SHARING_VIOLATION || probeError == ERROR_LOCK_VIOLATION)
        return SystemResult::failure(0, QStringLiteral("it is open in another program"));
    return SystemResult::failure(0, qt_error_string(int(ERROR_ACCESS_DENIED)));
}

// The move wrote through: the new name is on the disk already.
SystemResult syncFolder(const QString &)
{
    return SystemResult();
}

struct BackgroundSync::Request
{
};

BackgroundSync::BackgroundSync() = default;
BackgroundSync::~BackgroundSync() = default;

bool BackgroundSync::start(int)
{
    return false;
}

bool BackgroundSync::running() const
{
    return false;
}

SystemResult BackgroundSync::finish()
{
    return SystemResult();
}

} // namespace platform
