// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef INSTANCEMESSAGE_H
#define INSTANCEMESSAGE_H

#include <QByteArray>
#include <QStringList>

// What one start hands another, and the limits the listener holds a peer
// to; both systems' channels share them.
namespace platform::instancemessage {

// More than a long list of paths; a larger message is dropped.
constexpr int largestMessage = 4 * 1024 * 1024;
// Peers served at once, and the bytes of their messages held meanwhile.
constexpr int connectionLimit = 16;
constexpr qint64 unfinishedLimit = 8 * 1024 * 1024;
// A peer that says nothing for this long is dropped.
constexpr int silenceMilliseconds = 2000;
// How long a sender waits to be taken: connected, read and answered.
constexpr int answerMilliseconds = 5000;

// The paths as every version of the program has sent them: their count, then
// each path's length in bytes and its UTF-16, all big-endian (Qt 5's
// serialised string list).
QByteArray encode(const QStringList &paths);
// False for anything but such a list, exactly: every count is checked
// against the bytes there are before anything is kept.
bool decode(const QByteArray &message, QStringList *paths);

} // namespace platform::instancemessage

#endif // INSTANCEMESSAGE_H
