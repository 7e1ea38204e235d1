// Decoding of the catalog's records from fixed-size byte blocks read exactly.
#include "zip/catalog_records.h"

#include <cstring>
#include <utility>

#include "rtl/exceptions.h"
#include "zip/byte_order.h"
#include "zip/errors.h"

namespace zip {
namespace {

// Reads `length` bytes (at most 65535, from a 16-bit length field) into a string.
std::string ReadBytes(rtl::TStream& stream, std::size_t length) {
    // The length is at most 65535, so allocating before reading stays small even when the field is
    // wrong. A stream that ends early raises from ReadBuffer, so a partly filled string is never
    // returned.
    std::string bytes(length, '\0');
    if (length != 0) {
        stream.ReadBuffer(bytes.data(), length);
    }
    return bytes;
}

}  // namespace

// Reads up to `count` bytes, looping over short reads; returns how many arrived.
std::size_t ReadUpTo(rtl::TStream& stream, uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t got = stream.Read(buffer + done, count - done);
        // A read of zero bytes means the end of the stream. That is not an error here: callers
        // compare the result with the count they asked for.
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// Whether the 4 bytes at `offset` (inside a stream of `size` bytes) are `signature`.
bool HasSignatureAt(rtl::TStream& stream, int64_t offset, int64_t size, uint32_t signature) {
    // Subtracting from size avoids the overflow that offset + 4 could cause with a huge recorded
    // offset. For a stream under 4 bytes the bound is negative, so every offset is refused. The
    // stream position is not restored after the read.
    if (offset < 0 || offset > size - 4) {
        return false;
    }
    uint8_t bytes[4];
    stream.Seek(offset, rtl::TSeekOrigin::soBeginning);
    return ReadUpTo(stream, bytes, sizeof bytes) == sizeof bytes && Get32(bytes) == signature;
}

bool IsExecutableSignature(const uint8_t (&head)[4], std::size_t got) {
    // The tests on got keep bytes that were never read out of the comparison. The literal is in
    // two pieces because the E and F of "ELF" are hex digits, and E would otherwise be taken into
    // the \x escape.
    return (got >= 2 && head[0] == 'M' && head[1] == 'Z') || (got >= 4 && std::memcmp(head,
                                                                                      "\x7F"
                                                                                      "ELF",
                                                                                      4) == 0);
}

// ---------------------------------------------------------------------------------------
// TAbExtraField

void TAbExtraField::LoadFromStream(rtl::TStream& stream, std::size_t size_bytes) {
    buffer_.assign(size_bytes, 0);
    if (size_bytes != 0) {
        stream.ReadBuffer(buffer_.data(), size_bytes);
    }
    Normalise();
}

void TAbExtraField::Assign(std::string_view bytes) {
    buffer_.assign(bytes.begin(), bytes.end());
    Normalise();
}

// Walks the sub-fields, each a 2-byte id, a 2-byte size and the data, and cuts a size that runs
// past the end. Get and Count depend on this to step through the buffer without bounds checks of
// their own, so each change of buffer_ must end here.
void TAbExtraField::Normalise() {
    std::size_t pos = 0;
    while (pos + 4 <= buffer_.size()) {
        std::size_t size = Get16(&buffer_[pos + 2]);
        const std::size_t left = buffer_.size() - pos - 4;
        if (size > left) {
            // With 10 bytes in the buffer and a first sub-field claiming 20, left is 6, the size
            // word becomes 06 00 and the walk ends exactly at 10. The new size is smaller than the
            // old 16-bit one, so it always fits in the two bytes.
            size = left;  // cut to what is there, and say so in the size word
            buffer_[pos + 2] = static_cast<uint8_t>(size & 0xFF);
            buffer_[pos + 3] = static_cast<uint8_t>(size >> 8);
        }
        pos += 4 + size;
    }
}

// The first sub-field with the id wins when there are duplicates. The pointer leads into buffer_,
// so it is valid only until the next LoadFromStream or Assign. A sub-field without data still
// returns true, with size 0.
bool TAbExtraField::Get(uint16_t id, const uint8_t*& data, uint16_t& size_bytes) const {
    std::size_t pos = 0;
    while (pos + 4 <= buffer_.size()) {
        const uint16_t size = Get16(&buffer_[pos + 2]);
        if (Get16(&buffer_[pos]) == id) {
            data = buffer_.data() + pos + 4;
            size_bytes = size;
            return true;
        }
        pos += 4u + size;
    }
    data = nullptr;
    size_bytes = 0;
    return false;
}

std::unique_ptr<rtl::TMemoryStream> TAbExtraField::GetStream(uint16_t id) const {
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    if (!Get(id, data, size)) {
        // Null means the id is absent; a sub-field that is present but empty gives an empty stream
        // instead.
        return nullptr;
    }
    auto stream = std::make_unique<rtl::TMemoryStream>();
    stream->WriteBuffer(data, size);
    // Writing left the position at the end, so it is set back for the caller to read from the
    // start.
    stream->SetPosition(0);
    return stream;
}

bool TAbExtraField::Has(uint16_t id) const {
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    return Get(id, data, size);
}

// Duplicated ids count separately, and one to three stray bytes at the end, too few for an id and
// size, are not counted.
int TAbExtraField::Count() const {
    int count = 0;
    std::size_t pos = 0;
    while (pos + 4 <= buffer_.size()) {
        ++count;
        pos += 4u + Get16(&buffer_[pos + 2]);
    }
    return count;
}

// ---------------------------------------------------------------------------------------
// Header records

void TAbZipLocalFileHeader::LoadFromStream(rtl::TStream& stream) {
    uint8_t fixed[kLocalHeaderBytes];
    stream.ReadBuffer(fixed, sizeof fixed);
    signature_ = Get32(fixed + 0);
    version_needed_to_extract_ = Get16(fixed + 4);
    general_purpose_bit_flag_ = Get16(fixed + 6);
    compression_method_ = Get16(fixed + 8);
    last_mod_file_time_ = Get16(fixed + 10);
    last_mod_file_date_ = Get16(fixed + 12);
    crc32_ = Get32(fixed + 14);
    compressed_size_ = Get32(fixed + 18);
    uncompressed_size_ = Get32(fixed + 22);
    file_name_ = ReadBytes(stream, Get16(fixed + 26));
    extra_field_.LoadFromStream(stream, Get16(fixed + 28));
    if (!IsValid()) {
        rtl::Raise<EAbZipInvalid>();
    }
}

void TAbZipDirectoryFileHeader::LoadFromStream(rtl::TStream& stream) {
    uint8_t fixed[kCentralHeaderBytes];
    stream.ReadBuffer(fixed, sizeof fixed);
    signature_ = Get32(fixed + 0);
    version_made_by_ = Get16(fixed + 4);
    version_needed_to_extract_ = Get16(fixed + 6);
    general_purpose_bit_flag_ = Get16(fixed + 8);
    compression_method_ = Get16(fixed + 10);
    last_mod_file_time_ = Get16(fixed + 12);
    last_mod_file_date_ = Get16(fixed + 14);
    crc32_ = Get32(fixed + 16);
    compressed_size_ = Get32(fixed + 20);
    uncompressed_size_ = Get32(fixed + 24);
    const uint16_t name_length = Get16(fixed + 28);
    const uint16_t extra_length = Get16(fixed + 30);
    const uint16_t comment_length = Get16(fixed + 32);
    disk_number_start_ = Get16(fixed + 34);
    internal_file_attributes_ = Get16(fixed + 36);
    external_file_attributes_ = Get32(fixed + 38);
    relative_offset_ = Get32(fixed + 42);
    file_name_ = ReadBytes(stream, name_length);
    extra_field_.LoadFromStream(stream, extra_length);
    file_comment_ = ReadBytes(stream, comment_length);
    if (!IsValid()) {
        rtl::Raise<EAbZipInvalid>();
    }
}

bool TAbZipDirectoryFileFooter::IsZip64() const {
    // One field at its limit is enough. The test is >= because LoadZip64FromStream can store wider
    // values, such as 70000 entries. It can also replace 0xFFFF with a small count and turn the
    // answer to false, so ask before loading that record.
    return disk_number_ >= 0xFFFF || start_disk_number_ >= 0xFFFF || entries_on_disk_ >= 0xFFFF ||
           total_entries_ >= 0xFFFF || directory_size_ >= 0xFFFFFFFF ||
           directory_offset_ >= 0xFFFFFFFF;
}

void TAbZipDirectoryFileFooter::LoadFromStream(rtl::TStream& stream) {
    uint8_t fixed[kEndRecordBytes];
    stream.ReadBuffer(fixed, sizeof fixed);
    if (Get32(fixed) != kAbZipEndCentralDirectorySignature) {
        rtl::Raise<EAbZipInvalid>();
    }
    disk_number_ = Get16(fixed + 4);
    start_disk_number_ = Get16(fixed + 6);
    entries_on_disk_ = Get16(fixed + 8);
    total_entries_ = Get16(fixed + 10);
    directory_size_ = Get32(fixed + 12);
    directory_offset_ = Get32(fixed + 16);
    // A comment length past the end of the file keeps what is there, as other readers do.
    std::string comment(Get16(fixed + 20), '\0');
    comment.resize(ReadUpTo(stream, reinterpret_cast<uint8_t*>(comment.data()), comment.size()));
    zipfile_comment_ = std::move(comment);
}

void TAbZipDirectoryFileFooter::LoadZip64FromStream(rtl::TStream& stream) {
    uint8_t fixed[kZip64EndRecordBytes];
    stream.ReadBuffer(fixed, sizeof fixed);
    if (Get32(fixed) != kAbZip64EndCentralDirectorySignature) {
        rtl::Raise<EAbZipInvalid>();
    }
    // Offsets 4 (record size), 12 and 14 (versions) are not used.
    if (disk_number_ == 0xFFFF) {
        disk_number_ = Get32(fixed + 16);
    }
    if (start_disk_number_ == 0xFFFF) {
        start_disk_number_ = Get32(fixed + 20);
    }
    // Counts, size and offset come from here whatever the end record says, as Python's
    // zipfile takes them (DotNetZip writes other values in the end record). 64-bit counts
    // beyond the signed range read as negative and load nothing.
    entries_on_disk_ = static_cast<int64_t>(Get64(fixed + 24));
    total_entries_ = static_cast<int64_t>(Get64(fixed + 32));
    directory_size_ = static_cast<int64_t>(Get64(fixed + 40));
    directory_offset_ = static_cast<int64_t>(Get64(fixed + 48));
}

}  // namespace zip
