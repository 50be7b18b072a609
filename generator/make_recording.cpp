// SPDX-License-Identifier: GPL-3.0-or-later
// drav-make-recording: writes a WaveSurfer-style recording with generated
// samples, for a first try of the converter and for the benchmark.

#include "applicationidentity.h"
#include "hostilestimulus.h"
#include "recordingwriter.h"
#include "stimulationwriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>
#include <QStringList>

#include <H5Cpp.h>

#include <cstdio>

namespace {

// Shown as the description in the help text.
const char description[] =
    "Writes a recording with deterministic samples: N channels (AI0, AI1, ...), all active,\n"
    "each with a cubic scaling polynomial, and N sweeps of N samples per channel.";

// Rejects text that is not a whole number, and rejects negative values; zero is accepted. "abc"
// and "-1" both give false.
bool parseCount(const QString &text, qint64 &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= 0;
}

// Prints the problem and then the full help text to standard error. It returns exit status 2,
// which keeps bad usage apart from status 1 for a failed write.
int usageError(const QCommandLineParser &parser, const QString &problem)
{
    std::fprintf(stderr, "drav-make-recording: %s\n%s", qPrintable(problem), qPrintable(parser.helpText()));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(description));
    parser.addHelpOption();
    parser.addVersionOption();
    // Unlike the counts, --rate has no default. When it is not given, plan.sampleRate keeps the
    // value RecordingPlan starts with.
    const QCommandLineOption layoutOption(QStringLiteral("layout"), QStringLiteral("Header layout."),
                                          QStringLiteral("flat|acquisition|0.74|0.778|0.8"), QStringLiteral("flat"));
    const QCommandLineOption channelsOption(QStringLiteral("channels"), QStringLiteral("Channels."),
                                            QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption sweepsOption(QStringLiteral("sweeps"), QStringLiteral("Sweeps."), QStringLiteral("N"),
                                          QStringLiteral("3"));
    const QCommandLineOption samplesOption(QStringLiteral("samples"), QStringLiteral("Samples per channel and sweep."),
                                           QStringLiteral("N"), QStringLiteral("5000"));
    const QCommandLineOption rateOption(QStringLiteral("rate"), QStringLiteral("Sample rate."), QStringLiteral("HZ"));
    const QCommandLineOption stimulusOption(
        QStringLiteral("stimulus"),
        QStringLiteral(
            "An analog output AO0 playing in each sweep a 10 Hz sine whose amplitude is the sweep's number."));
    // The help text lists the accepted shape names, taken from hostileStimulusNames so it cannot
    // drift from them.
    const QCommandLineOption hostileOption(
        QStringLiteral("hostile-stimulus"),
        QStringLiteral("Instead, a small recording whose stimulus library is hostile in the named way: ")
            + hostileStimulusNames().join(QStringLiteral(", ")) + QLatin1Char('.'),
        QStringLiteral("SHAPE"));
    parser.addOptions(
        {layoutOption, channelsOption, sweepsOption, samplesOption, rateOption, stimulusOption, hostileOption});
    parser.addPositionalArgument(QStringLiteral("OUTPUT.h5"), QStringLiteral("The recording to write."));
    // parse() returns false on an unknown option instead of exiting. The error therefore goes
    // through usageError, and help and version are handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::fputs(versionText("drav-make-recording").constData(), stdout);
        return 0;
    }

    RecordingPlan plan;
    const QString layout = parser.value(layoutOption);
    // The early releases' layouts are named by the first release that wrote them.
    const QMap<QString, RecordingPlan::Layout> layouts{
        {QStringLiteral("flat"), RecordingPlan::Layout::Flat},
        {QStringLiteral("acquisition"), RecordingPlan::Layout::Acquisition},
        {QStringLiteral("0.74"), RecordingPlan::Layout::Early074},
        {QStringLiteral("0.778"), RecordingPlan::Layout::Early078},
        {QStringLiteral("0.8"), RecordingPlan::Layout::Early080},
    };
    if (!layouts.contains(layout))
        return usageError(parser, QStringLiteral("bad layout ") + layout);
    plan.layout = layouts.value(layout);
    // The Acquisition layout is written with version text 0.933.
    if (plan.layout == RecordingPlan::Layout::Acquisition)
        plan.version = QStringLiteral("0.933");
    // The three early layouts name their sweeps as trials; see the choice of generatedTrials
    // below.
    const bool early = plan.layout != RecordingPlan::Layout::Flat && plan.layout != RecordingPlan::Layout::Acquisition;
    qint64 channels = 0;
    qint64 sweeps = 0;
    qint64 samples = 0;
    if (!parseCount(parser.value(channelsOption), channels) || !parseCount(parser.value(sweepsOption), sweeps)
        || !parseCount(parser.value(samplesOption), samples))
        return usageError(parser, QStringLiteral("a count must be a whole number of 0 or more"));
    if (parser.isSet(rateOption)) {
        bool ok = false;
        // Only the parse is checked here; any number that parses becomes the rate.
        plan.sampleRate = parser.value(rateOption).toDouble(&ok);
        if (!ok)
            return usageError(parser, QStringLiteral("bad rate ") + parser.value(rateOption));
    }
    const QStringList outputs = parser.positionalArguments();
    // Exactly one output path is accepted, no more and no fewer.
    if (outputs.size() != 1)
        return usageError(parser, QStringLiteral("one OUTPUT.h5 is needed"));
    const QString &output = outputs.first();

    // This initial value is never used for writing. When the option is set, hostileStimulusNamed
    // either overwrites it or the program stops with a usage error.
    HostileStimulus hostile = HostileStimulus::HugeParameterTable;
    const bool isHostile = parser.isSet(hostileOption);
    if (isHostile && !hostileStimulusNamed(parser.value(hostileOption), hostile))
        return usageError(parser, QStringLiteral("bad hostile stimulus ") + parser.value(hostileOption));

    plan.channels = generatedChannels(int(channels));
    // Counts are narrowed to int for the channel and sweep generators.
    plan.sweeps = early ? generatedTrials(int(sweeps), samples) : generatedSweeps(int(sweeps), samples);
    try {
        // A hostile recording comes from its own fixed plan. Layout, counts, rate and --stimulus
        // are all ignored here.
        if (isHostile)
            writeHostileStimulus(output, hostile);
        else
            writeRecording(output, plan);
        if (!isHostile && parser.isSet(stimulusOption)) {
            GeneratedStimulation stimulation;
            if (plan.layout == RecordingPlan::Layout::Acquisition)
                stimulation.layout = GeneratedStimulation::Layout::SelectedOutputable;
            stimulation.rate = plan.sampleRate;
            // The stimulus lasts one full sweep. For example, --samples 5000 with --rate 10000
            // gives 0.5 s.
            stimulation.sweepDuration = double(samples) / plan.sampleRate;
            // Parameters are given as text. The duration keeps 17 significant digits, so the
            // double is stored without rounding loss. The option's help describes the amplitude
            // "i" as the sweep's number.
            stimulation.stimuli = {{QStringLiteral("Sine"),
                                    {{QStringLiteral("Delay"), QStringLiteral("0")},
                                     {QStringLiteral("Duration"), QString::number(stimulation.sweepDuration, 'g', 17)},
                                     {QStringLiteral("Amplitude"), QStringLiteral("i")},
                                     {QStringLiteral("DCOffset"), QStringLiteral("0")},
                                     {QStringLiteral("Frequency"), QStringLiteral("10")}}}};
            // A single map, one sweep long, binding AO0 to the sine.
            stimulation.maps = {{stimulation.sweepDuration, {{QStringLiteral("AO0")}}}};
            appendStimulation(output, stimulation);
        }
    } catch (const H5::Exception &exception) {
        std::fprintf(stderr, "drav-make-recording: could not write %s: %s\n", output.toLocal8Bit().constData(),
                     exception.getDetailMsg().c_str());
        return 1;
    }
    return 0;
}
