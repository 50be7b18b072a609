// SPDX-License-Identifier: GPL-3.0-or-later
#include "instancemessage.h"

#include <QtEndian>

namespace platform::instancemessage {

namespace {

// A null text's length.
constexpr quint32 nullText = 0xffffffff;

// Appends value as four bytes, most significant first: 3 becomes 00 00 00 03.
void append32(QByteArray &bytes, quint32 value)
{
    char big[4];
    qToBigEndian(value, big);
    bytes.append(big, 4);
}

} // namespace

QByteArray encode(const QStringList &paths)
{
    QByteArray bytes;
    append32(bytes, quint32(paths.size()));
    for (const QString &path : paths) {
        // A null path is written as the length nullText with no bytes after it, so decode() gives
        // back a null QString rather than an empty one, whose length is 0.
        if (path.isNull()) {
            append32(bytes, nullText);
            continue;
        }
        // Two bytes per UTF-16 unit: "ab" is written as 00 00 00 04, then 00 61 00 62.
        append32(bytes, quint32(path.size()) * 2);
        for (const QChar character : path) {
            char big[2];
            qToBigEndian(character.unicode(), big);
            bytes.append(big, 2);
        }
    }
    return bytes;
}

bool decode(const QByteArray &message, QStringList *paths)
{
    // at and left always move together, and every read checks left first, so nothing past the
    // message is touched.
    const auto *at = reinterpret_cast<const uchar *>(message.constData());
    qint64 left = message.size();
    const auto take32 = [&](quint32 *value) {
        if (left < 4)
            return false;
        *value = qFromBigEndian<quint32>(at);
        at += 4;
        left -= 4;
        return true;
    };
    quint32 count = 0;
    // Each path takes at least its length's 4 bytes.
    if (!take32(&count) || count > left / 4)
        return false;
    QStringList read;
    for (quint32 index = 0; index < count; ++index) {
        quint32 length = 0;
        if (!take32(&length))
            return false;
        // Checked before the odd and oversized tests, which nullText would fail.
        if (length == nullText) {
            read.append(QString());
            continue;
        }
        // An odd length cannot hold whole UTF-16 units. Here length is at most left, which fits in
        // an int, so the size given to the string below cannot overflow.
        if (length % 2 != 0 || length > left)
            return false;
        QString path(int(length / 2), Qt::Uninitialized);
        for (QChar &character : path) {
            character = QChar(qFromBigEndian<quint16>(at));
            at += 2;
        }
        left -= length;
        read.append(path);
    }
    // Trailing bytes reject the whole message. paths is written only on success, so a failed
    // decode leaves the caller's list as it was.
    if (left != 0)
        return false;
    *paths = read;
    return true;
}

} // namespace platform::instancemessage
