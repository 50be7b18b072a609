// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CHUNKDECODER_H
#define CHUNKDECODER_H

#include <QString>

#include <H5Cpp.h>

#include <memory>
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
    // decode: not chunked, not deflated, other filters, or values that are
    // not plain integers. label names the dataset in refusals.
    static std::unique_ptr<ChunkDecoder> forDataSet(const H5::DataSet &dataSet, const H5::DSetCreatPropList &creation,
                                                    const QString &label);
    ~ChunkDecoder();

    ChunkDecoder(const ChunkDecoder &) = delete;
    ChunkDecoder &operator=(const ChunkDecoder &) = delete;

    // Chunks kept inflated whole between reads; larger ones are streamed.
    static constexpr qint64 wholeChunkBytes = qint64(4) << 20;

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
};

#endif // CHUNKDECODER_H
