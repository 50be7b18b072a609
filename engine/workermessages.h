// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WORKERMESSAGES_H
#define WORKERMESSAGES_H

#include "conversionjob.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

#include <functional>

// The messages between the conversion engine and its worker process.
//
// The engine writes to the worker's standard input, the worker to its
// standard output (its standard error is the front end's). Both are streams
// of frames:
//
//   quint32 length | quint8 kind | the kind's fields
//
// in QDataStream's Qt 5.12 encoding (big-endian; a QString is its length and
// UTF-16 text). The length counts the kind and the fields. A reader skips a
// frame of a kind it does not know, and ignores fields after those it knows.
//
// Engine to worker:
//   Setup     bool libraryErrorsShown            first, once
//   Convert   qint32 item, QString recording, QString document,
//             ConversionOptions options          one per recording, in order
//   Stop      (nothing)                          ends the worker at once, or,
//                                                when a recording's last
//                                                samples are written, once its
//                                                Finished is sent
//   The engine closes the worker's input when it has nothing more to
//   convert; the worker ends once it has converted what it was given.
//
// Worker to engine, for each Convert, in this order, as they happen:
//   Started   qint32 item                        before the recording is opened
//   Line      qint32 item, QString line          each line of the conversion
//   Progress  qint64 done, qint64 total          samples written of the file
//   Finished  qint32 item, bool converted,       the document is in place, or
//             qint32 sweepsLeftOut               there is none; the sweeps
//                                                refused in a converted one
//   The worker does not wait for an answer between recordings: a run of
//   small files costs no round trip per file.
//
// A new message: a kind at the end of its direction's list below, written
// with frame() by its sender and read in its receiver's switch (the other
// side's older build skips it). A new conversion option: a field of
// ConversionOptions and one line in each of the two operators below, at the
// end, reading and writing the same type.
namespace WorkerMessages {

enum Kind : quint8 {
    // Engine to worker.
    Setup = 1,
    Convert = 2,
    Stop = 3,
    // Worker to engine.
    Started = 64,
    Line = 65,
    Progress = 66,
    Finished = 67,
};

// One whole frame: the kind and what write() puts into the stream.
QByteArray frame(Kind kind, const std::function<void(QDataStream &)> &write);

// A stream reading one frame's fields, set up as frame() writes them.
void prepare(QDataStream &stream);

// Cuts whole frames off the front of what has arrived.
class FrameReader
{
public:
    void append(const QByteArray &bytes) { buffer.append(bytes); }
    // The next whole frame, when one has arrived.
    bool next(Kind &kind, QByteArray &fields);

private:
    QByteArray buffer;
    int position = 0;
};

} // namespace WorkerMessages

QDataStream &operator<<(QDataStream &stream, const ConversionOptions &options);
QDataStream &operator>>(QDataStream &stream, ConversionOptions &options);

#endif // WORKERMESSAGES_H
