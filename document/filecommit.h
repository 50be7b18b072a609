// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FILECOMMIT_H
#define FILECOMMIT_H

#include "filesystem.h"

#include <QString>

#include <functional>

// The two ends of writing a file that replaces its target only when it is
// complete, shared by every writer of a converted file: the temporary it is
// written to, and the temporary taking the target's name once synced.
namespace filecommit {

// Whether the temporary may have no name: not for a library that opens the
// file by its name (the HDF5 library resolves the name a handle has through
// /proc, which an unnamed file has not).
enum class Naming { UnnamedWherePossible, Named };

// A temporary file for target, with no name where the file system allows
// it and naming allows it (temporaryPath then stays empty), else named as
// TemporaryDocuments names them (temporaryPath). A folder in the way is
// refused at once; a file it replaces gives it its read and write
// permissions only.
platform::OpenedHandle createTemporary(const QString &target, QString *temporaryPath,
                                       Naming naming = Naming::UnnamedWherePossible);

// Gives the synced temporary (handle, or temporaryPath when it has a name)
// the target's name. closeFile is called before a named temporary replaces
// the target, which some systems refuse while it is open. On success
// temporaryPath is empty; on failure it names what is left to remove.
platform::SystemResult giveName(int handle, const QString &target, QString *temporaryPath,
                                const std::function<void()> &closeFile);

} // namespace filecommit

#endif // FILECOMMIT_H
