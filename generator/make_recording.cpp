// drav-make-recording: writes a WaveSurfer-style recording with generated
// samples, for a first try of the converter and for the benchmark.

#include "recordingwriter.h"

#include <QCoreApplication>
#include <QStringList>

#include <H5Cpp.h>

#include <cstdio>

namespace {

const char usage[] =
    "Usage: drav-make-recording [--layout flat|acquisition] [--channels N] [--sweeps N]\n"
    "                           [--samples N] [--rate HZ] OUTPUT.h5\n"
    "Writes a recording with deterministic samples: N channels (AI0, AI1, ...), all active,\n"
    "each with a cubic scaling polynomial, and N sweeps of N samples per channel.\n";

bool parseCount(const QString &text, qint64 &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    RecordingPlan plan;
    qint64 channels = 2;
    qint64 sweeps = 3;
    qint64 samples = 5000;
    QString output;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        bool ok = true;
        if (argument == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return 0;
        } else if (argument == QLatin1String("--layout") && hasValue) {
            const QString layout = arguments[++i];
            ok = layout == QLatin1String("flat") || layout == QLatin1String("acquisition");
            plan.layout = layout == QLatin1String("flat") ? RecordingPlan::Layout::Flat
                                                         : RecordingPlan::Layout::Acquisition;
            if (plan.layout == RecordingPlan::Layout::Acquisition)
                plan.version = QStringLiteral("0.933");
        } else if (argument == QLatin1String("--channels") && hasValue) {
            ok = parseCount(arguments[++i], channels);
        } else if (argument == QLatin1String("--sweeps") && hasValue) {
            ok = parseCount(arguments[++i], sweeps);
        } else if (argument == QLatin1String("--samples") && hasValue) {
            ok = parseCount(arguments[++i], samples);
        } else if (argument == QLatin1String("--rate") && hasValue) {
            plan.sampleRate = arguments[++i].toDouble(&ok);
        } else if (!argument.startsWith(QLatin1Char('-')) && output.isEmpty()) {
            output = argument;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "drav-make-recording: bad argument %s\n%s", argument.toLocal8Bit().constData(),
                         usage);
            return 2;
        }
    }
    if (output.isEmpty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    plan.channels = generatedChannels(int(channels));
    plan.sweeps = generatedSweeps(int(sweeps), samples);
    try {
        writeRecording(output, plan);
    } catch (const H5::Exception &exception) {
        std::fprintf(stderr, "drav-make-recording: could not write %s: %s\n", output.toLocal8Bit().constData(),
                     exception.getDetailMsg().c_str());
        return 1;
    }
    return 0;
}
