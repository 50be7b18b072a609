// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesystem.h"

#include <QFile>
#include <qplatformdefs.h>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <aio.h>
#endif

namespace platform {

// Encodes the name in the locale's encoding, the bytes the system's calls take, and asks by those.
FileStatus fileStatus(const QString &path, Links links)
{
    return fileStatus(QFile::encodeName(path), links);
}

namespace {

// Tells the kind from the mode's type bits. A link is seen only when the mode came from a call
// that does not follow links.
FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISLNK(mode))
        return FileKind::Link;
    return FileKind::Other;
}

// The permissions keep the set-user, set-group and sticky bits as well as the nine access bits.
// st_mtim gives the modification time to the nanosecond.
FileStatus statusOf(const QT_STATBUF &info)
{
    FileStatus status;
    const mode_t mode = info.st_mode;
    status.kind = kindOf(mode);
    status.permissions = mode & 07777;
    status.device = quint64(info.st_dev);
    status.index = quint64(info.st_ino);
    status.modifiedSeconds = info.st_mtim.tv_sec;
    status.modifiedNanoseconds = info.st_mtim.tv_nsec;
    status.size = info.st_size;
    return status;
}

// What a call that returns a handle or -1 with errno gave.
OpenedHandle opened(int handle)
{
    if (handle < 0)
        return {-1, SystemResult::failure(errno)};
    return {handle, SystemResult()};
}

// What a call that returns 0 or -1 with errno gave.
SystemResult done(int returned)
{
    return returned == 0 ? SystemResult() : SystemResult::failure(errno);
}

} // namespace

FileStatus fileStatus(const QByteArray &path, Links links)
{
    QT_STATBUF info;
    const int found = links == Links::Follow ? QT_STAT(path.constData(), &info) : QT_LSTAT(path.constData(), &info);
    // On failure the status stays Missing, with errno kept in error: a name that does not exist
    // (ENOENT) can be told from one that may not be looked at.
    if (found != 0) {
        FileStatus missing;
        missing.error = errno;
        return missing;
    }
    return statusOf(info);
}

OpenedHandle openToRead(const QString &path, FileStatus *status)
{
    // Without waiting: opened so, a FIFO does not wait for a writer.
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0)
        return opened(handle);
    QT_STATBUF info;
    // The status is asked of the handle, not of the path, so it describes the very file that was
    // opened even if the path changes meanwhile. errno is saved before close, which may overwrite
    // it.
    if (QT_FSTAT(handle, &info) != 0) {
        const int error = errno;
        ::close(handle);
        return {-1, SystemResult::failure(error)};
    }
    *status = statusOf(info);
    return {handle, SystemResult()};
}

QString handleName(int handle, const QString &path)
{
#ifdef Q_OS_LINUX
    // Checked once per process. A /proc/self/fd/N name reopens the file that the handle holds,
    // even after its path was given to another file.
    static const bool procFileNames = ::access("/proc/self/fd", X_OK) == 0;
    if (procFileNames)
        return QStringLiteral("/proc/self/fd/%1").arg(handle);
#else
    Q_UNUSED(handle)
#endif
    return path;
}

void closeHandle(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

QByteArray encodeName(const QString &path)
{
    return QFile::encodeName(path);
}

QString decodeName(const QByteArray &path)
{
    return QFile::decodeName(path);
}

QByteArray libraryPath(const QString &path)
{
    return path.toUtf8();
}

SystemResult readFolderEntries(const QByteArray &folder, const QByteArray &suffix, QVector<FolderEntry> *entries,
                               const EntryFilter &lookAt)
{
    DIR *directory = ::opendir(folder.constData());
    if (!directory) {
        const int error = errno;
        return SystemResult::failure(error, QString::fromLocal8Bit(std::strerror(error)));
    }
    const int descriptor = ::dirfd(directory);
    for (;;) {
        // errno is cleared before each readdir. A null entry with errno still 0 is the end of the
        // folder; a null entry with errno set is a failed read.
        errno = 0;
        const dirent *entry = ::readdir(directory);
        if (!entry)
            break;
        FolderEntry found;
        found.name = QByteArray(entry->d_name);
        if (found.name == "." || found.name == "..")
            continue;
        struct stat info;
        switch (entry->d_type) {
        case DT_DIR:
            found.kind = FileKind::Folder;
            break;
        case DT_REG:
            found.kind = FileKind::Regular;
            break;
        case DT_LNK:
            found.kind = FileKind::Link;
            break;
        // File systems that do not fill in d_type leave it unknown. The kind is then asked for
        // without following links, and it stays Missing if that call fails.
        case DT_UNKNOWN:
            if (::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                found.kind = kindOf(info.st_mode);
            break;
        // FIFOs, sockets and devices all become Other here without a further call, although kindOf
        // would name them.
        default:
            found.kind = FileKind::Other;
            break;
        }
        found.index = quint64(entry->d_ino);
        // Size and time are asked for only when the entry is not a folder, the suffix is not empty
        // and ends the name, and the filter accepts it. This call follows links, so a link reports
        // its target's size, and the size stays -1 if the call fails. With suffix ".nwb", "a.nwb"
        // is looked at and "a.txt" is not.
        if (found.kind != FileKind::Folder && !suffix.isEmpty() && found.name.endsWith(suffix)
            && (!lookAt || lookAt(found.name, found.index)) && ::fstatat(descriptor, entry->d_name, &info, 0) == 0) {
            found.size = info.st_size;
            found.modifiedSeconds = info.st_mtim.tv_sec;
            found.modifiedNanoseconds = info.st_mtim.tv_nsec;
        }
        *entries << found;
    }
    // Read before closedir, which could change errno.
    const int readError = errno;
    ::closedir(directory);
    if (readError != 0)
        return SystemResult::failure(readError, QString::fromLocal8Bit(std::strerror(readError)));
    return SystemResult();
}

// Signal 0 only checks that the process exists. EPERM means it exists but may not be signalled, so
// only ESRCH counts as gone.
bool processRuns(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO);
}

bool namesIgnoreCase()
{
    return false;
}

bool settingsStoreIsFile()
{
    return true;
}

QString errorText(int error)
{
    return qt_error_string(error);
}

OpenedHandle createFile(const QString &path)
{
    // O_EXCL makes the call fail with EEXIST when anything is at path, a dangling link included.
    // The process's umask then narrows 0666.
    return opened(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

OpenedHandle createUnnamedFile(const QString &folder)
{
#ifdef O_TMPFILE
    // It gets its name through /proc.
    static const bool procFileNames = ::access("/proc/self/fd", X_OK) == 0;
    // Without /proc the file could be created but never named, so EOPNOTSUPP is given instead.
    if (procFileNames)
        return opened(::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
#else
    Q_UNUSED(folder)
#endif
    return {-1, SystemResult::failure(EOPNOTSUPP)};
}

SystemResult nameUnnamedFile(int handle, const QString &path)
{
#ifdef O_TMPFILE
    // linkat with AT_SYMLINK_FOLLOW on the /proc name links the open file itself, not the /proc
    // entry. It fails with EEXIST when path exists.
    const QByteArray unnamed = "/proc/self/fd/" + QByteArray::number(handle);
    return done(
        ::linkat(AT_FDCWD, unnamed.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW));
#else
    Q_UNUSED(handle)
    Q_UNUSED(path)
    return SystemResult::failure(EOPNOTSUPP);
#endif
}

SystemResult removeFile(const QString &path)
{
    return done(::unlink(QFile::encodeName(path).constData()));
}

bool nameFits(const QString &folder, const QString &name)
{
    // pathconf gives -1 when it fails or knows no limit, and 255 is assumed then. The limit is in
    // bytes: in a UTF-8 locale, 100 characters of 3 bytes each make 300 bytes, which does not fit
    // under 255.
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    const long nameLimit = limit > 0 ? limit : 255;
    return QFile::encodeName(name).size() <= nameLimit;
}

void setPermissions(int handle, quint32 permissions)
{
    ::fchmod(handle, mode_t(permissions & 07777));
}

// Starts write-out of the range's dirty pages on Linux only and does nothing elsewhere. Its result
// is ignored; it promises nothing, and syncData gives the guarantee.
void startWriteBack(int handle, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    ::sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(handle)
    Q_UNUSED(offset)
    Q_UNUSED(length)
#endif
}

SystemResult syncData(int handle)
{
    // fdatasync writes the data and what is needed to read it back, such as the size, but may skip
    // the modification time.
    return done(::fdatasync(handle));
}

SystemResult replaceFile(const QString &from, const QString &to)
{
    // rename puts from at to in one step within one file system. When to is a link, the link
    // itself is replaced, not what it leads to.
    return done(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()));
}

SystemResult syncFolder(const QString &folder)
{
    // Opened read-only because only the folder's fsync is wanted. O_DIRECTORY makes the open fail
    // when folder is not one.
    const int handle = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return SystemResult::failure(errno);
    SystemResult synced = done(::fsync(handle));
    ::close(handle);
    // A file system that cannot sync a folder (EINVAL) keeps its names by
    // other means, if at all; nothing more can be done for them here.
    if (synced.error() == EINVAL)
        return SystemResult();
    return synced;
}

#ifdef Q_OS_LINUX
struct BackgroundSync::Request
{
    // Zeroed, so that every field start does not set is zero when aio_fsync reads the block.
    aiocb block{};
};

BackgroundSync::BackgroundSync() = default;

BackgroundSync::~BackgroundSync()
{
    // Whoever wanted its outcome asked for it.
    static_cast<void>(finish());
}

bool BackgroundSync::start(int handle)
{
    // The caller has asked for the outcome of an earlier one.
    static_cast<void>(finish());
    // start called finish first, so at most one request is outstanding at a time.
    request = new Request;
    request->block.aio_fildes = handle;
    // Nothing is raised on completion; running() and finish() poll aio_error instead.
    request->block.aio_sigevent.sigev_notify = SIGEV_NONE;
    // O_DSYNC asks for a sync of the data already written, as fdatasync does. If the request
    // cannot be queued, none is kept and start gives false.
    if (aio_fsync(O_DSYNC, &request->block) != 0) {
        delete request;
        request = nullptr;
        return false;
    }
    return true;
}

bool BackgroundSync::running() const
{
    return request && aio_error(&request->block) == EINPROGRESS;
}

SystemResult BackgroundSync::finish()
{
    if (!request)
        return SystemResult();
    const aiocb *const requests[1] = {&request->block};
    // aio_suspend without a time limit waits, but it may return early on a signal, hence the loop.
    while (aio_error(&request->block) == EINPROGRESS)
        aio_suspend(requests, 1, nullptr);
    const int error = aio_error(&request->block);
    // aio_return must be called once before the block is freed. It releases the request; its value
    // is not needed because aio_error already told the outcome.
    aio_return(&request->block);
    delete request;
    request = nullptr;
    return error == 0 ? SystemResult() : SystemResult::failure(error);
}
#else
struct BackgroundSync::Request
{
};

BackgroundSync::BackgroundSync() = default;
BackgroundSync::~BackgroundSync() = default;

// No background sync exists here: start always gives false, so the caller's final sync does all
// the work.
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
#endif

} // namespace platform
