// SPDX-License-Identifier: GPL-3.0-or-later
#include "stimuluslibrary.h"

#include "h5document.h"
#include "h5failure.h"
#include "numbertext.h"
#include "stimulusexpression.h"
#include "sweepnames.h"

#include <cmath>

namespace {

// A library lists a handful of stimuli, maps and bindings; counts beyond
// these, and longer texts, are damage and are not read.
const int maxItems = 65536;
const qint64 maxTextBytes = 65536;
// Sweep numbers are at most this many digits.
const int maxSweepDigits = 15;

const QString header = QStringLiteral("header/");

// Why no output gets a column.
[[noreturn]] void noColumns(const QString &why)
{
    throw ConversionFailure(why);
}

[[noreturn]] void damaged(const QString &what)
{
    throw ConversionFailure(QStringLiteral("the stimulus library is damaged: ") + what);
}

QString element(const QString &list, int index)
{
    return list + QStringLiteral("/element") + QString::number(index);
}

QString withHeader(const QStringList &paths)
{
    return header + paths.first();
}

// An index as stored, 1-based: 0 (or an unset value) stands for none.
int storedIndex(double value, int count, const QString &path)
{
    if (value == 0.0)
        return 0;
    if (!(value >= 1.0 && value <= count && value == std::floor(value)))
        damaged(QStringLiteral("%1 is %2, with %3 to choose from").arg(path, exactNumber(value)).arg(count));
    return int(value);
}

// The number a sweep's name ends in: sweep_0007 is 7.
std::optional<double> sweepNumber(const QString &sweepName)
{
    const int start = sweepNumberStart(sweepName);
    const int digits = sweepName.size() - start;
    if (digits == 0 || digits > maxSweepDigits)
        return std::nullopt;
    return double(sweepName.mid(start).toLongLong());
}

} // namespace

std::optional<double> StimulusLibrary::number(const QString &path)
{
    const QVector<double> values = document->h5ReadOptionalDoubles(path, 1);
    if (values.isEmpty())
        return std::nullopt;
    return values.first();
}

std::optional<double> StimulusLibrary::firstNumber(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (document->nameExists(header + path))
            return number(header + path);
    }
    return std::nullopt;
}

// Fields are looked up under each name they had, newest first.
double StimulusLibrary::requiredNumber(const QStringList &paths)
{
    const std::optional<double> value = firstNumber(paths);
    if (!value)
        damaged(withHeader(paths) + QStringLiteral(" is missing or not a number"));
    return *value;
}

QVector<double> StimulusLibrary::numbers(const QStringList &paths, int count)
{
    for (const QString &path : paths) {
        if (!document->nameExists(header + path))
            continue;
        const QVector<double> values = document->h5ReadOptionalDoubles(header + path, maxItems);
        if (values.size() != count)
            damaged(QStringLiteral("%1 holds %2 numbers for %3 output channels")
                        .arg(header + path)
                        .arg(values.size())
                        .arg(count));
        return values;
    }
    damaged(withHeader(paths) + QStringLiteral(" is missing"));
}

std::optional<QStringList> StimulusLibrary::texts(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (document->nameExists(path))
            return document->h5ReadOptionalStrings(path, maxItems, maxTextBytes);
    }
    return std::nullopt;
}

QString StimulusLibrary::requiredText(const QStringList &paths)
{
    const std::optional<QStringList> found = texts(paths);
    if (!found || found->isEmpty())
        damaged(paths.first() + QStringLiteral(" is missing or not a text"));
    return found->first();
}

int StimulusLibrary::requiredCount(const QString &path)
{
    const std::optional<double> value = number(path);
    if (!value || !(*value >= 0.0 && *value <= maxItems && *value == std::floor(*value)))
        damaged(path + QStringLiteral(" is missing or not a count up to ") + QString::number(maxItems));
    return int(*value);
}

void StimulusLibrary::read(H5Document &file, const Recording &recording, QStringList &lines)
{
    *this = StimulusLibrary();
    document = &file;
    try {
        H5FailureScope::run([&] { readLibrary(recording, lines); });
    } catch (const ConversionFailure &failure) {
        const QString refusal = failure.source() == ConversionFailure::Source::Library
                                  ? QStringLiteral("the HDF5 library could not read the stimulus library: ")
                                        + failure.reason()
                                  : failure.reason();
        lines << QStringLiteral("Warning: no stimulus columns: ") + refusal;
        columns.clear();
    }
    document = nullptr;
}

void StimulusLibrary::readLibrary(const Recording &recording, QStringList &lines)
{
    QString library;
    bool inlineOutputable = false;
    if (document->groupExists(QStringLiteral("header/StimulusLibrary"))) {
        library = QStringLiteral("header/StimulusLibrary/");
    } else if (document->groupExists(QStringLiteral("header/Stimulation/StimulusLibrary"))) {
        library = QStringLiteral("header/Stimulation/StimulusLibrary/");
        inlineOutputable = document->nameExists(library + QStringLiteral("SelectedOutputable"));
    } else {
        noColumns(QStringLiteral("the recording has no stimulus library"));
    }
    indexed = !inlineOutputable;
    version = numericStimulusVersion(recording.version);
    acquisitionRate = recording.acquisitionRate;

    if (requiredNumber({QStringLiteral("IsStimulationEnabled"), QStringLiteral("Stimulation/IsEnabled"),
                        QStringLiteral("Stimulation/Enabled")})
        == 0.0)
        noColumns(QStringLiteral("no stimulus was played (stimulation was off)"));
    if (requiredNumber({QStringLiteral("StimulationUsesAcquisitionTrigger"),
                        QStringLiteral("Triggering/StimulationUsesAcquisitionTriggerScheme")})
        == 0.0)
        noColumns(
            QStringLiteral("the stimulation had a trigger of its own, so when it played relative to the sweeps "
                           "is not recorded"));
    stimulusRate = requiredNumber({QStringLiteral("StimulationSampleRate"), QStringLiteral("Stimulation/SampleRate")});
    if (!stimulusTiming(version, 0.0, stimulusRate, acquisitionRate))
        noColumns(QStringLiteral("the stimulation rate %1 Hz cannot be placed on the acquisition's %2 Hz")
                      .arg(exactNumber(stimulusRate), exactNumber(acquisitionRate)));
    repeat = requiredNumber(
                 {QStringLiteral("DoRepeatStimulusSequence"), QStringLiteral("Stimulation/DoRepeatSequence")})
          != 0.0;
    sweepBased = requiredNumber({QStringLiteral("AreSweepsFiniteDuration"), QStringLiteral("IsTrialBased")}) != 0.0;
    if (indexed && sweepBased)
        sweepDuration = requiredNumber({QStringLiteral("SweepDuration")});

    readChannels(lines);
    readSelection(library, inlineOutputable);

    // The header is written as a run starts: its next sweep is the file's first.
    const std::optional<double> first = firstNumber({QStringLiteral("NextSweepIndex"),
                                                     QStringLiteral("Logging/NextSweepIndex"),
                                                     QStringLiteral("Logging/NextTrialIndex")});
    if (first && std::isfinite(*first)) {
        firstSweep = *first;
    } else {
        firstSweep = HUGE_VAL;
        for (const QString &name : recording.sweepNames)
            firstSweep = std::min(firstSweep, sweepNumber(name).value_or(HUGE_VAL));
        if (!std::isfinite(firstSweep))
            firstSweep = 1.0;
        lines << QStringLiteral(
                     "Stimulus: the number of the run's first sweep is not recorded; sweep %1 is taken "
                     "as the first")
                     .arg(exactNumber(firstSweep));
    }
    for (const QString &name : recording.sweepNames) {
        if (!sweepNumber(name))
            noColumns(QStringLiteral("sweep %1 has no number, so which stimulus it played is not known").arg(name));
    }
    columns = outputs;
    refuseChannels(recording, lines);
}

void StimulusLibrary::readChannels(QStringList &lines)
{
    const QStringList nameFields{QStringLiteral("AOChannelNames"), QStringLiteral("Stimulation/AnalogChannelNames"),
                                 QStringLiteral("Stimulation/ChannelNames")};
    QStringList withHeaders;
    for (const QString &field : nameFields)
        withHeaders << header + field;
    const std::optional<QStringList> names = texts(withHeaders);
    if (!names)
        damaged(withHeaders.first() + QStringLiteral(" is missing or not a list of texts"));
    // An empty list is one empty text.
    const std::optional<double> declared = firstNumber(
        {QStringLiteral("NAOChannels"), QStringLiteral("Stimulation/NAnalogChannels")});
    if ((declared && *declared == 0.0) || (names->size() == 1 && names->first().isEmpty()))
        noColumns(QStringLiteral("the recording has no analog output channel"));
    const int count = names->size();
    const QVector<double> scales = numbers({QStringLiteral("AOChannelScales"),
                                            QStringLiteral("Stimulation/AnalogChannelScales"),
                                            QStringLiteral("Stimulation/ChannelScales")},
                                           count);
    const std::optional<QStringList> units = texts({header + QStringLiteral("AOChannelUnits"),
                                                    header + QStringLiteral("Stimulation/AnalogChannelUnits"),
                                                    header + QStringLiteral("Stimulation/ChannelUnits")});
    if (!units || units->size() != count)
        damaged(QStringLiteral("the output channels' units do not match their %1 names").arg(count));
    // Before 0.91 every output was driven.
    QVector<double> overcommitted(count, 0.0);
    if (document->nameExists(QStringLiteral("header/IsAOChannelTerminalOvercommitted")))
        overcommitted = numbers({QStringLiteral("IsAOChannelTerminalOvercommitted")}, count);
    for (int channel = 0; channel < count; ++channel) {
        if (overcommitted[channel] != 0.0) {
            lines << QStringLiteral(
                         "Stimulus: output %1 was not driven (its terminal was taken twice), so it has no "
                         "column")
                         .arg(names->at(channel));
            continue;
        }
        outputs << Channel{names->at(channel), units->at(channel), scales[channel]};
    }
    if (outputs.isEmpty())
        noColumns(QStringLiteral("no analog output channel was driven"));
}

void StimulusLibrary::readSelection(const QString &library, bool inlineOutputable)
{
    QString none = QStringLiteral("no stimulus map or sequence was selected");
    if (inlineOutputable) {
        const QString selected = library + QStringLiteral("SelectedOutputable");
        if (!document->groupExists(selected))
            noColumns(none);
        if (document->nameExists(selected + QStringLiteral("/ChannelNames"))) {
            plainMap = true;
            sequence << readMap(selected, true, library);
        } else if (document->nameExists(selected + QStringLiteral("/Maps"))) {
            const int count = requiredCount(selected + QStringLiteral("/NBindings"));
            for (int k = 1; k <= count; ++k)
                sequence << readMap(element(selected + QStringLiteral("/Maps"), k), true, library);
        } else {
            damaged(selected + QStringLiteral(" is neither a map nor a sequence"));
        }
        return;
    }
    const QString className = requiredText({library + QStringLiteral("SelectedOutputableClassName")});
    const double index = number(library + QStringLiteral("SelectedOutputableIndex")).value_or(0.0);
    if (className == QLatin1String("ws.StimulusMap")) {
        const int selected = storedIndex(index, requiredCount(library + QStringLiteral("NMaps")),
                                         library + QStringLiteral("SelectedOutputableIndex"));
        if (selected == 0)
            noColumns(none);
        plainMap = true;
        sequence << readIndexedMap(library, selected);
    } else if (className == QLatin1String("ws.StimulusSequence")) {
        const int selected = storedIndex(index, requiredCount(library + QStringLiteral("NSequences")),
                                         library + QStringLiteral("SelectedOutputableIndex"));
        if (selected == 0)
            noColumns(none);
        readSequence(library, selected);
    } else if (className.isEmpty()) {
        noColumns(none);
    } else {
        damaged(QStringLiteral("the selected outputable is a %1").arg(className));
    }
}

void StimulusLibrary::readSequence(const QString &library, int index)
{
    const QString path = element(library + QStringLiteral("Sequences"), index);
    const int count = requiredCount(path + QStringLiteral("/NBindings"));
    const int mapCount = requiredCount(library + QStringLiteral("NMaps"));
    for (int k = 1; k <= count; ++k) {
        const QString entry = element(path + QStringLiteral("/IndexOfEachMapInLibrary"), k);
        const std::optional<double> stored = number(entry);
        if (!stored)
            damaged(entry + QStringLiteral(" is missing or not a number"));
        const int map = storedIndex(*stored, mapCount, entry);
        // An unset entry plays nothing in its episode.
        sequence << (map == 0 ? -1 : readIndexedMap(library, map));
    }
}

int StimulusLibrary::readIndexedMap(const QString &library, int index)
{
    const auto known = libraryMaps.find(index);
    if (known != libraryMaps.end())
        return known->second;
    const int map = readMap(element(library + QStringLiteral("Maps"), index), false, library);
    libraryMaps[index] = map;
    return map;
}

// Inline maps hold their stimuli; indexed ones point into the library's.
int StimulusLibrary::readMap(const QString &path, bool inlineMap, const QString &library)
{
    if (!document->groupExists(path))
        damaged(path + QStringLiteral(" is missing"));
    Map map;
    const std::optional<double> duration = number(path + QStringLiteral("/Duration"));
    if (!duration)
        damaged(path + QStringLiteral("/Duration is missing or not a number"));
    map.duration = *duration;
    const int count = requiredCount(path + QStringLiteral("/NBindings"));
    if (count > 0) {
        const QString namesPath = path + (inlineMap ? QStringLiteral("/ChannelNames") : QStringLiteral("/ChannelName"));
        const std::optional<QStringList> names = texts({namesPath});
        const QString multipliersPath = path
                                      + (inlineMap ? QStringLiteral("/Multipliers") : QStringLiteral("/Multiplier"));
        const QVector<double> multipliers = document->h5ReadOptionalDoubles(multipliersPath, maxItems);
        if (!names || names->size() < count || multipliers.size() < count)
            damaged(
                QStringLiteral("%1 declares %2 bindings but lists fewer channels or multipliers").arg(path).arg(count));
        for (int k = 1; k <= count; ++k) {
            const Binding binding = readBinding(path, k, multipliers[k - 1], inlineMap, library);
            // The first binding of a channel is the one played.
            if (!map.bindings.contains(names->at(k - 1)))
                map.bindings.insert(names->at(k - 1), binding);
        }
    }
    maps << map;
    return maps.size() - 1;
}

StimulusLibrary::Binding StimulusLibrary::readBinding(const QString &map, int k, double multiplier, bool inlineMap,
                                                      const QString &library)
{
    Binding binding;
    binding.multiplier = multiplier;
    if (inlineMap) {
        const QString stimulus = element(map + QStringLiteral("/Stimuli"), k);
        // An empty list of stimuli is a dataset, and a binding without a
        // stimulus has none.
        if (document->groupExists(map + QStringLiteral("/Stimuli")) && document->groupExists(stimulus))
            binding.stimulus = readStimulus(stimulus);
        return binding;
    }
    const QString entry = element(map + QStringLiteral("/IndexOfEachStimulusInLibrary"), k);
    const std::optional<double> stored = number(entry);
    if (!stored)
        damaged(entry + QStringLiteral(" is missing or not a number"));
    const int index = storedIndex(*stored, requiredCount(library + QStringLiteral("NStimuli")), entry);
    if (index > 0)
        binding.stimulus = readIndexedStimulus(library, index);
    return binding;
}

int StimulusLibrary::readIndexedStimulus(const QString &library, int index)
{
    const auto known = libraryStimuli.find(index);
    if (known != libraryStimuli.end())
        return known->second;
    const int stimulus = readStimulus(element(library + QStringLiteral("Stimuli"), index));
    libraryStimuli[index] = stimulus;
    return stimulus;
}

// Parameters moved from the stimulus to its delegate over the versions:
// the delegate's copy comes first.
int StimulusLibrary::readStimulus(const QString &path)
{
    if (!document->groupExists(path))
        damaged(path + QStringLiteral(" is missing"));
    const QString delegate = path + QStringLiteral("/Delegate/");
    Stimulus stimulus;
    stimulus.type = requiredText({path + QStringLiteral("/TypeString"), delegate + QStringLiteral("TypeString")});
    const bool hasAmplitude = document->nameExists(path + QStringLiteral("/Amplitude"))
                           || (document->groupExists(path + QStringLiteral("/Delegate"))
                               && document->nameExists(delegate + QStringLiteral("Amplitude")));
    stimulus.shape = stimulusShape(stimulus.type, hasAmplitude);
    if (stimulus.shape) {
        const bool hasDelegate = document->groupExists(path + QStringLiteral("/Delegate"));
        for (const QString &name : stimulusParameterNames(*stimulus.shape)) {
            QStringList places;
            if (hasDelegate)
                places << delegate + name;
            places << path + QLatin1Char('/') + name;
            stimulus.parameters << requiredText(places);
        }
    }
    stimulus.refusal = refusalOf(stimulus);
    stimuli << stimulus;
    return stimuli.size() - 1;
}

QString StimulusLibrary::refusalOf(const Stimulus &stimulus) const
{
    if (stimulus.type == QLatin1String("Expression"))
        return QStringLiteral("its stimulus is an Expression, MATLAB code that is not run here");
    if (stimulus.type == QLatin1String("File"))
        return QStringLiteral("its stimulus plays a File, which is not in the recording");
    if (!stimulus.shape)
        return QStringLiteral("unknown stimulus type %1").arg(stimulus.type);
    const QStringList names = stimulusParameterNames(*stimulus.shape);
    for (int p = 0; p < names.size(); ++p) {
        // What is not arithmetic is refused whatever the episode.
        if (!evaluateStimulusExpression(stimulus.parameters.at(p), 1.0))
            return QStringLiteral("parameter expression not supported: %1 = \"%2\"")
                .arg(names.at(p), stimulus.parameters.at(p));
    }
    return QString();
}

// A channel is refused in every sweep when it cannot be rebuilt in one, so
// that every sweep has the same columns.
void StimulusLibrary::refuseChannels(const Recording &recording, QStringList &lines)
{
    QVector<Channel> kept;
    for (const Channel &channel : qAsConst(columns)) {
        QString reason;
        QString sweep;
        if (!std::isfinite(channel.scale) || channel.scale == 0.0) {
            reason = QStringLiteral("unusable output scale %1").arg(exactNumber(channel.scale));
            sweep = recording.sweepNames.value(0);
        }
        for (int s = 0; reason.isEmpty() && s < recording.sweepNames.size(); ++s) {
            const int map = mapOfEpisode(*episodeIndex(recording.sweepNames.at(s)));
            const Binding binding = map < 0 ? Binding() : maps.at(map).bindings.value(channel.name);
            if (binding.stimulus >= 0 && !stimuli.at(binding.stimulus).refusal.isEmpty()) {
                reason = stimuli.at(binding.stimulus).refusal;
                sweep = recording.sweepNames.at(s);
            }
        }
        if (reason.isEmpty()) {
            kept << channel;
            continue;
        }
        const std::optional<double> number = sweepNumber(sweep);
        lines << QStringLiteral("Warning: the stimulus of %1 cannot be rebuilt: %2 (sweep %3)")
                     .arg(channel.name, reason, number ? exactNumber(*number) : sweep);
    }
    columns = kept;
}

std::optional<double> StimulusLibrary::episodeIndex(const QString &sweepName) const
{
    const std::optional<double> number = sweepNumber(sweepName);
    if (!number)
        return std::nullopt;
    return *number - firstSweep + 1.0;
}

int StimulusLibrary::mapOfEpisode(double i) const
{
    const double count = sequence.size();
    if (i >= 1.0 && i <= count)
        return sequence.at(int(i) - 1);
    // From 0.918 a map alone plays once unless repeated; before, always.
    if (i > count && count > 0 && (repeat || (plainMap && version < 0.918)))
        return sequence.at(int(std::fmod(i - 1.0, count)));
    return -1;
}

StimulusLibrary::Episode StimulusLibrary::episode(int channel, const QString &sweepName) const
{
    Episode episode;
    const double i = episodeIndex(sweepName).value_or(0.0);
    const int map = mapOfEpisode(i);
    if (map < 0) {
        episode.description = QStringLiteral("none (no map played in this sweep)");
        return episode;
    }
    const Binding binding = maps.at(map).bindings.value(columns.at(channel).name);
    const double duration = indexed && sweepBased ? sweepDuration : maps.at(map).duration;
    episode.timing = *stimulusTiming(version, duration, stimulusRate, acquisitionRate);
    if (binding.stimulus < 0) {
        episode.description = QStringLiteral("unbound");
        return episode;
    }
    const Stimulus &stimulus = stimuli.at(binding.stimulus);
    const QStringList names = stimulusParameterNames(*stimulus.shape);
    QVector<double> values;
    QString text = stimulus.type;
    for (int p = 0; p < names.size(); ++p) {
        values << *evaluateStimulusExpression(stimulus.parameters.at(p), i);
        text += QLatin1Char(' ') + names.at(p) + QLatin1Char('=') + exactNumber(values.last());
    }
    if (binding.multiplier != 1.0)
        text += QStringLiteral(" Multiplier=") + exactNumber(binding.multiplier);
    episode.waveform = StimulusWaveform(*stimulus.shape, values);
    episode.multiplier = binding.multiplier;
    episode.description = text;
    return episode;
}

void StimulusLibrary::column(const Episode &episode, int channel, qint64 first, qint64 count, double *values) const
{
    stimulusColumn(episode.waveform, episode.multiplier, columns.at(channel).scale, episode.timing, first, count,
                   values);
}
