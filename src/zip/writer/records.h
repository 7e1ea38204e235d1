// The records of a ZIP archive as the writer lays them down (the ZIP application note, 4.3):
// local file headers, data descriptors, the central directory and the end records, with
// Zip64 fields only where a size, an offset or a count needs them. Output goes through a
// buffer in large blocks; offsets count from the archive's own first byte, wherever that lies
// in the target stream (an installer writes its program first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/stream.h"
#include "zip/catalog_records.h"
#include "zip/methods.h"

namespace zip {

// General purpose flag bits the writer sets.
constexpr uint16_t kZipFlagEncrypted = 0x0001;
constexpr uint16_t kZipFlagDataDescriptor = 0x0008;  // CRC and sizes follow the data
constexpr uint16_t kZipFlagUtf8 = 0x0800;            // name and comment are UTF-8
// Compression methods the writer uses (from the method table).
constexpr uint16_t kZipMethodStored = kMethodStored;
constexpr uint16_t kZipMethodDeflated = kMethodDeflated;
// A 32-bit (or 16-bit) field holding this value has its real value in the Zip64 field.
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Marker16 = 0xFFFF;

// One item as the central directory describes it.
struct TZipEntryRecord {
    std::string name;  // stored name: "/" separators, a folder's with a trailing "/"
    uint16_t flags = 0;
    uint16_t method = kZipMethodStored;
    uint32_t dos_date_time = 0;  // DOS date word high, time word low (local time)
    uint32_t crc32 = 0;
    uint64_t compressed_bytes = 0;  // encryption header included
    uint64_t uncompressed_bytes = 0;
    uint32_t external_attributes = 0;  // MS-DOS attribute bits
    uint64_t local_offset = 0;         // set by WriteLocalHeader
    // The local header holds a Zip64 field (so the data descriptor has 8-byte sizes).
    bool local_zip64 = false;
    // Further extra sub-fields (whole: ID, size, data), written after the Zip64 field in both
    // headers (at most 65,515 bytes).
    std::vector<uint8_t> extra;
};

// The chunk table sub-field (kAbChunkTableSubfieldID, zip/catalog_records.h) of an item cut
// into chunks of `chunk_bytes` uncompressed bytes (the last may be shorter) whose Deflate
// output has `compressed_bytes[i]` bytes each. Empty when the table would not fit in an extra
// field (more than kMaxChunkTableEntries chunks).
std::vector<uint8_t> ChunkTableField(uint32_t chunk_bytes,
                                     const std::vector<uint32_t>& compressed_bytes);
// The most chunks a table holds: the sub-field, the local header's Zip64 field (20 bytes) and
// the sub-field's own 4-byte head stay within an extra field's 65,535 bytes.
constexpr std::size_t kMaxChunkTableEntries = 16000;

// Writes one archive to a stream it does not own, starting at the stream's position when
// constructed. Items are written one at a time: WriteLocalHeader, the data (WriteData), for
// an item with kZipFlagDataDescriptor WriteDataDescriptor, then AddCentralRecord; Finish
// writes the central directory and the end records. The stream's write and seek errors
// (rtl::EWriteError, rtl::EInOutError) propagate; after one the archive is unusable.
class TZipRecordWriter {
  public:
    explicit TZipRecordWriter(rtl::TStream& target);
    TZipRecordWriter(const TZipRecordWriter&) = delete;
    TZipRecordWriter& operator=(const TZipRecordWriter&) = delete;

    // Offset of the next byte from the archive's first byte.
    uint64_t Offset() const { return offset_; }

    // Writes the local header of `record` at Offset() and sets its local_offset. With
    // kZipFlagDataDescriptor the CRC and sizes are written as 0 and, when
    // `record.local_zip64`, the sizes as the Zip64 marker with a Zip64 field of zeros (the
    // descriptor then has 8-byte sizes). Without it the record's CRC and sizes are written,
    // and local_zip64 is set when a size needs the Zip64 field.
    void WriteLocalHeader(TZipEntryRecord& record);
    // Appends item data.
    void WriteData(const void* data, std::size_t count);
    // Writes `record.extra` again over the bytes its local header holds for it (same size:
    // the header was written with a placeholder of the final size), and comes back to the
    // end. Raises the target's seek and write errors.
    void RewriteLocalExtra(const TZipEntryRecord& record);
    // The data descriptor of an item written with kZipFlagDataDescriptor (signature, CRC,
    // sizes: 8 bytes each when the local header had a Zip64 field).
    void WriteDataDescriptor(const TZipEntryRecord& record);
    // Drops everything from archive offset `offset` (the start of the item being written) to
    // the end, so the item can be written again. `offset` must not lie before the last
    // AddCentralRecord'ed item's end.
    void Rewind(uint64_t offset);
    // Registers a finished item for the central directory.
    void AddCentralRecord(TZipEntryRecord record);
    // Writes the central directory and the end records (Zip64 end record and locator when a
    // count, the directory's size or its offset needs them) and flushes. Returns the size of
    // the archive in bytes.
    uint64_t Finish();

  private:
    void Put16(uint16_t value);
    void Put32(uint32_t value);
    void Put64(uint64_t value);
    void PutBytes(const void* data, std::size_t count);
    void FlushBuffer();

    rtl::TStream& target_;
    int64_t base_;         // the archive's first byte in the target
    uint64_t offset_ = 0;  // of the next byte, buffered bytes included
    std::vector<uint8_t> buffer_;
    std::vector<TZipEntryRecord> central_;
};

// Which clock a count of seconds since 1970-01-01 00:00:00 UTC is shown in as a DOS time:
// the machine's local time (file times), or UTC itself (SOURCE_DATE_EPOCH, so that the same
// value gives the same archive in every time zone).
enum class TDosClock { dcLocal, dcUtc };
// The packed DOS date-time (date word high) of `unix_seconds`, clamped to what DOS can hold:
// 1980-01-01 00:00:00 to 2107-12-31 23:59:58; odd seconds round down.
uint32_t DosDateTimeOf(int64_t unix_seconds, TDosClock clock);

}  // namespace zip
