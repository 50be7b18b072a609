// SPDX-License-Identifier: GPL-3.0-or-later
#include "nwbsink.h"

#include "conversionfailure.h"
#include "conversionlines.h"
#include "h5failure.h"

#include <QFileInfo>

#include <cmath>

namespace nwb {

namespace {

using Mode = ElectrodeMetadata::Mode;

// Converts a recording reader's callbacks into NWB content through an NwbWriter. beginRecording
// checks the metadata, opens the file and ties electrodes to channels. Each beginColumn and its
// addValues blocks become one series, and endSweep and endRecording group those series into
// intracellular rows, one simultaneous row per sweep and one sequential row per stimulus type. The
// sink keeps the current recording and sweep, the per-channel electrode maps and the per-electrode
// series indices, so later columns and sweeps can refer back to earlier ones. Every writing step
// runs through guarded, which drops the unfinished file on an HDF5 failure.
const QString volts = QStringLiteral("volts");
const QString amperes = QStringLiteral("amperes");

// The series of a patch-clamp signal: the kind its mode names where its
// unit is the one that kind records, else the kind of unknown mode.
SeriesType responseType(Mode mode, const QString &unit)
{
    // The unit must match what the mode records, so a current-clamp input recorded in pA maps to
    // amperes rather than volts and falls back to PatchClampSeries.
    if (mode == Mode::CurrentClamp && unit == volts)
        return SeriesType::CurrentClampSeries;
    if (mode == Mode::VoltageClamp && unit == amperes)
        return SeriesType::VoltageClampSeries;
    return SeriesType::PatchClampSeries;
}

// The stimulus pairing is the reverse of the response one: a current-clamp electrode plays amperes
// and a voltage-clamp one plays volts, and any other pairing gives the generic PatchClampSeries.
SeriesType stimulusType(Mode mode, const QString &unit)
{
    if (mode == Mode::CurrentClamp && unit == amperes)
        return SeriesType::CurrentClampStimulusSeries;
    if (mode == Mode::VoltageClamp && unit == volts)
        return SeriesType::VoltageClampStimulusSeries;
    return SeriesType::PatchClampSeries;
}

// The run's start from the recording's clock fields (year, month, day,
// hour, minute, seconds) in zone; invalid when they are no time.
QDateTime clockTime(const QVector<double> &fields, const QTimeZone &zone)
{
    // Fewer than six fields gives no time; extra fields are still checked below but otherwise
    // ignored.
    if (fields.size() < 6)
        return QDateTime();
    for (double field : fields) {
        // Bounding each field to a million in magnitude keeps the int conversions below in range,
        // and a single NaN or infinite field makes the whole clock invalid.
        if (!std::isfinite(field) || std::fabs(field) > 1e6)
            return QDateTime();
    }
    const double seconds = std::floor(fields.at(5));
    // The fraction rounds to milliseconds, capped so that a near-whole second cannot give 1000:
    // 54.9996 s floors to 54 and rounds to 1000 ms, which is kept at 999.
    const int milliseconds = qMin(999, int(std::lround((fields.at(5) - seconds) * 1000.0)));
    // The casts truncate, so a day of 28.7 becomes day 28; QDate and QTime reject out-of-range
    // parts such as month 13 or hour 24, and the check below turns that into an invalid result.
    const QDate date(int(fields.at(0)), int(fields.at(1)), int(fields.at(2)));
    const QTime time(int(fields.at(3)), int(fields.at(4)), int(seconds), milliseconds);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, zone);
}

} // namespace

// Only the last character is read as the base unit and everything before it as the prefix. "mV"
// gives volts x 1e-3, "V" gives volts x 1, and a blank unit becomes "n/a". A base other than V or
// A, or an unlisted prefix such as "MV", keeps the trimmed text with factor 1.
SiUnit siUnit(const QString &units)
{
    const QString trimmed = units.trimmed();
    if (trimmed.isEmpty())
        return {QStringLiteral("n/a"), 1.0};
    const QChar base = trimmed.at(trimmed.size() - 1);
    const QString prefix = trimmed.left(trimmed.size() - 1);
    if (base != QLatin1Char('V') && base != QLatin1Char('A'))
        return {trimmed, 1.0};
    static const QVector<QPair<QString, double>> prefixes = {
        {QString(), 1.0},
        {QStringLiteral("k"), 1e3},
        {QStringLiteral("m"), 1e-3},
        {QStringLiteral("u"), 1e-6},
        {QStringLiteral("\u00b5"), 1e-6},
        {QStringLiteral("\u03bc"), 1e-6},
        {QStringLiteral("n"), 1e-9},
        {QStringLiteral("p"), 1e-12},
        {QStringLiteral("f"), 1e-15},
    };
    for (const auto &known : prefixes) {
        if (known.first == prefix)
            return {base == QLatin1Char('V') ? volts : amperes, known.second};
    }
    return {trimmed, 1.0};
}

// The zone is fixed here and used for the recording's clock, the file-time fallback and dates of
// birth.
NwbSink::NwbSink(const QString &target, const Metadata &metadata)
    : target(target)
    , metadata(metadata)
    , zone(metadata.timeZone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(metadata.timeZone.toUtf8()))
{
}

NwbSink::~NwbSink() = default;

void NwbSink::setDetails(bool withDetails)
{
    details = withDetails;
}

QString NwbSink::timeZoneName() const
{
    return QString::fromUtf8(zone.id());
}

// The scope lives for the whole work so that its describe can report what the library recorded for
// the exception. The writer's temporary is dropped before the ConversionFailure leaves. Exceptions
// other than H5::Exception pass through untouched.
template <typename Work> void NwbSink::guarded(Work work)
{
    H5FailureScope scope;
    try {
        work();
    } catch (const H5::Exception &exception) {
        writer.discard();
        throw ConversionFailure(failureText(QStringLiteral("the NWB file could not be written"),
                                            DocumentResult(target, scope.describe(exception)).errorString()));
    }
}

// The recording's details, one fact a line.
QString NwbSink::detailNotes(const RecordingFacts &facts) const
{
    QStringList lines{QStringLiteral("WaveSurfer file %1").arg(facts.fileName),
                      QStringLiteral("WaveSurfer version %1").arg(facts.version)};
    if (!facts.recordedClock.isEmpty())
        lines << QStringLiteral("Recorded %1 (time zone %2)").arg(facts.recordedClock, timeZoneName());
    lines << QStringLiteral("Sample rate %1 Hz").arg(facts.sampleRate, 0, 'g', 17);
    // The stored rate is listed only when it differs from the rate used for the series' times.
    if (facts.storedSampleRate != facts.sampleRate)
        lines << QStringLiteral("Sample rate stored %1 Hz").arg(facts.storedSampleRate, 0, 'g', 17);
    lines << (facts.calibrated ? QStringLiteral("Calibrated: scaled with the recording's coefficients")
                               : QStringLiteral("Not calibrated: the recording holds no coefficients"));
    // Each analog input lists its scale and every coefficient to 17 significant digits, so its
    // calibration can be redone from the notes alone.
    for (const RecordingChannel &channel : facts.analogChannels) {
        QStringList coefficients;
        for (double coefficient : channel.coefficients)
            coefficients << QString::number(coefficient, 'g', 17);
        lines << QStringLiteral("Input %1 (%2): scale %3, coefficients %4")
                     .arg(channel.name, channel.units, QString::number(channel.scale, 'g', 17),
                          coefficients.join(QStringLiteral(", ")));
    }
    for (const QString &input : facts.digitalInputs)
        lines << QStringLiteral("Digital input %1").arg(input);
    if (!facts.sweepRange.isEmpty())
        lines << QStringLiteral("Sweeps %1").arg(facts.sweepRange);
    if (!facts.timeRange.isEmpty())
        lines << QStringLiteral("Time %1").arg(facts.timeRange);
    return lines.join(QLatin1Char('\n'));
}

FileFields NwbSink::sessionFields(const RecordingFacts &facts, QString *fileNotes) const
{
    FileFields fields;
    // A recording whose clock text is empty counts as clockless even if numeric clock fields are
    // present.
    fields.sessionStart = clockTime(facts.recordedClock.isEmpty() ? QVector<double>() : facts.recordedClockFields,
                                    zone);
    *fileNotes = details ? detailNotes(facts) : QString();
    if (!fields.sessionStart.isValid()) {
        // The file's own time is the best the recording has left.
        fields.sessionStart = QFileInfo(facts.path).lastModified().toTimeZone(zone);
        *fileNotes += QStringLiteral("%1The recording holds no clock: the session's start is its file's time.")
                          .arg(fileNotes->isEmpty() ? QString() : QStringLiteral("\n"));
    }
    fields.sessionDescription = metadata.sessionDescription.isEmpty()
                                  ? QStringLiteral("WaveSurfer recording %1").arg(facts.fileName)
                                  : metadata.sessionDescription;
    fields.experimenters = metadata.experimenters;
    fields.institution = metadata.institution;
    fields.lab = metadata.lab;
    fields.subject = metadata.subject;
    // A plain date such as 2020-01-31 becomes midnight in the session's zone. A date-time without
    // an offset is read in that zone, while one with an offset or Z keeps its own. The result is
    // rewritten in ISO form with milliseconds.
    if (!fields.subject.dateOfBirth.isEmpty()) {
        // A date alone is midnight in the session's zone.
        const QDate date = QDate::fromString(fields.subject.dateOfBirth, Qt::ISODate);
        QDateTime birth = date.isValid() ? QDateTime(date, QTime(0, 0), zone)
                                         : QDateTime::fromString(fields.subject.dateOfBirth, Qt::ISODate);
        if (birth.timeSpec() == Qt::LocalTime)
            birth = QDateTime(birth.date(), birth.time(), zone);
        fields.subject.dateOfBirth = birth.toString(Qt::ISODateWithMs);
    }
    return fields;
}

void NwbSink::addElectrodes(const RecordingFacts &facts)
{
    // The maps are sized and reset to -1 before the early return, so columns still find "no
    // electrode" when the metadata names none.
    inputElectrode.fill(-1, facts.analogChannels.size());
    outputElectrode.fill(-1, facts.stimulusOutputs.size());
    if (metadata.electrodes.isEmpty())
        return;
    const QString device = QStringLiteral("acquisition board");
    writer.addDevice({device, QStringLiteral("The data acquisition board of the recording"), QString()});
    // Electrode indices are positions in metadata.electrodes. A channel or output named by several
    // electrodes belongs to the first one listed, and an electrode with an empty stimulus name
    // ties no output.
    for (int e = 0; e < metadata.electrodes.size(); ++e) {
        const ElectrodeMetadata &electrode = metadata.electrodes.at(e);
        writer.addElectrode({electrode.name,
                             electrode.description.isEmpty() ? QStringLiteral("no description") : electrode.description,
                             device});
        for (int i = 0; i < facts.analogChannels.size(); ++i) {
            if (facts.analogChannels.at(i).name == electrode.channel && inputElectrode.at(i) < 0)
                inputElectrode[i] = e;
        }
        for (int i = 0; i < facts.stimulusOutputs.size(); ++i) {
            if (!electrode.stimulus.isEmpty() && facts.stimulusOutputs.at(i).name == electrode.stimulus
                && outputElectrode.at(i) < 0)
                outputElectrode[i] = e;
        }
    }
}

void NwbSink::beginRecording(const RecordingFacts &facts)
{
    // Kept first because columnFields reads channel details and the sample rate from it.
    recording = facts;
    // Checked before anything is written.
    const QString mismatch = metadata.mismatch(facts);
    if (!mismatch.isEmpty())
        throw ConversionFailure(QStringLiteral("NWB details: ") + mismatch);
    QString fileNotes;
    const FileFields fields = sessionFields(facts, &fileNotes);
    // An open failure is reported from its result rather than through guarded, since no file
    // exists yet to discard.
    const DocumentResult opened = writer.open(target, fields);
    if (!opened)
        throw ConversionFailure(failureText(QStringLiteral("could not create the NWB file"), opened.errorString()));
    guarded([&] {
        writer.setNotes(fileNotes);
        addElectrodes(facts);
    });
}

void NwbSink::sweepLeftOut(const LeftOutSweep &) { }

void NwbSink::beginSweep(const SweepFacts &facts)
{
    sweep = facts;
    // Both per-electrode tables restart each sweep, so endSweep pairs only series written in this
    // sweep.
    responses.fill(-1, metadata.electrodes.size());
    stimuli.fill(-1, metadata.electrodes.size());
}

// The "s/" and "a/" prefixes keep separate name sets for stimulus series, under
// /stimulus/presentation, and all others, under /acquisition. A slash becomes an underscore
// because the writer joins the name into an HDF5 path. On a clash a counter from 2 is appended, so
// a second "Sweep_0001_AI-0" becomes "Sweep_0001_AI-0 (2)".
QString NwbSink::uniqueName(const QString &name, bool stimulus)
{
    QString base = name;
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    QString unique = base;
    for (int n = 2; usedNames.contains((stimulus ? QStringLiteral("s/") : QStringLiteral("a/")) + unique); ++n)
        unique = QStringLiteral("%1 (%2)").arg(base).arg(n);
    usedNames.insert((stimulus ? QStringLiteral("s/") : QStringLiteral("a/")) + unique);
    return unique;
}

SeriesFields NwbSink::columnFields(const ColumnFacts &column, int *electrode) const
{
    SeriesFields fields;
    fields.length = column.samples;
    fields.rate = recording.sampleRate;
    // Sample k of a sweep is at (k + 1) / rate from its start.
    const double first = double(sweep.firstSample + 1) / recording.sampleRate;
    if (std::isfinite(sweep.startTime)) {
        fields.startingTime = sweep.startTime + first;
    } else {
        fields.startingTime = first;
        fields.comments = QStringLiteral(
            "The recording holds no start time of this sweep: its times count from the "
            "sweep's own start.");
    }
    // A negative sweep number means none, and the field keeps its default.
    if (sweep.number >= 0)
        fields.sweepNumber = sweep.number;
    *electrode = -1;
    // The unit's own factor is the default conversion; linear analog inputs replace it below.
    const SiUnit unit = siUnit(column.units);
    fields.unit = unit.unit;
    fields.conversion = unit.factor;

    switch (column.kind) {
    case ColumnFacts::Kind::Analog: {
        const RecordingChannel &channel = recording.analogChannels.at(column.channel);
        fields.description = QStringLiteral("Input %1 (%2) of %3").arg(channel.name, channel.units, sweep.name);
        // For example, c0 = 0, c1 = 0.001, scale 0.1 and units "mV" give a conversion of 0.001 /
        // 0.1 x 1e-3 = 1e-5 volts per count, with a resolution of one count. Raw int16 counts are
        // then stored and read back as count x conversion + offset. Other inputs store their
        // already-scaled values as float32.
        if (channel.isLinear()) {
            // value = (c0 + c1 count) / scale, in the recorded unit.
            const double c0 = channel.coefficients.value(0, 0.0);
            const double c1 = channel.coefficients.value(1, 0.0);
            fields.storage = Storage::Int16;
            fields.conversion = c1 / channel.scale * unit.factor;
            fields.offset = c0 / channel.scale * unit.factor;
            fields.resolution = std::fabs(fields.conversion);
        } else {
            fields.storage = Storage::Float32;
        }
        *electrode = inputElectrode.value(column.channel, -1);
        if (*electrode >= 0) {
            const ElectrodeMetadata &metadataElectrode = metadata.electrodes.at(*electrode);
            fields.type = responseType(metadataElectrode.mode, fields.unit);
            // A response takes the stimulus description of the first output tied to the same
            // electrode; with none, indexOf gives -1 and value returns an empty text.
            const int output = outputElectrode.indexOf(*electrode);
            fields.stimulusDescription = sweep.stimulusDescriptions.value(output);
        }
        break;
    }
    // Digital inputs are stored as bytes of 0 or 1 without a unit and are never tied to an
    // electrode.
    case ColumnFacts::Kind::Digital:
        fields.storage = Storage::UInt8;
        fields.unit = QStringLiteral("n/a");
        fields.description = QStringLiteral("Digital input %1 of %2, 0 or 1").arg(column.name, sweep.name);
        break;
    case ColumnFacts::Kind::Stimulus: {
        fields.stimulus = true;
        fields.storage = Storage::Float32;
        fields.stimulusDescription = sweep.stimulusDescriptions.value(column.channel);
        fields.description = QStringLiteral("What output %1 (%2) played in %3: %4")
                                 .arg(recording.stimulusOutputs.at(column.channel).name, column.units, sweep.name,
                                      fields.stimulusDescription);
        *electrode = outputElectrode.value(column.channel, -1);
        if (*electrode >= 0)
            fields.type = stimulusType(metadata.electrodes.at(*electrode).mode, fields.unit);
        break;
    }
    }
    // Typed series need the electrode's name, because the writer links them to its group.
    if (*electrode >= 0)
        fields.electrode = metadata.electrodes.at(*electrode).name;
    return fields;
}

void NwbSink::beginColumn(const ColumnFacts &column)
{
    guarded([&] {
        // Any open series is ended first, so each column's values go to its own series.
        endColumn();
        int electrode = -1;
        SeriesFields fields = columnFields(column, &electrode);
        fields.name = uniqueName(sweep.name + QLatin1Char('_') + column.name, fields.stimulus);
        // countsStored decides in addValues whether raw counts or scaled values are written.
        countsStored = fields.storage == Storage::Int16;
        const int series = writer.beginSeries(fields);
        // Set only after beginSeries returns, so a series that failed to start is never ended.
        columnOpen = true;
        // endSweep reads these indices; a later column of the same kind tied to the same electrode
        // replaces the earlier index.
        if (electrode >= 0)
            (fields.stimulus ? stimuli : responses)[electrode] = series;
    });
}

void NwbSink::addValues(const ColumnBlock &block)
{
    guarded([&] {
        // Int16 series need the block's raw counts. A block without them becomes an HDF5
        // exception, so guarded reports it and drops the file like any other write failure.
        if (!countsStored)
            writer.appendValues(block.values, block.count);
        else if (block.raw)
            writer.appendCounts(block.raw, block.count);
        else
            throw H5::DataSetIException("NwbSink", "an input's counts are missing");
    });
}

void NwbSink::endColumn()
{
    if (!columnOpen)
        return;
    // Cleared before endSeries, so a throwing endSeries is not tried again by the next
    // beginColumn, endSweep or endRecording.
    columnOpen = false;
    writer.endSeries();
}

void NwbSink::endSweep(const SweepFacts &)
{
    guarded([&] {
        endColumn();
        QVector<int> rows;
        QStringList types;
        // Each electrode that got a stimulus or a response this sweep becomes one intracellular
        // row holding both series indices, with -1 for the missing one. Together those rows form
        // the sweep's simultaneous row.
        for (int e = 0; e < metadata.electrodes.size(); ++e) {
            if (responses.at(e) < 0 && stimuli.at(e) < 0)
                continue;
            rows << writer.addIntracellularRecording(metadata.electrodes.at(e).name, stimuli.at(e), responses.at(e));
            const int output = outputElectrode.indexOf(e);
            if (output >= 0)
                types << sweep.stimulusDescriptions.value(output);
        }
        // A sweep whose columns tie to no electrode adds nothing, which keeps sweepRows and
        // sweepStimulusTypes in step.
        if (rows.isEmpty())
            return;
        sweepRows << writer.addSimultaneousRecording(rows);
        // Outputs without a description are dropped: two described outputs give "A; B", and none
        // gives "unknown".
        types.removeAll(QString());
        sweepStimulusTypes << (types.isEmpty() ? QStringLiteral("unknown") : types.join(QStringLiteral("; ")));
    });
}

void NwbSink::endRecording()
{
    guarded([&] {
        endColumn();
        // Sweeps that played the same stimulus, in the order first played.
        QStringList types;
        // With sweep types [A, B, A], the sequential rows are A with simultaneous rows 0 and 2,
        // then B with row 1.
        for (const QString &type : qAsConst(sweepStimulusTypes)) {
            if (!types.contains(type))
                types << type;
        }
        for (const QString &type : qAsConst(types)) {
            QVector<int> rows;
            for (int i = 0; i < sweepRows.size(); ++i) {
                if (sweepStimulusTypes.at(i) == type)
                    rows << sweepRows.at(i);
            }
            writer.addSequentialRecording(rows, type);
        }
    });
    // Closing runs in a guarded call of its own, so an HDF5 failure while writing tables or
    // flushing still drops the file. A failure that close reports as a result becomes a
    // ConversionFailure below.
    DocumentResult closed;
    guarded([&] { closed = writer.close(); });
    if (!closed) {
        // isInPlace means the target already holds the new file and only the folder sync failed,
        // hence the different reason.
        throw ConversionFailure(failureText(writer.isInPlace() ? QStringLiteral("the NWB file is in place, but its "
                                                                                "folder could not be synced, so it may "
                                                                                "not outlast a power cut")
                                                               : QStringLiteral("the NWB file could not be written"),
                                            closed.errorString()));
    }
}

} // namespace nwb
