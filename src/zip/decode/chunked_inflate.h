// Inflate of a Deflate item by its chunks, on several threads. `setupkit build` cuts a large
// item into chunks that each start with an empty window and end on a byte boundary, and lists
// them in a chunk table sub-field (kAbChunkTableSubfieldID, zip/catalog_records.h) of both
// headers; every reader decodes the joined chunks as one ordinary Deflate stream (RFC 1951),
// this one can also inflate them apart and put their output side by side. The table is
// untrusted: ParseChunkTable checks it against the item's sizes, and anything wrong in it
// means the item is decoded as any other Deflate item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtl/callback.h"
#include "rtl/stream.h"
#include "zip/catalog_records.h"

namespace zip {

// Runs every task of the list, possibly several at once, and returns when all have ended. The
// tasks raise nothing (they keep their errors) and never wait for one another.
using TRunTasks = rtl::TCallback<void(std::vector<rtl::TCallback<void()>>&)>;

// The largest chunk accepted (uncompressed bytes): a chunk's output is held in memory.
constexpr uint32_t kMaxChunkBytes = 4u << 20;
// The most chunks a table may list (its sub-field has room for about 16,000).
constexpr std::size_t kMaxChunkCount = 16383;

// A checked chunk table: chunk i covers the compressed bytes [offsets[i], offsets[i + 1]) of
// the item's Deflate data (behind the encryption header) and the uncompressed bytes
// [i * chunk_bytes, min((i + 1) * chunk_bytes, uncompressed size)).
struct TAbChunkTable {
    uint32_t chunk_bytes = 0;
    std::vector<uint64_t> offsets;  // Count() + 1 values, from 0 to the data's size

    std::size_t Count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

// Parses the data of a chunk table sub-field (`size_bytes` bytes behind its ID and size word)
// for an item of `compressed_bytes` of Deflate data (the item's compressed size less the
// encryption header) and `uncompressed_bytes` of content. Empty unless the version is 1, the
// sub-field has exactly the size its count gives, the chunk size lies in 1..kMaxChunkBytes,
// the count (1..kMaxChunkCount) is the number of chunks of that size the content needs, no
// chunk is empty or larger than Deflate can make of its share, and the compressed sizes add
// up to `compressed_bytes`. Never reads outside the `size_bytes` bytes at `data`.
std::optional<TAbChunkTable> ParseChunkTable(const uint8_t* data, std::size_t size_bytes,
                                             int64_t compressed_bytes, int64_t uncompressed_bytes);
// The same for the first chunk table sub-field of `field`; empty without one.
std::optional<TAbChunkTable> FindChunkTable(const TAbExtraField& field, int64_t compressed_bytes,
                                            int64_t uncompressed_bytes);

// The CRC-32 of two pieces joined, from the CRC-32 of each (as stored: inverted at both ends)
// and the length of the second (the polynomial arithmetic of zlib's crc32_combine).
uint32_t Crc32Combine(uint32_t crc_first, uint32_t crc_second, uint64_t second_bytes);

// Where the item's Deflate data comes from, in stream order.
struct TAbChunkInput {
    // Reads up to `count` bytes (fewer only at the end of the data). Called on the calling
    // thread, or with `read_on_task` on one task at a time, each call after the one before has
    // returned; its exceptions pass through.
    rtl::TCallback<std::size_t(uint8_t* buffer, std::size_t count)> read;
    // Whether `read` may run on a task (a file, not a spanned set whose next disk is asked for
    // on the calling thread): reading then overlaps inflating too.
    bool read_on_task = false;
    // Decrypts bytes in place, in stream order; empty for an item in clear. Called on one task
    // at a time, each call after the one before has returned.
    rtl::TCallback<void(uint8_t* buffer, std::size_t count)> decrypt;
};

// Called on the calling thread with the bytes of output written so far, after each batch of
// chunks; what it raises (EAbUserAbort) stops the decoding there.
using TAbChunkProgress = rtl::TCallback<void(int64_t done_bytes)>;

// Inflates the item's chunks (`table`, checked for `uncompressed_bytes`) from `input` into
// `target` from its position and returns the CRC-32 of the output (0xFFFFFFFF-inverted as
// stored), combined from the chunks' CRCs. Works in rounds: the calling thread (or a task, see
// `read_on_task`) reads the next batch of up to `batch_chunks` chunks (at least 1, at most 16 MiB
// of content), then `run_tasks` decrypts it while the batch before is inflated, each chunk from an
// empty window by its own inflater into its own buffer, and the one before that is written to
// `target` (from a task, in order, one write task at a time). Memory: about 5 batches of chunks.
// Raises EAbInflateError for corrupt data (a chunk that is not a Deflate stream of its own
// included); EAbZipSizeShort or EAbZipSizeExceeded for a chunk whose output is shorter or longer
// than its share; the errors of `input`, `target` and `progress` unchanged. Afterwards `target`
// holds the output of some of the chunks before the failing one, in order (the caller removes a
// partial file).
uint32_t InflateChunks(const TAbChunkTable& table, int64_t uncompressed_bytes,
                       const TAbChunkInput& input, rtl::TStream& target, const TRunTasks& run_tasks,
                       const TAbChunkProgress& progress, std::size_t batch_chunks);

}  // namespace zip
