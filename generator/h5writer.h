// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef H5WRITER_H
#define H5WRITER_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <H5Cpp.h>

// Writes HDF5 files the way WaveSurfer does (and in the odd ways some files
// do), for test fixtures, the demo recording and benchmark workloads.
// Paths are absolute or relative to the root group; missing groups along a
// path are created.
class H5Writer
{
public:
    enum class Mode { Create, Append };
    enum class Padding { Space, Null, NullTerm };
    enum class ByteOrder { Little, Big };

    explicit H5Writer(const QString &fileName, Mode mode = Mode::Create);
    ~H5Writer();

    H5Writer(const H5Writer &) = delete;
    H5Writer &operator=(const H5Writer &) = delete;

    void createGroup(const QString &path);

    // Fixed-length strings; width 0 means the longest value's byte length
    // (at least 1). dims defaults to one dimension of values.size().
    void writeFixedStrings(const QString &path, const QStringList &values, Padding padding = Padding::Space,
                           int width = 0, const QVector<hsize_t> &dims = {});
    // Variable-length strings of shape (values.size()); a null QString is
    // stored as a null pointer.
    void writeVariableStrings(const QString &path, const QStringList &values);
    // A variable-length string dataset of shape (1,) that was never written,
    // which is how WaveSurfer stores an empty list.
    void writeUnwrittenVariableString(const QString &path);

    // Numbers of shape dims (values.size() must be their product).
    void writeDoubles(const QString &path, const QVector<double> &values, const QVector<hsize_t> &dims);
    void writeInts(const QString &path, const QVector<int> &values, const QVector<hsize_t> &dims);
    void writeFloats(const QString &path, const QVector<float> &values, const QVector<hsize_t> &dims);
    // Integers stored little-endian in 8, 16 or 32 bits, signed or not, as
    // WaveSurfer stores the packed bits of digital inputs (unsigned).
    void writeIntegers(const QString &path, const QVector<quint32> &values, const QVector<hsize_t> &dims, int bits,
                       bool isSigned = false);
    // int16 samples; chunkColumns > 0 makes a chunked dataset of chunks
    // (rows, chunkColumns) with an unlimited second dimension, as WaveSurfer
    // writes analogScans; 0 makes a contiguous one.
    void writeShorts(const QString &path, const QVector<short> &values, const QVector<hsize_t> &dims,
                     ByteOrder order = ByteOrder::Little, hsize_t chunkColumns = 0);
    // The same samples stored as another integer type (int8, uint16, int32,
    // ...); values it cannot hold are clipped by the library.
    void writeShortsAs(const QString &path, const QVector<short> &values, const QVector<hsize_t> &dims,
                       const H5::PredType &fileType);
    // A chunked dataset of shape dims that is never written: it may declare
    // any size and the file stays tiny. Every element reads as fill, given
    // in the type's own form (zeros when none is given).
    void declareUnwritten(const QString &path, const H5::DataType &type, const QVector<hsize_t> &dims,
                          const void *fill = nullptr);

    // What hostile files hold, and WaveSurfer never writes. Each names
    // something outside the file: a dataset of int16 samples of shape dims
    // whose bytes are those of externalFile (external storage); one whose
    // values are those of sourceDataSet in sourceFile (a virtual dataset);
    // a link to object in the file target (an external link).
    void declareExternalShorts(const QString &path, const QVector<hsize_t> &dims, const QString &externalFile);
    void declareVirtualShorts(const QString &path, const QVector<hsize_t> &dims, const QString &sourceFile,
                              const QString &sourceDataSet);
    void linkExternal(const QString &path, const QString &target, const QString &object);
    // Another name for the object at existing.
    void linkHard(const QString &existing, const QString &path);
    // Takes the name away (the object goes with its last name).
    void unlink(const QString &path);

    // How compress() stores a dataset again: deflate at level, with shuffle
    // before it and a Fletcher-32 checksum after it when asked, and first a
    // filter of the caller's (registered, mandatory, without parameters).
    struct Compression
    {
        int level = 6;
        bool shuffle = false;
        bool fletcher32 = false;
        H5Z_filter_t firstFilter = 0;
    };
    // Stores the integer dataset at path again, same type and shape, in
    // chunks of chunkDims (0: the whole extent) through the filters of
    // compression.
    void compress(const QString &path, const QVector<hsize_t> &chunkDims, const Compression &compression);
    // Replaces the stored bytes of the chunk at origin of the dataset at path
    // with bytes, as they are, and the filters it skipped with filterMask:
    // how a crafted chunk is made.
    void replaceStoredChunk(const QString &path, const QVector<hsize_t> &origin, const QByteArray &bytes,
                            quint32 filterMask = 0);

    // A chunked little-endian int16 (rows, columns) dataset filled block by
    // block, for recordings too long to hold in memory.
    H5::DataSet createShortMatrix(const QString &path, hsize_t rows, hsize_t columns, hsize_t chunkColumns);
    // Writes a (rows, count) block at column offset from rowMajor values.
    static void writeShortBlock(H5::DataSet &dataSet, hsize_t rows, hsize_t offset, hsize_t count,
                                const short *rowMajor);

    H5::H5File &h5File();

private:
    H5::H5File file;
};

#endif // H5WRITER_H
