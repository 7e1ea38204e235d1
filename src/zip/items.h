// The catalog's items (one entry of any archive kind, and a ZIP central directory entry with
// its decoded name) and the item list with its hashed name look-up.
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
#include "zip/catalog_records.h"

namespace zip {

// An index outside 0..Count-1 of a TAbArchiveList: "List index out of bounds (N)".
class EListError : public rtl::Exception {
  public:
    explicit EListError(int index);
};

// One catalog entry of any archive kind.
class TAbZipItem;

class TAbArchiveItem {
  public:
    TAbArchiveItem() = default;
    virtual ~TAbArchiveItem() = default;
    TAbArchiveItem(const TAbArchiveItem&) = delete;
    TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;
    // This item as the ZIP item it is, or null when it is none.
    virtual TAbZipItem* AsZipItem() { return nullptr; }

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
    TAbZipItem* AsZipItem() override { return this; }

    const TAbZipDirectoryFileHeader& ItemInfo() const { return item_info_; }
    // Settles FileName and DiskFileName first: the header may change through it.
    TAbZipDirectoryFileHeader& ItemInfo();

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
    int64_t relative_offset_ = 0;
};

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

}  // namespace zip
