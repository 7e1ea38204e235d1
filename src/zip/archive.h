// The ZIP archive catalog (ZIP application note): header records and extra fields, catalog
// items, the hashed item list, archive type detection and the archive object that loads the
// central directory of a file (Zip64, self-extracting stubs, spanned and split sets).
// Everything read from an archive is untrusted: counts, sizes and offsets are checked against
// the real size of the data before anything is allocated from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/errors.h"
#include "zip/events.h"
#include "zip/span_stream.h"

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

// An index outside 0..Count-1 of a TAbArchiveList: "List index out of bounds (N)".
class EListError : public rtl::Exception {
  public:
    explicit EListError(int index);
};

// ---------------------------------------------------------------------------------------
// Names

enum TAbCharSet : uint8_t { csASCII, csANSI, csUTF8 };

// Whether `bytes` are plain ASCII, well-formed UTF-8 with non-ASCII bytes, or anything else.
TAbCharSet DetectCharSet(std::string_view bytes);
// Whether `bytes` look like text in OEM code page `oem_code_page` rather than in its ANSI
// companion: every byte >= 0x80 is an OEM letter and at least one is not an ANSI letter.
// Knows code pages 437, 720, 737, 775, 850, 852, 855, 857, 862 and 866; false for others.
bool IsOEMText(std::string_view bytes, uint16_t oem_code_page);
// The same with the OEM code page of NameCodePages().
bool IsOEMText(std::string_view bytes);

// The code pages in which stored names without a UTF-8 marking or Unicode path are read.
struct TAbCodePages {
    uint16_t ansi;
    uint16_t oem;
};
// Windows: the system's (GetACP, GetOEMCP) unless overridden; POSIX: 1252 and 437 unless
// overridden.
TAbCodePages NameCodePages();
// Overrides the code pages process-wide (for tests and tools); {0, 0} restores the default.
// With an override, conversion uses built-in tables of the OEM pages IsOEMText knows and of
// their ANSI companions (1250 to 1257); bytes of any other page are read as Latin-1.
void SetNameCodePages(TAbCodePages pages);
// Stored bytes in ANSI code page / OEM code page of NameCodePages() as UTF-8 (OEM: through
// the OEM-to-ANSI step first, as the system would). Bytes < 0x80 are kept.
std::string AnsiToUtf8(std::string_view bytes);
std::string OemToUtf8(std::string_view bytes);
// UTF-8 text in the OEM code page of NameCodePages() (the console's code page of a new
// console), character for character without a best-fit substitute; false, with `oem` left
// undefined, when some character has no byte there or the text is not well-formed UTF-8.
bool Utf8ToOem(std::string_view utf8, std::string& oem);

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
// values (all ones when the Zip64 sub-field holds the real one).
class TAbZipFileHeader {
  public:
    explicit TAbZipFileHeader(uint32_t valid_signature) : valid_signature_(valid_signature) {}
    virtual ~TAbZipFileHeader() = default;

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

// ---------------------------------------------------------------------------------------
// Catalog items

// One catalog entry of any archive kind.
class TAbArchiveItem {
  public:
    TAbArchiveItem() = default;
    virtual ~TAbArchiveItem() = default;
    TAbArchiveItem(const TAbArchiveItem&) = delete;
    TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;

    uint8_t Action() const { return action_; }  // 1: read from a catalog, no change pending
    void SetAction(uint8_t value) { action_ = value; }
    // FileName with every "/" turned into "\".
    const std::string& DiskFileName() const {
        if (disk_name_pending_) {
            SettleDiskFileName();
        }
        return disk_file_name_;
    }
    void SetDiskFileName(std::string value) {
        disk_file_name_ = std::move(value);
        disk_name_pending_ = false;
    }
    bool Tagged() const { return tagged_; }
    void SetTagged(bool value) { tagged_ = value; }

    virtual int64_t CompressedSize() const { return compressed_size_; }
    virtual uint32_t CRC32() const { return crc32_; }
    virtual uint32_t ExternalFileAttributes() const { return external_file_attributes_; }
    // The decoded stored name (UTF-8), separators as stored.
    virtual const std::string& FileName() const { return file_name_; }
    virtual bool IsDirectory() const { return false; }
    virtual bool IsEncrypted() const { return is_encrypted_; }
    virtual uint16_t LastModFileDate() const { return last_mod_file_date_; }
    virtual uint16_t LastModFileTime() const { return last_mod_file_time_; }
    // DOS attributes: 16 (directory) when IsDirectory, else 0.
    virtual int32_t NativeFileAttributes() const;
    virtual int64_t UncompressedSize() const { return uncompressed_size_; }

    virtual void SetCompressedSize(int64_t value) { compressed_size_ = value; }
    virtual void SetCRC32(uint32_t value) { crc32_ = value; }
    virtual void SetExternalFileAttributes(uint32_t value) { external_file_attributes_ = value; }
    virtual void SetFileName(std::string value) {
        SettleDiskFileName();
        file_name_ = std::move(value);
    }
    virtual void SetIsEncrypted(bool value) { is_encrypted_ = value; }
    virtual void SetLastModFileDate(uint16_t value) { last_mod_file_date_ = value; }
    virtual void SetLastModFileTime(uint16_t value) { last_mod_file_time_ = value; }
    virtual void SetUncompressedSize(int64_t value) { uncompressed_size_ = value; }

    // DosToDateTime of the DOS date and time (rtl::EConvertError for an impossible one).
    virtual rtl::TDateTime LastModTimeAsDateTime() const;
    virtual void SetLastModTimeAsDateTime(rtl::TDateTime value);

  private:
    friend class TAbArchiveList;
    TAbArchiveItem* next_item_ = nullptr;  // next item in the same hash bucket
    int list_index_ = -1;                  // index in the owning list

  protected:
    // A loaded item derives its DiskFileName from FileName on first use (listing never asks
    // for it); anything that changes FileName settles it first, so it keeps the loaded value.
    void DeferDiskFileName() {
        disk_file_name_.clear();
        disk_name_pending_ = true;
    }
    // Fills DiskFileName from FileName when it is still deferred.
    void SettleDiskFileName() const;

    uint8_t action_ = 0;
    mutable bool disk_name_pending_ = false;
    int64_t compressed_size_ = 0;
    uint32_t crc32_ = 0;
    mutable std::string disk_file_name_;
    uint32_t external_file_attributes_ = 0;
    std::string file_name_;
    bool is_encrypted_ = false;
    uint16_t last_mod_file_time_ = 0;
    uint16_t last_mod_file_date_ = 0;
    bool tagged_ = false;
    int64_t uncompressed_size_ = 0;
};

// One entry of a ZIP central directory. Header values come from ItemInfo; sizes, offset and
// disk are its own fields, which hold the Zip64 values where the header says all ones.
class TAbZipItem : public TAbArchiveItem {
  public:
    TAbZipItem() = default;

    const TAbZipDirectoryFileHeader& ItemInfo() const { return item_info_; }
    // Settles FileName and DiskFileName first: the header may change through it.
    TAbZipDirectoryFileHeader& ItemInfo();
    // Extra field of the local header; empty when reading.
    TAbExtraField& LFHExtraField() { return lfh_extra_field_; }

    uint32_t CRC32() const override { return item_info_.CRC32(); }
    uint32_t ExternalFileAttributes() const override { return item_info_.ExternalFileAttributes(); }
    uint16_t LastModFileDate() const override { return item_info_.LastModFileDate(); }
    uint16_t LastModFileTime() const override { return item_info_.LastModFileTime(); }
    bool IsEncrypted() const override { return (item_info_.GeneralPurposeBitFlag() & 1) != 0; }
    bool IsDirectory() const override;
    int32_t NativeFileAttributes() const override;
    // A name stored as its decoding (ASCII, UTF-8) is kept once, in the header.
    const std::string& FileName() const override {
        return name_is_raw_ ? item_info_.FileName() : file_name_;
    }
    void SetFileName(std::string value) override;

    void SetCRC32(uint32_t value) override { item_info_.SetCRC32(value); }
    void SetExternalFileAttributes(uint32_t value) override {
        item_info_.SetExternalFileAttributes(value);
    }
    void SetLastModFileDate(uint16_t value) override { item_info_.SetLastModFileDate(value); }
    void SetLastModFileTime(uint16_t value) override { item_info_.SetLastModFileTime(value); }
    void SetIsEncrypted(bool value) override;

    // All 16 bits of the method field: 0x0108 is not Deflate.
    uint16_t CompressionMethod() const { return item_info_.CompressionMethod(); }
    uint16_t GeneralPurposeBitFlag() const { return item_info_.GeneralPurposeBitFlag(); }
    uint16_t VersionMadeBy() const { return item_info_.VersionMadeBy(); }
    uint16_t VersionNeededToExtract() const { return item_info_.VersionNeededToExtract(); }
    const TAbExtraField& ExtraField() const { return item_info_.ExtraField(); }
    // The stored name bytes, undecoded.
    const std::string& RawFileName() const { return item_info_.FileName(); }
    // High byte of VersionMadeBy: 0 MS-DOS, 3 Unix, ...
    uint8_t HostOS() const { return static_cast<uint8_t>(item_info_.VersionMadeBy() >> 8); }

    uint32_t DiskNumberStart() const { return disk_number_start_; }
    void SetDiskNumberStart(uint32_t value) { disk_number_start_ = value; }
    // Offset of the item's local header (absolute in the file, or on its disk).
    int64_t RelativeOffset() const { return relative_offset_; }
    void SetRelativeOffset(int64_t value) { relative_offset_ = value; }

    // Method 6 (implode) only: 2 (8 KiB) / 1 (4 KiB) dictionary, 3 / 2 Shannon-Fano trees;
    // 0 for other methods.
    uint8_t DictionarySize() const;
    uint8_t ShannonFanoTreeCount() const;

    // Reads one central directory entry at the stream's position and decodes its name.
    // rtl::EReadError when the data (or a Zip64 sub-field) is short; EAbZipInvalid for a
    // wrong signature.
    void LoadFromStream(rtl::TStream& stream);

  private:
    // Gives FileName its own copy when it is the header's stored name.
    void SettleFileName();

    TAbZipDirectoryFileHeader item_info_;
    bool name_is_raw_ = false;  // FileName is item_info_.FileName()
    uint32_t disk_number_start_ = 0;
    TAbExtraField lfh_extra_field_;
    int64_t relative_offset_ = 0;
};

// Decodes a stored name by the name rules (UTF-8 flag or content, Unicode path sub-fields,
// then the OEM / ANSI code pages) into UTF-8.
std::string DecodeZipItemName(const TAbZipDirectoryFileHeader& header);
// The same without a copy when the decoding is the stored name itself: true then (`decoded`
// untouched), else false with the decoding in `decoded`.
bool DecodeZipItemNameInto(const TAbZipDirectoryFileHeader& header, std::string& decoded);

// ---------------------------------------------------------------------------------------
// The item list

// Items in catalog order plus, when it owns them, a hash table of 1021 buckets on the
// upper-cased (ASCII) name for Find. Later duplicates shadow earlier ones in Find.
class TAbArchiveList {
  public:
    explicit TAbArchiveList(bool owns_items = true);
    ~TAbArchiveList();
    TAbArchiveList(const TAbArchiveList&) = delete;
    TAbArchiveList& operator=(const TAbArchiveList&) = delete;

    bool OwnsItems() const { return owns_items_; }
    // Appends an item the list owns (OwnsItems) and pushes it on the front of its bucket.
    // Returns its index.
    int Add(std::unique_ptr<TAbArchiveItem> item);
    // Appends an item the list does not own (only for lists that do not own their items).
    int Add(TAbArchiveItem& item);
    // Index of the item whose FileName equals `name` ignoring ASCII case; -1 when absent.
    int Find(std::string_view name) const;
    int Count() const { return static_cast<int>(items_.size()); }
    // The item at `index`; raises EListError outside 0..Count-1.
    TAbArchiveItem& Items(int index) const;
    void Clear();
    // Capacity hint; callers pass only counts they have checked against the data size.
    void Reserve(std::size_t count) {
        items_.reserve(count);
        if (owns_items_) {
            owned_.reserve(count);
        }
    }

    // Bucket of a name: ELF hash of its ASCII upper-cased bytes modulo 1021.
    static uint32_t HashBucket(std::string_view name);
    static constexpr uint32_t kBucketCount = 1021;

  private:
    bool owns_items_;
    std::vector<TAbArchiveItem*> items_;
    std::vector<std::unique_ptr<TAbArchiveItem>> owned_;
    std::vector<TAbArchiveItem*> buckets_;  // kBucketCount chain heads when owns_items_
};

// ---------------------------------------------------------------------------------------
// Detection

// The kind of the file by its extension (unless `asserted_type` says) checked against its
// content; atUnknown for a ZIP-named file that is not ZIP. A missing or empty file gives the
// unchecked value. Raises only for errors other than stream read errors.
TAbArchiveType DetermineArchiveType(const std::string& file_name,
                                    TAbArchiveType asserted_type = atUnknown);
// atZip / atSpannedZip / atUnknown from the content; the position is restored.
TAbArchiveType VerifyZip(rtl::TStream& stream);
// atSelfExtZip when the stream starts with an executable signature and holds a ZIP,
// else atUnknown; the position is restored.
TAbArchiveType VerifySelfExtracting(rtl::TStream& stream);
// Position of the end-of-central-directory record (stream positioned there), or -1 (stream
// back where it was). Searches backwards in windows of up to 64 KiB that overlap by 22
// bytes, through the whole file if needed.
int64_t FindCentralDirectoryTail(rtl::TStream& stream);

// ---------------------------------------------------------------------------------------
// Archives

// The path below the extraction folder that `item` is written to (its stored name with "\"
// separators, a folder's trailing "\" and one leading "\" removed), when the stored name stays
// inside that folder and means the same file on every platform: not absolute, no drive or
// stream, no empty, ".", ".." or device-name component, none ending in a dot or space, no
// control character. False, with `relative` empty, for every other name: extraction never
// writes such an item.
bool ContainedItemPath(const TAbArchiveItem& item, std::string& relative);
// The same for a stored name ("/" or "\" separators) and its folder flag.
bool ContainedStoredPath(std::string_view stored_name, bool is_directory, std::string& relative);

// An open archive with its catalog. Owns its items, its file stream when OwnsStream, and its
// log stream. Loading is separate from construction (Load).
class TAbArchive : public TAbObject {
  public:
    // Opens `file_name` as a file stream in `open_mode` (rtl fm* values) and owns it
    // (rtl::EFOpenError on failure).
    TAbArchive(const std::string& file_name, uint16_t open_mode);
    // Reads from `stream`, which the caller keeps alive and owns.
    TAbArchive(rtl::TStream& stream, const std::string& archive_name);
    ~TAbArchive() override;

    rtl::TStream& Stream() { return *stream_; }
    // The stream item data is read through: a read-ahead view of Stream() that keeps its
    // block between items, so that the local headers and data of small items cost no read of
    // their own; Stream() itself for a spanned set, whose parts change under it. Made on first
    // use and dropped when the stream is replaced. Stream() itself also when it is a memory
    // stream.
    rtl::TStream& ItemStream();
    TAbArchiveStatus Status() const { return status_; }
    void SetStatus(TAbArchiveStatus value) { status_ = value; }
    const std::string& ArchiveName() const { return archive_name_; }
    const std::string& BaseDirectory() const { return base_directory_; }
    // Removes one trailing "\" (not from "\" alone nor after ":"), then stores an empty
    // value or an existing folder; raises EAbNoSuchDirectory otherwise.
    void SetBaseDirectory(const std::string& value);
    TAbArchiveItem* CurrentItem() const { return current_item_; }
    void SetCurrentItem(TAbArchiveItem* item) { current_item_ = item; }
    TAbExtractOptions ExtractOptions() const { return extract_options_; }
    void SetExtractOptions(TAbExtractOptions value) { extract_options_ = value; }
    bool IsDirty() const { return is_dirty_; }
    void SetIsDirty(bool value) { is_dirty_ = value; }
    TAbArchiveList& ItemList() { return item_list_; }
    const std::string& LogFile() const { return log_file_; }
    // Closes an open log; with Logging on, opens the new file.
    void SetLogFile(const std::string& value);
    bool Logging() const { return logging_; }
    // On with a non-empty LogFile: creates (truncates) it and writes the start line
    // (EAbException "Error creating Log File" when it cannot); off: closes it.
    void SetLogging(bool value);
    // Appends "<subject><word><date time>\r\n" when a log is open.
    void WriteLogLine(const std::string& subject, const std::string& word);
    uint16_t OpenMode() const { return open_mode_; }
    bool OwnsStream() const { return owns_stream_; }
    bool Spanned() const { return spanned_; }
    const std::string& TempDirectory() const { return temp_directory_; }
    void SetTempDirectory(const std::string& value) { temp_directory_ = value; }

    int Count() const { return item_list_.Count(); }
    // Raises EListError outside 0..Count-1.
    TAbArchiveItem& Items(int index) const { return item_list_.Items(index); }
    // Index of the item with that stored name (ASCII case ignored, separators as stored),
    // the later one of duplicates; -1 when absent.
    int FindItem(std::string_view name) const { return item_list_.Find(name); }

    // Raises EAbNoArchive when Status is asInvalid.
    void CheckValid() const;
    // Runs LoadArchive; Status becomes asIdle when it returns; OnLoad fires in every case and
    // an exception continues to the caller.
    void Load();

    // Events (empty: no handler; the Do operations below apply the defaults).
    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbArchiveEvent OnLoad;
    TAbRequestImageEvent OnRequestImage;
    // Progress of the item being decoded; set to DoProgress on construction.
    TAbProgressEvent OnProgress;

    // Extraction layer (extract.cc). Items are handled one after another in catalog order.
    // ExtractFilesExcluding: every item that matches `file_masks` and not `exclusion_masks`
    // (";"-separated lists) goes to its file below BaseDirectory through ExtractAt; a failing
    // item is reported through OnProcessItemFailure and the run goes on; OnArchiveProgress
    // fires after each index and once more with 100 at the end. EAbUserAbort when a progress
    // handler aborts, EAbNoArchive when the archive is (or becomes) asInvalid.
    void ExtractFilesExcluding(const std::string& file_masks, const std::string& exclusion_masks);
    // Writes the item stored as `name` (ASCII case ignored) into `stream` at its current
    // position; does nothing when there is no such item. Decoder errors reach the caller.
    void ExtractToStream(const std::string& name, rtl::TStream& stream);
    // One catalog item to its file: confirmation, ConfirmPath, then the file slot; a decoder
    // error becomes an OnProcessItemFailure event.
    void ExtractAt(int index);
    // Whether the item matches one mask of the ";"-separated list (pieces trimmed of
    // characters below 33); an empty list matches nothing.
    bool MatchesMaskList(const TAbArchiveItem& item, const std::string& mask_list) const;
    bool MatchesMask(const TAbArchiveItem& item, const std::string& mask) const;
    // Works out the output path of `item` below BaseDirectory and creates its folder. Not
    // confirmed (false) for a folder entry without both options, for a stored path that could
    // leave BaseDirectory (absolute, drive, "..", names the system would alias: trailing dot
    // or space, device names with or without extension, characters below 32; judged on the
    // whole stored path under any options, alike on every platform), and when the overwrite
    // question is refused. A single leading "\" is dropped. EAbNoSuchDirectory when the
    // folder is missing and eoCreateDirs is off; rtl::EInOutError when it cannot be created.
    bool ConfirmPath(const TAbArchiveItem& item, std::string& use_name);

    // Extraction of one item through the decoder slots (EAbZipNoExtraction when empty).
    virtual void ExtractItemAt(int index, const std::string& new_name) = 0;
    virtual void ExtractItemToStreamAt(int index, rtl::TStream& out_stream) = 0;
    // Reads the catalog.
    virtual void LoadArchive() = 0;

    // Event dispatchers.
    virtual void DoProcessItemFailure(TAbArchiveItem& item, TAbProcessType process_type,
                                      TAbErrorClass error_class, int32_t error_code);
    // Abort false, then OnArchiveProgress.
    virtual void DoArchiveProgress(uint8_t progress, bool& abort);
    // Abort false, then OnArchiveItemProgress.
    virtual void DoArchiveItemProgress(TAbArchiveItem& item, uint8_t progress, bool& abort);
    // Confirm true, then OnConfirmOverwrite.
    virtual void DoConfirmOverwrite(std::string& name, bool& confirm);
    // Confirm true, then OnConfirmProcessItem; when confirmed and logging, the log line.
    virtual bool DoConfirmProcessItem(TAbArchiveItem& item, TAbProcessType process_type);
    virtual void DoLoad();
    // The progress forwarder: Abort false, then OnArchiveItemProgress for CurrentItem.
    virtual void DoProgress(uint8_t progress, bool& abort);

  protected:
    // Construction over `owned` (then OwnsStream) or else over `borrowed`.
    TAbArchive(std::unique_ptr<rtl::TStream> owned, rtl::TStream* borrowed,
               const std::string& archive_name, uint16_t open_mode);
    // Replaces the stream the archive reads (and owns).
    void ReplaceStream(std::unique_ptr<rtl::TStream> stream);
    // Frees an owned stream (Stream() must not be used until ReplaceStream).
    void CloseStream();

    rtl::TStream* stream_ = nullptr;
    std::unique_ptr<rtl::TStream> owned_stream_;
    std::unique_ptr<rtl::TReadAheadStream> item_stream_;  // over *stream_
    TAbArchiveStatus status_ = asIdle;
    std::string archive_name_;
    std::string base_directory_;
    TAbArchiveItem* current_item_ = nullptr;
    // During ExtractFilesExcluding: the last output folder ConfirmPath found or created, so
    // that the items of one folder check it once; null outside a run.
    std::string* known_folder_ = nullptr;
    TAbExtractOptions extract_options_;
    bool is_dirty_ = false;
    TAbArchiveList item_list_{true};
    std::string log_file_;
    bool logging_ = false;
    std::unique_ptr<rtl::TStream> log_stream_;
    uint16_t open_mode_ = 0;
    bool owns_stream_ = false;
    bool spanned_ = false;
    std::string temp_directory_;
};

// A ZIP archive: catalog loading with Zip64, self-extracting stubs and spanned sets.
class TAbZipArchive : public TAbArchive {
  public:
    TAbZipArchive(const std::string& file_name, uint16_t open_mode);
    TAbZipArchive(rtl::TStream& stream, const std::string& archive_name);
    ~TAbZipArchive() override;

    const TAbZipDirectoryFileFooter& Info() const { return info_; }
    // The file starts with "MZ" or 7F "ELF".
    bool IsExecutable() const { return is_executable_; }
    // Smallest local-header offset among items on disk 0 when IsExecutable, else all ones.
    uint32_t StubSize() const { return stub_size_; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value) { password_ = value; }
    uint8_t PasswordRetries() const { return password_retries_; }
    void SetPasswordRetries(uint8_t value) { password_retries_ = value; }

    TAbZipItem& Items(int index) const;

    // Decoder slots installed by the component.
    TAbArchiveItemExtractEvent ExtractHelper;
    TAbArchiveItemExtractToStreamEvent ExtractToStreamHelper;
    TAbArchiveItemTestEvent TestHelper;

    TAbNeedPasswordEvent OnNeedPassword;
    TAbRequestDiskEvent OnRequestLastDisk;
    TAbRequestNthDiskEvent OnRequestNthDisk;

    void ExtractItemAt(int index, const std::string& new_name) override;
    void ExtractItemToStreamAt(int index, rtl::TStream& out_stream) override;
    // Reads the catalog: the end record (asInvalid + EAbZipInvalid when there is none), the
    // Zip64 records, then TotalEntries central headers. An archive whose offsets do not count
    // bytes before it is found at its real place (OffsetShift). Items whose data overlap
    // another's or the central directory make it asInvalid with EAbZipInvalid (its reason in
    // the message). See the .cc for the steps.
    void LoadArchive() override;
    // Bytes found before the archive that its recorded offsets do not count (an executable
    // stub or any bytes put in front without adjusting the offsets); 0 when the offsets are
    // right. Every item's RelativeOffset includes it; Info keeps the recorded values.
    int64_t OffsetShift() const { return offset_shift_; }

    // Disk requests: Abort false; the handler if attached, else the default disk prompt
    // ("Insert floppy" box: Cancel sets Abort).
    virtual void DoRequestLastDisk(bool& abort);
    virtual void DoRequestNthDisk(uint8_t disk_number, bool& abort);
    // Forwards the span stream's image request to OnRequestImage with the archive as Sender.
    virtual void DoRequestImage(int32_t image_number, std::string& image_name, bool& abort);

  private:
    // Reads the Zip64 locator in the 20 bytes before the end record at `tail_position`; false
    // when it is not there.
    bool ReadZip64Locator(int64_t tail_position);
    // Position of the Zip64 end record of a one-file archive (see the .cc).
    int64_t FindZip64EndRecord(int64_t tail_position, int64_t size);
    // OffsetShift of a one-file archive whose directory ends at `directory_end` (see the .cc).
    int64_t FindOffsetShift(int64_t directory_end, int64_t size);
    // Refuses (asInvalid, EAbZipInvalid) items whose data overlap (see the .cc).
    void CheckItemsApart();

    TAbZipDirectoryFileFooter info_;
    bool is_executable_ = false;
    uint32_t stub_size_ = 0xFFFFFFFF;
    std::string password_;
    uint8_t password_retries_ = 3;
    uint32_t zip64_locator_disk_ = 0;
    int64_t zip64_record_offset_ = 0;
    int64_t offset_shift_ = 0;
};

}  // namespace zip
