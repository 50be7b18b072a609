// SPDX-License-Identifier: GPL-3.0-or-later
#include "h5document.h"

#include "chunkdecoder.h"
#include "filesystem.h"
#include "h5failure.h"
#include "samplescaling.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const char notFoundText[] = "dataSet not found - ";
const char notTextText[] = "dataSet does not hold text - ";
const char notNumbersText[] = "dataSet does not hold numbers - ";
const char emptyText[] = "dataSet holds no value - ";
const char multidimensionalText[] = "dataSet contains multidimensional array - ";
const char notTwoDimensionalText[] = "dataSet is not a one- or two-dimensional array - ";
const char tooLargeText[] = "dataSet is too large to be read whole - ";
const char notIntText[] = "Sweep data is not 'int' type - ";
const char stringsRankText[] = "strings should be one dimensional - ";
// The most the library's metadata cache of a file may hold, as it counts.
const size_t metadataCacheBytes = size_t(4) << 20;
// The widest number type there is, a quadruple-precision float.
const size_t maxNumberBytes = 16;

[[noreturn]] void refuse(const QString &problem)
{
    throw ConversionFailure(problem, ConversionFailure::Source::Dataset);
}

template <typename T> const H5::PredType &nativeType();
template <> const H5::PredType &nativeType<double>()
{
    return H5::PredType::NATIVE_DOUBLE;
}
template <> const H5::PredType &nativeType<int>()
{
    return H5::PredType::NATIVE_INT;
}
template <> const H5::PredType &nativeType<short>()
{
    return H5::PredType::NATIVE_SHORT;
}

// Qt 5 containers hold at most INT_MAX bytes, less their header.
bool fitsContainer(hsize_t count, size_t elementSize)
{
    return count <= hsize_t(INT_MAX - 64) / elementSize;
}

std::vector<hsize_t> dimensionsOf(const H5::DataSpace &space)
{
    const int rank = space.getSimpleExtentNdims();
    std::vector<hsize_t> dimensions(size_t(std::max(rank, 0)));
    if (rank > 0)
        space.getSimpleExtentDims(dimensions.data());
    return dimensions;
}

// Integers and floats are the classes the library converts to native
// numbers; it converts through a buffer of the stored width, which a damaged
// type may declare gigabytes wide. Why a dataset cannot be read as numbers,
// or an empty text.
QString numbersProblem(const H5::DataSet &dataSet, const QString &name)
{
    const H5T_class_t typeClass = dataSet.getTypeClass();
    if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT)
        return notNumbersText + name;
    const size_t width = dataSet.getDataType().getSize();
    if (width > maxNumberBytes)
        return QStringLiteral("dataSet holds numbers of %1 bytes each, wider than any number type - %2")
            .arg(width)
            .arg(name);
    return QString();
}

QString objectName(const H5::DataSet &dataSet)
{
    const H5std_string name = dataSet.getObjName();
    return QString::fromUtf8(name.data(), int(name.size()));
}

// Padding is only a hint in the type: a space-padded text may still hold a NUL
// (hand-edited files do), so every fixed text is cut at its first NUL, and
// the blanks of a space-padded one are padding, not text.
QString fixedText(const char *bytes, size_t width, bool spacePadded)
{
    size_t length = size_t(std::find(bytes, bytes + width, '\0') - bytes);
    if (spacePadded) {
        while (length > 0 && bytes[length - 1] == ' ')
            --length;
    }
    return QString::fromUtf8(bytes, int(length));
}

// Frees what the library allocated for variable-length strings, also when
// decoding them throws.
class VariableStringsGuard
{
public:
    VariableStringsGuard(const H5::DataType &type, const H5::DataSpace &space, char **buffer)
        : type(type)
        , space(space)
        , buffer(buffer)
    {
    }
    ~VariableStringsGuard() { H5Dvlen_reclaim(type.getId(), space.getId(), H5P_DEFAULT, buffer); }
    VariableStringsGuard(const VariableStringsGuard &) = delete;
    VariableStringsGuard &operator=(const VariableStringsGuard &) = delete;

private:
    const H5::DataType &type;
    const H5::DataSpace &space;
    char **buffer;
};

// Variable-length texts are sized as the library converts them, before their
// bytes reach us: one over its limit, or one more than the total allows
// (a text shared by many elements counts for each), ends the read.
const size_t maxVariableTextBytes = 65536;
const size_t maxVariableTextsBytes = size_t(1) << 20;

struct TextBudget
{
    size_t total = 0;
    bool tooLong = false;
    bool tooMuch = false;
};

void *allocateText(size_t bytes, void *info)
{
    auto *budget = static_cast<TextBudget *>(info);
    // The library asks for the text and its terminating NUL.
    if (bytes > maxVariableTextBytes + 1) {
        budget->tooLong = true;
        return nullptr;
    }
    if (bytes > maxVariableTextsBytes - budget->total) {
        budget->tooMuch = true;
        return nullptr;
    }
    budget->total += bytes;
    return std::malloc(bytes);
}

void freeText(void *text, void *)
{
    std::free(text);
}

// Selects the first count elements of a simple dataspace in stored order,
// so that what is not used is never read.
void selectLeading(H5::DataSpace &space, hsize_t count)
{
    const std::vector<hsize_t> dimensions = dimensionsOf(space);
    const size_t rank = dimensions.size();
    std::vector<hsize_t> points(size_t(count) * rank);
    for (hsize_t i = 0; i < count; ++i) {
        hsize_t rest = i;
        for (size_t d = rank; d-- > 0;) {
            points[size_t(i) * rank + d] = rest % dimensions[d];
            rest /= dimensions[d];
        }
    }
    space.selectElements(H5S_SELECT_SET, size_t(count), points.data());
}

// Bytes of one chunk of a dataset stored through filters; 0 otherwise.
qint64 filteredChunkBytes(const H5::DataSet &dataSet, const H5::DSetCreatPropList &creation)
{
    if (creation.getLayout() != H5D_CHUNKED || creation.getNfilters() == 0)
        return 0;
    const int rank = dataSet.getSpace().getSimpleExtentNdims();
    std::vector<hsize_t> chunk(size_t(std::max(rank, 0)));
    if (rank > 0)
        creation.getChunk(rank, chunk.data());
    // The library keeps chunks under 4 GiB, so this cannot overflow.
    qint64 bytes = qint64(dataSet.getDataType().getSize());
    for (hsize_t extent : chunk)
        bytes *= qint64(extent);
    return bytes;
}

// What the optional readers read is a few values: a compressed chunk of
// them larger than this is damage.
const qint64 maxOptionalChunkBytes = qint64(1) << 20;

// Selects at most leading (all when negative) of the count elements of a
// dataspace; how many are selected.
hssize_t selectAtMost(H5::DataSpace &space, hssize_t count, hssize_t leading)
{
    if (leading < 0 || count <= leading || space.getSimpleExtentType() != H5S_SIMPLE)
        return count;
    if (leading > 0)
        selectLeading(space, hsize_t(leading));
    return leading;
}

// Every element of a string dataset, or only its first leading ones, read in
// its own string type. An element of a variable-length dataset that was
// never written reads as an empty text.
QStringList readStrings(const H5::DataSet &dataSet, const QString &name, hssize_t leading = -1)
{
    H5::DataSpace fileSpace = dataSet.getSpace();
    hssize_t count = fileSpace.getSimpleExtentNpoints();
    if (count <= 0)
        return {};
    // Texts are read alone, whatever the dataset declares around them.
    count = selectAtMost(fileSpace, count, leading);
    if (count == 0)
        return {};
    const hsize_t memoryDims[1] = {hsize_t(count)};
    const H5::DataSpace space(1, memoryDims);
    const H5::StrType stored = dataSet.getStrType();
    QStringList texts;

    if (stored.isVariableStr()) {
        if (!fitsContainer(hsize_t(count), sizeof(char *) + sizeof(QString)))
            refuse(tooLargeText + name);
        H5::StrType memoryType(H5::PredType::C_S1, H5T_VARIABLE);
        memoryType.setCset(stored.getCset());
        std::vector<char *> pointers(size_t(count), nullptr);
        const VariableStringsGuard guard(memoryType, space, pointers.data());
        TextBudget budget;
        H5::DSetMemXferPropList transfer;
        if (H5Pset_vlen_mem_manager(transfer.getId(), allocateText, &budget, freeText, nullptr) < 0)
            throw H5::PropListIException("H5Document", "H5Pset_vlen_mem_manager failed");
        try {
            dataSet.read(pointers.data(), memoryType, space, fileSpace, transfer);
        } catch (const H5::Exception &) {
            if (budget.tooLong)
                refuse(QStringLiteral("dataSet holds a text of more than %1 bytes - %2")
                           .arg(maxVariableTextBytes)
                           .arg(name));
            if (budget.tooMuch)
                refuse(QStringLiteral("dataSet holds more than %1 bytes of texts - %2")
                           .arg(maxVariableTextsBytes)
                           .arg(name));
            throw;
        }
        texts.reserve(int(count));
        for (const char *text : pointers)
            texts << (text ? QString::fromUtf8(text) : QString(QLatin1String("")));
        return texts;
    }

    const size_t width = stored.getSize();
    if (width == 0 || !fitsContainer(hsize_t(count), width) || !fitsContainer(hsize_t(count), sizeof(QString)))
        refuse(tooLargeText + name);
    // The same type as stored, so the library copies the bytes unchanged.
    H5::StrType memoryType(H5::PredType::C_S1, width);
    memoryType.setCset(stored.getCset());
    memoryType.setStrpad(stored.getStrpad());
    std::vector<char> buffer(size_t(count) * width, '\0');
    dataSet.read(buffer.data(), memoryType, space, fileSpace, H5::DSetMemXferPropList::DEFAULT);
    const bool spacePadded = stored.getStrpad() == H5T_STR_SPACEPAD;
    texts.reserve(int(count));
    for (size_t i = 0; i < size_t(count); ++i)
        texts << fixedText(buffer.data() + i * width, width, spacePadded);
    return texts;
}

// The first value of a dataset holding one or more, converted by the library.
template <typename T> T readFirstValue(const H5::DataSet &dataSet, const QString &name)
{
    const QString problem = numbersProblem(dataSet, name);
    if (!problem.isEmpty())
        refuse(problem);
    H5::DataSpace fileSpace = dataSet.getSpace();
    if (fileSpace.getSimpleExtentNpoints() <= 0)
        refuse(emptyText + name);
    if (fileSpace.getSimpleExtentType() == H5S_SIMPLE) {
        const size_t rank = size_t(fileSpace.getSimpleExtentNdims());
        const std::vector<hsize_t> start(rank, 0);
        const std::vector<hsize_t> count(rank, 1);
        fileSpace.selectHyperslab(H5S_SELECT_SET, count.data(), start.data());
    }
    const H5::DataSpace memorySpace(H5S_SCALAR);
    T value = T(0);
    dataSet.read(&value, nativeType<T>(), memorySpace, fileSpace, H5::DSetMemXferPropList::DEFAULT);
    return value;
}

// A rank-1 dataset is one row; other ranks than 1 and 2 are refused.
void rowShape(const H5::DataSpace &space, const QString &name, hsize_t &rows, hsize_t &columns)
{
    const std::vector<hsize_t> dimensions = dimensionsOf(space);
    if (space.getSimpleExtentType() != H5S_SIMPLE || dimensions.empty() || dimensions.size() > 2)
        refuse(notTwoDimensionalText + name);
    rows = dimensions.size() == 2 ? dimensions[0] : 1;
    columns = dimensions.back();
}

template <typename T> QVector<QVector<T>> readRows(const H5::DataSet &dataSet, const QString &name)
{
    const H5::DataSpace space = dataSet.getSpace();
    hsize_t rows = 0;
    hsize_t columns = 0;
    rowShape(space, name, rows, columns);
    if (rows > hsize_t(INT_MAX) || columns > hsize_t(INT_MAX) || !fitsContainer(rows, sizeof(QVector<T>))
        || !fitsContainer(rows * columns, sizeof(T)))
        refuse(tooLargeText + name);
    if (rows == 0)
        return {};
    if (columns == 0)
        return QVector<QVector<T>>(int(rows));

    QVector<T> flat(int(rows * columns));
    dataSet.read(flat.data(), nativeType<T>(), H5::DataSpace::ALL, H5::DataSpace::ALL,
                 H5::DSetMemXferPropList::DEFAULT);
    if (rows == 1)
        return {flat};
    QVector<QVector<T>> result;
    result.reserve(int(rows));
    const T *begin = flat.constData();
    for (hsize_t i = 0; i < rows; ++i) {
        QVector<T> row(static_cast<int>(columns));
        std::copy_n(begin + i * columns, columns, row.data());
        result.append(row);
    }
    return result;
}

// True when path names an object that is a group; a dangling link is not one.
bool isGroup(const H5::H5Location &base, const char *path, const H5::PropList &linkAccess)
{
    const htri_t exists = H5Oexists_by_name(base.getId(), path, linkAccess.getId());
    if (exists < 0)
        throw H5::GroupIException("H5Document", "H5Oexists_by_name failed");
    if (exists == 0)
        return false;
    H5O_info_t info;
    if (H5Oget_info_by_name2(base.getId(), path, &info, H5O_INFO_BASIC, linkAccess.getId()) < 0)
        throw H5::GroupIException("H5Document", "H5Oget_info_by_name failed");
    return info.type == H5O_TYPE_GROUP;
}

// The library's wrappers take a reference of their own on an identifier.
template <typename T> T adopt(hid_t id, const char *call)
{
    if (id < 0)
        throw H5::Exception("H5Document", std::string(call) + " failed");
    T object(id);
    H5Idec_ref(id);
    return object;
}

// Every way the library has to follow an external link ends here, before
// the file it names is opened: a recording may name a device, a FIFO or a
// private file.
herr_t refuseExternalLink(const char *, const char *, const char *file, const char *object, unsigned *, hid_t, void *)
{
    H5Epush2(H5E_DEFAULT, __FILE__, "refuseExternalLink", __LINE__, H5E_ERR_CLS, H5E_LINK, H5E_CANTOPENFILE,
             "the external link to %s (%s) is not followed", file, object);
    return -1;
}

template <typename List> List refusingExternalLinks(List list)
{
    if (H5Pset_elink_cb(list.getId(), refuseExternalLink, nullptr) < 0)
        throw H5::PropListIException("H5Document", "H5Pset_elink_cb failed");
    return list;
}

QString storedOutside(const QString &name, const char *how)
{
    return QStringLiteral("%1 is stored outside the recording (%2), which is not read").arg(name, QLatin1String(how));
}

// The name of path below base, from the file's root.
QString nameInFile(const H5::H5Location &base, const QByteArray &path)
{
    if (path.startsWith('/'))
        return QString::fromUtf8(path);
    const ssize_t length = H5Iget_name(base.getId(), nullptr, 0);
    QByteArray baseName(int(std::max<ssize_t>(length, 0)), '\0');
    if (length > 0)
        H5Iget_name(base.getId(), baseName.data(), size_t(length) + 1);
    if (!baseName.endsWith('/'))
        baseName += '/';
    return QString::fromUtf8(baseName + path);
}

// A dataset whose values live in other files, or whose reading would open
// them, is refused before its values or its extent are asked for.
const char *outsideStorage(const H5::DSetCreatPropList &creation)
{
    if (creation.getLayout() == H5D_VIRTUAL)
        return "virtual dataset";
    if (creation.getExternalCount() > 0)
        return "external file";
    return nullptr;
}

void refuseStoredOutside(const H5::DataSet &dataSet, const H5::DSetCreatPropList &creation)
{
    if (const char *how = outsideStorage(creation))
        throw ConversionFailure(storedOutside(objectName(dataSet), how));
}

void refuseStoredOutside(const H5::DataSet &dataSet)
{
    refuseStoredOutside(dataSet, dataSet.getCreatePlist());
}

} // namespace

H5Document::H5Document()
    : linkAccess(refusingExternalLinks(H5::LinkAccPropList()))
    , groupAccess(refusingExternalLinks(adopt<H5::PropList>(H5Pcreate(H5P_GROUP_ACCESS), "H5Pcreate")))
    , dataSetAccess(refusingExternalLinks(H5::DSetAccPropList()))
    , uncachedSampleAccess(refusingExternalLinks(H5::DSetAccPropList()))
{
    uncachedSampleAccess.setChunkCache(0, 0, 1.0);
    // A recording never needs a filter from outside the library: none is
    // looked for in the plugin folder, whatever a file asks for.
    if (H5PLset_loading_state(0) < 0)
        throw H5::LibraryIException("H5Document", "H5PLset_loading_state failed");
}

bool H5Document::openFile(const QString &path, const QString &openAs, const std::function<void()> &beforeFailing)
{
    try {
        return openFileAs(path, openAs);
    } catch (const H5::Exception &) {
        if (beforeFailing)
            beforeFailing();
        throw;
    }
}

bool H5Document::openFileAs(const QString &path, const QString &openAs)
{
    const QByteArray encoded = platform::libraryPath(openAs.isEmpty() ? path : openAs);
    if (!path.endsWith(QLatin1String(".h5")) || !H5::H5File::isHdf5(encoded.constData()))
        return false;
    // The library's metadata cache, which counts entries at their size on
    // disk and so holds several times its budget, is kept small instead of
    // evicting each object as it is closed: an eviction scans the whole
    // cache, which grows with the sweeps passed, and 40,000 sweeps took
    // 8 times as long as 10,000.
    H5::FileAccPropList access;
    H5AC_cache_config_t cache;
    cache.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    if (H5Pget_mdc_config(access.getId(), &cache) < 0)
        throw H5::PropListIException("H5Document::openFile", "H5Pget_mdc_config failed");
    cache.set_initial_size = true;
    cache.initial_size = metadataCacheBytes / 4;
    cache.min_size = metadataCacheBytes / 4;
    cache.max_size = metadataCacheBytes;
    if (H5Pset_mdc_config(access.getId(), &cache) < 0)
        throw H5::PropListIException("H5Document::openFile", "H5Pset_mdc_config failed");
    // A row's part of a chunk is read straight into our buffer; through the
    // library's sieve buffer it would be read with its neighbours and copied
    // once more.
    if (H5Pset_sieve_buf_size(access.getId(), 0) < 0)
        throw H5::PropListIException("H5Document::openFile", "H5Pset_sieve_buf_size failed");
    file.openFile(encoded.constData(), H5F_ACC_RDONLY, access);
    return true;
}

void H5Document::openGroup(const QString &path)
{
    const QByteArray encoded = path.toUtf8();
    try {
        group = adopt<H5::Group>(H5Gopen2(file.getId(), encoded.constData(), groupAccess.getId()), "H5Gopen2");
    } catch (const H5::Exception &) {
        refuseExternalLinks(file, encoded);
        throw;
    }
}

void H5Document::openDataSet(const QString &groupName, const QString &dataSetName)
{
    H5::DataSet opened = openSamples(groupName, dataSetName, 0);
    refuseStoredOutside(opened);
    dataSet = opened;
}

H5Document::SampleDataSet H5Document::openSampleDataSet(const QString &groupName, const QString &dataSetName,
                                                        qint64 chunkCacheBytes) const
{
    return SampleDataSet(openSamples(groupName, dataSetName, chunkCacheBytes), groupName);
}

H5::DataSet H5Document::openSamples(const QString &groupName, const QString &dataSetName, qint64 chunkCacheBytes) const
{
    // Sweeps are read a channel's row at a time. A chunk stored as is is read
    // straight from the file, the row's part only: a cache would read the
    // whole chunk (all channels) once per channel. A compressed chunk is
    // always decompressed whole, so it is kept, one at a time, for the next
    // blocks and rows instead of being decompressed again for each.
    H5::DSetAccPropList access = uncachedSampleAccess;
    if (chunkCacheBytes > 0) {
        access = refusingExternalLinks(H5::DSetAccPropList());
        access.setChunkCache(1, size_t(chunkCacheBytes), 1.0);
    }
    // Through a handle on the group, whose closing takes the group's metadata
    // out of the library's cache too: each close costs a pass over the cache.
    // An external link on the way fails in the library, unfollowed; the
    // conversion looks the name up first, which says what it is.
    // Whether the samples are stored in the file is asked with their
    // layout, which is asked before they are read.
    const QByteArray parentName = groupName.toUtf8();
    try {
        const H5::Group parent = adopt<H5::Group>(H5Gopen2(group.getId(), parentName.constData(), groupAccess.getId()),
                                                  "H5Gopen2");
        return parent.openDataSet(dataSetName.toUtf8().constData(), access);
    } catch (const H5::Exception &) {
        refuseExternalLinks(group, parentName + '/' + dataSetName.toUtf8());
        throw;
    }
}

// The library's close of a handle that is not open does nothing.
void H5Document::closeFile()
{
    file.close();
}

void H5Document::closeGroup()
{
    group.close();
}

void H5Document::closeDataSet()
{
    dataSet.close();
}

void H5Document::closeAll() noexcept
{
    const auto close = [](H5::IdComponent &object) {
        try {
            object.close();
        } catch (const H5::Exception &) {
            // A handle the library already gave up on; nothing is left to keep.
        }
    };
    close(dataSet);
    close(group);
    close(file);
}

// The library's link test fails, rather than answering false, when an
// intermediate component is missing or is not a group, so the path is walked
// one component at a time.
bool H5Document::nameExists(const QString &name)
{
    return walkLinks(group, name.toUtf8());
}

bool H5Document::walkLinks(const H5::H5Location &base, const QByteArray &path) const
{
    const int size = path.size();
    int position = 0;
    while (position < size && path.at(position) == '/')
        ++position;
    if (position == size)
        return false;

    for (;;) {
        const int slash = path.indexOf('/', position);
        const int end = slash < 0 ? size : slash;
        const QByteArray prefix = path.left(end);
        if (!base.nameExists(prefix.constData(), linkAccess))
            return false;
        int next = end;
        while (next < size && path.at(next) == '/')
            ++next;
        if (next == size && end == size)
            return true;
        // An external link is no group to us: it is not followed.
        if (!isGroup(base, prefix.constData(), linkAccess)) {
            refuseExternalLinks(base, prefix);
            return false;
        }
        if (next == size)
            return true;
        position = next;
    }
}

void H5Document::refuseExternalLinks(const H5::H5Location &base, const QByteArray &path) const
{
    int end = 0;
    while (end >= 0) {
        end = path.indexOf('/', end + 1);
        const QByteArray prefix = end < 0 ? path : path.left(end);
        if (prefix.isEmpty() || prefix.endsWith('/'))
            continue;
        if (!base.nameExists(prefix.constData(), linkAccess))
            return;
        H5L_info_t link;
        if (H5Lget_info(base.getId(), prefix.constData(), &link, linkAccess.getId()) < 0)
            return;
        if (link.type == H5L_TYPE_EXTERNAL)
            throw ConversionFailure(storedOutside(nameInFile(base, prefix), "external link"));
    }
}

int H5Document::h5NumberOfSubGroups()
{
    return int(group.getNumObjs());
}

QString H5Document::subGroupName(int index)
{
    // Widened with its sign: a negative index fails in the library.
    const hsize_t position = hsize_t(qint64(index));
    const ssize_t length = H5Lget_name_by_idx(group.getId(), ".", H5_INDEX_NAME, H5_ITER_INC, position, nullptr, 0,
                                              linkAccess.getId());
    if (length < 0)
        throw H5::GroupIException("H5Document::subGroupName", "H5Lget_name_by_idx failed");
    std::vector<char> name(size_t(length) + 1, '\0');
    if (H5Lget_name_by_idx(group.getId(), ".", H5_INDEX_NAME, H5_ITER_INC, position, name.data(), name.size(),
                           linkAccess.getId())
        < 0)
        throw H5::GroupIException("H5Document::subGroupName", "H5Lget_name_by_idx failed");
    return QString::fromUtf8(name.data(), int(length));
}

namespace {

herr_t collectLinkName(hid_t, const char *name, const H5L_info_t *, void *names)
{
    static_cast<QStringList *>(names)->append(QString::fromUtf8(name));
    return 0;
}

} // namespace

QStringList H5Document::subGroupNames()
{
    // One pass over the name index: asking for each position in turn costs a
    // sort of the whole group per position.
    QStringList names;
    hsize_t position = 0;
    if (H5Literate(group.getId(), H5_INDEX_NAME, H5_ITER_INC, &position, collectLinkName, &names) < 0)
        throw H5::GroupIException("H5Document::subGroupNames", "H5Literate failed");
    return names;
}

void H5Document::lookUp(const QString &name)
{
    if (!nameExists(name))
        refuse(notFoundText + name);
}

H5::DataSet H5Document::openNamedDataSet(const QString &name) const
{
    const QByteArray encoded = name.toUtf8();
    H5::DataSet named;
    try {
        named = group.openDataSet(encoded.constData(), dataSetAccess);
    } catch (const H5::Exception &) {
        refuseExternalLinks(group, encoded);
        throw;
    }
    refuseStoredOutside(named);
    return named;
}

QString H5Document::h5ReadString(QString name)
{
    lookUp(name);
    const H5::DataSet named = openNamedDataSet(name);
    if (named.getTypeClass() != H5T_STRING)
        refuse(notTextText + name);
    const QStringList texts = readStrings(named, name, 1);
    return texts.isEmpty() ? QString() : texts.first();
}

QStringList H5Document::h5ReadStringList(QString name)
{
    lookUp(name);
    const H5::DataSet named = openNamedDataSet(name);
    if (named.getTypeClass() != H5T_STRING)
        refuse(notTextText + name);
    const H5::DataSpace space = named.getSpace();
    if (space.getSimpleExtentType() != H5S_SIMPLE || space.getSimpleExtentNdims() != 1)
        refuse(stringsRankText + name);
    return readStrings(named, name);
}

template <typename T> T H5Document::readNamedValue(const QString &name)
{
    lookUp(name);
    return readFirstValue<T>(openNamedDataSet(name), name);
}

double H5Document::h5ReadDouble(QString name)
{
    return readNamedValue<double>(name);
}

int H5Document::h5ReadInt(QString name)
{
    return readNamedValue<int>(name);
}

QVector<double> H5Document::h5ReadDoubleArray(QString name)
{
    lookUp(name);
    const H5::DataSet named = openNamedDataSet(name);
    const QString problem = numbersProblem(named, name);
    if (!problem.isEmpty())
        refuse(problem);
    // A series is stored as n x 1; a plain one-dimensional series is taken too.
    const H5::DataSpace space = named.getSpace();
    const std::vector<hsize_t> dimensions = dimensionsOf(space);
    const bool series = space.getSimpleExtentType() == H5S_SIMPLE
                     && (dimensions.size() == 1 || (dimensions.size() == 2 && dimensions[1] == 1));
    if (!series)
        refuse(multidimensionalText + name);
    const hsize_t count = dimensions[0];
    if (!fitsContainer(count, sizeof(double)))
        refuse(tooLargeText + name);
    QVector<double> values(int(count), 0.0);
    if (count > 0)
        named.read(values.data(), H5::PredType::NATIVE_DOUBLE, H5::DataSpace::ALL, H5::DataSpace::ALL,
                   H5::DSetMemXferPropList::DEFAULT);
    return values;
}

template <typename T> QVector<QVector<T>> H5Document::readNamedRows(const QString &name)
{
    lookUp(name);
    const H5::DataSet named = openNamedDataSet(name);
    const QString problem = numbersProblem(named, name);
    if (!problem.isEmpty())
        refuse(problem);
    return readRows<T>(named, name);
}

template <typename T> QVector<QVector<T>> H5Document::readCurrentRows()
{
    if (dataSet.getTypeClass() != H5T_INTEGER)
        refuse(notIntText + objectName(dataSet));
    const QString problem = numbersProblem(dataSet, objectName(dataSet));
    if (!problem.isEmpty())
        refuse(problem);
    return readRows<T>(dataSet, objectName(dataSet));
}

QVector<QVector<double>> H5Document::h5ReadDoubleArrays(QString name)
{
    return readNamedRows<double>(name);
}

QVector<QVector<int>> H5Document::h5ReadIntArrays(QString name)
{
    return readNamedRows<int>(name);
}

QVector<QVector<short>> H5Document::h5ReadShortArrays(QString name)
{
    return readNamedRows<short>(name);
}

QVector<QVector<int>> H5Document::h5ReadIntArraysFromDataSet()
{
    return readCurrentRows<int>();
}

QVector<QVector<short>> H5Document::h5ReadShortArraysFromDataSet()
{
    return readCurrentRows<short>();
}

int H5Document::h5NumberOfColumns(QString name)
{
    lookUp(name);
    const H5::DataSpace space = openNamedDataSet(name).getSpace();
    hsize_t rows = 0;
    hsize_t columns = 0;
    rowShape(space, name, rows, columns);
    if (rows > hsize_t(INT_MAX))
        refuse(tooLargeText + name);
    return int(rows);
}

void H5Document::scaleRawData(QVector<short> rawData, double scale, QVector<double> coefficients,
                              QVector<double> &scaledData)
{
    const int n = coefficients.size();
    if (n < 2) {
        // The value does not depend on the sample: the whole output gets it,
        // however long it is.
        const short anySample = 0;
        double value = 0.0;
        scaleSamples(&anySample, 1, scale, coefficients.constData(), n, &value);
        std::fill(scaledData.begin(), scaledData.end(), value);
        return;
    }
    const int count = std::min(rawData.size(), scaledData.size());
    scaleSamples(rawData.constData(), count, scale, coefficients.constData(), n, scaledData.data());
}

H5Document::DataSetLayout H5Document::currentDataSetLayout()
{
    return SampleDataSet(dataSet).layout();
}

H5Document::SampleDataSet::SampleDataSet(const H5::DataSet &dataSet, const QString &label)
    : dataSet(dataSet)
    , label(label)
{
}

H5Document::DataSetLayout H5Document::h5DataSetLayout(QString name)
{
    lookUp(name);
    return SampleDataSet(openNamedDataSet(name)).layout();
}

namespace {

// Counts beyond the largest qint64 are given as it.
qint64 saturated(hsize_t value)
{
    return qint64(std::min<hsize_t>(value, hsize_t(LLONG_MAX)));
}

qint64 elementsDeclared(const H5::DataSpace &space, const std::vector<hsize_t> &dimensions)
{
    if (dimensions.empty())
        return qint64(std::max<hssize_t>(space.getSimpleExtentNpoints(), 0));
    // The product saturates: a declaration may overflow any count.
    hsize_t elements = 1;
    for (hsize_t dimension : dimensions) {
        if (dimension != 0 && elements > hsize_t(LLONG_MAX) / dimension)
            elements = hsize_t(LLONG_MAX);
        else
            elements *= dimension;
    }
    return saturated(elements);
}

// Compressed chunks may be any size; each one the extent spans must be there.
bool allChunksStored(const H5::DataSet &dataSet, const H5::DataSpace &space, const std::vector<hsize_t> &dimensions,
                     const std::vector<hsize_t> &chunk)
{
    hsize_t spanned = 1;
    for (size_t i = 0; i < dimensions.size(); ++i) {
        const hsize_t across = chunk[i] == 0 ? 0 : (dimensions[i] + chunk[i] - 1) / chunk[i];
        spanned = across != 0 && spanned > hsize_t(LLONG_MAX) / across ? hsize_t(LLONG_MAX) : spanned * across;
    }
    hsize_t stored = 0;
    if (H5Dget_num_chunks(dataSet.getId(), space.getId(), &stored) < 0)
        throw H5::DataSetIException("H5Document", "H5Dget_num_chunks failed");
    return stored >= spanned;
}

bool allElementsStored(const H5::DataSet &dataSet, qint64 elements, qint64 elementBytes)
{
    const qint64 needed = elements > LLONG_MAX / std::max<qint64>(elementBytes, 1) ? LLONG_MAX
                                                                                   : elements * elementBytes;
    return dataSet.getStorageSize() >= hsize_t(needed);
}

} // namespace

H5Document::DataSetLayout H5Document::SampleDataSet::layout() const
{
    // Before the extent is asked: a virtual dataset's opens the files it
    // names.
    const H5::DSetCreatPropList creation = dataSet.getCreatePlist();
    refuseStoredOutside(dataSet, creation);
    DataSetLayout layout;
    const H5::DataType type = dataSet.getDataType();
    const H5T_class_t typeClass = type.getClass();
    const qint64 elementBytes = qint64(type.getSize());
    layout.integerClass = typeClass == H5T_INTEGER;
    if (layout.integerClass) {
        layout.integerBytes = int(qMin<qint64>(elementBytes, INT_MAX));
        layout.integerSigned = H5Tget_sign(type.getId()) != H5T_SGN_NONE;
    }
    const H5::DataSpace space = dataSet.getSpace();
    const std::vector<hsize_t> dimensions = dimensionsOf(space);
    layout.rank = int(dimensions.size());
    layout.elements = elementsDeclared(space, dimensions);
    if (dimensions.size() == 1) {
        layout.rows = 1;
        layout.columns = saturated(dimensions[0]);
    } else if (dimensions.size() == 2) {
        layout.rows = saturated(dimensions[0]);
        layout.columns = saturated(dimensions[1]);
    }
    if (typeClass == H5T_STRING && H5Tis_variable_str(type.getId()) == 0)
        layout.textBytes = elementBytes;
    const bool filtered = creation.getLayout() == H5D_CHUNKED && creation.getNfilters() > 0 && !dimensions.empty();
    std::vector<hsize_t> chunk(dimensions.size());
    if (filtered) {
        creation.getChunk(int(chunk.size()), chunk.data());
        // The library keeps chunks under 4 GiB, so this cannot overflow.
        qint64 bytes = elementBytes;
        for (hsize_t extent : chunk)
            bytes *= qint64(extent);
        layout.filteredChunkBytes = bytes;
        layout.filteredChunkColumns = qint64(chunk.back());
    }

    // Storage never allocated counts as none.
    if (layout.elements > 0) {
        layout.storedWhole = filtered ? allChunksStored(dataSet, space, dimensions, chunk)
                                      : allElementsStored(dataSet, layout.elements, elementBytes);
    }
    H5O_info_t info;
    if (H5Oget_info2(dataSet.getId(), &info, H5O_INFO_BASIC) < 0)
        throw H5::DataSetIException("H5Document", "H5Oget_info failed");
    layout.address = quint64(info.addr);
    return layout;
}

bool H5Document::groupExists(const QString &name)
{
    const QByteArray path = name.toUtf8();
    if (!nameExists(name))
        return false;
    if (isGroup(group, path.constData(), linkAccess))
        return true;
    refuseExternalLinks(group, path);
    return false;
}

std::optional<H5::DataSet> H5Document::openOptionalDataSet(const QString &name) const
{
    // Each group on the way is opened as an object of its own: closing it
    // takes its metadata out of the library's cache, which a look-up by path
    // would leave there, making every later close slower.
    QStringList components = name.split(QLatin1Char('/'));
    components.removeAll(QString());
    if (components.isEmpty())
        return std::nullopt;
    H5::Group parent = group;
    for (int i = 0; i < components.size() - 1; ++i) {
        const QByteArray component = components.at(i).toUtf8();
        // An external link is no group: it is not followed.
        if (!parent.nameExists(component.constData(), linkAccess)
            || !isGroup(parent, component.constData(), linkAccess))
            return std::nullopt;
        parent = adopt<H5::Group>(H5Gopen2(parent.getId(), component.constData(), groupAccess.getId()), "H5Gopen2");
    }
    const QByteArray last = components.last().toUtf8();
    H5O_info_t info;
    if (!parent.nameExists(last.constData(), linkAccess)
        || H5Oexists_by_name(parent.getId(), last.constData(), linkAccess.getId()) <= 0
        || H5Oget_info_by_name2(parent.getId(), last.constData(), &info, H5O_INFO_BASIC, linkAccess.getId()) < 0
        || info.type != H5O_TYPE_DATASET)
        return std::nullopt;
    // What is stored outside the recording is left out, as what is missing;
    // so is what is compressed in chunks larger than any table, which a read
    // of a single value would inflate whole.
    H5::DataSet named = parent.openDataSet(last.constData(), dataSetAccess);
    const H5::DSetCreatPropList creation = named.getCreatePlist();
    if (outsideStorage(creation) || filteredChunkBytes(named, creation) > maxOptionalChunkBytes)
        return std::nullopt;
    return named;
}

std::optional<QStringList> H5Document::h5ReadOptionalStrings(const QString &name, int maxValues, qint64 maxBytes)
{
    const std::optional<H5::DataSet> named = openOptionalDataSet(name);
    if (!named || named->getTypeClass() != H5T_STRING)
        return std::nullopt;
    const H5::DataSpace space = named->getSpace();
    const hssize_t count = space.getSimpleExtentNpoints();
    const H5::StrType stored = named->getStrType();
    if (space.getSimpleExtentType() == H5S_NULL || count <= 0 || count > maxValues
        || (!stored.isVariableStr() && qint64(stored.getSize()) > maxBytes))
        return std::nullopt;
    try {
        return readStrings(*named, name);
    } catch (const ConversionFailure &failure) {
        if (failure.source() != ConversionFailure::Source::Dataset)
            throw;
        return std::nullopt;
    }
}

std::optional<QStringList> H5Document::h5ReadOptionalLeadingStrings(const QString &name, int count, qint64 maxBytes)
{
    const std::optional<H5::DataSet> named = openOptionalDataSet(name);
    if (!named || named->getTypeClass() != H5T_STRING)
        return std::nullopt;
    const H5::DataSpace space = named->getSpace();
    const H5::StrType stored = named->getStrType();
    if (space.getSimpleExtentType() == H5S_NULL || space.getSimpleExtentNpoints() <= 0
        || (!stored.isVariableStr() && qint64(stored.getSize()) > maxBytes))
        return std::nullopt;
    try {
        return readStrings(*named, name, std::max(count, 0));
    } catch (const ConversionFailure &failure) {
        if (failure.source() != ConversionFailure::Source::Dataset)
            throw;
        return std::nullopt;
    }
}

QVector<double> H5Document::h5ReadOptionalLeadingDoubles(const QString &name, int count)
{
    const std::optional<H5::DataSet> found = openOptionalDataSet(name);
    if (!found || count <= 0)
        return {};
    const H5::DataSet &named = *found;
    H5::DataSpace space = named.getSpace();
    const hssize_t stored = space.getSimpleExtentNpoints();
    if (!numbersProblem(named, name).isEmpty() || space.getSimpleExtentType() == H5S_NULL || stored <= 0)
        return {};
    const hssize_t wanted = selectAtMost(space, stored, count);
    const hsize_t memoryDims[1] = {hsize_t(wanted)};
    const H5::DataSpace memory(1, memoryDims);
    QVector<double> values(int(wanted), 0.0);
    named.read(values.data(), H5::PredType::NATIVE_DOUBLE, memory, space, H5::DSetMemXferPropList::DEFAULT);
    return values;
}

std::optional<H5Document::DataSetLayout> H5Document::h5OptionalDataSetLayout(const QString &name)
{
    const std::optional<H5::DataSet> found = openOptionalDataSet(name);
    if (!found)
        return std::nullopt;
    return SampleDataSet(*found, name).layout();
}

QVector<double> H5Document::h5ReadOptionalDoubles(const QString &name, int maxValues)
{
    const std::optional<H5::DataSet> found = openOptionalDataSet(name);
    if (!found)
        return {};
    const H5::DataSet &named = *found;
    const H5::DataSpace space = named.getSpace();
    const hssize_t count = space.getSimpleExtentNpoints();
    if (!numbersProblem(named, name).isEmpty() || space.getSimpleExtentType() == H5S_NULL || count <= 0
        || count > maxValues)
        return {};
    QVector<double> values(int(count), 0.0);
    named.read(values.data(), H5::PredType::NATIVE_DOUBLE, H5::DataSpace::ALL, H5::DataSpace::ALL,
               H5::DSetMemXferPropList::DEFAULT);
    return values;
}

void H5Document::h5ReadShortRowBlock(qint64 row, qint64 offset, qint64 count, short *values)
{
    SampleDataSet(dataSet).readShortRowBlock(row, offset, count, values);
}

void H5Document::SampleDataSet::readShortRowBlock(qint64 row, qint64 offset, qint64 count, short *values,
                                                  qint64 rows) const
{
    readRowBlock(row, offset, count, rows, H5::PredType::NATIVE_SHORT, values);
}

void H5Document::SampleDataSet::readUnsignedRowBlock(qint64 row, qint64 offset, qint64 count, quint64 *values) const
{
    // As wide as any stored: narrower, a value with a high bit set would
    // saturate, setting every bit.
    readRowBlock(row, offset, count, 1, H5::PredType::NATIVE_UINT64, values);
}

namespace {

// Chunks the library inflates itself are held twice while it does: through
// filters other than ours, only chunks up to this size are read.
const qint64 libraryChunkLimit = qint64(16) << 20;

} // namespace

void H5Document::SampleDataSet::prepareReading() const
{
    if (prepared)
        return;
    const H5::DSetCreatPropList creation = dataSet.getCreatePlist();
    decoder = ChunkDecoder::forDataSet(dataSet, creation, label.isEmpty() ? objectName(dataSet) : label);
    if (!decoder && creation.getLayout() == H5D_CHUNKED && creation.getNfilters() > 0) {
        const int rank = dataSet.getSpace().getSimpleExtentNdims();
        std::vector<hsize_t> chunk(size_t(std::max(rank, 0)));
        if (rank > 0)
            creation.getChunk(rank, chunk.data());
        libraryChunkBytes = qint64(dataSet.getDataType().getSize());
        for (hsize_t extent : chunk)
            libraryChunkBytes *= qint64(extent);
    }
    prepared = true;
}

bool H5Document::SampleDataSet::inflatesChunks() const
{
    prepareReading();
    return decoder != nullptr;
}

void H5Document::SampleDataSet::readDecoded(qint64 row, qint64 offset, qint64 count, qint64 rows,
                                            const H5::PredType &memoryType, void *values) const
{
    const size_t stored = decoder->elementBytes();
    const size_t wanted = memoryType.getSize();
    const size_t elements = size_t(rows * count);
    // The library converts the stored values as its own read would, in
    // place, in a buffer as wide as the wider of the two types.
    std::vector<unsigned char> wider;
    unsigned char *buffer = static_cast<unsigned char *>(values);
    if (stored > wanted) {
        wider.resize(elements * stored);
        buffer = wider.data();
    }
    decoder->readRows(row, rows, offset, count, buffer);
    if (H5Tconvert(dataSet.getDataType().getId(), memoryType.getId(), elements, buffer, nullptr, H5P_DEFAULT) < 0)
        throw H5::DataTypeIException("H5Document", "H5Tconvert failed");
    if (buffer != values)
        std::memcpy(values, buffer, elements * wanted);
}

void H5Document::SampleDataSet::readRowBlock(qint64 row, qint64 offset, qint64 count, qint64 rows,
                                             const H5::PredType &memoryType, void *values) const
{
    if (row < 0 || offset < 0 || count < 0 || rows < 0)
        throw ConversionFailure(QStringLiteral("a negative row, offset or count was asked of ") + objectName(dataSet));
    H5::DataSpace fileSpace = dataSet.getSpace();
    const int rank = fileSpace.getSimpleExtentNdims();
    if (count == 0 || rows == 0)
        return;
    prepareReading();
    if (decoder && (rank == 2 || (rank == 1 && row == 0 && rows == 1))) {
        readDecoded(row, offset, count, rows, memoryType, values);
        return;
    }
    if (libraryChunkBytes > libraryChunkLimit)
        throw ConversionFailure(QStringLiteral("%1 is stored in filtered chunks of %2 bytes, more than the %3 bytes "
                                               "read through such filters")
                                    .arg(label.isEmpty() ? objectName(dataSet) : label)
                                    .arg(libraryChunkBytes)
                                    .arg(libraryChunkLimit));
    if (rank == 2) {
        const hsize_t start[2] = {hsize_t(row), hsize_t(offset)};
        const hsize_t size[2] = {hsize_t(rows), hsize_t(count)};
        fileSpace.selectHyperslab(H5S_SELECT_SET, size, start);
    } else if (rank == 1 && row == 0 && rows == 1) {
        const hsize_t start[1] = {hsize_t(offset)};
        const hsize_t size[1] = {hsize_t(count)};
        fileSpace.selectHyperslab(H5S_SELECT_SET, size, start);
    } else {
        throw ConversionFailure(QStringLiteral("a row outside the dataset was asked of ") + objectName(dataSet));
    }
    // A block past the extent fails in the library's read, before any copy.
    // The memory has the shape of the block: the library copies a block of
    // another shape value by value.
    const hsize_t memorySize[2] = {hsize_t(rows), hsize_t(count)};
    const H5::DataSpace memorySpace(rank == 2 ? 2 : 1, rank == 2 ? memorySize : memorySize + 1);
    dataSet.read(values, memoryType, memorySpace, fileSpace, H5::DSetMemXferPropList::DEFAULT);
}
