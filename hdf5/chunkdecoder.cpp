// SPDX-License-Identifier: GPL-3.0-or-later
#include "chunkdecoder.h"

#include "h5failure.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <zlib.h>

namespace {

// Bytes inflated and thrown away at a time while a stream is moved forward
// or checked, and bytes of one byte plane gathered at a time.
const size_t scratchBytes = size_t(1) << 16;

// The library's Fletcher-32: 16-bit words taken high byte first, a trailing
// odd byte as the high byte of a word, both sums folded every 360 words.
quint32 fletcher32(const unsigned char *data, size_t length)
{
    // Worked example: bytes 01 02 03 give one word 0x0102, so sum1 = sum2 = 0x0102. The odd byte
    // adds 0x0300, making sum1 0x0402 and sum2 0x0504, for a result of 0x05040402.
    quint32 sum1 = 0;
    quint32 sum2 = 0;
    size_t words = length / 2;
    while (words > 0) {
        // Folding after each 360-word block keeps both 32-bit sums from overflowing before they
        // are reduced.
        size_t block = std::min<size_t>(words, 360);
        words -= block;
        for (; block > 0; --block, data += 2) {
            sum1 += (quint32(data[0]) << 8) | quint32(data[1]);
            sum2 += sum1;
        }
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    if (length % 2) {
        sum1 += quint32(data[0]) << 8;
        sum2 += sum1;
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    // A last fold brings each sum back to 16 bits before they are packed, with sum2 in the high
    // half.
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

// Accepts only integers whose bytes are all value bits: 1, 2, 4 or 8 bytes, full precision, no bit
// offset, and little- or big-endian order (a single byte needs none). Decoded chunks can then be
// copied out byte for byte.
bool plainInteger(const H5::DataType &type)
{
    if (type.getClass() != H5T_INTEGER)
        return false;
    const size_t size = type.getSize();
    const H5T_order_t order = H5Tget_order(type.getId());
    return (size == 1 || size == 2 || size == 4 || size == 8) && H5Tget_precision(type.getId()) == 8 * size
        && H5Tget_offset(type.getId()) == 0 && (order == H5T_ORDER_LE || order == H5T_ORDER_BE || size == 1);
}

// Byte b of element i is at b * elements + i in a shuffled chunk.
std::vector<unsigned char> unshuffled(const std::vector<unsigned char> &bytes, size_t elementSize)
{
    // Example with two-byte elements a, b, c: stored a0 b0 c0 a1 b1 c1 becomes a0 a1 b0 b1 c0 c1.
    std::vector<unsigned char> plain(bytes.size());
    const size_t elements = bytes.size() / elementSize;
    for (size_t b = 0; b < elementSize; ++b) {
        const unsigned char *plane = bytes.data() + b * elements;
        for (size_t i = 0; i < elements; ++i)
            plain[i * elementSize + b] = plane[i];
    }
    return plain;
}

} // namespace

// One inflation of the current chunk's compressed bytes.
struct ChunkDecoder::Stream
{
    // Zero-initialised, so zlib uses its default allocator. started tells the destructor whether
    // inflateInit has run and inflateEnd is owed.
    z_stream z{};
    bool started = false;
    // Bytes of the chunk's inflated (still shuffled) form produced so far.
    qint64 produced = 0;

    Stream() = default;
    // Not copyable, because the z_stream refers to zlib state that belongs to this one object.
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream()
    {
        if (started)
            inflateEnd(&z);
    }
};

// Returns null when the dataset is not one this decoder reads: not chunked, not a plain integer,
// rank other than 1 or 2, edge chunks left unfiltered, no filters, an unsupported filter or order,
// or an empty chunk extent. A null return leaves reading to the library.
std::unique_ptr<ChunkDecoder> ChunkDecoder::forDataSet(const H5::DataSet &dataSet,
                                                       const H5::DSetCreatPropList &creation, const QString &label)
{
    if (creation.getLayout() != H5D_CHUNKED)
        return nullptr;
    const H5::DataType type = dataSet.getDataType();
    if (!plainInteger(type))
        return nullptr;
    const int rank = dataSet.getSpace().getSimpleExtentNdims();
    if (rank < 1 || rank > 2)
        return nullptr;
    // Edge chunks stored unfiltered are left to the library.
    unsigned options = 0;
    if (H5Pget_chunk_opts(creation.getId(), &options) < 0 || (options & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS))
        return nullptr;

    std::unique_ptr<ChunkDecoder> decoder(new ChunkDecoder(dataSet, label));
    decoder->elementSize = type.getSize();
    // Shuffle, deflate and a checksum, in the order writers put them; any
    // other pipeline is read by the library.
    const int filters = creation.getNfilters();
    // next enforces the order shuffle, deflate, checksum. Each filter may appear at most once and
    // each is optional; deflate may come first, but nothing may follow the checksum or repeat.
    int next = 0;
    for (int index = 0; index < filters; ++index) {
        unsigned flags = 0;
        // values holds the room given for client parameters, and the library sets it to the number
        // it returns.
        size_t values = 4;
        unsigned parameters[4] = {0, 0, 0, 0};
        unsigned configuration = 0;
        const H5Z_filter_t filter = H5Pget_filter2(creation.getId(), unsigned(index), &flags, &values, parameters, 0,
                                                   nullptr, &configuration);
        if (filter == H5Z_FILTER_SHUFFLE && next == 0) {
            // The element size it was written with.
            if (values >= 1 && parameters[0] != decoder->elementSize)
                return nullptr;
            // Each filter's position in the pipeline is kept because that position is its bit in
            // the mask that H5Dread_chunk returns.
            decoder->shuffleIndex = index;
            next = 1;
        } else if (filter == H5Z_FILTER_DEFLATE && next <= 1) {
            decoder->deflateIndex = index;
            next = 2;
        } else if (filter == H5Z_FILTER_FLETCHER32 && next == 2) {
            decoder->fletcherIndex = index;
            next = 3;
        } else {
            return nullptr;
        }
    }
    // Chunks stored as they are, the library reads in part.
    if (filters == 0)
        return nullptr;

    decoder->dimensions.resize(size_t(rank));
    dataSet.getSpace().getSimpleExtentDims(decoder->dimensions.data());
    decoder->chunk.resize(size_t(rank));
    creation.getChunk(rank, decoder->chunk.data());
    // The library keeps chunks under 4 GiB.
    qint64 bytes = qint64(decoder->elementSize);
    for (hsize_t extent : decoder->chunk) {
        if (extent == 0)
            return nullptr;
        bytes *= qint64(extent);
    }
    // chunkBytes is the decoded size of every chunk. HDF5 stores edge chunks at that full size
    // too, which is why readRows uses chunkColumns as the row stride within a chunk.
    decoder->chunkBytes = bytes;
    decoder->planBand();
    // H5Iget_file_id returns a new reference to the file, which is closed right after the size is
    // read. load uses that size to bound what any chunk may declare.
    const hid_t file = H5Iget_file_id(dataSet.getId());
    if (file < 0)
        throw H5::DataSetIException("ChunkDecoder", "H5Iget_file_id failed");
    const herr_t sized = H5Fget_filesize(file, &decoder->fileBytes);
    H5Fclose(file);
    if (sized < 0)
        throw H5::FileIException("ChunkDecoder", "H5Fget_filesize failed");
    return decoder;
}

ChunkDecoder::ChunkDecoder(const H5::DataSet &dataSet, const QString &label)
    : dataSet(dataSet)
    , label(label)
{
}

// Defined here, where Stream is complete, so that the unique_ptr<Stream> members can be destroyed.
ChunkDecoder::~ChunkDecoder() = default;

// Failures of the compressed bytes themselves end in a ConversionFailure naming label. Failed
// library calls throw HDF5 exceptions instead.
void ChunkDecoder::refuse(const QString &what) const
{
    throw ConversionFailure(QStringLiteral("compressed data of %1 %2").arg(label, what));
}

void ChunkDecoder::refuseSize() const
{
    refuse(QStringLiteral("do not match their declared size"));
}

// Copies rows [row, row + rows) and columns [offset, offset + count) into out as a dense
// rows-by-count block of elements. For a 1-D dataset, row must be 0 and rows at most 1.
void ChunkDecoder::readRows(qint64 row, qint64 rows, qint64 offset, qint64 count, unsigned char *out)
{
    const bool twoDimensional = dimensions.size() == 2;
    const qint64 columns = qint64(dimensions.back());
    const qint64 allRows = twoDimensional ? qint64(dimensions[0]) : 1;
    // The bounds are compared by subtraction so that row + rows and offset + count cannot
    // overflow.
    if (row < 0 || rows < 0 || offset < 0 || count < 0 || row > allRows - rows || offset > columns - count)
        throw ConversionFailure(QStringLiteral("a block outside the dataset was asked of ") + label);
    const qint64 chunkRows = twoDimensional ? qint64(chunk[0]) : 1;
    const qint64 chunkColumns = qint64(chunk.back());
    std::vector<hsize_t> at(dimensions.size());
    for (qint64 r = row; r < row + rows; ++r) {
        const qint64 rowOrigin = r / chunkRows * chunkRows;
        // Each pass copies the part of the row inside one chunk. With 100-column chunks, offset
        // 150 and count 100, it copies columns 150 to 199 from the chunk at 100, then columns 200
        // to 249 from the chunk at 200.
        for (qint64 column = offset; column < offset + count;) {
            const qint64 columnOrigin = column / chunkColumns * chunkColumns;
            const qint64 n = std::min(offset + count, columnOrigin + chunkColumns) - column;
            unsigned char *target = out + size_t(((r - row) * count + column - offset)) * elementSize;
            // Rows inside the current band come from the band buffer, which holds full dataset
            // rows. A column chunk is decoded into it the first time the band needs it.
            if (inBand(r, rowOrigin)) {
                const size_t index = size_t(columnOrigin / chunkColumns);
                if (!filled[index])
                    fillBand(rowOrigin, columnOrigin);
                std::memcpy(target, band.get() + size_t((r - bandFirst) * columns + column) * elementSize,
                            size_t(n) * elementSize);
                column += n;
                continue;
            }
            if (twoDimensional)
                at = {hsize_t(rowOrigin), hsize_t(columnOrigin)};
            else
                at = {hsize_t(columnOrigin)};
            // Reloading only on a new origin lets consecutive requests within one chunk reuse its
            // decoded or streaming state.
            if (!loaded || at != origin)
                load(at);
            copyElements((r - rowOrigin) * chunkColumns + (column - columnOrigin), n, target);
            column += n;
        }
    }
}

// Plans a band only for 2-D data whose chunks hold several rows and do not span a full row. Read
// row by row, such data would switch chunks at every column chunk and come back on the next row.
// The band holds at most one chunk's rows, and only as many full rows as bandBytes allows.
void ChunkDecoder::planBand()
{
    const qint64 rowBytes = qint64(elementSize) * qint64(dimensions.back());
    const bool acrossColumns = dimensions.back() > chunk.back();
    if (dimensions.size() == 2 && chunk[0] > 1 && acrossColumns && rowBytes > 0)
        bandRowsMax = std::min<qint64>(qint64(chunk[0]), bandBytes / rowBytes);
}

bool ChunkDecoder::inBand(qint64 r, qint64 rowOrigin)
{
    // Fewer than 2 planned rows disables banding.
    if (bandRowsMax < 2)
        return false;
    if (r >= bandFirst && r < bandEnd)
        return true;
    // A band of one row saves nothing.
    const qint64 end = std::min({r + bandRowsMax, rowOrigin + qint64(chunk[0]), qint64(dimensions[0])});
    // The band starts at r and stops at the end of the chunk row or of the dataset. With 10-row
    // chunks and bandRowsMax 4, r = 8 gives rows 8 and 9, while r = 9 gives one row and is read
    // directly.
    if (end - r < 2)
        return false;
    const qint64 columns = qint64(dimensions[1]);
    // Allocated once, not cleared: only what is filled is read.
    if (!band)
        band.reset(new unsigned char[size_t(bandRowsMax * columns) * elementSize]);
    bandFirst = r;
    bandEnd = end;
    // A new band invalidates every column chunk, with one flag per column chunk rounded up: 250
    // columns in 100-column chunks need three.
    filled.assign(size_t((columns + qint64(chunk[1]) - 1) / qint64(chunk[1])), false);
    return true;
}

// Decodes one column chunk's slice of the band. The band never crosses a chunk-row boundary, so
// all its rows come from the chunk at rowOrigin.
void ChunkDecoder::fillBand(qint64 rowOrigin, qint64 columnOrigin)
{
    const std::vector<hsize_t> at{hsize_t(rowOrigin), hsize_t(columnOrigin)};
    if (!loaded || at != origin)
        load(at);
    const qint64 columns = qint64(dimensions[1]);
    const qint64 chunkColumns = qint64(chunk[1]);
    // The last column chunk may run past the dataset, and only its columns inside the dataset are
    // copied.
    const qint64 width = std::min(chunkColumns, columns - columnOrigin);
    // In stored order, so that a streamed chunk is inflated forward.
    for (qint64 r = bandFirst; r < bandEnd; ++r)
        copyElements((r - rowOrigin) * chunkColumns, width,
                     band.get() + size_t((r - bandFirst) * columns + columnOrigin) * elementSize);
    filled[size_t(columnOrigin / chunkColumns)] = true;
}

// Makes the chunk at at current and chooses how it will be read: as stored bytes, fully inflated,
// or streamed on demand.
void ChunkDecoder::load(const std::vector<hsize_t> &at)
{
    // State is cleared first, so a refusal part way through leaves no chunk marked loaded.
    loaded = false;
    streams.clear();
    whole.clear();
    hsize_t size = 0;
    if (H5Dget_chunk_storage_size(dataSet.getId(), at.data(), &size) < 0)
        throw H5::DataSetIException("ChunkDecoder", "H5Dget_chunk_storage_size failed");
    // A chunk never stored, or one declaring more than the file or any
    // deflate stream of its chunk could hold, is refused before it is read.
    const hsize_t largest = hsize_t(compressBound(uLong(chunkBytes))) + 4;
    // The 4 added to zlib's compressBound leave room for a trailing checksum.
    if (size == 0 || size > fileBytes || size > largest)
        refuseSize();
    stored.resize(size_t(size));
    // Releases the memory held for a larger chunk loaded before.
    stored.shrink_to_fit();
    uint32_t mask = 0;
    if (H5Dread_chunk(dataSet.getId(), H5P_DEFAULT, at.data(), &mask, stored.data()) < 0)
        throw H5::DataSetIException("ChunkDecoder", "H5Dread_chunk failed");
    // A filter that could not shrink a chunk may have been skipped for it.
    const auto applied = [mask](int index) { return index >= 0 && !(mask & (uint32_t(1) << index)); };
    // A set bit i in mask means filter i was skipped for this chunk, and a negative index means
    // the filter is not in the pipeline. Shuffling one-byte elements changes nothing, so it is
    // ignored.
    shuffled = applied(shuffleIndex) && elementSize > 1;
    deflated = applied(deflateIndex);
    payloadBytes = qint64(size);
    // checked holds the origins of streamed chunks whose whole stream was already inflated and
    // verified. For those chunks both the checksum and that verifying pass are skipped.
    const bool known = checked.count(at) > 0;
    if (applied(fletcherIndex))
        checkSum(!known);

    // Bytes that were not deflated must be exactly one chunk once the checksum is removed. The
    // resize drops the checksum bytes before the bytes become the chunk.
    if (!deflated) {
        if (payloadBytes != chunkBytes)
            refuseSize();
        stored.resize(size_t(payloadBytes));
        whole.swap(stored);
    } else if (chunkBytes <= wholeChunkBytes) {
        whole.resize(size_t(chunkBytes));
        inflateWhole(whole.data());
    } else {
        if (!known)
            inflateWhole(nullptr);
        checked.insert(at);
        streams.resize(shuffled ? elementSize : 1);
        for (std::unique_ptr<Stream> &stream : streams)
            stream = std::make_unique<Stream>();
    }
    // Chunks kept whole are unshuffled once, here. Streamed ones are unshuffled as copyElements
    // reads them.
    if (!whole.empty() && shuffled)
        whole = unshuffled(whole, elementSize);
    origin = at;
    loaded = true;
}

// The checksum ends the stored bytes; what it covers is the payload.
void ChunkDecoder::checkSum(bool check)
{
    // The 4 trailing bytes leave the payload even when the sum is not checked, so inflation never
    // reads them.
    if (payloadBytes < 4)
        refuseSize();
    payloadBytes -= 4;
    if (!check)
        return;
    const unsigned char *sum = stored.data() + payloadBytes;
    // The stored sum is little-endian.
    const quint32 expected = quint32(sum[0]) | quint32(sum[1]) << 8 | quint32(sum[2]) << 16 | quint32(sum[3]) << 24;
    const quint32 computed = fletcher32(stored.data(), size_t(payloadBytes));
    // Writers before the library's 1.6.3 stored it with each half's bytes swapped.
    const quint32 swapped = ((computed & 0x00ff00ffu) << 8) | ((computed >> 8) & 0x00ff00ffu);
    if (expected != computed && expected != swapped)
        refuse(QStringLiteral("do not match their checksum"));
}

// Starts a stream over from the first stored byte. zlib cannot move backwards, so this is the only
// way back to an earlier position.
void ChunkDecoder::restart(Stream &stream)
{
    if (!stream.started) {
        if (inflateInit(&stream.z) != Z_OK)
            refuse(QStringLiteral("cannot be inflated: out of memory"));
        stream.started = true;
    } else if (inflateReset(&stream.z) != Z_OK) {
        refuse(QStringLiteral("cannot be inflated"));
    }
    stream.z.next_in = stored.data();
    // No input yet: feed hands over the payload on the next step.
    stream.z.avail_in = 0;
    stream.produced = 0;
}

namespace {

// Gives the stream its next input, at most what zlib counts at once.
void feed(z_stream &z, const unsigned char *begin, qint64 bytes)
{
    // New input is given only when the previous input is used up. Once the payload is fully
    // consumed, avail_in stays 0 and inflate reports Z_BUF_ERROR, which callers treat as a short
    // stream.
    if (z.avail_in > 0)
        return;
    const qint64 consumed = qint64(z.next_in - begin);
    z.avail_in = uInt(std::min<qint64>(bytes - consumed, UINT_MAX));
}

} // namespace

// Inflates the whole chunk into bytes. With null bytes it inflates into scratch, 64 KiB at a time,
// only to verify the chunk. Either way the stream must yield exactly chunkBytes and then end.
void ChunkDecoder::inflateWhole(unsigned char *bytes)
{
    Stream stream;
    restart(stream);
    if (scratch.size() < scratchBytes)
        scratch.resize(scratchBytes);
    int result = Z_OK;
    while (stream.produced < chunkBytes) {
        feed(stream.z, stored.data(), payloadBytes);
        const qint64 room = std::min<qint64>(chunkBytes - stream.produced, bytes ? UINT_MAX : qint64(scratchBytes));
        stream.z.next_out = bytes ? bytes + stream.produced : scratch.data();
        stream.z.avail_out = uInt(room);
        result = inflate(&stream.z, Z_NO_FLUSH);
        stream.produced += room - qint64(stream.z.avail_out);
        // An early end means too few bytes, and Z_BUF_ERROR means the input ran out before the
        // chunk was complete.
        if (result == Z_STREAM_END && stream.produced < chunkBytes)
            refuseSize();
        if (result == Z_BUF_ERROR)
            refuseSize();
        if (result != Z_OK && result != Z_STREAM_END)
            refuse(QStringLiteral("cannot be inflated (%1)").arg(QString::fromUtf8(stream.z.msg ? stream.z.msg : "")));
    }
    // Exactly the chunk's bytes: the stream must end here, giving no more.
    while (result != Z_STREAM_END) {
        feed(stream.z, stored.data(), payloadBytes);
        // Gives one byte of room: receiving a byte means the stream holds more than a chunk. Z_OK
        // with no output lets zlib consume the remaining end-of-stream bytes.
        unsigned char beyond = 0;
        stream.z.next_out = &beyond;
        stream.z.avail_out = 1;
        result = inflate(&stream.z, Z_NO_FLUSH);
        if (stream.z.avail_out == 0 || (result != Z_OK && result != Z_STREAM_END))
            refuseSize();
    }
}

// Writes length decoded bytes, starting at position of the chunk's inflated form, into out. The
// stream moves forward and restarts only if it is already past position.
void ChunkDecoder::inflateRange(Stream &stream, qint64 position, qint64 length, unsigned char *out)
{
    if (!stream.started || stream.produced > position)
        restart(stream);
    while (length > 0) {
        const bool skipping = stream.produced < position;
        // Bytes before position are inflated into scratch and dropped. Going from 0 to position
        // 100000 takes 65536 and then 34464 bytes before output starts.
        const qint64 room = skipping ? std::min<qint64>(position - stream.produced, qint64(scratchBytes))
                                     : std::min<qint64>(length, UINT_MAX);
        feed(stream.z, stored.data(), payloadBytes);
        stream.z.next_out = skipping ? scratch.data() : out;
        stream.z.avail_out = uInt(room);
        const int result = inflate(&stream.z, Z_NO_FLUSH);
        const qint64 produced = room - qint64(stream.z.avail_out);
        stream.produced += produced;
        if (!skipping) {
            out += produced;
            length -= produced;
        }
        // The whole stream was checked as the chunk was loaded; this is for
        // a file changed since.
        if ((result == Z_STREAM_END && (length > 0 || stream.produced < position)) || result == Z_BUF_ERROR)
            refuseSize();
        if (result != Z_OK && result != Z_STREAM_END)
            refuse(QStringLiteral("cannot be inflated (%1)").arg(QString::fromUtf8(stream.z.msg ? stream.z.msg : "")));
    }
}

// Copies count elements, starting at element first in the chunk's unshuffled order, into out.
void ChunkDecoder::copyElements(qint64 first, qint64 count, unsigned char *out)
{
    const qint64 size = qint64(elementSize);
    if (!whole.empty()) {
        std::memcpy(out, whole.data() + first * size, size_t(count * size));
        return;
    }
    if (!shuffled) {
        inflateRange(*streams[0], first * size, count * size, out);
        return;
    }
    // Byte b of every element lies in plane b: one stream per plane moves
    // forward through it as the elements are asked in order.
    const qint64 elements = chunkBytes / size;
    // Plane b starts at byte b * elements, so with two-byte elements, 1000 per chunk and first 10,
    // plane 0 is read from byte 10 and plane 1 from byte 1010. Up to 65536 elements are gathered
    // per plane and scattered at a stride of the element size.
    std::vector<unsigned char> gathered(std::min<qint64>(count, qint64(scratchBytes)));
    for (qint64 done = 0; done < count; done += qint64(gathered.size())) {
        const qint64 n = std::min<qint64>(count - done, qint64(gathered.size()));
        for (size_t b = 0; b < elementSize; ++b) {
            inflateRange(*streams[b], qint64(b) * elements + first + done, n, gathered.data());
            unsigned char *target = out + done * size + qint64(b);
            for (qint64 i = 0; i < n; ++i)
                target[i * size] = gathered[size_t(i)];
        }
    }
}
