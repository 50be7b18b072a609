// SPDX-License-Identifier: GPL-3.0-or-later
#include "filecommit.h"

#include "temporarydocuments.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>

namespace filecommit {

platform::OpenedHandle createTemporary(const QString &target, QString *temporaryPath, Naming naming)
{
    temporaryPath->clear();
    if (target.isEmpty())
        return {-1, platform::SystemResult::failure(ENOENT)};
    // A folder in the way would fail only at the commit. A link is not
    // followed: the file replaces the link itself.
    const platform::FileStatus existing = platform::fileStatus(target, platform::Links::DoNotFollow);
    if (existing.kind == platform::FileKind::Folder)
        return {-1, platform::SystemResult::failure(EISDIR)};

    // An unnamed file vanishes with the process that writes it, however that
    // process ends. It gets its name only when it is complete.
    platform::OpenedHandle created = naming == Naming::Named
                                       ? platform::OpenedHandle{-1, platform::SystemResult::failure(EOPNOTSUPP)}
                                       : platform::createUnnamedFile(QFileInfo(target).path());
    // Only file systems without unnamed files fall back to a named one.
    const int unnamedError = created.result.error();
    if (!created.ok() && unnamedError != EOPNOTSUPP && unnamedError != EISDIR && unnamedError != EINVAL)
        return created;
    if (!created.ok()) {
        *temporaryPath = TemporaryDocuments::pathFor(target, QCoreApplication::applicationPid());
        created = platform::createFile(*temporaryPath);
        // Only an earlier process with this process's number can have left
        // a file of this name: it is stale.
        if (!created.ok() && created.result.error() == EEXIST && platform::removeFile(*temporaryPath))
            created = platform::createFile(*temporaryPath);
        if (!created.ok()) {
            temporaryPath->clear();
            return created;
        }
    }
    // A file that replaces another keeps who may read and write it, but
    // never runs as a program, nor as its owner or group.
    if (existing.kind == platform::FileKind::Regular)
        platform::setPermissions(created.handle, existing.permissions & 0666);
    return created;
}

platform::SystemResult giveName(int handle, const QString &target, QString *temporaryPath,
                                const std::function<void()> &closeFile)
{
    if (temporaryPath->isEmpty()) {
        // Where nothing is in the way, the complete file takes the target's
        // name at once.
        if (platform::nameUnnamedFile(handle, target))
            return platform::SystemResult();
        *temporaryPath = TemporaryDocuments::pathFor(target, QCoreApplication::applicationPid());
        platform::SystemResult linked = platform::nameUnnamedFile(handle, *temporaryPath);
        if (linked.error() == EEXIST && platform::removeFile(*temporaryPath))
            linked = platform::nameUnnamedFile(handle, *temporaryPath);
        if (!linked) {
            temporaryPath->clear();
            return linked;
        }
    }
    closeFile();
    platform::SystemResult replaced = platform::replaceFile(*temporaryPath, target);
    if (replaced)
        temporaryPath->clear();
    return replaced;
}

} // namespace filecommit
