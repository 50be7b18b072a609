// SPDX-License-Identifier: GPL-3.0-or-later
#include "h5writer.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

QByteArray encoded(const QString &path)
{
    // Every path, file names and object names alike, goes to the library as UTF-8 bytes.
    return path.toUtf8();
}

// Missing groups along a path are made by the library; names are UTF-8.
H5::LinkCreatPropList linkCreation()
{
    // Used for every dataset and link this writer creates, so intermediate groups need not exist
    // beforehand.
    H5::LinkCreatPropList list;
    list.setCreateIntermediateGroup(true);
    list.setCharEncoding(H5T_CSET_UTF8);
    return list;
}

// True when every component of path exists, tested one at a time because
// the library's test fails on a missing intermediate component.
bool pathExists(const H5::H5File &file, const QByteArray &path)
{
    // E.g. "/a/b" tests "/a" and then "/a/b", stopping at the first that is missing; empty
    // components from doubled, leading or trailing slashes are skipped, so "" and "/" test nothing
    // and count as existing.
    const QList<QByteArray> components = path.split('/');
    QByteArray prefix = path.startsWith('/') ? QByteArray("/") : QByteArray();
    bool any = false;
    for (const QByteArray &component : components) {
        if (component.isEmpty())
            continue;
        if (any)
            prefix += '/';
        prefix += component;
        any = true;
        if (!file.nameExists(prefix.constData()))
            return false;
    }
    return true;
}

hsize_t elementCount(const QVector<hsize_t> &dims)
{
    // The product of the dimensions: 1 for no dimensions, 0 when any dimension is 0.
    hsize_t count = 1;
    for (hsize_t dim : dims)
        count *= dim;
    return count;
}

void checkCount(const QVector<hsize_t> &dims, int values)
{
    // E.g. dims {2, 3} need exactly 6 values; empty dims are refused even for one value, because
    // every dataset written through here is simple.
    if (dims.isEmpty() || elementCount(dims) != hsize_t(values))
        throw std::invalid_argument("H5Writer: the dimensions do not match the number of values");
}

H5::DataSpace simpleSpace(const QVector<hsize_t> &dims)
{
    return H5::DataSpace(dims.size(), dims.constData());
}

H5T_cset_t characterSet(const QList<QByteArray> &texts)
{
    for (const QByteArray &text : texts) {
        // A byte of 0x80 or above means non-ASCII text in UTF-8; otherwise the type says ASCII.
        if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return H5T_CSET_UTF8;
    }
    return H5T_CSET_ASCII;
}

void writeNumbers(H5::H5File &file, const QString &path, const H5::PredType &fileType, const H5::PredType &memoryType,
                  const void *values, const QVector<hsize_t> &dims, hsize_t chunkColumns = 0)
{
    H5::DSetCreatPropList creation;
    QVector<hsize_t> maxDims = dims;
    // A chunked dataset may grow: e.g. dims {4, 1000} with chunkColumns 256 get chunks {4, 256}
    // and maximum {4, unlimited}.
    if (chunkColumns > 0) {
        if (dims.size() != 2)
            throw std::invalid_argument("H5Writer: only a two-dimensional dataset is chunked");
        // WaveSurfer lets a sweep grow: the second dimension is unlimited.
        maxDims[1] = H5S_UNLIMITED;
        // A chunk dimension cannot be 0, so dims {0, 1000} get chunks {1, 256} and may grow in
        // both dimensions.
        if (dims[0] == 0)
            maxDims[0] = H5S_UNLIMITED;
        const hsize_t chunk[2] = {std::max<hsize_t>(dims[0], 1), chunkColumns};
        creation.setChunk(2, chunk);
    }
    const H5::DataSpace space(dims.size(), dims.constData(), maxDims.constData());
    const H5::DataSet dataSet = file.createDataSet(encoded(path).constData(), fileType, space, creation,
                                                   H5::DSetAccPropList::DEFAULT, linkCreation());
    // A dataset of no elements is only created; there is nothing to write.
    if (elementCount(dims) > 0)
        dataSet.write(values, memoryType);
}

} // namespace

// Create truncates any existing file; the other mode opens it for reading and writing, and the
// library's exception propagates if it cannot.
H5Writer::H5Writer(const QString &fileName, Mode mode)
    : file(encoded(fileName).constData(), mode == Mode::Create ? H5F_ACC_TRUNC : H5F_ACC_RDWR)
{
}

H5Writer::~H5Writer()
{
    // Errors on close are swallowed so that the destructor never throws.
    try {
        file.close();
    } catch (...) {
    }
}

void H5Writer::createGroup(const QString &path)
{
    QByteArray name = encoded(path);
    // Trailing slashes are dropped but a lone "/" stays; any object already at the path, group or
    // not, makes this do nothing.
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    if (pathExists(file, name))
        return;
    file.createGroup(name.constData(), linkCreation());
}

void H5Writer::writeFixedStrings(const QString &path, const QStringList &values, Padding padding, int width,
                                 const QVector<hsize_t> &dims)
{
    QList<QByteArray> texts;
    // Lengths are UTF-8 bytes, at least 1: a width of 0 or less takes the longest text, e.g. "ab"
    // and "cde" give width 3.
    int longest = 1;
    for (const QString &value : values) {
        texts << value.toUtf8();
        longest = std::max(longest, texts.last().size());
    }
    const size_t stringWidth = size_t(width > 0 ? width : longest);
    // Without dims the strings form a one-dimensional dataset of their count.
    const QVector<hsize_t> shape = dims.isEmpty() ? QVector<hsize_t>{hsize_t(values.size())} : dims;
    checkCount(shape, values.size());

    // Every string is padded to the width as stored: blanks for space padding.
    const char fill = padding == Padding::Space ? ' ' : '\0';
    // Each string takes width bytes at i * width, cut at that many bytes when longer; the buffer
    // has at least one byte so that data() is valid for an empty list.
    std::vector<char> buffer(std::max<size_t>(1, size_t(values.size()) * stringWidth), fill);
    for (int i = 0; i < texts.size(); ++i) {
        const QByteArray &text = texts.at(i);
        std::copy_n(text.constData(), std::min(size_t(text.size()), stringWidth),
                    buffer.data() + size_t(i) * stringWidth);
    }

    H5::StrType type(H5::PredType::C_S1, stringWidth);
    type.setCset(characterSet(texts));
    // Any padding other than Space or Null is stored as null-terminated.
    type.setStrpad(padding == Padding::Space  ? H5T_STR_SPACEPAD
                   : padding == Padding::Null ? H5T_STR_NULLPAD
                                              : H5T_STR_NULLTERM);
    const H5::DataSet dataSet = file.createDataSet(encoded(path).constData(), type, simpleSpace(shape),
                                                   H5::DSetCreatPropList::DEFAULT, H5::DSetAccPropList::DEFAULT,
                                                   linkCreation());
    if (!values.isEmpty())
        dataSet.write(buffer.data(), type);
}

void H5Writer::writeVariableStrings(const QString &path, const QStringList &values)
{
    QList<QByteArray> texts;
    for (const QString &value : values)
        texts << value.toUtf8();
    std::vector<const char *> pointers;
    pointers.reserve(size_t(values.size()));
    // The texts list keeps the UTF-8 bytes alive while the pointers are written; a null QString is
    // stored as a null pointer, while an empty one points to an empty text.
    for (int i = 0; i < values.size(); ++i)
        pointers.push_back(values.at(i).isNull() ? nullptr : texts.at(i).constData());

    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    type.setCset(characterSet(texts));
    const QVector<hsize_t> shape{hsize_t(values.size())};
    const H5::DataSet dataSet = file.createDataSet(encoded(path).constData(), type, simpleSpace(shape),
                                                   H5::DSetCreatPropList::DEFAULT, H5::DSetAccPropList::DEFAULT,
                                                   linkCreation());
    if (!pointers.empty())
        dataSet.write(pointers.data(), type);
}

void H5Writer::writeUnwrittenVariableString(const QString &path)
{
    // Creates a one-element variable-length string dataset and writes nothing to it.
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    type.setStrpad(H5T_STR_SPACEPAD);
    const QVector<hsize_t> shape{1};
    file.createDataSet(encoded(path).constData(), type, simpleSpace(shape), H5::DSetCreatPropList::DEFAULT,
                       H5::DSetAccPropList::DEFAULT, linkCreation());
}

void H5Writer::writeDoubles(const QString &path, const QVector<double> &values, const QVector<hsize_t> &dims)
{
    checkCount(dims, values.size());
    // Stored little-endian whatever the machine; the library converts from the native type.
    writeNumbers(file, path, H5::PredType::IEEE_F64LE, H5::PredType::NATIVE_DOUBLE, values.constData(), dims);
}

void H5Writer::writeInts(const QString &path, const QVector<int> &values, const QVector<hsize_t> &dims)
{
    checkCount(dims, values.size());
    writeNumbers(file, path, H5::PredType::STD_I32LE, H5::PredType::NATIVE_INT, values.constData(), dims);
}

void H5Writer::writeFloats(const QString &path, const QVector<float> &values, const QVector<hsize_t> &dims)
{
    checkCount(dims, values.size());
    writeNumbers(file, path, H5::PredType::IEEE_F32LE, H5::PredType::NATIVE_FLOAT, values.constData(), dims);
}

void H5Writer::writeIntegers(const QString &path, const QVector<quint32> &values, const QVector<hsize_t> &dims,
                             int bits, bool isSigned)
{
    checkCount(dims, values.size());
    // Bits of 8 or 16 choose a narrower stored type; any other value stores 32 bits. The values
    // are passed in memory as 32-bit unsigned integers.
    const H5::PredType &stored = bits == 8  ? (isSigned ? H5::PredType::STD_I8LE : H5::PredType::STD_U8LE)
                               : bits == 16 ? (isSigned ? H5::PredType::STD_I16LE : H5::PredType::STD_U16LE)
                                            : (isSigned ? H5::PredType::STD_I32LE : H5::PredType::STD_U32LE);
    writeNumbers(file, path, stored, H5::PredType::NATIVE_UINT32, values.constData(), dims);
}

void H5Writer::writeShorts(const QString &path, const QVector<short> &values, const QVector<hsize_t> &dims,
                           ByteOrder order, hsize_t chunkColumns)
{
    checkCount(dims, values.size());
    // The byte order chosen is the one in the file; a chunkColumns above 0 makes the dataset
    // growable, as in writeNumbers().
    writeNumbers(file, path, order == ByteOrder::Big ? H5::PredType::STD_I16BE : H5::PredType::STD_I16LE,
                 H5::PredType::NATIVE_SHORT, values.constData(), dims, chunkColumns);
}

void H5Writer::writeShortsAs(const QString &path, const QVector<short> &values, const QVector<hsize_t> &dims,
                             const H5::PredType &fileType)
{
    checkCount(dims, values.size());
    // The caller chooses the stored type; the values are converted from native shorts.
    writeNumbers(file, path, fileType, H5::PredType::NATIVE_SHORT, values.constData(), dims);
}

void H5Writer::declareUnwritten(const QString &path, const H5::DataType &type, const QVector<hsize_t> &dims,
                                const void *fill)
{
    if (dims.isEmpty())
        throw std::invalid_argument("H5Writer: an unwritten dataset needs dimensions");
    // Small chunks, so that the library allocates nothing up front; a
    // dimension of 0 may grow, as chunks cannot be empty.
    QVector<hsize_t> maxDims = dims;
    QVector<hsize_t> chunk;
    // Chunks are at most 64 along each dimension and at least 1: dims {3, 1000} get chunks {3,
    // 64}, dims {0, 10} get {1, 10} with the first dimension unlimited.
    for (int i = 0; i < dims.size(); ++i) {
        chunk << std::max<hsize_t>(1, std::min<hsize_t>(dims[i], 64));
        if (dims[i] == 0)
            maxDims[i] = H5S_UNLIMITED;
    }
    H5::DSetCreatPropList creation;
    creation.setChunk(chunk.size(), chunk.constData());
    // When given, reads of unwritten elements return fill.
    if (fill)
        creation.setFillValue(type, fill);
    const H5::DataSpace space(dims.size(), dims.constData(), maxDims.constData());
    file.createDataSet(encoded(path).constData(), type, space, creation, H5::DSetAccPropList::DEFAULT, linkCreation());
}

void H5Writer::declareExternalShorts(const QString &path, const QVector<hsize_t> &dims, const QString &externalFile)
{
    H5::DSetCreatPropList creation;
    // The data live in externalFile from offset 0, elements times 2 bytes, as little-endian 16-bit
    // integers.
    creation.setExternal(encoded(externalFile).constData(), 0, elementCount(dims) * sizeof(qint16));
    file.createDataSet(encoded(path).constData(), H5::PredType::STD_I16LE, simpleSpace(dims), creation,
                       H5::DSetAccPropList::DEFAULT, linkCreation());
}

void H5Writer::declareVirtualShorts(const QString &path, const QVector<hsize_t> &dims, const QString &sourceFile,
                                    const QString &sourceDataSet)
{
    const H5::DataSpace space = simpleSpace(dims);
    H5::DSetCreatPropList creation;
    // The whole source dataset maps onto the whole of this one, using one selection for both
    // sides.
    if (H5Pset_virtual(creation.getId(), space.getId(), encoded(sourceFile).constData(),
                       encoded(sourceDataSet).constData(), space.getId())
        < 0)
        throw std::runtime_error("H5Writer: H5Pset_virtual failed");
    file.createDataSet(encoded(path).constData(), H5::PredType::STD_I16LE, space, creation,
                       H5::DSetAccPropList::DEFAULT, linkCreation());
}

void H5Writer::linkExternal(const QString &path, const QString &target, const QString &object)
{
    // The link at path names object in target; the library resolves it when it is opened.
    if (H5Lcreate_external(encoded(target).constData(), encoded(object).constData(), file.getId(),
                           encoded(path).constData(), linkCreation().getId(), H5P_DEFAULT)
        < 0)
        throw std::runtime_error("H5Writer: H5Lcreate_external failed");
}

void H5Writer::linkHard(const QString &existing, const QString &path)
{
    if (H5Lcreate_hard(file.getId(), encoded(existing).constData(), file.getId(), encoded(path).constData(),
                       linkCreation().getId(), H5P_DEFAULT)
        < 0)
        throw std::runtime_error("H5Writer: H5Lcreate_hard failed");
}

void H5Writer::unlink(const QString &path)
{
    if (H5Ldelete(file.getId(), encoded(path).constData(), H5P_DEFAULT) < 0)
        throw std::runtime_error("H5Writer: H5Ldelete failed");
}

// E.g. rows 2, columns 0, chunkColumns 0 give chunks {2, 1} and maximum {2, unlimited}; 0 rows
// leave the rows unlimited too.
H5::DataSet H5Writer::createShortMatrix(const QString &path, hsize_t rows, hsize_t columns, hsize_t chunkColumns)
{
    const hsize_t dims[2] = {rows, columns};
    const hsize_t maxDims[2] = {rows > 0 ? rows : H5S_UNLIMITED, H5S_UNLIMITED};
    const hsize_t chunk[2] = {std::max<hsize_t>(rows, 1), std::max<hsize_t>(chunkColumns, 1)};
    H5::DSetCreatPropList creation;
    creation.setChunk(2, chunk);
    const H5::DataSpace space(2, dims, maxDims);
    return file.createDataSet(encoded(path).constData(), H5::PredType::STD_I16LE, space, creation,
                              H5::DSetAccPropList::DEFAULT, linkCreation());
}

void H5Writer::writeShortBlock(H5::DataSet &dataSet, hsize_t rows, hsize_t offset, hsize_t count, const short *rowMajor)
{
    // An empty block writes nothing and leaves the extent alone.
    if (rows == 0 || count == 0)
        return;
    hsize_t dims[2] = {0, 0};
    dataSet.getSpace().getSimpleExtentDims(dims);
    // A block past the end grows the dataset, as a recording does.
    if (offset + count > dims[1] || rows > dims[0]) {
        // E.g. an extent of {2, 100} with offset 90 and count 20 grows to {2, 110}.
        const hsize_t grown[2] = {std::max(rows, dims[0]), std::max(offset + count, dims[1])};
        dataSet.extend(grown);
    }
    // The space is fetched again after any extend, since the earlier one holds the old extent.
    H5::DataSpace fileSpace = dataSet.getSpace();
    const hsize_t start[2] = {0, offset};
    const hsize_t block[2] = {rows, count};
    fileSpace.selectHyperslab(H5S_SELECT_SET, block, start);
    const H5::DataSpace memorySpace(2, block);
    // rowMajor holds rows times count values, each row's count values together.
    dataSet.write(rowMajor, H5::PredType::NATIVE_SHORT, memorySpace, fileSpace);
}

H5::H5File &H5Writer::h5File()
{
    return file;
}

void H5Writer::compress(const QString &path, const QVector<hsize_t> &chunkDims, const Compression &compression)
{
    const QByteArray name = encoded(path);
    std::vector<char> bytes;
    H5::DataType type;
    H5::DataSpace space;
    {
        const H5::DataSet stored = file.openDataSet(name.constData());
        type = stored.getDataType();
        space = stored.getSpace();
        bytes.resize(size_t(space.getSimpleExtentNpoints()) * type.getSize());
        // In the stored type: the bytes come back unchanged.
        stored.read(bytes.data(), type);
    }
    // The old dataset's handle is closed before its link is removed and the new dataset takes its
    // name, type and space.
    file.unlink(name.constData());
    QVector<hsize_t> chunk = chunkDims;
    std::vector<hsize_t> extent(size_t(space.getSimpleExtentNdims()));
    space.getSimpleExtentDims(extent.data());
    for (int i = 0; i < chunk.size() && size_t(i) < extent.size(); ++i) {
        // A chunk dimension of 0 takes the whole extent: chunkDims {0, 1024} on an extent of {4,
        // 5000} give {4, 1024}.
        if (chunk[i] == 0)
            chunk[i] = extent[size_t(i)];
    }
    H5::DSetCreatPropList creation;
    creation.setChunk(chunk.size(), chunk.constData());
    // Filters run in the order added: the mandatory first filter, shuffle, deflate at
    // compression.level (always added), then the Fletcher-32 checksum.
    if (compression.firstFilter != 0
        && H5Pset_filter(creation.getId(), compression.firstFilter, H5Z_FLAG_MANDATORY, 0, nullptr) < 0)
        throw H5::PropListIException("H5Writer::compress", "H5Pset_filter failed");
    if (compression.shuffle)
        creation.setShuffle();
    creation.setDeflate(compression.level);
    if (compression.fletcher32)
        creation.setFletcher32();
    file.createDataSet(name.constData(), type, space, creation, H5::DSetAccPropList::DEFAULT, linkCreation())
        .write(bytes.data(), type);
}

void H5Writer::replaceStoredChunk(const QString &path, const QVector<hsize_t> &origin, const QByteArray &bytes,
                                  quint32 filterMask)
{
    const H5::DataSet dataSet = file.openDataSet(encoded(path).constData());
    // The bytes are stored as the chunk at origin exactly as given, without passing through the
    // dataset's filters; filterMask records which of those filters they skipped.
    if (H5Dwrite_chunk(dataSet.getId(), H5P_DEFAULT, filterMask, origin.constData(), size_t(bytes.size()),
                       bytes.constData())
        < 0)
        throw H5::DataSetIException("H5Writer::replaceStoredChunk", "H5Dwrite_chunk failed");
}
