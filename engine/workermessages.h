// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WORKERMESSAGES_H
#define WORKERMESSAGES_H

#include "conversionfailure.h"
#include "conversionjob.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVector>

#include <functional>

// The messages between the conversion engine and its worker process.
//
// The engine writes to the worker's standard input, the worker to what was
// its standard output when it started: the worker keeps that for the frames
// alone and points its standard output at the null device, so that a
// library's stray output cannot break a frame (its standard error is the
// front end's). The worker's first bytes there are the start mark: what a
// library wrote before the worker could take its standard output (as it was
// loaded) comes before it, and the engine passes over all of that. After
// the mark, both directions are streams of frames:
//
//   quint32 length | quint8 kind | the kind's fields
//
// in QDataStream's Qt 5.12 encoding (big-endian; a QString is its length and
// UTF-16 text). The length counts the kind and the fields, and is at least 1
// and at most maximumFrameBytes. Both ends are one build: a frame of a kind
// the reader does not know, or whose fields cannot be read, is malformed,
// and so are fields that do not fit the file being converted; a reader
// ignores fields after those it knows.
//
// Engine to worker:
//   Setup     bool libraryErrorsShown            first, once
//   Convert   qint32 item, QString recording, QString document,
//             ConversionOptions options          one per recording, in order
//   Stop      (nothing)                          ends the worker at once, or,
//                                                when a recording's last
//                                                samples are written, once its
//                                                Finished is sent
//   Preview   qint32 request, QString recording, a sweep to preview (the
//             ConversionOptions options,         previewing worker is given
//             qint64 number, qint32 position,    nothing else)
//             qint32 width
//   The engine closes the worker's input when it has nothing more to
//   convert; the worker ends once it has converted what it was given.
//
// Worker to engine, for each Convert, in this order, as they happen:
//   Started   qint32 item                        before the recording is opened
//   Line      qint32 item, QString line          each line of the conversion
//   Progress  qint32 item, qint64 done,          samples written of the file
//             qint64 total
//   Finished  qint32 item, bool converted,       the document is on the disk
//             qint32 sweepsLeftOut,              under its name, or there is
//             QString failure                    none; the sweeps refused in a
//                                                converted one; why one was
//                                                not converted (empty when it
//                                                was). The engine syncs its
//                                                folder and reports it
//                                                converted.
//   The worker does not wait for an answer between recordings: a run of
//   small files costs no round trip per file.
//
// Worker to engine, for each Preview:
//   Strip         qint32 request, quint8 kind,   one strip of the sweep, in
//                 QString name, QString units,   order; the two series are
//                 numbers minima, numbers maxima as long as each other
//   PreviewReady  qint32 request, QString failure, qint32 position,
//                 qint32 sweepCount, qint64 number, QString name,
//                 double startTime, double sampleRate, qint64 firstSample,
//                 qint64 samples, qint64 samplesPerColumn
//                 the preview's end: the strips sent are all, and none
//                 when failure is not empty
//   Numbers are a quint32 count and that many doubles.
//
// A new message: a kind at the end of its direction's list below, written
// with frame() by its sender and read in its receiver's switch. A new conversion option: a field of
// ConversionOptions and one line in each of the two operators below, at the
// end, reading and writing the same type.
namespace WorkerMessages {

enum Kind : quint8 {
    // Engine to worker.
    Setup = 1,
    Convert = 2,
    Stop = 3,
    Preview = 4,
    // Worker to engine.
    Started = 64,
    Line = 65,
    Progress = 66,
    Finished = 67,
    Strip = 68,
    PreviewReady = 69,
};

// The bytes the worker writes before its first frame.
QByteArray startMark();

// The longest frame either end accepts; a frame of a line with a path in it
// is a few kilobytes.
constexpr quint32 maximumFrameBytes = 1u << 20;

// One whole frame: the kind and what write() puts into the stream.
QByteArray frame(Kind kind, const std::function<void(QDataStream &)> &write);

// A stream reading one frame's fields, set up as frame() writes them.
void prepare(QDataStream &stream);

// Throws ConversionFailure, saying why, for a length that no frame may have.
void checkLength(quint32 length);

// The fields of a frame, read in order; a field that is not there, or not
// of its type, throws ConversionFailure naming the frame's kind.
class FieldReader
{
public:
    FieldReader(Kind kind, const QByteArray &fields);
    template <typename T> T read()
    {
        T value{};
        stream >> value;
        check();
        return value;
    }
    // Numbers as the frame holds them, at most maximum of them.
    QVector<double> readNumbers(int maximum);

private:
    void check();
    Kind kind;
    QDataStream stream;
};

// Cuts whole frames off the front of what has arrived.
class FrameReader
{
public:
    void append(const QByteArray &bytes) { buffer.append(bytes); }
    // The next whole frame, when one has arrived; a malformed one (see
    // above) throws ConversionFailure with what is wrong with it.
    bool next(Kind &kind, QByteArray &fields);

private:
    QByteArray buffer;
    int position = 0;
};

} // namespace WorkerMessages

QDataStream &operator<<(QDataStream &stream, const ConversionOptions &options);
QDataStream &operator>>(QDataStream &stream, ConversionOptions &options);

#endif // WORKERMESSAGES_H
