// SPDX-License-Identifier: GPL-3.0-or-later
#include "nwbfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <H5Cpp.h>

namespace {

// Appends every string element of the space to texts and returns the first one, or an empty string
// when there is none.
QString readText(const H5::DataType &type, const H5::DataSpace &space, const std::function<void(void *)> &read,
                 QStringList &texts)
{
    const hssize_t count = space.getSimpleExtentNpoints();
    if (type.isVariableStr()) {
        // For variable-length strings the read fills in one pointer per element; each is freed
        // once its text has been copied.
        std::vector<char *> pointers(size_t(count), nullptr);
        read(pointers.data());
        for (char *text : pointers) {
            texts << QString::fromUtf8(text);
            free(text);
        }
    } else {
        const size_t width = type.getSize();
        std::vector<char> bytes(size_t(count) * width);
        read(bytes.data());
        for (hssize_t i = 0; i < count; ++i)
            texts << QString::fromUtf8(bytes.data() + size_t(i) * width, int(width));
    }
    return texts.value(0);
}

QString attributeText(const H5::H5Object &object, const char *name)
{
    // An absent attribute gives an empty string instead of an error.
    if (!object.attrExists(name))
        return QString();
    H5::Attribute attribute = object.openAttribute(name);
    QStringList texts;
    const H5::StrType type = attribute.getStrType();
    return readText(
        type, attribute.getSpace(), [&](void *buffer) { attribute.read(type, buffer); }, texts);
}

double attributeDouble(const H5::H5Object &object, const char *name)
{
    double value = 0.0;
    if (object.attrExists(name))
        object.openAttribute(name).read(H5::PredType::NATIVE_DOUBLE, &value);
    return value;
}

QString referenceTarget(const H5::H5File &file, const hobj_ref_t &reference)
{
    // Zero-filled, so a name that cannot be got comes back as an empty string.
    char name[1024] = {};
    H5Rget_name(file.getId(), H5R_OBJECT, &reference, name, sizeof name);
    return QString::fromUtf8(name);
}

} // namespace

QString nwbValidator(QString &missing)
{
    // The validator is only used when the environment variable names an existing file; otherwise
    // missing gets the reason and an empty path comes back, while on success missing is left as it
    // was.
    const QString validator = qEnvironmentVariable("DRAV_NWB_VALIDATOR");
    if (!validator.isEmpty() && QFileInfo(validator).isFile())
        return validator;
    missing = QStringLiteral("the NWB validator is not here (DRAV_NWB_VALIDATOR: %1)")
                  .arg(validator.isEmpty() ? QStringLiteral("not set") : validator);
    return QString();
}

QString nwbValidationErrors(const QString &validator, const QString &file)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The validator script is run by /usr/bin/python3 with the file as its argument, and its
    // output and errors are merged into one stream.
    process.start(QStringLiteral("/usr/bin/python3"), {validator, file});
    if (!process.waitForFinished(120000))
        return QStringLiteral("the validator did not finish");
    const QString output = QString::fromUtf8(process.readAll());
    // Empty only when the validator exits normally with code 0 and reports ": 0 error(s)"; in any
    // other case the output, or a fixed message when there is none, is returned.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        && output.contains(QStringLiteral(": 0 error(s)")))
        return QString();
    return output.isEmpty() ? QStringLiteral("the validator failed without saying why") : output;
}

QVector<double> NwbSeries::values() const
{
    QVector<double> result;
    result.reserve(stored.size());
    // Stored values are scaled to the series' unit: with conversion 0.001 and offset 0, a stored
    // 1500 gives 1.5.
    for (double value : stored)
        result << value * conversion + offset;
    return result;
}

NwbSeries readNwbSeries(const QString &file, const QString &path)
{
    NwbSeries series;
    H5::H5File h5(file.toUtf8().constData(), H5F_ACC_RDONLY);
    H5::Group group = h5.openGroup(path.toUtf8().constData());
    series.type = attributeText(group, "neurodata_type");
    series.description = attributeText(group, "description");
    series.stimulusDescription = attributeText(group, "stimulus_description");
    // The sweep number is optional and read as an unsigned 32-bit value.
    if (group.attrExists("sweep_number")) {
        quint32 number = 0;
        group.openAttribute("sweep_number").read(H5::PredType::NATIVE_UINT32, &number);
        series.sweepNumber = number;
    }
    H5L_info_t link;
    // Only a soft link counts, and its stored target path is read without following it; val_size
    // leaves out the terminator, hence the extra byte.
    if (H5Lexists(group.getId(), "electrode", H5P_DEFAULT) > 0
        && H5Lget_info(group.getId(), "electrode", &link, H5P_DEFAULT) >= 0 && link.type == H5L_TYPE_SOFT) {
        std::vector<char> target(link.u.val_size + 1, 0);
        H5Lget_val(group.getId(), "electrode", target.data(), target.size(), H5P_DEFAULT);
        series.electrode = QString::fromUtf8(target.data());
    }
    H5::DataSet data = group.openDataSet("data");
    series.unit = attributeText(data, "unit");
    series.conversion = attributeDouble(data, "conversion");
    series.offset = attributeDouble(data, "offset");
    series.resolution = attributeDouble(data, "resolution");
    const H5::DataType type = data.getDataType();
    // The stored element type as text: an 8-byte float gives "float64", a 2-byte unsigned integer
    // gives "uint16".
    if (type.getClass() == H5T_FLOAT)
        series.storedType = QStringLiteral("float%1").arg(type.getSize() * 8);
    else
        series.storedType = QStringLiteral("%1int%2")
                                .arg(data.getIntType().getSign() == H5T_SGN_NONE ? "u" : "")
                                .arg(type.getSize() * 8);
    series.stored.resize(int(data.getSpace().getSimpleExtentNpoints()));
    // The data is converted to doubles while it is read; an empty dataset is not read at all.
    if (!series.stored.isEmpty())
        data.read(series.stored.data(), H5::PredType::NATIVE_DOUBLE);
    const H5::DSetCreatPropList creation = data.getCreatePlist();
    // Counted as compressed only when the data is chunked and has at least one filter.
    series.compressed = creation.getLayout() == H5D_CHUNKED && creation.getNfilters() > 0;
    H5::DataSet start = group.openDataSet("starting_time");
    start.read(&series.startingTime, H5::PredType::NATIVE_DOUBLE);
    series.rate = attributeDouble(start, "rate");
    return series;
}

QStringList nwbNames(const QString &file, const QString &group)
{
    QStringList names;
    H5::H5File h5(file.toUtf8().constData(), H5F_ACC_RDONLY);
    // A group that is not there gives an empty list; otherwise the names of its direct members
    // come back in index order.
    if (!h5.nameExists(group.toUtf8().constData()))
        return names;
    const H5::Group opened = h5.openGroup(group.toUtf8().constData());
    for (hsize_t i = 0; i < opened.getNumObjs(); ++i)
        names << QString::fromStdString(opened.getObjnameByIdx(i));
    return names;
}

QStringList nwbTexts(const QString &file, const QString &path)
{
    QStringList texts;
    H5::H5File h5(file.toUtf8().constData(), H5F_ACC_RDONLY);
    // "object@attribute" reads a string attribute of that group or dataset; a path without '@'
    // reads a string dataset.
    const int at = path.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QByteArray object = path.left(at).toUtf8();
        const QByteArray name = path.mid(at + 1).toUtf8();
        const H5O_type_t kind = h5.childObjType(object.constData());
        // Any child that is not a group is opened as a dataset.
        if (kind == H5O_TYPE_GROUP) {
            H5::Attribute attribute = h5.openGroup(object.constData()).openAttribute(name.constData());
            const H5::StrType type = attribute.getStrType();
            readText(
                type, attribute.getSpace(), [&](void *buffer) { attribute.read(type, buffer); }, texts);
        } else {
            H5::Attribute attribute = h5.openDataSet(object.constData()).openAttribute(name.constData());
            const H5::StrType type = attribute.getStrType();
            readText(
                type, attribute.getSpace(), [&](void *buffer) { attribute.read(type, buffer); }, texts);
        }
        return texts;
    }
    H5::DataSet data = h5.openDataSet(path.toUtf8().constData());
    const H5::StrType type = data.getStrType();
    readText(
        type, data.getSpace(), [&](void *buffer) { data.read(buffer, type); }, texts);
    return texts;
}

QVector<NwbRecordingRow> readNwbRecordings(const QString &file)
{
    struct Reference
    {
        qint32 start;
        qint32 count;
        hobj_ref_t series;
    };
    // A compound type matching the table's idx_start, count and timeseries members; HOFFSET ties
    // each member to where it lies in Reference.
    H5::CompType type(sizeof(Reference));
    type.insertMember("idx_start", HOFFSET(Reference, start), H5::PredType::NATIVE_INT32);
    type.insertMember("count", HOFFSET(Reference, count), H5::PredType::NATIVE_INT32);
    type.insertMember("timeseries", HOFFSET(Reference, series), H5::PredType::STD_REF_OBJ);

    H5::H5File h5(file.toUtf8().constData(), H5F_ACC_RDONLY);
    const QByteArray table = "/general/intracellular_ephys/intracellular_recordings";
    H5::DataSet electrodes = h5.openDataSet(table + "/electrodes/electrode");
    // The row count comes from the electrode column, and the stimulus and response datasets are
    // read into buffers of that size.
    const int rows = int(electrodes.getSpace().getSimpleExtentNpoints());
    std::vector<hobj_ref_t> electrodeReferences(static_cast<size_t>(rows));
    electrodes.read(electrodeReferences.data(), H5::PredType::STD_REF_OBJ);
    std::vector<Reference> stimuli(static_cast<size_t>(rows));
    std::vector<Reference> responses(static_cast<size_t>(rows));
    h5.openDataSet(table + "/stimuli/stimulus").read(stimuli.data(), type);
    h5.openDataSet(table + "/responses/response").read(responses.data(), type);
    QVector<NwbRecordingRow> result;
    for (size_t row = 0; row < size_t(rows); ++row) {
        NwbRecordingRow value;
        // Each object reference is turned into the path of the object it points to.
        value.electrode = referenceTarget(h5, electrodeReferences[row]);
        value.stimulusStart = stimuli[row].start;
        value.stimulusCount = stimuli[row].count;
        value.stimulus = referenceTarget(h5, stimuli[row].series);
        value.responseStart = responses[row].start;
        value.responseCount = responses[row].count;
        value.response = referenceTarget(h5, responses[row].series);
        result << value;
    }
    return result;
}

// Reads a ragged column: column_index holds cumulative end positions into column, so values [4, 5,
// 6] with ends [1, 3] give the rows [4] and [5, 6].
QVector<QVector<qint64>> readNwbRegion(const QString &file, const QString &column, QString *table)
{
    H5::H5File h5(file.toUtf8().constData(), H5F_ACC_RDONLY);
    H5::DataSet values = h5.openDataSet(column.toUtf8().constData());
    H5::DataSet index = h5.openDataSet((column + QStringLiteral("_index")).toUtf8().constData());
    std::vector<qint64> all(size_t(values.getSpace().getSimpleExtentNpoints()));
    std::vector<qint64> ends(size_t(index.getSpace().getSimpleExtentNpoints()));
    if (!all.empty())
        values.read(all.data(), H5::PredType::NATIVE_INT64);
    if (!ends.empty())
        index.read(ends.data(), H5::PredType::NATIVE_INT64);
    // When asked for, the column's "table" attribute reference is resolved to the path of the
    // table it refers to.
    if (table) {
        hobj_ref_t reference = 0;
        values.openAttribute("table").read(H5::PredType::STD_REF_OBJ, &reference);
        *table = referenceTarget(h5, reference);
    }
    QVector<QVector<qint64>> rows;
    qint64 begin = 0;
    for (qint64 end : ends) {
        QVector<qint64> row;
        // Positions past the end of the values are skipped, so a row can come out shorter than its
        // index says.
        for (qint64 i = begin; i < end && i < qint64(all.size()); ++i)
            row << all[size_t(i)];
        rows << row;
        begin = end;
    }
    return rows;
}
