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
// these, and longer texts, are damage and are not read. A table holds at
// most maxTableBytes, as the header's do.
const int maxItems = 65536;
const qint64 maxTextBytes = 65536;
const qint64 maxTableBytes = qint64(1) << 20;
// What the chosen sweeps play is read, each map and stimulus once: more
// than this is no library a person set up.
const int maxMapsRead = 1024;
const int maxBindingsRead = 8192;
const int maxStimuliRead = 1024;
const qint64 maxLibraryBytes = qint64(16) << 20;
// Lines about single outputs; the rest are counted in one more.
const int reportedOutputs = 20;
// Names longer than this are shortened in lines.
const int shownNameLength = 64;
// Sweep numbers are at most this many digits.
const int maxSweepDigits = 15;
// Position of a sequence not read yet.
const int unread = -2;

const QString header = QStringLiteral("header/");

// Why no output gets a column.
[[noreturn]] void noColumns(const QString &why)
{
    // Every ConversionFailure thrown while reading is caught in read(), which turns it into a line
    // and drops all stimulus columns.
    throw ConversionFailure(why);
}

// A recording made without stimulation has no library: nothing is wrong
// with it, so its line is a note, not a warning.
QString noLibraryReason()
{
    return QStringLiteral("the recording has no stimulus library");
}

[[noreturn]] void damaged(const QString &what)
{
    throw ConversionFailure(QStringLiteral("the stimulus library is damaged: ") + what);
}

QString element(const QString &list, int index)
{
    // For example, element("header/X", 3) is "header/X/element3": list members are numbered from
    // 1.
    return list + QStringLiteral("/element") + QString::number(index);
}

QString withHeader(const QStringList &paths)
{
    // Messages name a field only by the first of its names.
    return header + paths.first();
}

// An index as stored, 1-based: 0 (or an unset value) stands for none.
int storedIndex(double value, int count, const QString &path)
{
    // Any value other than 0 must be a whole number from 1 to count. For example, 2.5 or count + 1
    // is damage, and NaN fails the range test and is damage too.
    if (value == 0.0)
        return 0;
    if (!(value >= 1.0 && value <= count && value == std::floor(value)))
        damaged(QStringLiteral("%1 is %2, with %3 to choose from").arg(path, exactNumber(value)).arg(count));
    return int(value);
}

// The number a sweep's name ends in: sweep_0007 is 7.
std::optional<double> sweepNumber(const QString &sweepName)
{
    // The trailing digits give the number: "sweep_0007" is 7. A name with no trailing digit, or
    // with more than 15, has no number. Fifteen digits stay exact in a double.
    const int start = sweepNumberStart(sweepName);
    const int digits = sweepName.size() - start;
    if (digits == 0 || digits > maxSweepDigits)
        return std::nullopt;
    return double(sweepName.mid(start).toLongLong());
}

QString sweepText(const QString &sweep)
{
    const std::optional<double> number = sweepNumber(sweep);
    // A sweep without a number is named instead, shortened.
    return number ? exactNumber(*number) : StimulusLibrary::shownName(sweep);
}

} // namespace

QString StimulusLibrary::shownName(const QString &name)
{
    if (name.size() <= shownNameLength)
        return name;
    // A 100-character name becomes its first 60 characters followed by "...".
    int kept = shownNameLength - 4;
    // Never half a character.
    if (name.at(kept - 1).isHighSurrogate())
        --kept;
    return name.left(kept) + QStringLiteral("...");
}

void StimulusLibrary::spend(int &spent, int limit, const char *what)
{
    // spent is one of the object's counters and grows once per map, binding or stimulus actually
    // read. Cached ones are not read again, so they are not counted again.
    if (++spent > limit)
        throw ConversionFailure(
            QStringLiteral("the stimulus library is too large: the sweeps play more than %1 %2 of it")
                .arg(limit)
                .arg(QLatin1String(what)));
}

std::optional<double> StimulusLibrary::number(const QString &path)
{
    // Only the first value is asked for, and an empty result gives nullopt.
    const QVector<double> values = document->h5ReadOptionalDoubles(path, 1);
    if (values.isEmpty())
        return std::nullopt;
    return values.first();
}

std::optional<double> StimulusLibrary::firstNumber(const QStringList &paths)
{
    for (const QString &path : paths) {
        // Names are tried in order. The first that exists decides, even when it holds no number.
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
        // Asking for count + 1 values lets a longer table show up as a size mismatch instead of
        // being cut to count.
        const QVector<double> values = tableNumbers(header + path, count + 1);
        if (values.size() != count)
            damaged(QStringLiteral("%1 holds %2 numbers for %3 output channels")
                        .arg(header + path)
                        .arg(values.size())
                        .arg(count));
        return values;
    }
    // damaged() does not return, so no value follows it.
    damaged(withHeader(paths) + QStringLiteral(" is missing"));
}

// A table is read only up to what is used, and only when all it declares
// is within the limits: a damaged one cannot make the reading take
// gigabytes or minutes.
void StimulusLibrary::checkTable(const QString &path, int count)
{
    // A table without a declared layout is not checked here; what it holds is left to the read
    // that follows.
    const std::optional<H5Document::DataSetLayout> declared = document->h5OptionalDataSetLayout(path);
    if (!declared)
        return;
    if (declared->textBytes > maxTextBytes)
        damaged(QStringLiteral("%1 declares texts of %2 bytes, more than %3")
                    .arg(path)
                    .arg(declared->textBytes)
                    .arg(maxTextBytes));
    // Variable-length texts are counted as read; a pointer each meanwhile.
    const qint64 elementBytes = declared->textBytes > 0 ? declared->textBytes : qint64(sizeof(double));
    // Dividing the byte limit, instead of multiplying by the declared count, cannot overflow. For
    // doubles this allows at most 131072 elements.
    if (declared->elements > maxTableBytes / elementBytes)
        damaged(QStringLiteral("%1 declares %2 values of %3 bytes, more than %4 bytes")
                    .arg(path)
                    .arg(declared->elements)
                    .arg(elementBytes)
                    .arg(maxTableBytes));
    // Only the values asked for are charged, summed over every table. Past maxLibraryBytes the
    // whole library is given up.
    tableBytesRead += std::min<qint64>(count, declared->elements) * elementBytes;
    if (tableBytesRead > maxLibraryBytes)
        throw ConversionFailure(
            QStringLiteral("the stimulus library is too large: the sweeps play more than %1 bytes of its tables")
                .arg(maxLibraryBytes));
}

std::optional<QStringList> StimulusLibrary::tableTexts(const QString &path, int count)
{
    checkTable(path, count);
    // At most count texts are read, each up to maxTextBytes.
    return document->h5ReadOptionalLeadingStrings(path, count, maxTextBytes);
}

QVector<double> StimulusLibrary::tableNumbers(const QString &path, int count)
{
    checkTable(path, count);
    return document->h5ReadOptionalLeadingDoubles(path, count);
}

std::optional<QStringList> StimulusLibrary::texts(const QStringList &paths)
{
    for (const QString &path : paths) {
        // Unlike firstNumber, these paths are full paths and are not placed under header/.
        if (document->nameExists(path))
            return tableTexts(path, 1);
    }
    return std::nullopt;
}

QString StimulusLibrary::requiredText(const QStringList &paths)
{
    const std::optional<QStringList> found = texts(paths);
    // An empty list counts as missing.
    if (!found || found->isEmpty())
        damaged(paths.first() + QStringLiteral(" is missing or not a text"));
    return found->first();
}

int StimulusLibrary::requiredCount(const QString &path)
{
    const std::optional<double> value = number(path);
    // A count must be a whole number from 0 to maxItems; NaN fails the range test.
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
        // Failures whose source is the HDF5 library get a prefix naming it; other failures keep
        // their own reason.
        const QString refusal = failure.source() == ConversionFailure::Source::Library
                                  ? QStringLiteral("the HDF5 library could not read the stimulus library: ")
                                        + failure.reason()
                                  : failure.reason();
        // The missing library is recognised by its text, so it becomes a plain note while every
        // other refusal is a warning.
        if (refusal == noLibraryReason())
            lines << QStringLiteral("No stimulus columns: ") + refusal;
        else
            lines << QStringLiteral("Warning: no stimulus columns: ") + refusal;
        // After a failure no column is offered, even for channels accepted before the throw.
        columns.clear();
        columnOutputs.clear();
    }
    // The file is referred to only while read() runs.
    document = nullptr;
}

void StimulusLibrary::readLibrary(const Recording &recording, QStringList &lines)
{
    bool inlineOutputable = false;
    // Only the library under Stimulation can hold the selected map or sequence inline, as
    // SelectedOutputable. Otherwise the selection is an index into the library's own lists.
    if (document->groupExists(QStringLiteral("header/StimulusLibrary"))) {
        library = QStringLiteral("header/StimulusLibrary/");
    } else if (document->groupExists(QStringLiteral("header/Stimulation/StimulusLibrary"))) {
        library = QStringLiteral("header/Stimulation/StimulusLibrary/");
        inlineOutputable = document->nameExists(library + QStringLiteral("SelectedOutputable"));
    } else {
        noColumns(noLibraryReason());
    }
    indexed = !inlineOutputable;
    version = numericStimulusVersion(recording.version);
    acquisitionRate = recording.acquisitionRate;

    // requiredNumber throws when none of the names exists, so a missing flag is damage, not a
    // default.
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
    // A zero duration is passed only to learn whether the two rates can be combined. Each
    // episode's timing is worked out later, in episode().
    if (!stimulusTiming(version, 0.0, stimulusRate, acquisitionRate))
        noColumns(QStringLiteral("the stimulation rate %1 Hz cannot be placed on the acquisition's %2 Hz")
                      .arg(exactNumber(stimulusRate), exactNumber(acquisitionRate)));
    repeat = requiredNumber(
                 {QStringLiteral("DoRepeatStimulusSequence"), QStringLiteral("Stimulation/DoRepeatSequence")})
          != 0.0;
    sweepBased = requiredNumber({QStringLiteral("AreSweepsFiniteDuration"), QStringLiteral("IsTrialBased")}) != 0.0;
    // Only indexed, sweep-based libraries use the sweep duration. Every other library takes each
    // map's own duration in episode().
    if (indexed && sweepBased)
        sweepDuration = requiredNumber({QStringLiteral("SweepDuration")});

    readChannels(lines);
    readSelection(inlineOutputable);
    // Every chosen sweep must have a number, since its episode is counted from it. This is what
    // lets the loop below dereference episodeIndex.
    for (const QString &name : recording.sweepNames) {
        if (!sweepNumber(name))
            noColumns(QStringLiteral("sweep %1 has no number, so which stimulus it played is not known")
                          .arg(shownName(name)));
    }
    firstSweep = readFirstSweep(recording, lines);

    // Only the maps the chosen sweeps play are read.
    QVector<bool> played;
    for (const QString &name : recording.sweepNames) {
        const int position = positionOfEpisode(*episodeIndex(name));
        if (position < 0)
            continue;
        const int map = mapAt(position);
        if (map < 0)
            continue;
        // played marks the maps already listed. playedMaps holds each map once, with the first
        // sweep that plays it, for refusalOf's messages.
        if (played.size() <= map)
            played.resize(map + 1);
        if (!played[map])
            playedMaps << qMakePair(map, name);
        played[map] = true;
    }
    refuseChannels(recording, lines);
    // The stimulus columns are capped per recorded channel. With no recorded channel the cap is
    // not applied.
    if (recording.recordedChannels > 0 && columns.size() > qint64(maxColumnsPerChannel) * recording.recordedChannels)
        noColumns(QStringLiteral("%1 stimulus columns per sweep would be more than %2 for each of the %3 recorded "
                                 "channels")
                      .arg(columns.size())
                      .arg(maxColumnsPerChannel)
                      .arg(recording.recordedChannels));
}

// The header is written as a run starts: its next sweep is the file's first.
// Without it, the file's own first sweep is, whichever sweeps are converted.
double StimulusLibrary::readFirstSweep(const Recording &recording, QStringList &lines)
{
    const std::optional<double> first = firstNumber({QStringLiteral("NextSweepIndex"),
                                                     QStringLiteral("Logging/NextSweepIndex"),
                                                     QStringLiteral("Logging/NextTrialIndex")});
    // A stored value that is not finite is ignored like a missing one.
    if (first && std::isfinite(*first))
        return *first;
    const QString kind = recording.trials ? QStringLiteral("trial") : QStringLiteral("sweep");
    double smallest = HUGE_VAL;
    // Groups whose names contain "sweep" (or "trial") are searched, and one without a number
    // counts as infinite. Groups sweep_0003 and sweep_0005 give 3; if none is found, 1 is used.
    for (const QString &name : document->subGroupNames()) {
        if (name.contains(kind))
            smallest = std::min(smallest, sweepNumber(name).value_or(HUGE_VAL));
    }
    if (!std::isfinite(smallest))
        smallest = 1.0;
    lines << QStringLiteral(
                 "Stimulus: the number of the run's first sweep is not recorded; sweep %1 is taken as the first")
                 .arg(exactNumber(smallest));
    return smallest;
}

void StimulusLibrary::readChannels(QStringList &lines)
{
    QString namesPath;
    for (const QString &field : {QStringLiteral("AOChannelNames"), QStringLiteral("Stimulation/AnalogChannelNames"),
                                 QStringLiteral("Stimulation/ChannelNames")}) {
        // The first field that exists wins; the later names are not consulted.
        if (namesPath.isEmpty() && document->nameExists(header + field))
            namesPath = header + field;
    }
    const std::optional<H5Document::DataSetLayout> declared = namesPath.isEmpty()
                                                                ? std::nullopt
                                                                : document->h5OptionalDataSetLayout(namesPath);
    if (!declared)
        damaged(QStringLiteral("header/AOChannelNames is missing or not a list of texts"));
    // The declared size is checked before anything is read, so an oversized list is refused
    // unread.
    if (declared->elements > maxOutputs)
        noColumns(QStringLiteral("the recording declares %1 analog output channels, more than %2")
                      .arg(declared->elements)
                      .arg(maxOutputs));
    const std::optional<QStringList> names = tableTexts(namesPath, maxOutputs);
    if (!names)
        damaged(namesPath + QStringLiteral(" is missing or not a list of texts"));
    // An empty list is one empty text.
    const std::optional<double> declaredCount = firstNumber(
        {QStringLiteral("NAOChannels"), QStringLiteral("Stimulation/NAnalogChannels")});
    // No outputs either when the count is stored as 0, or when the list is a single empty text.
    if ((declaredCount && *declaredCount == 0.0) || (names->size() == 1 && names->first().isEmpty()))
        noColumns(QStringLiteral("the recording has no analog output channel"));
    const int count = names->size();
    const QVector<double> scales = numbers({QStringLiteral("AOChannelScales"),
                                            QStringLiteral("Stimulation/AnalogChannelScales"),
                                            QStringLiteral("Stimulation/ChannelScales")},
                                           count);
    std::optional<QStringList> units;
    for (const QString &field : {QStringLiteral("AOChannelUnits"), QStringLiteral("Stimulation/AnalogChannelUnits"),
                                 QStringLiteral("Stimulation/ChannelUnits")}) {
        if (!units && document->nameExists(header + field))
            units = tableTexts(header + field, count + 1);
    }
    if (!units || units->size() != count)
        damaged(QStringLiteral("the output channels' units do not match their %1 names").arg(count));
    // Before 0.91 every output was driven.
    QVector<double> overcommitted(count, 0.0);
    // When the field is absent, every output stays driven (all zeros).
    if (document->nameExists(QStringLiteral("header/IsAOChannelTerminalOvercommitted")))
        overcommitted = numbers({QStringLiteral("IsAOChannelTerminalOvercommitted")}, count);
    int notDriven = 0;
    for (int channel = 0; channel < count; ++channel) {
        // Any nonzero entry means not driven. Only the first reportedOutputs such outputs are
        // named; the rest are counted in one line.
        if (overcommitted[channel] == 0.0) {
            outputs << Channel{names->at(channel), units->at(channel), scales[channel]};
        } else if (++notDriven <= reportedOutputs) {
            lines << QStringLiteral(
                         "Stimulus: output %1 was not driven (its terminal was taken twice), so it has no "
                         "column")
                         .arg(shownName(names->at(channel)));
        }
    }
    if (notDriven > reportedOutputs)
        lines << QStringLiteral("Stimulus: %1 more outputs were not driven, so they have no column")
                     .arg(notDriven - reportedOutputs);
    if (outputs.isEmpty())
        noColumns(QStringLiteral("no analog output channel was driven"));
}

void StimulusLibrary::readSelection(bool inlineOutputable)
{
    QString none = QStringLiteral("no stimulus map or sequence was selected");
    if (inlineOutputable) {
        const QString selected = library + QStringLiteral("SelectedOutputable");
        if (!document->groupExists(selected))
            noColumns(none);
        outputablePath = selected;
        if (document->nameExists(selected + QStringLiteral("/ChannelNames"))) {
            plainMap = true;
            outputable = Outputable::InlineMap;
            // sequence has one position per binding of a sequence, or a single position for a map.
            // Every position starts unread and is filled by mapAt() when a sweep needs it.
            sequence.fill(unread, 1);
        } else if (document->nameExists(selected + QStringLiteral("/Maps"))) {
            outputable = Outputable::InlineSequence;
            sequence.fill(unread, requiredCount(selected + QStringLiteral("/NBindings")));
        } else {
            damaged(selected + QStringLiteral(" is neither a map nor a sequence"));
        }
        return;
    }
    const QString className = requiredText({library + QStringLiteral("SelectedOutputableClassName")});
    // A missing index reads as 0, which is none.
    const double index = number(library + QStringLiteral("SelectedOutputableIndex")).value_or(0.0);
    if (className.isEmpty())
        noColumns(none);
    // The map count checks a selected map's index here and a sequence's entries later, in mapAt().
    libraryMapCount = requiredCount(library + QStringLiteral("NMaps"));
    if (className == QLatin1String("ws.StimulusMap")) {
        selectedMap = storedIndex(index, libraryMapCount, library + QStringLiteral("SelectedOutputableIndex"));
        if (selectedMap == 0)
            noColumns(none);
        plainMap = true;
        outputable = Outputable::IndexedMap;
        sequence.fill(unread, 1);
    } else if (className == QLatin1String("ws.StimulusSequence")) {
        const int selected = storedIndex(index, requiredCount(library + QStringLiteral("NSequences")),
                                         library + QStringLiteral("SelectedOutputableIndex"));
        if (selected == 0)
            noColumns(none);
        outputable = Outputable::IndexedSequence;
        outputablePath = element(library + QStringLiteral("Sequences"), selected);
        sequence.fill(unread, requiredCount(outputablePath + QStringLiteral("/NBindings")));
    } else {
        damaged(QStringLiteral("the selected outputable is a %1").arg(shownName(className)));
    }
}

int StimulusLibrary::mapAt(int position)
{
    // Cached result: -1 means nothing plays in that position.
    if (sequence.at(position) != unread)
        return sequence.at(position);
    int map = -1;
    switch (outputable) {
    case Outputable::InlineMap:
        map = readMap(outputablePath, true);
        break;
    case Outputable::InlineSequence:
        // position counts from 0, while elements are numbered from 1.
        map = readMap(element(outputablePath + QStringLiteral("/Maps"), position + 1), true);
        break;
    case Outputable::IndexedMap:
        map = readIndexedMap(selectedMap);
        break;
    case Outputable::IndexedSequence: {
        const QString entry = element(outputablePath + QStringLiteral("/IndexOfEachMapInLibrary"), position + 1);
        const std::optional<double> stored = number(entry);
        if (!stored)
            damaged(entry + QStringLiteral(" is missing or not a number"));
        const int index = storedIndex(*stored, libraryMapCount, entry);
        // An unset entry plays nothing in its episode.
        map = index == 0 ? -1 : readIndexedMap(index);
        break;
    }
    }
    // Stored in the position so that later sweeps playing this position read nothing more.
    sequence[position] = map;
    return map;
}

int StimulusLibrary::readIndexedMap(int index)
{
    // Cached by library index, so a map used at several positions is read, and spent, once.
    const auto known = libraryMaps.find(index);
    if (known != libraryMaps.end())
        return known->second;
    const int map = readMap(element(library + QStringLiteral("Maps"), index), false);
    libraryMaps[index] = map;
    return map;
}

// Inline maps hold their stimuli; indexed ones point into the library's.
// Only the bindings of the outputs are read, the first of each.
int StimulusLibrary::readMap(const QString &path, bool inlineMap)
{
    spend(mapsRead, maxMapsRead, "maps");
    if (!document->groupExists(path))
        damaged(path + QStringLiteral(" is missing"));
    Map map;
    // bindings has one entry per driven output, in the order of outputs. An output the map does
    // not bind keeps a default binding.
    map.bindings.resize(outputs.size());
    const std::optional<double> duration = number(path + QStringLiteral("/Duration"));
    if (!duration)
        damaged(path + QStringLiteral("/Duration is missing or not a number"));
    map.duration = *duration;
    const int count = requiredCount(path + QStringLiteral("/NBindings"));
    if (count > 0) {
        // Inline maps use the plural field names and indexed maps the singular ones.
        const QString namesPath = path + (inlineMap ? QStringLiteral("/ChannelNames") : QStringLiteral("/ChannelName"));
        const std::optional<QStringList> names = document->nameExists(namesPath) ? tableTexts(namesPath, count)
                                                                                 : std::nullopt;
        const QString multipliersPath = path
                                      + (inlineMap ? QStringLiteral("/Multipliers") : QStringLiteral("/Multiplier"));
        const QVector<double> multipliers = tableNumbers(multipliersPath, count);
        // The lists may be longer than count but not shorter.
        if (!names || names->size() < count || multipliers.size() < count)
            damaged(
                QStringLiteral("%1 declares %2 bindings but lists fewer channels or multipliers").arg(path).arg(count));
        // Maps each output's name to its index. If two outputs share a name, insert keeps only the
        // later one. A name is erased once bound, so later bindings of it are skipped and the loop
        // ends once every output is bound.
        QHash<QString, int> unbound;
        for (int output = 0; output < outputs.size(); ++output)
            unbound.insert(outputs.at(output).name, output);
        for (int k = 1; k <= count && !unbound.isEmpty(); ++k) {
            // The first binding of a channel is the one played.
            const auto output = unbound.find(names->at(k - 1));
            if (output == unbound.end())
                continue;
            // k counts from 1, the lists from 0.
            map.bindings[output.value()] = readBinding(path, k, multipliers[k - 1], inlineMap);
            unbound.erase(output);
        }
    }
    maps << map;
    return maps.size() - 1;
}

StimulusLibrary::Binding StimulusLibrary::readBinding(const QString &map, int k, double multiplier, bool inlineMap)
{
    spend(bindingsRead, maxBindingsRead, "bindings");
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
    // NStimuli is read once, and only when an indexed binding first needs it.
    if (libraryStimulusCount < 0)
        libraryStimulusCount = requiredCount(library + QStringLiteral("NStimuli"));
    const int index = storedIndex(*stored, libraryStimulusCount, entry);
    // An index of 0 leaves the binding without a stimulus.
    if (index > 0)
        binding.stimulus = readIndexedStimulus(index);
    return binding;
}

int StimulusLibrary::readIndexedStimulus(int index)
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
    spend(stimuliRead, maxStimuliRead, "stimuli");
    if (!document->groupExists(path))
        damaged(path + QStringLiteral(" is missing"));
    const QString delegate = path + QStringLiteral("/Delegate/");
    Stimulus stimulus;
    // TypeString is looked for on the stimulus first, then on its delegate.
    stimulus.type = requiredText({path + QStringLiteral("/TypeString"), delegate + QStringLiteral("TypeString")});
    const bool hasAmplitude = document->nameExists(path + QStringLiteral("/Amplitude"))
                           || (document->groupExists(path + QStringLiteral("/Delegate"))
                               && document->nameExists(delegate + QStringLiteral("Amplitude")));
    // A null shape means the type is not known; the stimulus is kept but refused in refusalOf.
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
    // The refusal is worked out once per stimulus and reused by every output and sweep that plays
    // it.
    stimulus.refusal = refusalOf(stimulus);
    stimuli << stimulus;
    return stimuli.size() - 1;
}

QString StimulusLibrary::refusalOf(const Stimulus &stimulus) const
{
    // Expression and File are refused by name before the shape is looked at.
    if (stimulus.type == QLatin1String("Expression"))
        return QStringLiteral("its stimulus is an Expression, MATLAB code that is not run here");
    if (stimulus.type == QLatin1String("File"))
        return QStringLiteral("its stimulus plays a File, which is not in the recording");
    if (!stimulus.shape)
        return QStringLiteral("unknown stimulus type %1").arg(shownName(stimulus.type));
    const QStringList names = stimulusParameterNames(*stimulus.shape);
    for (int p = 0; p < names.size(); ++p) {
        // What is not arithmetic is refused whatever the episode.
        if (!evaluateStimulusExpression(stimulus.parameters.at(p), 1.0))
            return QStringLiteral("parameter expression not supported: %1 = \"%2\"")
                .arg(names.at(p), shownName(stimulus.parameters.at(p)));
    }
    return QString();
}

// Why an output cannot be rebuilt, with the first sweep where it cannot;
// empty when it can.
QString StimulusLibrary::refusalOf(const Channel &channel, int output, const Recording &recording) const
{
    // A scale of zero or one that is not finite refuses the output, naming the first chosen sweep.
    if (!std::isfinite(channel.scale) || channel.scale == 0.0)
        return QStringLiteral("unusable output scale %1 (sweep %2)")
            .arg(exactNumber(channel.scale), sweepText(recording.sweepNames.value(0)));
    // Only maps the chosen sweeps play are checked, and the first refusal met is reported with the
    // sweep that plays it.
    for (const auto &[map, sweep] : playedMaps) {
        const Binding &binding = maps.at(map).bindings.at(output);
        if (binding.stimulus < 0)
            continue;
        const QString &refusal = stimuli.at(binding.stimulus).refusal;
        if (!refusal.isEmpty())
            return QStringLiteral("%1 (sweep %2)").arg(refusal, sweepText(sweep));
        // A multiplier that is not a number would drive the output to +10 V.
        if (!std::isfinite(binding.multiplier))
            return QStringLiteral("unusable multiplier %1 (sweep %2)")
                .arg(exactNumber(binding.multiplier), sweepText(sweep));
    }
    return QString();
}

// A channel is refused in every sweep when it cannot be rebuilt in one, so
// that every sweep has the same columns.
void StimulusLibrary::refuseChannels(const Recording &recording, QStringList &lines)
{
    int refused = 0;
    for (int output = 0; output < outputs.size(); ++output) {
        const Channel &channel = outputs.at(output);
        const QString reason = refusalOf(channel, output, recording);
        // columns and columnOutputs grow together, so column k belongs to output columnOutputs[k].
        if (reason.isEmpty()) {
            columns << channel;
            columnOutputs << output;
        } else if (++refused <= reportedOutputs) {
            lines << QStringLiteral("Warning: the stimulus of %1 cannot be rebuilt: %2")
                         .arg(shownName(channel.name), reason);
        }
    }
    if (refused > reportedOutputs)
        lines << QStringLiteral("Warning: the stimuli of %1 more outputs cannot be rebuilt")
                     .arg(refused - reportedOutputs);
}

std::optional<double> StimulusLibrary::episodeIndex(const QString &sweepName) const
{
    const std::optional<double> number = sweepNumber(sweepName);
    if (!number)
        return std::nullopt;
    // With firstSweep 5, sweep_0007 is episode 3.
    return *number - firstSweep + 1.0;
}

int StimulusLibrary::positionOfEpisode(double i) const
{
    const double count = sequence.size();
    // Past the end, episodes wrap only when repeating, or for a plain map before version 0.918.
    // With 3 positions, episode 5 gives fmod(4, 3) = 1, the second position. Episode 0 or below
    // gives -1.
    if (i >= 1.0 && i <= count)
        return int(i) - 1;
    // From 0.918 a map alone plays once unless repeated; before, always.
    if (i > count && count > 0 && (repeat || (plainMap && version < 0.918)))
        return int(std::fmod(i - 1.0, count));
    return -1;
}

int StimulusLibrary::mapOfSweep(const QString &sweepName) const
{
    const int position = positionOfEpisode(episodeIndex(sweepName).value_or(0.0));
    // Positions no chosen sweep plays were not read.
    return position < 0 ? -1 : std::max(sequence.at(position), -1);
}

StimulusLibrary::Episode StimulusLibrary::episode(int channel, const QString &sweepName) const
{
    Episode episode;
    const double i = episodeIndex(sweepName).value_or(0.0);
    const int map = mapOfSweep(sweepName);
    if (map < 0) {
        episode.description = QStringLiteral("none (no map played in this sweep)");
        return episode;
    }
    const Binding binding = maps.at(map).bindings.at(columnOutputs.at(channel));
    // The duration that sets the timing is the sweep's for indexed, sweep-based libraries, and the
    // map's own otherwise.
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
        // A column exists only for an output whose played stimuli passed the test in refusalOf, so
        // each parameter evaluates. For example, "2*i" in episode 3 gives 6.
        values << *evaluateStimulusExpression(stimulus.parameters.at(p), i);
        text += QLatin1Char(' ') + names.at(p) + QLatin1Char('=') + exactNumber(values.last());
    }
    // A multiplier of 1 is left out of the description.
    if (binding.multiplier != 1.0)
        text += QStringLiteral(" Multiplier=") + exactNumber(binding.multiplier);
    episode.waveform = StimulusWaveform(*stimulus.shape, values);
    episode.multiplier = binding.multiplier;
    episode.description = text;
    return episode;
}

void StimulusLibrary::column(const Episode &episode, int channel, qint64 first, qint64 count, double *values) const
{
    // channel is a column index, so the scale is the accepted output's and the values go to column
    // channel.
    stimulusColumn(episode.waveform, episode.multiplier, columns.at(channel).scale, episode.timing, first, count,
                   values);
}
