// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostilestimulus.h"

#include "h5writer.h"
#include "recordingwriter.h"
#include "stimulationwriter.h"

#include <functional>
#include <vector>

namespace {

// Prefix of the stimulus library group, with a trailing slash so "Stimuli/", "Maps/", "NStimuli"
// and the like can be appended directly.
const QString library = QStringLiteral("/header/StimulusLibrary/");

// The order must match the enumerators of HostileStimulus, since hostileStimulusNamed turns an
// index into a shape and hostileStimulusName indexes by the shape's value.
const QStringList names{
    QStringLiteral("huge-parameter-table"),  QStringLiteral("shared-huge-table"),
    QStringLiteral("shared-table-at-limit"), QStringLiteral("thousand-maps-of-thousand-bindings"),
    QStringLiteral("inline-sequence"),       QStringLiteral("many-outputs"),
    QStringLiteral("not-driven-at-limit"),   QStringLiteral("columns-beyond-inputs"),
};

// The path of a list's numbered child; list must end in a slash. For example,
// element("/header/StimulusLibrary/Stimuli/", 1) gives ".../Stimuli/element1".
QString element(const QString &list, int index)
{
    return list + QStringLiteral("element") + QString::number(index);
}

// The old name is removed first so the new dataset can take it. The number is stored with shape
// (1, 1), like the other scalars written here.
void replaceNumber(H5Writer &writer, const QString &path, double value)
{
    writer.unlink(path);
    writer.writeDoubles(path, {value}, {1, 1});
}

// A table of count fixed texts of width bytes, never written: each reads
// as text followed by NULs.
void declareTexts(H5Writer &writer, const QString &path, hsize_t count, size_t width, const QString &text)
{
    // Each element is exactly width bytes, padded with NULs rather than spaces.
    H5::StrType type(H5::PredType::C_S1, width);
    type.setStrpad(H5T_STR_NULLPAD);
    // The fill holds the text's UTF-8 bytes, cut to width, followed by NULs. For "0.02" and width
    // 65,000, that is 4 bytes of text and 64,996 NULs.
    std::vector<char> fill(width, '\0');
    const QByteArray bytes = text.toUtf8();
    std::copy_n(bytes.constData(), std::min(size_t(bytes.size()), width), fill.data());
    // Nothing is written, so the file stays small while the declared table holds count times width
    // bytes. For 33,000 texts of 65,000 bytes, that is 2,145,000,000 bytes.
    writer.declareUnwritten(path, type, {count}, fill.data());
}

// More names for the object at first: first's list, elements 2 ... count.
void linkElements(H5Writer &writer, const QString &list, int count)
{
    // Numbering starts at 2 because element1 already exists and is the target. count is the total
    // number of names, element1 included.
    for (int k = 2; k <= count; ++k)
        writer.linkHard(element(list, 1), element(list, k));
}

// The map's bindings become one for each channel named, all of the first
// binding's stimulus.
void bindMany(H5Writer &writer, const QString &map, bool inlineMap, const QStringList &channels)
{
    // An inline map uses plural names (ChannelNames, Multipliers); a library map uses singular
    // ones. Both tables are replaced whole, and NBindings is set to match the new count.
    const int count = channels.size();
    const QString namesPath = map + (inlineMap ? QStringLiteral("ChannelNames") : QStringLiteral("ChannelName"));
    const QString multipliersPath = map + (inlineMap ? QStringLiteral("Multipliers") : QStringLiteral("Multiplier"));
    writer.unlink(namesPath);
    writer.writeFixedStrings(namesPath, channels);
    writer.unlink(multipliersPath);
    // A column of count multipliers, all 1.0.
    writer.writeDoubles(multipliersPath, QVector<double>(count, 1.0), {hsize_t(count), 1});
    replaceNumber(writer, map + QStringLiteral("NBindings"), count);
    // Every binding's stimulus index becomes the same object as the first binding's. An inline map
    // also shares its first inline stimulus in the same way.
    linkElements(writer, map + QStringLiteral("IndexOfEachStimulusInLibrary/"), count);
    if (inlineMap)
        linkElements(writer, map + QStringLiteral("Stimuli/"), count);
}

// count channel names: first, then others.
QStringList channelsFirst(const QString &first, int count)
{
    // The result never has fewer than one name: a count of 0 or 1 still gives just first.
    QStringList channels{first};
    while (channels.size() < count)
        channels << QStringLiteral("Other");
    return channels;
}

// Output o is named name(o), for o from 0 to count - 1.
QVector<GeneratedOutput> outputsNamed(int count, const std::function<QString(int)> &name)
{
    QVector<GeneratedOutput> outputs;
    for (int o = 0; o < count; ++o)
        outputs << GeneratedOutput{name(o)};
    return outputs;
}

} // namespace

QStringList hostileStimulusNames()
{
    return names;
}

// shape is changed only when the name is found.
bool hostileStimulusNamed(const QString &name, HostileStimulus &shape)
{
    const int index = names.indexOf(name);
    if (index < 0)
        return false;
    shape = HostileStimulus(index);
    return true;
}

QString hostileStimulusName(HostileStimulus shape)
{
    return names.at(int(shape));
}

void writeHostileStimulus(const QString &fileName, HostileStimulus shape)
{
    // The common base for every shape: one input channel, three sweeps of 100 samples at 1000 Hz,
    // one pulse stimulus and one 0.1 s map binding AO0. This first switch changes the plan before
    // anything is written; the second edits the written file.
    RecordingPlan plan = generatedRecording(1, 3, 100);
    plan.sampleRate = 1000.0;
    GeneratedStimulation stimulation;
    stimulation.rate = 1000.0;
    stimulation.sweepDuration = 0.1;
    stimulation.stimuli = {generatedSquarePulse("0.02", "0.05", "2")};
    GeneratedMap map;
    map.duration = 0.1;
    map.bindings = {{QStringLiteral("AO0")}};
    stimulation.maps = {map};
    const auto numbered = [](int o) { return QStringLiteral("AO%1").arg(o); };

    switch (shape) {
    case HostileStimulus::SharedTableAtLimit:
        // Sixteen inputs; each of the 80 outputs gets its own binding, with the third value
        // running from 1 to 80. That matches the 80 element names linked to one stimulus below.
        plan = generatedRecording(16, 3, 100);
        plan.sampleRate = 1000.0;
        stimulation.outputs = outputsNamed(80, numbered);
        stimulation.maps[0].bindings.clear();
        for (int o = 0; o < 80; ++o)
            stimulation.maps[0].bindings << GeneratedBinding{numbered(o), 1.0, o + 1};
        break;
    case HostileStimulus::ThousandMapsOfThousandBindings:
        // A one-map sequence, made the selected class, so the library's Sequences group exists for
        // the edits below.
        stimulation.sequences = {QVector<int>{1}};
        stimulation.selectedClass = QStringLiteral("ws.StimulusSequence");
        break;
    case HostileStimulus::InlineSequence:
        // The older Acquisition header, with the library written under SelectedOutputable, where
        // the edits below look for it.
        plan.layout = RecordingPlan::Layout::Acquisition;
        plan.version = QStringLiteral("0.933");
        stimulation.layout = GeneratedStimulation::Layout::SelectedOutputable;
        stimulation.stimuli[0].allOnDelegate = false;
        stimulation.sequences = {QVector<int>{1}};
        stimulation.selectedClass = QStringLiteral("ws.StimulusSequence");
        break;
    case HostileStimulus::NotDrivenAtLimit:
        stimulation.outputs = outputsNamed(256, [](int o) {
            // Each name after AO0 is "Output o " padded with 'x' to 3,000 characters; all outputs
            // except AO0 are then marked overcommitted.
            return o == 0 ? QStringLiteral("AO0") : QStringLiteral("Output %1 ").arg(o).leftJustified(3000, 'x');
        });
        for (int o = 1; o < 256; ++o)
            stimulation.outputs[o].overcommitted = true;
        break;
    case HostileStimulus::ColumnsBeyondInputs:
        stimulation.outputs = outputsNamed(256, numbered);
        break;
    // HugeParameterTable, SharedHugeTable and ManyOutputs keep the base plan.
    default:
        break;
    }
    // The file is created by writeRecording and extended by appendStimulation. Only after both
    // does this writer reopen it in Append mode to make it hostile.
    writeRecording(fileName, plan);
    appendStimulation(fileName, stimulation);

    H5Writer writer(fileName, H5Writer::Mode::Append);
    const QString stimulus = element(library + QStringLiteral("Stimuli/"), 1) + QLatin1Char('/');
    const QString delay = stimulus + QStringLiteral("Delegate/Delay");
    switch (shape) {
    case HostileStimulus::HugeParameterTable:
        // Replaces the pulse's Delay with 33,000 unwritten texts of 65,000 bytes, each reading as
        // "0.02".
        writer.unlink(delay);
        declareTexts(writer, delay, 33000, 65000, QStringLiteral("0.02"));
        break;
    case HostileStimulus::SharedHugeTable:
        writer.unlink(delay);
        declareTexts(writer, delay, 256, 65000, QStringLiteral("0.02"));
        // 1,024 names now lead to the one stimulus. NStimuli is made to agree, and the map's first
        // binding points at the last name, 1,024.
        linkElements(writer, library + QStringLiteral("Stimuli/"), 1024);
        replaceNumber(writer, library + QStringLiteral("NStimuli"), 1024);
        replaceNumber(writer, library + QStringLiteral("Maps/element1/IndexOfEachStimulusInLibrary/element1"), 1024);
        break;
    case HostileStimulus::SharedTableAtLimit:
        writer.unlink(delay);
        declareTexts(writer, delay, 16, 65000, QStringLiteral("0.02"));
        // Duration, Amplitude and DCOffset become further names of the Delay table, so all four
        // parameters read the same 16 texts of 65,000 bytes.
        for (const char *parameter : {"Duration", "Amplitude", "DCOffset"}) {
            const QString path = stimulus + QStringLiteral("Delegate/") + QLatin1String(parameter);
            writer.unlink(path);
            writer.linkHard(delay, path);
        }
        // The 80 bindings' indices 1 to 80 now all reach one stimulus group.
        linkElements(writer, library + QStringLiteral("Stimuli/"), 80);
        replaceNumber(writer, library + QStringLiteral("NStimuli"), 80);
        break;
    case HostileStimulus::ThousandMapsOfThousandBindings: {
        const QString sequence = library + QStringLiteral("Sequences/element1/");
        // The last binding is the output's.
        QStringList channels = channelsFirst(QStringLiteral("Other"), 1023);
        channels << QStringLiteral("AO0");
        bindMany(writer, library + QStringLiteral("Maps/element1/"), false, channels);
        // The maps are linked after bindMany, so all 1,024 names share the rebuilt bindings.
        linkElements(writer, library + QStringLiteral("Maps/"), 1024);
        replaceNumber(writer, library + QStringLiteral("NMaps"), 1024);
        replaceNumber(writer, sequence + QStringLiteral("NBindings"), 1024);
        // The sequence's element k points at map k. Element1 is left as written, and every map
        // name leads to the same group.
        for (int k = 2; k <= 1024; ++k)
            writer.writeDoubles(element(sequence + QStringLiteral("IndexOfEachMapInLibrary/"), k), {double(k)}, {1, 1});
        break;
    }
    case HostileStimulus::InlineSequence: {
        const QString selected = QStringLiteral("/header/Stimulation/StimulusLibrary/SelectedOutputable/");
        // 512 inline bindings, AO0 first, each sharing the first binding's inline stimulus. The
        // 512 maps of the selected sequence are then made one group.
        bindMany(writer, selected + QStringLiteral("Maps/element1/"), true, channelsFirst(QStringLiteral("AO0"), 512));
        linkElements(writer, selected + QStringLiteral("Maps/"), 512);
        replaceNumber(writer, selected + QStringLiteral("NBindings"), 512);
        break;
    }
    case HostileStimulus::ManyOutputs:
        writer.unlink(QStringLiteral("/header/AOChannelNames"));
        // 65,536 names of 8 bytes, never written, so every output reads as "AO".
        declareTexts(writer, QStringLiteral("/header/AOChannelNames"), 65536, 8, QStringLiteral("AO"));
        break;
    // NotDrivenAtLimit and ColumnsBeyondInputs need no edits after writing.
    default:
        break;
    }
}
