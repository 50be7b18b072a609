// SPDX-License-Identifier: GPL-3.0-or-later
#include "workermessages.h"

#include <QtEndian>

namespace WorkerMessages {

void prepare(QDataStream &stream)
{
    // Both ends must prepare alike: a fixed byte order and stream version keep the field encoding
    // the same across Qt versions.
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setVersion(QDataStream::Qt_5_12);
}

QByteArray startMark()
{
    // Nothing a library prints, nor a frame: no length starts with 0xff.
    return QByteArrayLiteral(
        "\xff\xfe"
        "drav conversion worker"
        "\x00\x01");
}

QByteArray frame(Kind kind, const std::function<void(QDataStream &)> &write)
{
    // Four zero bytes hold the length's place until the fields are written.
    QByteArray bytes(4, '\0');
    {
        // Append makes the stream write after the placeholder instead of over it.
        QDataStream stream(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        prepare(stream);
        stream << quint8(kind);
        write(stream);
    }
    // The length counts the kind byte and the fields, not itself: a kind with no fields gives 1.
    qToBigEndian<quint32>(quint32(bytes.size() - 4), bytes.data());
    return bytes;
}

void checkLength(quint32 length)
{
    // Every frame has at least its kind byte.
    if (length == 0)
        throw ConversionFailure(QStringLiteral("a frame of length 0"));
    if (length > maximumFrameBytes)
        throw ConversionFailure(QStringLiteral("a frame of %1 bytes, more than %2").arg(length).arg(maximumFrameBytes));
}

FieldReader::FieldReader(Kind kind, const QByteArray &fields)
    : kind(kind)
    , stream(fields)
{
    prepare(stream);
}

void FieldReader::check()
{
    // Reads past the end set the status, so one check after all fields covers them.
    if (stream.status() != QDataStream::Ok)
        throw ConversionFailure(QStringLiteral("a frame of kind %1 too short for its fields").arg(int(kind)));
}

// Read by hand: QDataStream would reserve room for any count a frame claims.
QVector<double> FieldReader::readNumbers(int maximum)
{
    const quint32 count = read<quint32>();
    // A frame claiming 4 000 000 000 numbers fails here, before any memory is taken.
    if (count > quint32(maximum))
        throw ConversionFailure(
            QStringLiteral("a frame of kind %1 with %2 numbers, more than %3").arg(int(kind)).arg(count).arg(maximum));
    QVector<double> numbers(int(count), 0.0);
    for (double &number : numbers)
        number = read<double>();
    return numbers;
}

bool FrameReader::next(Kind &kind, QByteArray &fields)
{
    if (buffer.size() - position < 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData() + position);
    // Checked before waiting for the bytes, so a bad length fails at once instead of waiting for
    // its bytes.
    checkLength(length);
    // A partial frame stays in the buffer for a later call.
    if (quint32(buffer.size() - position - 4) < length)
        return false;
    kind = Kind(quint8(buffer.at(position + 4)));
    // Length 9 gives the kind byte and 8 bytes of fields.
    fields = buffer.mid(position + 5, int(length) - 1);
    position += 4 + int(length);
    // Drop what is read once it is most of the buffer, not at every frame.
    if (position > buffer.size() / 2) {
        buffer.remove(0, position);
        position = 0;
    }
    return true;
}

} // namespace WorkerMessages

QDataStream &operator<<(QDataStream &stream, const ConversionOptions &options)
{
    // Order must match operator>> field for field: the stream carries no names.
    stream << options.includeDigitalInputs << options.includeRecordingDetails << options.includeStimulus;
    stream << options.selectSweeps << options.firstSweep << options.lastSweep;
    stream << options.selectTime << options.timeFrom << options.timeTo;
    stream << options.writeDravolt << options.writeNwb << options.nwbMetadata;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, ConversionOptions &options)
{
    stream >> options.includeDigitalInputs >> options.includeRecordingDetails >> options.includeStimulus;
    stream >> options.selectSweeps >> options.firstSweep >> options.lastSweep;
    stream >> options.selectTime >> options.timeFrom >> options.timeTo;
    stream >> options.writeDravolt >> options.writeNwb >> options.nwbMetadata;
    return stream;
}
