// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef H5DOCUMENT_H
#define H5DOCUMENT_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <H5Cpp.h>

#include <functional>
#include <memory>
#include <optional>

class ChunkDecoder;

// Read-only access to one HDF5 file: a current group and a current dataset.
// A dataset that cannot be read as asked (missing, of another kind or shape,
// too large) is refused with a ConversionFailure of Source::Dataset, worded
// as the whole of what failed; failures inside the HDF5 library propagate as
// H5::Exception.
//
// Nothing outside the file is opened: an external link met on the way to a
// name, and a dataset kept in external files or made of other datasets
// (virtual), are refused with a ConversionFailure naming them, and the
// library is told not to follow external links wherever it meets them.
class H5Document
{
public:
    H5Document();

    H5Document(const H5Document &) = delete;
    H5Document &operator=(const H5Document &) = delete;

    // openAs, when given, is the name the library opens the file under (the
    // name of a handle already open on it); path is what it is called. False,
    // with nothing opened, for a file that is not HDF5 or whose name does not
    // end in .h5.
    // Where the library cannot open a file that is HDF5, beforeFailing is
    // called first: it may throw a failure of its own that says more.
    [[nodiscard]] bool openFile(const QString &path, const QString &openAs = QString(),
                                const std::function<void()> &beforeFailing = {});
    void openGroup(const QString &path);
    void openDataSet(const QString &groupName, const QString &dataSetName);
    void closeFile();
    void closeGroup();
    void closeDataSet();
    // Closes the current dataset, group and file, never throwing: for the
    // way out of a file's conversion, whatever happened in it.
    void closeAll() noexcept;

    bool nameExists(const QString &name);
    int h5NumberOfSubGroups();
    QString subGroupName(int index);
    // Every name subGroupName gives, in the same order, in one pass.
    QStringList subGroupNames();

    // Readers of whole datasets, named relative to the current group. The
    // header is read with these.
    QString h5ReadString(QString name);
    QStringList h5ReadStringList(QString name);
    double h5ReadDouble(QString name);
    QVector<double> h5ReadDoubleArray(QString name);
    QVector<QVector<double>> h5ReadDoubleArrays(QString name);

    // The rest of the reader interface, which the conversion does
    // not call: it reads sweeps in blocks (below). Kept, and tested, for
    // callers that read whole datasets.
    int h5ReadInt(QString name);
    QVector<QVector<int>> h5ReadIntArrays(QString name);
    QVector<QVector<short>> h5ReadShortArrays(QString name);
    QVector<QVector<int>> h5ReadIntArraysFromDataSet();
    QVector<QVector<short>> h5ReadShortArraysFromDataSet();
    int h5NumberOfColumns(QString name);
    void scaleRawData(QVector<short> rawData, double scale, QVector<double> coefficients, QVector<double> &scaledData);

    // Block-wise access used by the conversion, so that a sweep of any length
    // is read in bounded memory.

    // What the current dataset holds, asked without reading it. A rank-1
    // dataset counts as one row.
    struct DataSetLayout
    {
        bool integerClass = false;
        // Of an integer class only: bytes per value and whether it is signed.
        int integerBytes = 0;
        bool integerSigned = false;
        int rank = 0;
        qint64 rows = 0;
        qint64 columns = 0;
        // Every element the dataspace declares, whatever its rank; counts
        // that do not fit are given as the largest qint64.
        qint64 elements = 0;
        // Bytes of one chunk when the dataset is stored compressed (or through
        // any other filter), whose chunks the library can only read whole;
        // 0 otherwise. Given to openSampleDataSet, it lets each such chunk be
        // decompressed once per row pass instead of once per block.
        qint64 filteredChunkBytes = 0;
        // The columns one such chunk spans; 0 when the dataset is not filtered.
        qint64 filteredChunkColumns = 0;
        // Bytes of each text of a fixed-length string dataset; 0 otherwise.
        qint64 textBytes = 0;
        // False when the file holds less than the elements declared: storage
        // never allocated, less storage than they need, or, when compressed,
        // fewer chunks than they span. What is missing would read as fill.
        bool storedWhole = true;
        // Where the dataset's header lies in the file: two names of one
        // dataset give the same.
        quint64 address = 0;
    };
    DataSetLayout currentDataSetLayout();
    // The layout a named dataset declares, asked without reading it, so that
    // a declaration too large to read can be refused; a missing name is
    // refused as the readers refuse it.
    DataSetLayout h5DataSetLayout(QString name);

    // True when name, relative to the current group, is a group.
    bool groupExists(const QString &name);

    // The numbers of a named dataset of any shape, in stored order, for what
    // a conversion can do without: empty when the name is not a dataset of
    // numbers or declares more than maxValues (checked before reading).
    QVector<double> h5ReadOptionalDoubles(const QString &name, int maxValues);
    // The same for texts: nullopt when the name is not a dataset of texts, or
    // declares more than maxValues texts or fixed texts wider than maxBytes.
    // An empty list, stored as one empty variable-length text, gives one
    // empty text.
    std::optional<QStringList> h5ReadOptionalStrings(const QString &name, int maxValues, qint64 maxBytes);
    // The same for the first count values or texts only (fewer when it holds
    // fewer): what follows them is never read, whatever it declares.
    QVector<double> h5ReadOptionalLeadingDoubles(const QString &name, int count);
    std::optional<QStringList> h5ReadOptionalLeadingStrings(const QString &name, int count, qint64 maxBytes);
    // What a dataset declares, as h5DataSetLayout gives it; nullopt where the
    // optional readers find no dataset.
    std::optional<DataSetLayout> h5OptionalDataSetLayout(const QString &name);

    // Reads count values of one row of the current dataset, starting at
    // column offset, converted by the library to native shorts.
    void h5ReadShortRowBlock(qint64 row, qint64 offset, qint64 count, short *values);

    // A dataset of samples owned by its reader, so that it is closed on every
    // way out of the reading, independently of the current dataset.
    class SampleDataSet
    {
    public:
        // label names the samples in refusals; the dataset's own name when empty.
        explicit SampleDataSet(const H5::DataSet &dataSet, const QString &label = QString());
        DataSetLayout layout() const;
        // As h5ReadShortRowBlock, for rows consecutive rows from row, stored
        // one after the other in values; a row outside the dataset or a
        // negative request is refused with a ConversionFailure.
        void readShortRowBlock(qint64 row, qint64 offset, qint64 count, short *values, qint64 rows = 1) const;
        // Whether its compressed chunks are inflated here, not by the
        // library: what is kept of them then lives as long as this reader.
        bool inflatesChunks() const;
        // The same for unsigned values of up to 64 bits, one row.
        void readUnsignedRowBlock(qint64 row, qint64 offset, qint64 count, quint64 *values) const;

    private:
        void readRowBlock(qint64 row, qint64 offset, qint64 count, qint64 rows, const H5::PredType &memoryType,
                          void *values) const;
        // Decides, before the first read, who inflates the chunks.
        void prepareReading() const;
        void readDecoded(qint64 row, qint64 offset, qint64 count, qint64 rows, const H5::PredType &memoryType,
                         void *values) const;

        H5::DataSet dataSet;
        QString label;
        // Deflated chunks are inflated by us; shared by the copies of a
        // reader, which read the same dataset.
        mutable std::shared_ptr<ChunkDecoder> decoder;
        mutable bool prepared = false;
        // Bytes of a chunk the library must inflate (other filters), 0 when none.
        mutable qint64 libraryChunkBytes = 0;
    };
    // Opens groupName/dataSetName below the current group for block reading
    // (its layout() refuses what is stored outside the file: ask it first),
    // keeping up to chunkCacheBytes of decompressed chunks (see
    // DataSetLayout::filteredChunkBytes).
    SampleDataSet openSampleDataSet(const QString &groupName, const QString &dataSetName,
                                    qint64 chunkCacheBytes = 0) const;

private:
    bool openFileAs(const QString &path, const QString &openAs);
    // Refuses name when it is missing from the current group.
    void lookUp(const QString &name);
    // Whether path exists below base, every component but the last a group.
    // An external link is never followed, so it is no group: one met on the
    // way is refused with a ConversionFailure.
    bool walkLinks(const H5::H5Location &base, const QByteArray &path) const;
    // Refuses path when a component of it is an external link: for the ways
    // out of a failure, where it says why.
    void refuseExternalLinks(const H5::H5Location &base, const QByteArray &path) const;
    H5::DataSet openNamedDataSet(const QString &name) const;
    // The dataset at name for the optional readers: nullopt when a group on
    // the way or the name itself is missing, not a dataset, or stored
    // outside the file.
    std::optional<H5::DataSet> openOptionalDataSet(const QString &name) const;
    H5::DataSet openSamples(const QString &groupName, const QString &dataSetName, qint64 chunkCacheBytes) const;
    // The first value of a named dataset, as h5ReadDouble and h5ReadInt give it.
    template <typename T> T readNamedValue(const QString &name);
    // The two-dimensional readers: a named dataset of any number class, or
    // the current dataset, which must hold integers.
    template <typename T> QVector<QVector<T>> readNamedRows(const QString &name);
    template <typename T> QVector<QVector<T>> readCurrentRows();

    H5::H5File file;
    H5::Group group;
    H5::DataSet dataSet;
    // Access lists of every name looked up and every group and dataset
    // opened: none follows an external link.
    H5::LinkAccPropList linkAccess;
    H5::PropList groupAccess;
    H5::DSetAccPropList dataSetAccess;
    // Samples stored as is are read without a chunk cache (openSamples).
    H5::DSetAccPropList uncachedSampleAccess;
};

#endif // H5DOCUMENT_H
