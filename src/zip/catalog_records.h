// The records of a ZIP archive as the catalog reader decodes them (ZIP application note, 4.3):
// extra fields, local and central file headers and the end-of-central-directory records, each
// read from a fixed-size byte block. Their writing counterpart is zip/writer/records.h.
// Everything read is untrusted: reads are exact (rtl::EReadError when the data ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/stream.h"

namespace zip {

// Record signatures (little-endian "PK" x y).
constexpr uint32_t kAbZipLocalFileHeaderSignature = 0x04034B50;
constexpr uint32_t kAbZipCentralDirectorySignature = 0x02014B50;
constexpr uint32_t kAbZipEndCentralDirectorySignature = 0x06054B50;
constexpr uint32_t kAbZip64EndCentralDirectorySignature = 0x06064B50;
constexpr uint32_t kAbZip64EndCentralDirectoryLocatorSignature = 0x07064B50;
constexpr uint32_t kAbZipSpannedSetSignature = 0x08074B50;

// Extra-field sub-field IDs understood when reading.
constexpr uint16_t kAbZip64SubfieldID = 0x0001;
constexpr uint16_t kAbInfoZipUnicodePathSubfieldID = 0x7075;
constexpr uint16_t kAbXceedUnicodePathSubfieldID = 0x554E;
// The chunk table that `setupkit build` writes for a large Deflate item (docs/architecture.md,
// "The chunk table"): the item's Deflate stream is a row of chunks that each start with an
// empty window and end on a byte boundary, so that they can be inflated apart. The ID ("Ck")
// is none of those the ZIP application note lists (4.5.2, 4.6); readers skip unknown IDs.
// Layout, little-endian: version byte (1), the uncompressed bytes of every chunk but the last
// (32 bits), the chunk count (32 bits), then the compressed size of each chunk (32 bits each,
// without the encryption header).
constexpr uint16_t kAbChunkTableSubfieldID = 0x6B43;
constexpr uint8_t kAbChunkTableVersion = 1;
constexpr std::size_t kAbChunkTableHeadBytes = 9;
constexpr std::size_t kAbChunkTableEntryBytes = 4;

// Fixed sizes of the records, without their variable parts.
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndRecordBytes = 56;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
// The largest block any record search reads at once.
constexpr std::size_t kMaxWindowBytes = 65536;

// Reads up to `count` bytes, looping over short reads; returns how many arrived.
std::size_t ReadUpTo(rtl::TStream& stream, uint8_t* buffer, std::size_t count);
// Whether the 4 bytes at `offset` (inside a stream of `size` bytes) are `signature`; the
// stream is left after them (or wherever the read stopped).
bool HasSignatureAt(rtl::TStream& stream, int64_t offset, int64_t size, uint32_t signature);
// Whether the first `got` bytes of a file (`head`) start an executable: "MZ" or 7F "ELF".
bool IsExecutableSignature(const uint8_t (&head)[4], std::size_t got);

// ---------------------------------------------------------------------------------------
// Extra fields

// The raw extra-field bytes of one header: sub-fields of a 16-bit ID, a 16-bit data size and
// the data, little-endian. Loading normalises it: a sub-field whose size runs past the end
// is cut to what is left (its size word is rewritten); 1 to 3 trailing bytes are kept but
// never visited.
class TAbExtraField {
  public:
    // Reads exactly `size_bytes` (at most 65535) from the stream's position (rtl::EReadError
    // when short); 0 gives an empty field.
    void LoadFromStream(rtl::TStream& stream, std::size_t size_bytes);
    // Replaces the contents with `bytes` (normalised as when loading).
    void Assign(std::string_view bytes);
    void Clear() { buffer_.clear(); }

    // The first sub-field with `id`: its data and data size. False when absent.
    bool Get(uint16_t id, const uint8_t*& data, uint16_t& size_bytes) const;
    // A copy of that data in a new memory stream positioned at 0 (null when absent).
    std::unique_ptr<rtl::TMemoryStream> GetStream(uint16_t id) const;
    bool Has(uint16_t id) const;
    // Number of visitable sub-fields.
    int Count() const;

    const std::vector<uint8_t>& Buffer() const { return buffer_; }

  private:
    void Normalise();
    std::vector<uint8_t> buffer_;
};

// ---------------------------------------------------------------------------------------
// Header records

// Fields common to the local and the central header. Sizes here are the 32-bit header
// values (all ones when the Zip64 sub-field holds the real one). Only the two headers below
// are made and destroyed, never through this base: it has no virtual function, and so no
// table of them nor a deleting destructor per header.
class TAbZipFileHeader {
  public:
    explicit TAbZipFileHeader(uint32_t valid_signature) : valid_signature_(valid_signature) {}

    uint32_t ValidSignature() const { return valid_signature_; }
    uint32_t Signature() const { return signature_; }
    uint16_t VersionNeededToExtract() const { return version_needed_to_extract_; }
    uint16_t GeneralPurposeBitFlag() const { return general_purpose_bit_flag_; }
    uint16_t CompressionMethod() const { return compression_method_; }
    uint16_t LastModFileTime() const { return last_mod_file_time_; }
    uint16_t LastModFileDate() const { return last_mod_file_date_; }
    uint32_t CRC32() const { return crc32_; }
    uint32_t CompressedSize() const { return compressed_size_; }
    uint32_t UncompressedSize() const { return uncompressed_size_; }
    // The stored name bytes, undecoded.
    const std::string& FileName() const { return file_name_; }
    const TAbExtraField& ExtraField() const { return extra_field_; }
    TAbExtraField& ExtraField() { return extra_field_; }

    void SetCRC32(uint32_t value) { crc32_ = value; }
    void SetLastModFileTime(uint16_t value) { last_mod_file_time_ = value; }
    void SetLastModFileDate(uint16_t value) { last_mod_file_date_ = value; }
    void SetCompressedSize(uint32_t value) { compressed_size_ = value; }
    void SetUncompressedSize(uint32_t value) { uncompressed_size_ = value; }
    void SetGeneralPurposeBitFlag(uint16_t value) { general_purpose_bit_flag_ = value; }
    void SetFileName(std::string raw_name) { file_name_ = std::move(raw_name); }

    bool IsValid() const { return signature_ == valid_signature_; }
    // General purpose bit 11: name and comment are UTF-8.
    bool IsUTF8() const { return (general_purpose_bit_flag_ & 0x0800) != 0; }

  protected:
    ~TAbZipFileHeader() = default;

    uint32_t valid_signature_;
    uint32_t signature_ = 0;
    uint16_t version_needed_to_extract_ = 0;
    uint16_t general_purpose_bit_flag_ = 0;
    uint16_t compression_method_ = 0;
    uint16_t last_mod_file_time_ = 0;
    uint16_t last_mod_file_date_ = 0;
    uint32_t crc32_ = 0;
    uint32_t compressed_size_ = 0;
    uint32_t uncompressed_size_ = 0;
    std::string file_name_;
    TAbExtraField extra_field_;
};

// Local file header (30 bytes, name, extra field), read by the item decoders.
class TAbZipLocalFileHeader : public TAbZipFileHeader {
  public:
    TAbZipLocalFileHeader() : TAbZipFileHeader(kAbZipLocalFileHeaderSignature) {}
    // Reads the header at the stream's position. rtl::EReadError when the data is short,
    // EAbZipInvalid when the signature is wrong.
    void LoadFromStream(rtl::TStream& stream);
};

// Central directory file header (46 bytes, name, extra field, comment).
class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
  public:
    TAbZipDirectoryFileHeader() : TAbZipFileHeader(kAbZipCentralDirectorySignature) {}

    uint16_t VersionMadeBy() const { return version_made_by_; }
    uint16_t DiskNumberStart() const { return disk_number_start_; }
    uint16_t InternalFileAttributes() const { return internal_file_attributes_; }
    uint32_t ExternalFileAttributes() const { return external_file_attributes_; }
    uint32_t RelativeOffset() const { return relative_offset_; }
    const std::string& FileComment() const { return file_comment_; }

    void SetExternalFileAttributes(uint32_t value) { external_file_attributes_ = value; }

    // Reads the header at the stream's position. rtl::EReadError when the data is short,
    // EAbZipInvalid when the signature is wrong.
    void LoadFromStream(rtl::TStream& stream);

  private:
    uint16_t version_made_by_ = 0;
    uint16_t disk_number_start_ = 0;
    uint16_t internal_file_attributes_ = 0;
    uint32_t external_file_attributes_ = 0;
    uint32_t relative_offset_ = 0;
    std::string file_comment_;
};

// End-of-central-directory data, with the Zip64 values once they are read.
class TAbZipDirectoryFileFooter {
  public:
    uint32_t DiskNumber() const { return disk_number_; }
    uint32_t StartDiskNumber() const { return start_disk_number_; }
    int64_t EntriesOnDisk() const { return entries_on_disk_; }
    int64_t TotalEntries() const { return total_entries_; }
    int64_t DirectorySize() const { return directory_size_; }
    int64_t DirectoryOffset() const { return directory_offset_; }
    const std::string& ZipfileComment() const { return zipfile_comment_; }

    void SetDiskNumber(uint32_t value) { disk_number_ = value; }

    // Any field holding its 16- or 32-bit all-ones value (or more).
    bool IsZip64() const;

    // Reads the 22-byte record and its comment at the stream's position. rtl::EReadError when
    // short, EAbZipInvalid when the signature is wrong.
    void LoadFromStream(rtl::TStream& stream);
    // Reads the first 56 bytes of the Zip64 record. Its entry counts, directory size and
    // directory offset replace those of the end record (the Zip64 record is the one that holds
    // them whole, and some writers leave other values in the end record); its disk numbers
    // replace only disk fields that hold the all-ones value. rtl::EReadError / EAbZipInvalid
    // as above.
    void LoadZip64FromStream(rtl::TStream& stream);

  private:
    uint32_t disk_number_ = 0;
    uint32_t start_disk_number_ = 0;
    int64_t entries_on_disk_ = 0;
    int64_t total_entries_ = 0;
    int64_t directory_size_ = 0;
    int64_t directory_offset_ = 0;
    std::string zipfile_comment_;
};

}  // namespace zip
