#include "conversionworker.h"

#include "h5failure.h"
#include "wavesurferconverter.h"
#include "workermessages.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace WorkerMessages;

void send(const QByteArray &frame)
{
    // The engine is gone: nobody waits for the rest.
    if (std::fwrite(frame.constData(), 1, size_t(frame.size()), stdout) != size_t(frame.size())
        || std::fflush(stdout) != 0)
        std::_Exit(1);
}

// The next frame from the engine; false at the end of its input.
bool receive(Kind &kind, QByteArray &fields)
{
    unsigned char head[4];
    if (std::fread(head, 1, sizeof head, stdin) != sizeof head)
        return false;
    const quint32 length = quint32(head[0]) << 24 | quint32(head[1]) << 16 | quint32(head[2]) << 8 | head[3];
    if (length == 0)
        return false;
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (std::fread(bytes.data(), 1, length, stdin) != length)
        return false;
    kind = Kind(quint8(bytes.at(0)));
    fields = bytes.mid(1);
    return true;
}

} // namespace

namespace ConversionWorker {

const char argument[] = "--conversion-worker";

bool isRequested(int argc, char *argv[])
{
    return argc == 2 && std::strcmp(argv[1], argument) == 0;
}

int run(int argc, char *argv[], const DuringConversion &duringConversion)
{
#ifdef Q_OS_WIN
    // Frames are bytes: no line-end translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // For the locale's encoding of file names, as in the front ends.
    QCoreApplication application(argc, argv);

    WaveSurferConverter converter;
    qint32 item = 0;
    bool firstProgress = false;
    QString recording;
    converter.setLineSink([&item](const QString &line) {
        send(frame(Line, [&](QDataStream &out) { out << item << line; }));
    });
    converter.setProgressSink([&](qint64 done, qint64 total) {
        send(frame(Progress, [&](QDataStream &out) { out << done << total; }));
        if (firstProgress && duringConversion) {
            firstProgress = false;
            duringConversion(recording);
        }
    });

    Kind kind;
    QByteArray fields;
    while (receive(kind, fields)) {
        QDataStream in(fields);
        prepare(in);
        if (kind == Setup) {
            bool libraryErrorsShown = true;
            in >> libraryErrorsShown;
            H5FailureScope::setPrinting(libraryErrorsShown);
        } else if (kind == Convert) {
            QString document;
            ConversionOptions options;
            in >> item >> recording >> document >> options;
            send(frame(Started, [&](QDataStream &out) { out << item; }));
            converter.setOptions(options);
            firstProgress = true;
            const bool converted = converter.convert(recording, document).converted;
            send(frame(Finished, [&](QDataStream &out) { out << item << converted; }));
        }
    }
    return 0;
}

} // namespace ConversionWorker
