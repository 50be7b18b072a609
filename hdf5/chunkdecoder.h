// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CHUNKDECODER_H
#define CHUNKDECODER_H

#include <QString>

#include <H5Cpp.h>

#include <memory>
#include <set>
#include <vector>

// Reads the chunks of a deflate-compressed dataset (with or without shuffle
// before and a Fletcher-32 checksum after) as they are stored, and inflates
// them itself: the library accepts a stream that inflates to less than its
// chunk and hands back whatever its reused buffer held, and inflates bombs
// whole. Here a chunk must inflate to exactly its declared bytes, end there
// and match its checksum, or the read is refused with a ConversionFailure
// naming the dataset. Memory is one compressed chunk plus bounded buffers:
// small chunks are kept inflated for the reads that follow, large ones are
// streamed.
class ChunkDecoder
{
public:
    // A decoder for the dataset, or none when its chunks are not ours to
    // decode: not chunked, not filtered, other filters, or values that are
    // not plain integers. Shuffle or a checksum alone are ours too, checked
    // the same way. label names the dataset in refusals.
    static std::unique_ptr<ChunkDecoder> forDataSet(const H5::DataSet &dataSet, const H5::DSetCreatPropList &creation,
                                                    const QString &label);
    ~ChunkDecoder();

    ChunkDecoder(const ChunkDecoder &) = delete;
    ChunkDecoder &operator=(const ChunkDecoder &) = delete;

    // Chunks kept inflated whole between reads; larger ones are streamed.
    static constexpr qint64 wholeChunkBytes = qint64(4) << 20;
    // Where a chunk spans several rows, the rows of a band of them are kept
    // for every column as its chunks are loaded, up to this many bytes: a
    // dataset read a row at a time then loads each chunk once per band
    // instead of once per row.
    static constexpr qint64 bandBytes = qint64(64) << 20;

    // Copies the stored bytes of count elements of the dataset's row row,
    // from column offset, to out (elementBytes() each, in the file's byte
    // order), for rows consecutive rows one after the other. Rank 1 datasets
    // have one row.
    void readRows(qint64 row, qint64 rows, qint64 offset, qint64 count, unsigned char *out);
    size_t elementBytes() const { return elementSize; }

private:
    ChunkDecoder(const H5::DataSet &dataSet, const QString &label);

    struct Stream;

    void load(const std::vector<hsize_t> &origin);
    // Leaves the current chunk's Fletcher-32 checksum out of the payload,
    // checking it when asked.
    void checkSum(bool check);
    // How many rows a band may hold; none when it would save nothing.
    void planBand();
    // Whether row r is read through the band, which is moved to it if needed.
    bool inBand(qint64 r, qint64 rowOrigin);
    // The band's rows of the chunk at (rowOrigin, columnOrigin), loaded now.
    void fillBand(qint64 rowOrigin, qint64 columnOrigin);
    // The stored bytes of count elements from element first of the current chunk.
    void copyElements(qint64 first, qint64 count, unsigned char *out);
    // Inflates the current chunk into bytes of exactly its size, or, with
    // no buffer, only checks that it would.
    void inflateWhole(unsigned char *bytes);
    // Bytes [position, position + length) of the chunk's inflated form.
    void inflateRange(Stream &stream, qint64 position, qint64 length, unsigned char *out);
    void restart(Stream &stream);
    [[noreturn]] void refuse(const QString &what) const;
    [[noreturn]] void refuseSize() const;

    H5::DataSet dataSet;
    QString label;
    std::vector<hsize_t> dimensions;
    std::vector<hsize_t> chunk;
    size_t elementSize = 0;
    qint64 chunkBytes = 0;
    hsize_t fileBytes = 0;
    // Positions in the pipeline of each filter, -1 when absent.
    int shuffleIndex = -1;
    int deflateIndex = -1;
    int fletcherIndex = -1;

    // The current chunk: its origin, what it stores, and which filters it
    // went through.
    std::vector<hsize_t> origin;
    bool loaded = false;
    std::vector<unsigned char> stored;
    qint64 payloadBytes = 0;
    bool shuffled = false;
    bool deflated = false;
    // A small chunk inflated and unshuffled whole.
    std::vector<unsigned char> whole;
    // A large one streamed: one inflation per byte plane when shuffled.
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<unsigned char> scratch;

    // Large chunks whose whole stream has been checked: loaded again, they
    // are not inflated whole once more to check them.
    std::set<std::vector<hsize_t>> checked;

    // Rows bandFirst ... bandEnd - 1, all columns, as stored; filled[i] when
    // the i-th chunk along the columns has been copied in.
    qint64 bandRowsMax = 0;
    qint64 bandFirst = 0;
    qint64 bandEnd = 0;
    std::unique_ptr<unsigned char[]> band;
    std::vector<bool> filled;
};

#endif // CHUNKDECODER_H
