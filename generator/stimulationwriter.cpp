// SPDX-License-Identifier: GPL-3.0-or-later
#include "stimulationwriter.h"

#include "h5writer.h"

#include <cmath>

namespace {

// Parameters that stay on the stimulus group itself, rather than on its Delegate, when a stimulus
// is not marked allOnDelegate.
const QStringList keptOnStimulus{QStringLiteral("Delay"), QStringLiteral("Duration"), QStringLiteral("Amplitude"),
                                 QStringLiteral("DCOffset")};

// Builds the path of the 1-based item index of a list group: element("/a/Maps", 2) gives
// "/a/Maps/element2".
QString element(const QString &list, int index)
{
    return list + QStringLiteral("/element") + QString::number(index);
}

// Every scalar is stored as a (1, 1) float64 array. Counts, flags and indices all pass through
// here as doubles, so true is written as 1.
void writeNumber(H5Writer &writer, const QString &path, double value)
{
    writer.writeDoubles(path, {value}, {1, 1});
}

// An empty list is one variable-length text, never written.
void writeTexts(H5Writer &writer, const QString &path, const QStringList &texts)
{
    // A non-empty list is written as fixed-length strings, one per entry.
    if (texts.isEmpty())
        writer.writeUnwrittenVariableString(path);
    else
        writer.writeFixedStrings(path, texts);
}

// Writes the Delegate subgroup, a Name of "Stimulus" and the type on both the stimulus and the
// delegate, then each parameter as a one-entry text. When allOnDelegate is false, Delay, Duration,
// Amplitude and DCOffset go on the stimulus and all other parameters go on the delegate.
void writeStimulus(H5Writer &writer, const QString &path, const GeneratedStimulus &stimulus)
{
    writer.createGroup(path + QStringLiteral("/Delegate"));
    writer.writeFixedStrings(path + QStringLiteral("/Name"), {QStringLiteral("Stimulus")});
    writer.writeFixedStrings(path + QStringLiteral("/TypeString"), {stimulus.type});
    writer.writeFixedStrings(path + QStringLiteral("/Delegate/TypeString"), {stimulus.type});
    for (const auto &parameter : stimulus.parameters) {
        const bool onStimulus = !stimulus.allOnDelegate && keptOnStimulus.contains(parameter.first);
        const QString place = onStimulus ? path : path + QStringLiteral("/Delegate");
        writer.writeFixedStrings(place + QLatin1Char('/') + parameter.first, {parameter.second});
    }
}

// Inline maps hold copies of their stimuli; indexed ones, their indices.
void writeMap(H5Writer &writer, const QString &path, const GeneratedMap &map, const GeneratedStimulation &stimulation)
{
    // Maps written for the SelectedOutputable layout carry plural field names and copies of their
    // stimuli. The indexed layouts use singular names and only point into the library.
    const bool inlineMap = stimulation.layout == GeneratedStimulation::Layout::SelectedOutputable;
    writer.createGroup(path);
    writer.writeFixedStrings(path + QStringLiteral("/Name"), {QStringLiteral("Map")});
    writeNumber(writer, path + QStringLiteral("/Duration"), map.duration);
    writeNumber(writer, path + QStringLiteral("/NBindings"), map.bindings.size());
    QStringList channels;
    QVector<double> multipliers;
    for (const GeneratedBinding &binding : map.bindings) {
        channels << binding.channel;
        multipliers << binding.multiplier;
    }
    // A map without bindings still gets a multiplier dataset of shape (1, 1) holding 0, while its
    // empty channel list becomes the unwritten text.
    if (multipliers.isEmpty())
        multipliers << 0.0;
    writeTexts(writer, path + (inlineMap ? QStringLiteral("/ChannelNames") : QStringLiteral("/ChannelName")), channels);
    writer.writeDoubles(path + (inlineMap ? QStringLiteral("/Multipliers") : QStringLiteral("/Multiplier")),
                        multipliers, {hsize_t(multipliers.size()), 1});
    // Bindings are numbered from 1 in the element paths. Each binding records its stimulus index,
    // even in an inline map, and an index of 0 is written as 0.
    for (int k = 1; k <= map.bindings.size(); ++k) {
        const int stimulus = map.bindings.at(k - 1).stimulus;
        writeNumber(writer, element(path + QStringLiteral("/IndexOfEachStimulusInLibrary"), k), stimulus);
        if (!inlineMap)
            continue;
        const QString copy = element(path + QStringLiteral("/Stimuli"), k);
        // A positive index copies library stimulus stimulus - 1, so it must not exceed the number
        // of stimuli. An index of 0 leaves an unwritten text where the copy would be.
        if (stimulus > 0)
            writeStimulus(writer, copy, stimulation.stimuli.at(stimulus - 1));
        else
            writer.writeUnwrittenVariableString(copy);
    }
}

// library ends in a slash, so field names are appended directly: with h + "StimulusLibrary/" the
// count lands at /header/StimulusLibrary/NStimuli.
void writeIndexedLibrary(H5Writer &writer, const QString &library, const GeneratedStimulation &stimulation)
{
    writer.createGroup(library);
    writeNumber(writer, library + QStringLiteral("NStimuli"), stimulation.stimuli.size());
    writeNumber(writer, library + QStringLiteral("NMaps"), stimulation.maps.size());
    writeNumber(writer, library + QStringLiteral("NSequences"), stimulation.sequences.size());
    for (int s = 1; s <= stimulation.stimuli.size(); ++s)
        writeStimulus(writer, element(library + QStringLiteral("Stimuli"), s), stimulation.stimuli.at(s - 1));
    // An empty list is still present, as an unwritten text in place of its elements.
    if (stimulation.stimuli.isEmpty())
        writer.writeUnwrittenVariableString(library + QStringLiteral("Stimuli"));
    for (int m = 1; m <= stimulation.maps.size(); ++m)
        writeMap(writer, element(library + QStringLiteral("Maps"), m), stimulation.maps.at(m - 1), stimulation);
    if (stimulation.maps.isEmpty())
        writer.writeUnwrittenVariableString(library + QStringLiteral("Maps"));
    // Each sequence lists the 1-based indices of its maps, exactly as given in sequences, under
    // IndexOfEachMapInLibrary/elementK.
    for (int q = 1; q <= stimulation.sequences.size(); ++q) {
        const QString sequence = element(library + QStringLiteral("Sequences"), q);
        const QVector<int> &maps = stimulation.sequences.at(q - 1);
        writer.createGroup(sequence);
        writer.writeFixedStrings(sequence + QStringLiteral("/Name"), {QStringLiteral("Sequence")});
        writeNumber(writer, sequence + QStringLiteral("/NBindings"), maps.size());
        for (int k = 1; k <= maps.size(); ++k)
            writeNumber(writer, element(sequence + QStringLiteral("/IndexOfEachMapInLibrary"), k), maps.at(k - 1));
    }
    if (stimulation.sequences.isEmpty())
        writer.writeUnwrittenVariableString(library + QStringLiteral("Sequences"));
    // An empty selectedClass becomes the unwritten text. The index is written whatever the class.
    writeTexts(writer, library + QStringLiteral("SelectedOutputableClassName"),
               stimulation.selectedClass.isEmpty() ? QStringList() : QStringList{stimulation.selectedClass});
    writeNumber(writer, library + QStringLiteral("SelectedOutputableIndex"), stimulation.selectedIndex);
}

// The selected map, or sequence of inline maps, is the outputable itself.
void writeSelectedOutputable(H5Writer &writer, const QString &library, const GeneratedStimulation &stimulation)
{
    writer.createGroup(library);
    const QString selected = library + QStringLiteral("SelectedOutputable");
    const int index = stimulation.selectedIndex;
    // selectedIndex must name an existing map or sequence of that class. For a sequence, each of
    // its map indices must name an existing map too, and each map is written in full under
    // Maps/elementK. Any other class writes an unwritten text at SelectedOutputable.
    if (stimulation.selectedClass == QLatin1String("ws.StimulusMap")) {
        writeMap(writer, selected, stimulation.maps.at(index - 1), stimulation);
    } else if (stimulation.selectedClass == QLatin1String("ws.StimulusSequence")) {
        const QVector<int> &maps = stimulation.sequences.at(index - 1);
        writer.createGroup(selected);
        writeNumber(writer, selected + QStringLiteral("/NBindings"), maps.size());
        for (int k = 1; k <= maps.size(); ++k)
            writeMap(writer, element(selected + QStringLiteral("/Maps"), k), stimulation.maps.at(maps.at(k - 1) - 1),
                     stimulation);
    } else {
        writer.writeUnwrittenVariableString(selected);
    }
}

} // namespace

GeneratedStimulus generatedSquarePulse(const QString &delay, const QString &duration, const QString &amplitude)
{
    // The parameters come in the order Delay, Duration, Amplitude, DCOffset, and allOnDelegate
    // keeps its default.
    return {QStringLiteral("SquarePulse"),
            {{QStringLiteral("Delay"), delay},
             {QStringLiteral("Duration"), duration},
             {QStringLiteral("Amplitude"), amplitude},
             {QStringLiteral("DCOffset"), QStringLiteral("0")}}};
}

void appendStimulation(const QString &fileName, const GeneratedStimulation &stimulation)
{
    using Layout = GeneratedStimulation::Layout;
    H5Writer writer(fileName, H5Writer::Mode::Append);
    // Flat and NoLibrary use the top-level names of the flat header, while the other layouts nest
    // most fields under Stimulation/. Output names differ: only SelectedOutputable writes
    // Stimulation/AnalogChannelNames, so IndexedInStimulation has AOChannelNames beside
    // Stimulation/AnalogChannelUnits.
    const bool flat = stimulation.layout == Layout::Flat || stimulation.layout == Layout::NoLibrary;
    const bool inlineLibrary = stimulation.layout == Layout::SelectedOutputable;
    const QString h = QStringLiteral("/header/");

    QStringList names, units;
    QVector<double> scales, overcommitted;
    for (const GeneratedOutput &output : stimulation.outputs) {
        names << output.name;
        units << output.units;
        scales << output.scale;
        overcommitted << (output.overcommitted ? 1.0 : 0.0);
    }
    const hsize_t count = hsize_t(names.size());
    writeTexts(writer, h + (flat || !inlineLibrary ? "AOChannelNames" : "Stimulation/AnalogChannelNames"), names);
    writeTexts(writer, h + (flat ? "AOChannelUnits" : "Stimulation/AnalogChannelUnits"), units);
    writer.writeDoubles(h + (flat ? "AOChannelScales" : "Stimulation/AnalogChannelScales"), scales, {count, 1});
    writeNumber(writer, h + (flat ? "NAOChannels" : "Stimulation/NAnalogChannels"), double(count));
    // The overcommit flags appear only when there is at least one output, and always at the top
    // level.
    if (count > 0)
        writer.writeDoubles(h + "IsAOChannelTerminalOvercommitted", overcommitted, {count, 1});

    writeNumber(writer, h + (flat ? "IsStimulationEnabled" : "Stimulation/IsEnabled"), stimulation.enabled);
    writeNumber(writer, h + (flat ? "StimulationSampleRate" : "Stimulation/SampleRate"), stimulation.rate);
    // Only SelectedOutputable puts the trigger flag under Triggering/, with a longer name.
    writeNumber(writer,
                h
                    + (inlineLibrary ? "Triggering/StimulationUsesAcquisitionTriggerScheme"
                                     : "StimulationUsesAcquisitionTrigger"),
                stimulation.onAcquisitionTrigger);
    writeNumber(writer, h + (flat ? "DoRepeatStimulusSequence" : "Stimulation/DoRepeatSequence"), stimulation.repeat);
    // Sweep mode and sweep duration are top-level fields in every layout.
    writeNumber(writer, h + "AreSweepsFiniteDuration", stimulation.sweepBased);
    writeNumber(writer, h + "SweepDuration", stimulation.sweepDuration);
    // A NaN firstSweep omits the field. Otherwise Flat and NoLibrary write NextSweepIndex and the
    // other layouts write Logging/NextSweepIndex.
    if (!std::isnan(stimulation.firstSweep))
        writeNumber(writer, h + (flat ? "NextSweepIndex" : "Logging/NextSweepIndex"), stimulation.firstSweep);

    switch (stimulation.layout) {
    case Layout::Flat:
        writeIndexedLibrary(writer, h + "StimulusLibrary/", stimulation);
        break;
    case Layout::IndexedInStimulation:
        writeIndexedLibrary(writer, h + "Stimulation/StimulusLibrary/", stimulation);
        break;
    case Layout::SelectedOutputable:
        writeSelectedOutputable(writer, h + "Stimulation/StimulusLibrary/", stimulation);
        break;
    // NoLibrary writes the header fields above and no library at all.
    case Layout::NoLibrary:
        break;
    }
}
