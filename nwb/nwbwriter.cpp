// SPDX-License-Identifier: GPL-3.0-or-later
#include "nwbwriter.h"

#include "filecommit.h"
#include "filesystem.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <H5Cpp.h>

#include <algorithm>
#include <vector>

namespace nwb {

namespace {

// Builds an NWB file in HDF5 inside a temporary file that close later gives the target's name.
// open writes the file-level fields and groups, and addDevice and addElectrode fill /general. Each
// series is created by beginSeries, filled in order by appendCounts or appendValues, and checked
// by endSeries. The add calls only collect table rows in State, and close writes those tables and
// the notes, syncs the data, names the file as the target and syncs its folder. discard, also run
// by the destructor and by the next open, drops an unfinished temporary.
const char nwbVersion[] = "2.7.0";
const char core[] = "core";
const char common[] = "hdmf-common";

// Values per chunk of a series' data: whole chunks stay within the
// library's chunk cache (1 MiB) while they are filled, so none is written
// twice.
const hsize_t chunkValues = hsize_t(1) << 16;

// Every text attribute and text dataset uses this variable-length UTF-8 type, so texts of any
// length need no fixed size.
H5::StrType textType()
{
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    type.setCset(H5T_CSET_UTF8);
    return type;
}

// Texts as the library writes variable-length ones: pointers to their bytes,
// which live as long as this.
class Texts
{
public:
    // Pointers are gathered only after every text has been converted, so they point at the final
    // QByteArray storage; an empty list gives size 0.
    explicit Texts(const QStringList &texts)
    {
        bytes.reserve(size_t(texts.size()));
        for (const QString &text : texts)
            bytes.push_back(text.toUtf8());
        for (const QByteArray &text : bytes)
            pointers.push_back(text.constData());
    }
    const void *data() const { return pointers.data(); }
    hsize_t size() const { return hsize_t(pointers.size()); }

private:
    std::vector<QByteArray> bytes;
    std::vector<const char *> pointers;
};

H5::DataSpace scalar()
{
    return H5::DataSpace(H5S_SCALAR);
}

H5::DataSpace vector(hsize_t size)
{
    return H5::DataSpace(1, &size);
}

void setText(H5::H5Object &object, const char *name, const QString &text)
{
    const Texts texts({text});
    object.createAttribute(name, textType(), scalar()).write(textType(), texts.data());
}

// An empty list still creates the attribute, with zero elements and nothing written; the colnames
// of a table without columns take this path.
void setTexts(H5::H5Object &object, const char *name, const QStringList &list)
{
    const Texts texts(list);
    H5::Attribute attribute = object.createAttribute(name, textType(), vector(texts.size()));
    if (texts.size() > 0)
        attribute.write(textType(), texts.data());
}

void setDouble(H5::H5Object &object, const char *name, double value)
{
    // Stored as little-endian 64-bit doubles whatever the machine's order; the library converts
    // from the native double.
    object.createAttribute(name, H5::PredType::IEEE_F64LE, scalar()).write(H5::PredType::NATIVE_DOUBLE, &value);
}

// The path must name an object that already exists, because the library resolves it when making
// the reference.
void setReference(H5::H5Object &object, const char *name, const H5::H5File &file, const QByteArray &path)
{
    hobj_ref_t reference = 0;
    file.reference(&reference, path.constData());
    object.createAttribute(name, H5::PredType::STD_REF_OBJ, scalar()).write(H5::PredType::STD_REF_OBJ, &reference);
}

// What every typed object carries.
void setType(H5::H5Object &object, const char *type, const char *space = core)
{
    setText(object, "neurodata_type", QString::fromLatin1(type));
    setText(object, "namespace", QString::fromLatin1(space));
    // Each call draws a fresh random UUID, so every typed object gets its own id.
    setText(object, "object_id", QUuid::createUuid().toString(QUuid::WithoutBraces));
}

void writeText(H5::Group &group, const char *name, const QString &text)
{
    const Texts texts({text});
    group.createDataSet(name, textType(), scalar()).write(texts.data(), textType());
}

void writeTexts(H5::Group &group, const char *name, const QStringList &list)
{
    const Texts texts(list);
    group.createDataSet(name, textType(), vector(texts.size())).write(texts.data(), textType());
}

void writeOptionalText(H5::Group &group, const char *name, const QString &text)
{
    if (!text.isEmpty())
        writeText(group, name, text);
}

// 2018-09-28T14:43:54.123+02:00: to the millisecond, with the offset of
// the time's own zone.
QString isoText(const QDateTime &time)
{
    // An offset of 7200 s gives 120 minutes, written "+02:00"; -12600 s gives 210 minutes, written
    // "-03:30"; UTC gives "+00:00".
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
         + QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Any type not matched here falls back to the plain TimeSeries name.
const char *typeName(SeriesType type)
{
    switch (type) {
    case SeriesType::PatchClampSeries:
        return "PatchClampSeries";
    case SeriesType::CurrentClampSeries:
        return "CurrentClampSeries";
    case SeriesType::VoltageClampSeries:
        return "VoltageClampSeries";
    case SeriesType::CurrentClampStimulusSeries:
        return "CurrentClampStimulusSeries";
    case SeriesType::VoltageClampStimulusSeries:
        return "VoltageClampStimulusSeries";
    case SeriesType::TimeSeries:
        break;
    }
    return "TimeSeries";
}

// Int16 counts and UInt8 digital values keep their own little-endian width, and every other
// storage is 32-bit float.
H5::PredType fileType(Storage storage)
{
    switch (storage) {
    case Storage::Int16:
        return H5::PredType::STD_I16LE;
    case Storage::UInt8:
        return H5::PredType::STD_U8LE;
    case Storage::Float32:
        break;
    }
    return H5::PredType::IEEE_F32LE;
}

// One element of a TimeSeriesReferenceVectorData column.
struct TimeSeriesReference
{
    qint32 start;
    qint32 count;
    hobj_ref_t series;
};

// The compound mirrors TimeSeriesReference member by member through HOFFSET, so an array of the
// struct can be written directly.
H5::CompType timeSeriesReferenceType()
{
    H5::CompType type(sizeof(TimeSeriesReference));
    type.insertMember("idx_start", HOFFSET(TimeSeriesReference, start), H5::PredType::NATIVE_INT32);
    type.insertMember("count", HOFFSET(TimeSeriesReference, count), H5::PredType::NATIVE_INT32);
    type.insertMember("timeseries", HOFFSET(TimeSeriesReference, series), H5::PredType::STD_REF_OBJ);
    return type;
}

// One intracellular recording: its electrode's group path, plus the indices in State::series of
// its stimulus and response, -1 when it has none.
struct RecordingRow
{
    QByteArray electrode;
    int stimulus = -1;
    int response = -1;
};

// A series' group path and declared length, kept so the tables can reference the series and give
// its count.
struct SeriesEntry
{
    QByteArray path;
    qint64 length = 0;
};

} // namespace

// A subject counts as empty only when all six texts are, and open then writes no subject group.
bool Subject::isEmpty() const
{
    return subjectId.isEmpty() && species.isEmpty() && sex.isEmpty() && age.isEmpty() && dateOfBirth.isEmpty()
        && description.isEmpty();
}

// open replaces the whole State, so nothing from an earlier file carries over.
struct NwbWriter::State
{
    QString target;
    // The temporary, until it has replaced the target.
    QString temporaryPath;
    // Set only once close has given the temporary the target's name.
    bool inPlace = false;

    H5::H5File file;

    // The series being written.
    H5::DataSet data;
    // These three describe the series being filled; writeBlock compares written with length so
    // that no series gets more values than it declared.
    Storage storage = Storage::Float32;
    qint64 length = 0;
    qint64 written = 0;
    // Conversion buffers reused from block to block, resized to each block.
    std::vector<float> floats;
    std::vector<quint8> bytes;

    // The series and table rows in the order they were added; their positions are the indices the
    // add calls return, and only close writes the tables.
    QVector<SeriesEntry> series;
    QVector<RecordingRow> recordings;
    QVector<QVector<int>> simultaneous;
    QVector<QVector<int>> sequential;
    QStringList stimulusTypes;
    QString notes;

    void writeBlock(const void *values, const H5::PredType &memoryType, qint64 count);
    void writeTables();
    // A DynamicTable's id column and its attributes, for rows rows.
    void startTable(H5::Group &table, const char *type, const char *space, const QString &description,
                    const QStringList &columns, qint64 rows);
    // A ragged column of rows of another table: its values and index.
    void writeRegion(H5::Group &table, const char *name, const QByteArray &tablePath, const QString &description,
                     const QVector<QVector<int>> &rows);
    void closeFile();
    void dropTemporary();
};

NwbWriter::NwbWriter()
    : state(std::make_unique<State>())
{
}

NwbWriter::~NwbWriter()
{
    // An unclosed file is abandoned here; only close puts anything at the target.
    discard();
}

bool NwbWriter::isOpen() const
{
    // The temporary path is set when open creates the temporary and cleared by dropTemporary.
    return !state->temporaryPath.isEmpty();
}

bool NwbWriter::isInPlace() const
{
    return state->inPlace;
}

DocumentResult NwbWriter::open(const QString &path, const FileFields &fields)
{
    // Any earlier file is dropped and the state replaced before the new temporary is created.
    discard();
    state = std::make_unique<State>();
    State &s = *state;
    const platform::OpenedHandle created = filecommit::createTemporary(path, &s.temporaryPath,
                                                                       filecommit::Naming::Named);
    if (!created.ok())
        return DocumentResult(path, created.result.reason());
    s.target = path;
    // The library opens it by its name, which some systems refuse while
    // another handle has it open.
    platform::closeHandle(created.handle);
    const QString libraryName = s.temporaryPath;
    // H5F_ACC_TRUNC makes the library start an empty HDF5 file over the temporary just created.
    s.file = H5::H5File(platform::libraryPath(libraryName).constData(), H5F_ACC_TRUNC);

    H5::Group root = s.file.openGroup("/");
    setType(root, "NWBFile");
    setText(root, "nwb_version", QString::fromLatin1(nwbVersion));
    // An unset creation time means now, and an empty identifier gets a fresh UUID.
    const QDateTime createdAt = fields.fileCreated.isValid() ? fields.fileCreated : QDateTime::currentDateTime();
    writeTexts(root, "file_create_date", {isoText(createdAt)});
    writeText(root, "identifier",
              fields.identifier.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : fields.identifier);
    writeText(root, "session_description", fields.sessionDescription);
    writeText(root, "session_start_time", isoText(fields.sessionStart));
    // The reference time equals the session start, so series starting times count from the
    // session's start.
    writeText(root, "timestamps_reference_time", isoText(fields.sessionStart));
    // stimulus is created before stimulus/presentation, and beginSeries and the tables later place
    // their groups under these.
    for (const char *name : {"acquisition", "analysis", "processing", "stimulus", "stimulus/presentation",
                             "stimulus/templates", "general"})
        root.createGroup(name);

    H5::Group general = root.openGroup("general");
    if (!fields.experimenters.isEmpty())
        writeTexts(general, "experimenter", fields.experimenters);
    writeOptionalText(general, "institution", fields.institution);
    writeOptionalText(general, "lab", fields.lab);
    if (!fields.subject.isEmpty()) {
        const Subject &subject = fields.subject;
        H5::Group group = general.createGroup("subject");
        setType(group, "Subject");
        writeOptionalText(group, "subject_id", subject.subjectId);
        writeOptionalText(group, "species", subject.species);
        writeOptionalText(group, "sex", subject.sex);
        writeOptionalText(group, "age", subject.age);
        writeOptionalText(group, "date_of_birth", subject.dateOfBirth);
        writeOptionalText(group, "description", subject.description);
    }
    return DocumentResult();
}

void NwbWriter::setNotes(const QString &notes)
{
    state->notes = notes;
}

void NwbWriter::addDevice(const Device &device)
{
    H5::Group general = state->file.openGroup("/general");
    // The devices group is created along with the first device.
    if (!general.nameExists("devices"))
        general.createGroup("devices");
    // The device's name becomes part of the HDF5 path, so a slash in it would name a nested group.
    H5::Group group = general.createGroup(("devices/" + device.name).toUtf8().constData());
    setType(group, "Device");
    if (!device.description.isEmpty())
        setText(group, "description", device.description);
    if (!device.manufacturer.isEmpty())
        setText(group, "manufacturer", device.manufacturer);
}

void NwbWriter::addElectrode(const Electrode &electrode)
{
    H5::Group general = state->file.openGroup("/general");
    if (!general.nameExists("intracellular_ephys"))
        general.createGroup("intracellular_ephys");
    H5::Group group = general.createGroup(("intracellular_ephys/" + electrode.name).toUtf8().constData());
    setType(group, "IntracellularElectrode");
    writeText(group, "description", electrode.description);
    const QByteArray device = ("/general/devices/" + electrode.device).toUtf8();
    // A soft link stores the device's path rather than the object, so it resolves by name when the
    // file is read.
    if (H5Lcreate_soft(device.constData(), group.getId(), "device", H5P_DEFAULT, H5P_DEFAULT) < 0)
        throw H5::GroupIException("H5Lcreate_soft", "could not link the electrode to its device");
}

int NwbWriter::beginSeries(const SeriesFields &fields)
{
    State &s = *state;
    const QByteArray path = ((fields.stimulus ? "/stimulus/presentation/" : "/acquisition/") + fields.name).toUtf8();
    H5::Group group = s.file.createGroup(path.constData());
    setType(group, typeName(fields.type));
    setText(group, "description", fields.description.isEmpty() ? QStringLiteral("no description") : fields.description);
    setText(group, "comments", fields.comments.isEmpty() ? QStringLiteral("no comments") : fields.comments);

    // A negative length counts as zero, and a zero-length dataset is created without chunks or
    // compression.
    const hsize_t length = hsize_t(qMax<qint64>(0, fields.length));
    H5::DSetCreatPropList creation;
    // No fill values are written, because the appends write every element and endSeries refuses a
    // series with fewer values than declared.
    creation.setFillTime(H5D_FILL_TIME_NEVER);
    if (length > 0) {
        // A 100000-value series gets chunks of 65536 values, and a 1000-value series one chunk of
        // 1000. Shuffle is skipped for one-byte values, where reordering bytes changes nothing.
        const hsize_t chunk = std::min(length, chunkValues);
        creation.setChunk(1, &chunk);
        if (fields.storage != Storage::UInt8)
            creation.setShuffle();
        creation.setDeflate(deflateLevel);
    }
    s.data = group.createDataSet("data", fileType(fields.storage), vector(length), creation);
    setText(s.data, "unit", fields.unit);
    setDouble(s.data, "conversion", fields.conversion);
    setDouble(s.data, "offset", fields.offset);
    setDouble(s.data, "resolution", fields.resolution);
    setText(s.data, "continuity", QStringLiteral("continuous"));

    // starting_time with its rate attribute gives the time of every sample, so no timestamps
    // dataset is needed.
    H5::DataSet start = group.createDataSet("starting_time", H5::PredType::IEEE_F64LE, scalar());
    start.write(&fields.startingTime, H5::PredType::NATIVE_DOUBLE);
    setDouble(start, "rate", fields.rate);
    setText(start, "unit", QStringLiteral("seconds"));

    // Only patch-clamp types get the stimulus description, the sweep number and the electrode
    // link; plain time series carry none.
    if (fields.type != SeriesType::TimeSeries) {
        setText(group, "stimulus_description",
                fields.stimulusDescription.isEmpty() ? QStringLiteral("N/A") : fields.stimulusDescription);
        // The sweep number is written only when it fits the unsigned 32-bit attribute.
        if (fields.sweepNumber >= 0 && fields.sweepNumber <= 0xffffffffLL) {
            const quint32 number = quint32(fields.sweepNumber);
            group.createAttribute("sweep_number", H5::PredType::STD_U32LE, scalar())
                .write(H5::PredType::NATIVE_UINT32, &number);
        }
        const QByteArray electrode = ("/general/intracellular_ephys/" + fields.electrode).toUtf8();
        if (H5Lcreate_soft(electrode.constData(), group.getId(), "electrode", H5P_DEFAULT, H5P_DEFAULT) < 0)
            throw H5::GroupIException("H5Lcreate_soft", "could not link the series to its electrode");
    }

    s.storage = fields.storage;
    s.length = qint64(length);
    s.written = 0;
    s.series.push_back({path, qint64(length)});
    // The index is this series' position in series, which intracellular rows and the tables use to
    // refer to it.
    return s.series.size() - 1;
}

void NwbWriter::State::writeBlock(const void *values, const H5::PredType &memoryType, qint64 count)
{
    if (count <= 0)
        return;
    // Values go to the next free positions: with length 1000 and 900 written, a block of 100 fills
    // 900 to 999, while a block of 200 throws before anything is written.
    if (written + count > length)
        throw H5::DataSetIException("NwbWriter", "more values than the series declared");
    H5::DataSpace space = data.getSpace();
    const hsize_t offset = hsize_t(written);
    const hsize_t size = hsize_t(count);
    // The file side is a one-dimensional hyperslab starting at written, and the memory side is the
    // whole block, so successive blocks land back to back.
    space.selectHyperslab(H5S_SELECT_SET, &size, &offset);
    data.write(values, memoryType, vector(size), space);
    written += count;
}

void NwbWriter::appendCounts(const short *counts, qint64 count)
{
    state->writeBlock(counts, H5::PredType::NATIVE_SHORT, count);
}

void NwbWriter::appendValues(const double *values, qint64 count)
{
    State &s = *state;
    // Digital values become 1 for any non-zero value and 0 otherwise, and analog values are
    // narrowed to float. An Int16 series must get its counts through appendCounts.
    if (s.storage == Storage::UInt8) {
        s.bytes.resize(size_t(count));
        std::transform(values, values + count, s.bytes.begin(), [](double value) { return quint8(value != 0.0); });
        s.writeBlock(s.bytes.data(), H5::PredType::NATIVE_UINT8, count);
    } else if (s.storage == Storage::Float32) {
        s.floats.resize(size_t(count));
        std::transform(values, values + count, s.floats.begin(), [](double value) { return float(value); });
        s.writeBlock(s.floats.data(), H5::PredType::NATIVE_FLOAT, count);
    } else {
        throw H5::DataSetIException("NwbWriter", "counts given as values");
    }
}

void NwbWriter::endSeries()
{
    State &s = *state;
    // A series with fewer values than declared is refused before its dataset is closed.
    if (s.written != s.length)
        throw H5::DataSetIException("NwbWriter", "fewer values than the series declared");
    s.data.close();
}

// Rows record only paths and series indices; nothing reaches the file until close. The returned
// row index is what addSimultaneousRecording takes.
int NwbWriter::addIntracellularRecording(const QString &electrode, int stimulusSeries, int responseSeries)
{
    state->recordings.push_back(
        {("/general/intracellular_ephys/" + electrode).toUtf8(), stimulusSeries, responseSeries});
    return state->recordings.size() - 1;
}

int NwbWriter::addSimultaneousRecording(const QVector<int> &recordings)
{
    state->simultaneous.push_back(recordings);
    return state->simultaneous.size() - 1;
}

// Each stimulus type is appended alongside the sequential row it labels, so both lists stay in
// step.
void NwbWriter::addSequentialRecording(const QVector<int> &simultaneousRecordings, const QString &stimulusType)
{
    state->sequential.push_back(simultaneousRecordings);
    state->stimulusTypes << stimulusType;
}

void NwbWriter::State::startTable(H5::Group &table, const char *type, const char *space, const QString &description,
                                  const QStringList &columns, qint64 rows)
{
    setType(table, type, space);
    setText(table, "description", description);
    setTexts(table, "colnames", columns);
    // Rows are identified by their positions, 0 to rows - 1.
    std::vector<qint64> ids(static_cast<size_t>(rows));
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = qint64(i);
    H5::DataSet id = table.createDataSet("id", H5::PredType::STD_I64LE, vector(ids.size()));
    id.write(ids.data(), H5::PredType::NATIVE_INT64);
    setType(id, "ElementIdentifiers", common);
}

void NwbWriter::State::writeRegion(H5::Group &table, const char *name, const QByteArray &tablePath,
                                   const QString &description, const QVector<QVector<int>> &rows)
{
    // Rows [[0, 1], [2]] give values 0, 1, 2 and ends 2, 3: row i spans from the previous end up
    // to its own end, and an empty row repeats the previous end.
    std::vector<qint64> values;
    std::vector<quint64> ends;
    for (const QVector<int> &row : rows) {
        values.insert(values.end(), row.begin(), row.end());
        ends.push_back(values.size());
    }
    H5::DataSet region = table.createDataSet(name, H5::PredType::STD_I64LE, vector(values.size()));
    if (!values.empty())
        region.write(values.data(), H5::PredType::NATIVE_INT64);
    setType(region, "DynamicTableRegion", common);
    setText(region, "description", description);
    // The table attribute references the table whose rows these values index, so that table must
    // already exist.
    setReference(region, "table", file, tablePath);

    const QByteArray indexName = QByteArray(name) + "_index";
    H5::DataSet index = table.createDataSet(indexName.constData(), H5::PredType::STD_U64LE, vector(ends.size()));
    if (!ends.empty())
        index.write(ends.data(), H5::PredType::NATIVE_UINT64);
    setType(index, "VectorIndex", common);
    setText(index, "description", QStringLiteral("Index for VectorData '%1'").arg(QString::fromLatin1(name)));
    // The index's target is the values column by its full path: the table's path, then the
    // column's name.
    setReference(index, "target", file, table.getObjName().c_str() + QByteArray("/") + name);
}

void NwbWriter::State::writeTables()
{
    // Without any intracellular recording, none of the tables is written, even if simultaneous or
    // sequential rows were added.
    if (recordings.isEmpty())
        return;
    const QByteArray folder = "/general/intracellular_ephys";
    const QByteArray recordingsPath = folder + "/intracellular_recordings";
    H5::Group table = file.createGroup(recordingsPath.constData());
    const qint64 rows = recordings.size();
    // The recordings table has no columns of its own. Its categories name the three sub-tables,
    // each with one row per recording.
    startTable(table, "IntracellularRecordingsTable", core,
               QStringLiteral("A table to group together a stimulus and response from a single electrode and a single "
                              "simultaneous recording and for storing metadata about the intracellular recording."),
               {}, rows);
    setTexts(table, "categories",
             {QStringLiteral("electrodes"), QStringLiteral("stimuli"), QStringLiteral("responses")});

    H5::Group electrodes = table.createGroup("electrodes");
    startTable(electrodes, "IntracellularElectrodesTable", core,
               QStringLiteral("Table for storing intracellular electrode related metadata."),
               {QStringLiteral("electrode")}, rows);
    // Each electrode cell references the electrode's group, resolved now, so that group must
    // exist.
    std::vector<hobj_ref_t> references(static_cast<size_t>(rows));
    for (qint64 row = 0; row < rows; ++row)
        file.reference(&references[size_t(row)], recordings.at(int(row)).electrode.constData());
    H5::DataSet electrode = electrodes.createDataSet("electrode", H5::PredType::STD_REF_OBJ, vector(hsize_t(rows)));
    electrode.write(references.data(), H5::PredType::STD_REF_OBJ);
    setType(electrode, "VectorData", common);
    setText(electrode, "description",
            QStringLiteral("Column for storing the reference to the intracellular electrode."));

    // A row without a stimulus or a response points at the series it has,
    // with -1 for start and count.
    const auto writeReferences = [&](const char *groupName, const char *type, const char *column,
                                     const QString &description, bool stimulus) {
        H5::Group group = table.createGroup(groupName);
        startTable(group, type, core, description, {QString::fromLatin1(column)}, rows);
        std::vector<TimeSeriesReference> values(static_cast<size_t>(rows));
        for (qint64 row = 0; row < rows; ++row) {
            const RecordingRow &recording = recordings.at(int(row));
            const int own = stimulus ? recording.stimulus : recording.response;
            const int series = own >= 0 ? own : (stimulus ? recording.response : recording.stimulus);
            TimeSeriesReference &value = values[size_t(row)];
            value.start = own >= 0 ? 0 : -1;
            // The count is the series' whole declared length, capped at INT32_MAX to fit the
            // 32-bit field.
            value.count = own >= 0 ? qint32(std::min<qint64>(this->series.at(series).length, INT32_MAX)) : -1;
            file.reference(&value.series, this->series.at(series).path.constData());
        }
        const H5::CompType type_ = timeSeriesReferenceType();
        H5::DataSet data = group.createDataSet(column, type_, vector(hsize_t(rows)));
        data.write(values.data(), type_);
        setType(data, "TimeSeriesReferenceVectorData", core);
        setText(data, "description", description);
    };
    writeReferences("stimuli", "IntracellularStimuliTable", "stimulus",
                    QStringLiteral("Table for storing intracellular stimulus related metadata."), true);
    writeReferences("responses", "IntracellularResponsesTable", "response",
                    QStringLiteral("Table for storing intracellular response related metadata."), false);

    // Each simultaneous row lists rows of the recordings table, and each sequential row lists rows
    // of the simultaneous table.
    const QByteArray simultaneousPath = folder + "/simultaneous_recordings";
    H5::Group simultaneousTable = file.createGroup(simultaneousPath.constData());
    startTable(simultaneousTable, "SimultaneousRecordingsTable", core,
               QStringLiteral("The intracellular recordings of each sweep"), {QStringLiteral("recordings")},
               simultaneous.size());
    writeRegion(simultaneousTable, "recordings", recordingsPath,
                QStringLiteral("The rows of the intracellular recordings table recorded together"), simultaneous);

    // The sequential table is left out when no sequential rows were added.
    if (sequential.isEmpty())
        return;
    H5::Group sequentialTable = file.createGroup((folder + "/sequential_recordings").constData());
    startTable(sequentialTable, "SequentialRecordingsTable", core,
               QStringLiteral("The sweeps recorded one after the other, by type of stimulus"),
               {QStringLiteral("simultaneous_recordings"), QStringLiteral("stimulus_type")}, sequential.size());
    writeRegion(sequentialTable, "simultaneous_recordings", simultaneousPath,
                QStringLiteral("The rows of the simultaneous recordings table"), sequential);
    // One stimulus type text per sequential row, in the order addSequentialRecording received
    // them.
    const Texts types(stimulusTypes);
    H5::DataSet typeColumn = sequentialTable.createDataSet("stimulus_type", textType(), vector(types.size()));
    typeColumn.write(types.data(), textType());
    setType(typeColumn, "VectorData", common);
    setText(typeColumn, "description", QStringLiteral("The type of stimulus of the sweeps"));
}

void NwbWriter::State::closeFile()
{
    data.close();
    file.close();
}

void NwbWriter::State::dropTemporary()
{
    // Close errors are swallowed because this runs on failure paths and from the destructor, where
    // a throw could not be handled.
    try {
        closeFile();
    } catch (const H5::Exception &) {
        // Whatever it held is abandoned with it.
    }
    if (!temporaryPath.isEmpty()) {
        // Left behind, a temporary is removed by the next run that writes
        // to its folder.
        static_cast<void>(platform::removeFile(temporaryPath));
        // Clearing the path marks the writer as not open, so a later discard or close does
        // nothing.
        temporaryPath.clear();
    }
}

DocumentResult NwbWriter::close()
{
    State &s = *state;
    // A writer that is not open has nothing to commit and reports success.
    if (!isOpen())
        return DocumentResult();
    // Tables and notes are written only now, after every series and electrode group exists,
    // because their references must resolve.
    s.writeTables();
    if (!s.notes.isEmpty()) {
        H5::Group general = s.file.openGroup("/general");
        writeText(general, "notes", s.notes);
    }
    // On the disk before it replaces the target, so that a crash of the
    // machine never leaves a half-written file under the target's name.
    s.file.flush(H5F_SCOPE_GLOBAL);
    void *libraryHandle = nullptr;
    H5::FileAccPropList access = s.file.getAccessPlist();
    // The virtual file driver's handle is read as an int descriptor for the data sync; a driver
    // that gives none counts as a failure.
    if (H5Fget_vfd_handle(s.file.getId(), access.getId(), &libraryHandle) < 0 || !libraryHandle)
        throw H5::FileIException("H5Fget_vfd_handle", "the file's handle is unknown");
    platform::SystemResult result = platform::syncData(*static_cast<int *>(libraryHandle));
    // The file is closed before the rename whether or not the sync succeeded.
    s.closeFile();
    if (result)
        result = filecommit::giveName(-1, s.target, &s.temporaryPath, [] {});
    // This removes the temporary if its path is still set.
    s.dropTemporary();
    if (!result)
        return DocumentResult(s.target, result.reason());
    // From here on the target holds the new file; a failed folder sync still returns an error, and
    // isInPlace lets the caller tell that case apart.
    s.inPlace = true;
    const platform::SystemResult synced = platform::syncFolder(QFileInfo(s.target).absolutePath());
    if (!synced)
        return DocumentResult(s.target, synced.reason());
    return DocumentResult();
}

void NwbWriter::discard()
{
    // With no open temporary there is nothing to drop.
    if (state && isOpen())
        state->dropTemporary();
}

} // namespace nwb
