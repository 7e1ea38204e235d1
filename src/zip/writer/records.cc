// ZIP records in little-endian order through a write buffer (see records.h). The Zip64
// rules of the application note (4.3.9, 4.4, 4.5.3): a local header's Zip64 field holds both
// sizes; a central header's holds, in this order, only the values whose own field is full
// (uncompressed size, compressed size, local header offset); the Zip64 end record and its
// locator come only when a count or the directory's size or offset does not fit.
#include "zip/writer/records.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "zip/archive.h"

namespace zip {
namespace {

// The data descriptor's signature (the same four bytes mark a spanned set's first part).
constexpr uint32_t kDataDescriptorSignature = kAbZipSpannedSetSignature;
// Version 6.3 of the application note, made on Windows NTFS (host 10): the external
// attributes are DOS attribute bits, and readers do not take the names for OEM text, as
// unzip does for host 0 (MS-DOS) even when the UTF-8 flag is set.
constexpr uint16_t kVersionMadeBy = (10 << 8) | 63;
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflateOrCrypt = 20;  // Deflate, encryption, folders
constexpr uint16_t kVersionZip64 = 45;
constexpr std::size_t kFlushBytes = 1 << 20;
// Values at or above this go into Zip64 fields (the marker itself is never a plain value).
constexpr uint64_t kMax32 = kZip64Marker32;
constexpr uint64_t kMaxCount16 = kZip64Marker16;

uint16_t VersionNeeded(const TZipEntryRecord& record, bool zip64) {
    if (zip64) {
        return kVersionZip64;
    }
    const bool is_folder = !record.name.empty() && record.name.back() == '/';
    if (record.method == kZipMethodDeflated || (record.flags & kZipFlagEncrypted) != 0 ||
        is_folder) {
        return kVersionDeflateOrCrypt;
    }
    return kVersionStored;
}

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(std::min(value, kMax32)); }

}  // namespace

TZipRecordWriter::TZipRecordWriter(rtl::TStream& target)
    : target_(target), base_(target.Position()) {
    buffer_.reserve(kFlushBytes + 65536);
}

void TZipRecordWriter::Put16(uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    PutBytes(bytes, 2);
}

void TZipRecordWriter::Put32(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    PutBytes(bytes, 4);
}

void TZipRecordWriter::Put64(uint64_t value) {
    Put32(static_cast<uint32_t>(value));
    Put32(static_cast<uint32_t>(value >> 32));
}

void TZipRecordWriter::PutBytes(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    offset_ += count;
    if (buffer_.size() >= kFlushBytes) {
        FlushBuffer();
    }
}

void TZipRecordWriter::FlushBuffer() {
    if (!buffer_.empty()) {
        target_.WriteBuffer(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
}

void TZipRecordWriter::WriteLocalHeader(TZipEntryRecord& record) {
    record.local_offset = offset_;
    const bool descriptor = (record.flags & kZipFlagDataDescriptor) != 0;
    if (!descriptor) {
        record.local_zip64 =
            record.compressed_bytes >= kMax32 || record.uncompressed_bytes >= kMax32;
    }
    const bool zip64 = record.local_zip64;
    Put32(kAbZipLocalFileHeaderSignature);
    Put16(VersionNeeded(record, zip64));
    Put16(record.flags);
    Put16(record.method);
    Put16(static_cast<uint16_t>(record.dos_date_time));
    Put16(static_cast<uint16_t>(record.dos_date_time >> 16));
    Put32(descriptor ? 0 : record.crc32);
    if (zip64) {
        Put32(kZip64Marker32);
        Put32(kZip64Marker32);
    } else {
        Put32(descriptor ? 0 : static_cast<uint32_t>(record.compressed_bytes));
        Put32(descriptor ? 0 : static_cast<uint32_t>(record.uncompressed_bytes));
    }
    Put16(static_cast<uint16_t>(record.name.size()));
    Put16(static_cast<uint16_t>((zip64 ? 20 : 0) + record.extra.size()));
    PutBytes(record.name.data(), record.name.size());
    if (zip64) {
        Put16(kAbZip64SubfieldID);
        Put16(16);
        Put64(descriptor ? 0 : record.uncompressed_bytes);
        Put64(descriptor ? 0 : record.compressed_bytes);
    }
    PutBytes(record.extra.data(), record.extra.size());
}

void TZipRecordWriter::RewriteLocalExtra(const TZipEntryRecord& record) {
    const uint64_t at = record.local_offset + kLocalHeaderBytes + record.name.size() +
                        (record.local_zip64 ? 20 : 0);
    const uint64_t buffered_from = offset_ - buffer_.size();
    if (at >= buffered_from) {
        std::copy(record.extra.begin(), record.extra.end(),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(at - buffered_from));
        return;
    }
    FlushBuffer();
    target_.SetPosition(base_ + static_cast<int64_t>(at));
    target_.WriteBuffer(record.extra.data(), record.extra.size());
    target_.SetPosition(base_ + static_cast<int64_t>(offset_));
}

void TZipRecordWriter::WriteData(const void* data, std::size_t count) {
    if (count < kFlushBytes / 4) {
        PutBytes(data, count);
        return;
    }
    FlushBuffer();
    target_.WriteBuffer(data, count);
    offset_ += count;
}

void TZipRecordWriter::WriteDataDescriptor(const TZipEntryRecord& record) {
    Put32(kDataDescriptorSignature);
    Put32(record.crc32);
    if (record.local_zip64) {
        Put64(record.compressed_bytes);
        Put64(record.uncompressed_bytes);
    } else {
        Put32(static_cast<uint32_t>(record.compressed_bytes));
        Put32(static_cast<uint32_t>(record.uncompressed_bytes));
    }
}

void TZipRecordWriter::Rewind(uint64_t offset) {
    FlushBuffer();
    const int64_t position = base_ + static_cast<int64_t>(offset);
    target_.SetSize(position);
    target_.SetPosition(position);
    offset_ = offset;
}

void TZipRecordWriter::AddCentralRecord(TZipEntryRecord record) {
    central_.push_back(std::move(record));
}

uint64_t TZipRecordWriter::Finish() {
    const uint64_t directory_offset = offset_;
    for (const TZipEntryRecord& record : central_) {
        const bool big_uncompressed = record.uncompressed_bytes >= kMax32;
        const bool big_compressed = record.compressed_bytes >= kMax32;
        const bool big_offset = record.local_offset >= kMax32;
        const uint16_t zip64_bytes = static_cast<uint16_t>(
            8 * (int{big_uncompressed} + int{big_compressed} + int{big_offset}));
        const bool zip64 = zip64_bytes > 0 || record.local_zip64;
        Put32(kAbZipCentralDirectorySignature);
        Put16(kVersionMadeBy);
        Put16(VersionNeeded(record, zip64));
        Put16(record.flags);
        Put16(record.method);
        Put16(static_cast<uint16_t>(record.dos_date_time));
        Put16(static_cast<uint16_t>(record.dos_date_time >> 16));
        Put32(record.crc32);
        Put32(Low32(record.compressed_bytes));
        Put32(Low32(record.uncompressed_bytes));
        Put16(static_cast<uint16_t>(record.name.size()));
        Put16(static_cast<uint16_t>((zip64_bytes > 0 ? 4 + zip64_bytes : 0) + record.extra.size()));
        Put16(0);  // comment length
        Put16(0);  // disk number start
        Put16(0);  // internal attributes
        Put32(record.external_attributes);
        Put32(Low32(record.local_offset));
        PutBytes(record.name.data(), record.name.size());
        if (zip64_bytes > 0) {
            Put16(kAbZip64SubfieldID);
            Put16(zip64_bytes);
            if (big_uncompressed) {
                Put64(record.uncompressed_bytes);
            }
            if (big_compressed) {
                Put64(record.compressed_bytes);
            }
            if (big_offset) {
                Put64(record.local_offset);
            }
        }
        PutBytes(record.extra.data(), record.extra.size());
    }
    const uint64_t directory_bytes = offset_ - directory_offset;
    const uint64_t count = central_.size();
    if (count >= kMaxCount16 || directory_bytes >= kMax32 || directory_offset >= kMax32) {
        const uint64_t zip64_end_offset = offset_;
        Put32(kAbZip64EndCentralDirectorySignature);
        Put64(44);  // the size of the rest of this record
        Put16(kVersionMadeBy);
        Put16(kVersionZip64);
        Put32(0);  // this disk
        Put32(0);  // the disk where the directory starts
        Put64(count);
        Put64(count);
        Put64(directory_bytes);
        Put64(directory_offset);
        Put32(kAbZip64EndCentralDirectoryLocatorSignature);
        Put32(0);  // the disk of the Zip64 end record
        Put64(zip64_end_offset);
        Put32(1);  // disks in all
    }
    const auto count16 = static_cast<uint16_t>(std::min(count, kMaxCount16));
    Put32(kAbZipEndCentralDirectorySignature);
    Put16(0);  // this disk
    Put16(0);  // the disk where the directory starts
    Put16(count16);
    Put16(count16);
    Put32(Low32(directory_bytes));
    Put32(Low32(directory_offset));
    Put16(0);  // comment length
    FlushBuffer();
    return offset_;
}

std::vector<uint8_t> ChunkTableField(uint32_t chunk_bytes,
                                     const std::vector<uint32_t>& compressed_bytes) {
    const std::size_t count = compressed_bytes.size();
    if (count == 0 || count > kMaxChunkTableEntries) {
        return {};
    }
    const std::size_t data_bytes = kAbChunkTableHeadBytes + kAbChunkTableEntryBytes * count;
    std::vector<uint8_t> field;
    field.reserve(4 + data_bytes);
    const auto put = [&field](uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) {
            field.push_back(static_cast<uint8_t>(value >> (8 * b)));
        }
    };
    put(kAbChunkTableSubfieldID, 2);
    put(static_cast<uint32_t>(data_bytes), 2);
    put(kAbChunkTableVersion, 1);
    put(chunk_bytes, 4);
    put(static_cast<uint32_t>(count), 4);
    for (const uint32_t size : compressed_bytes) {
        put(size, 4);
    }
    return field;
}

uint32_t DosDateTimeOf(int64_t unix_seconds, TDosClock clock) {
    // The DOS range in seconds since 1970 UTC, with a day's margin for any time zone; the
    // broken-down time is clamped exactly below.
    constexpr int64_t kEarliest = 315532800 - 86400;  // 1980-01-01 less a day
    constexpr int64_t kLatest = 4354819200 + 86400;   // 2108-01-01 and a day
    constexpr uint32_t kMinDos = (0u << 25) | (1u << 21) | (1u << 16);
    constexpr uint32_t kMaxDos =
        (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    const auto seconds = static_cast<std::time_t>(std::clamp(unix_seconds, kEarliest, kLatest));
    std::tm parts{};
#ifdef _WIN32
    const bool converted = clock == TDosClock::dcLocal ? localtime_s(&parts, &seconds) == 0
                                                       : gmtime_s(&parts, &seconds) == 0;
#else
    const bool converted = clock == TDosClock::dcLocal ? localtime_r(&seconds, &parts) != nullptr
                                                       : gmtime_r(&seconds, &parts) != nullptr;
#endif
    if (!converted) {
        return unix_seconds < 0 ? kMinDos : kMaxDos;
    }
    const int year = parts.tm_year + 1900;
    if (year < 1980) {
        return kMinDos;
    }
    if (year > 2107) {
        return kMaxDos;
    }
    return (static_cast<uint32_t>(year - 1980) << 25) |
           (static_cast<uint32_t>(parts.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(parts.tm_mday) << 16) |
           (static_cast<uint32_t>(parts.tm_hour) << 11) |
           (static_cast<uint32_t>(parts.tm_min) << 5) |
           (static_cast<uint32_t>(std::min(parts.tm_sec, 59)) / 2);
}

}  // namespace zip
