// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MALFORMEDFRAMES_H
#define MALFORMEDFRAMES_H

#include "workermessages.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// What a worker may send that no reader of its frames can take, whatever
// message it awaits, and the reason given for it.
struct MalformedFrame
{
    const char *name;
    QByteArray sent;
    QString reason;
};

// Each follows leadIn, what the worker sends first so that the frame comes
// where a message is awaited; kind is a message the engine reads, cut short
// after its first field, item. The frames only one engine refuses are its
// own test's rows.
inline QVector<MalformedFrame> malformedFrames(const QByteArray &leadIn, WorkerMessages::Kind kind, qint32 item)
{
    using namespace WorkerMessages;
    const auto itemOnly = [item](QDataStream &out) { out << item; };
    return {
        {"zero length", leadIn + QByteArray(4, '\0'), QStringLiteral("a frame of length 0")},
        {"oversized", leadIn + QByteArray::fromHex("7fffffff41"),
         QStringLiteral("a frame of 2147483647 bytes, more than 1048576")},
        {"truncated fields", leadIn + frame(kind, itemOnly),
         QStringLiteral("a frame of kind %1 too short for its fields").arg(int(kind))},
        {"unknown kind", leadIn + frame(Kind(99), itemOnly), QStringLiteral("a frame of unknown kind 99")},
    };
}

#endif // MALFORMEDFRAMES_H
