// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SETTINGSSTORE_H
#define SETTINGSSTORE_H

#include <QString>

// Why the settings store of the application's identity must not be opened,
// or an empty text when it may: only a regular file (or none yet) is read
// and written. A symbolic link in its place would have its target rewritten,
// and a FIFO would block whoever opens it.
QString settingsStoreProblem();

#endif // SETTINGSSTORE_H
