// SPDX-License-Identifier: GPL-3.0-or-later
#include "dravoltreader.h"

#include <QDataStream>
#include <QFile>

// Reads the sections in stream order: magic, version, columns, comment, notes, traces and groups;
// ok is set only at the end, so an early return leaves it false.
DravoltContents readDravolt(const QByteArray &bytes)
{
    DravoltContents contents;
    QDataStream in(bytes);
    // The first four bytes are kept as raw bytes, and are also read as an int32 so that the stream
    // moves past them.
    contents.magic = bytes.left(4);
    qint32 magic = 0, version = 0, columnCount = 0;
    in >> magic >> version >> columnCount;
    contents.version = version;
    // Every loop also stops at the first stream error, so a garbled count cannot make it run on
    // past the data.
    for (int c = 0; c < columnCount && in.status() == QDataStream::Ok; ++c) {
        DravoltColumn column;
        qint32 points = 0, kind = 0;
        in >> points >> kind >> column.title;
        column.points = points;
        column.kind = kind;
        // Kind 9 stores only a first value and an increment, kind 7 stores one double per point;
        // any other kind ends the reading with ok false.
        if (kind == 9) {
            in >> column.firstValue >> column.increment;
        } else if (kind == 7) {
            for (int i = 0; i < points && in.status() == QDataStream::Ok; ++i) {
                double value = 0.0;
                in >> value;
                column.values << value;
            }
        } else {
            return contents;
        }
        contents.columns << column;
    }
    in >> contents.comment;
    // Taken before the notes string, so the range includes its length prefix as well as its text.
    contents.notesStart = in.device()->pos();
    in >> contents.notes;
    contents.notesEnd = in.device()->pos();
    qint32 traceCount = 0;
    in >> traceCount;
    for (int t = 0; t < traceCount && in.status() == QDataStream::Ok; ++t) {
        qint32 fields[25] = {};
        double unused = 0.0;
        DravoltTrace trace;
        // 164-byte record: int32 fields with float64 at offsets 28-51, 60-91 and 100.
        in >> fields[0] >> fields[1] >> fields[2] >> fields[3] >> fields[4] >> fields[5] >> fields[6];
        in >> unused >> unused >> unused >> fields[7] >> fields[8];
        in >> unused >> unused >> unused >> unused >> fields[9] >> fields[10] >> unused;
        for (int i = 11; i < 25; ++i)
            in >> fields[i];
        // Of the record's int32 fields only 1, 2 and 5 are kept; the rest and the doubles are read
        // only to move past them.
        trace.xColumn = fields[1];
        trace.yColumn = fields[2];
        trace.channel = fields[5];
        contents.traces << trace;
    }
    qint32 groupCount = 0;
    in >> groupCount;
    for (int g = 0; g < groupCount && in.status() == QDataStream::Ok; ++g) {
        qint32 one = 0, index = 0;
        qint16 zero = 0, flag = 0;
        QString empty;
        DravoltGroup group;
        in >> one >> group.name >> zero >> group.units >> flag >> empty >> index;
        group.index = index;
        contents.groups << group;
    }
    // Also needs every byte consumed, so trailing data makes ok false.
    contents.ok = in.status() == QDataStream::Ok && in.atEnd();
    return contents;
}

DravoltContents readDravoltFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return DravoltContents();
    return readDravolt(file.readAll());
}

QByteArray withNotes(const QByteArray &document, const QString &notes)
{
    const DravoltContents contents = readDravolt(document);
    if (!contents.ok)
        return QByteArray();
    QByteArray stored;
    QDataStream out(&stored, QIODevice::WriteOnly);
    out << notes;
    // Replaces the old notes, length prefix included, with the newly streamed ones, and keeps the
    // bytes before and after unchanged.
    return document.left(int(contents.notesStart)) + stored + document.mid(int(contents.notesEnd));
}
