// Writes a whole ZIP archive from files and bytes in memory: Deflate (libdeflate or zlib, see
// deflater.h), an item that Deflate does not shrink stored, traditional PKWARE encryption, Zip64
// where needed. Items are cut into chunks of 1 MiB that worker threads read and compress in
// parallel (a chunk that is not its item's last ends on a byte boundary, so the chunks of an item
// join into one Deflate stream; zlib also primes a chunk with the 32 KiB before it, except in an
// item of 4 MiB or more, whose chunks start afresh and are listed in its chunk table, so that a
// reader can inflate them apart: zip/catalog_records.h, kAbChunkTableSubfieldID); the calling
// thread encrypts and writes them in item order. The archive is therefore the same for the same
// input whatever the number of threads or their timing, and memory stays bounded by a few chunks
// per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtl/callback.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace zip {

// One item to write.
struct TZipSource {
    std::string stored_name;  // "/" separators; a folder's name ends with "/"
    bool is_folder = false;
    // The file the content is read from (a name rtl opens); empty for a folder and for an
    // item made in memory.
    std::string file_name;
    std::string content;     // the content when `file_name` is empty
    int64_t size_bytes = 0;  // the file's size when it was listed (the content's size)
    uint32_t dos_date_time = 0;
};

struct TZipPackOptions {
    // 0 stores every item; 1 to 9 is the Deflate level.
    int level = 9;
    // Items are encrypted with this password when it is not empty. Never written anywhere.
    std::string password;
    // When set, the 11 free bytes of each encryption header are derived from this value, the
    // password and the item (so the same input gives the same archive); otherwise they come
    // from std::random_device.
    std::optional<uint64_t> header_seed;
    // Compressing threads; 0 means one per processor.
    unsigned threads = 0;
    // Called on the calling thread when item `index` starts, and as its bytes are written
    // (`done_bytes` of its input so far). Exceptions raised here end the run.
    rtl::TCallback<void(std::size_t index)> OnItemBegin;
    rtl::TCallback<void(std::size_t index, int64_t done_bytes)> OnItemProgress;
};

struct TZipPackResult {
    uint64_t archive_bytes = 0;  // the archive's size
    int64_t input_bytes = 0;     // the items' content in all
    std::size_t deflated_items = 0;
    std::size_t stored_items = 0;  // files kept as they are (folders not counted)
};

// A file does not hold what it held when it was listed (it grew, shrank or changed between
// two readings): `File "NAME" changed while the archive was being written`.
class EZipSourceChanged : public rtl::Exception {
  public:
    explicit EZipSourceChanged(const std::string& file_name);
};

// Writes the archive of `sources`, in their order, to `target` from its position (offsets
// count from there) and returns its figures. Raises the file errors of the sources
// (rtl::EFOpenError names the file), EZipSourceChanged, the target's write and seek errors,
// and std::bad_alloc; `target` then holds a partial archive that the caller discards.
TZipPackResult PackArchive(rtl::TStream& target, const std::vector<TZipSource>& sources,
                           const TZipPackOptions& options);

}  // namespace zip
