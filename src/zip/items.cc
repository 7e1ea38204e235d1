// Catalog items: attributes and dates from the header, the decoded name, and the hashed list.
#include "zip/items.h"

#include <utility>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "zip/byte_order.h"
#include "zip/errors.h"
#include "zip/names.h"
#include "zip/util/abutils.h"

namespace zip {

// Turns ZIP directory entries into catalog items and keeps items in a list that finds them by name
// without regard to ASCII case. Loading an entry reads its header, settles where the decoded name
// lives (in the header or in the item's own copy), then widens sizes, offset and disk from the
// Zip64 field. The backslash form of the name is derived later, on first use, so code that changes
// the name must settle it beforehand. An owning list threads its hash chains through the items
// themselves; a non-owning list leaves those links alone and searches linearly.
EListError::EListError(int index)
    : rtl::Exception("List index out of bounds (" + std::to_string(index) + ")") {}
// ---------------------------------------------------------------------------------------
// Items

int32_t TAbArchiveItem::NativeFileAttributes() const {
    return IsDirectory() ? rtl::faDirectory : 0;
}

rtl::TDateTime TAbArchiveItem::LastModTimeAsDateTime() const {
    return DosToDateTime(LastModFileDate(), LastModFileTime());
}

void TAbArchiveItem::SetLastModTimeAsDateTime(rtl::TDateTime value) {
    // The date is the high word and the time the low word: 0x586F6000 splits into 0x586F (15 March
    // 2024) and 0x6000 (12:00).
    const uint32_t dos = DateTimeToDos(value);
    SetLastModFileDate(static_cast<uint16_t>(dos >> 16));
    SetLastModFileTime(static_cast<uint16_t>(dos & 0xFFFF));
}

bool TAbZipItem::IsDirectory() const {
    // A Unix-made entry with a file type in the high 16 bits is what that type says: the DOS
    // attributes in the low bits are then whatever the writer left there (0x81FDFFFF of a
    // regular file has the folder bit), as Info-ZIP unzip and Go's archive/zip read them.
    const uint32_t attributes = ExternalFileAttributes();
    if (HostOS() == 3 && (attributes >> 28) != 0) {
        if (((attributes >> 16) & 0xF000u) == 0x4000u) {
            return true;
        }
    } else if ((attributes & 0x10) != 0) {
        return true;
    }
    const std::string& name = FileName();
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

int32_t TAbZipItem::NativeFileAttributes() const {
    const uint32_t attributes = ExternalFileAttributes();
    // A value above 0x1FFFF is read as a Unix mode in the high word whatever the host: 0x81A40000
    // passes 0x81A4 (octal 100644) on, while 0x20 from host 0 is returned as it is.
    if (HostOS() != 3 && attributes <= 0x1FFFF) {
        return static_cast<int32_t>(attributes & 0xFF);
    }
    return UnixToDosAttributes(static_cast<int32_t>(attributes >> 16));
}

void TAbZipItem::SetIsEncrypted(bool value) {
    const uint16_t flags = item_info_.GeneralPurposeBitFlag();
    item_info_.SetGeneralPurposeBitFlag(
        static_cast<uint16_t>(value ? (flags | 1u) : (flags & ~1u)));
}

uint8_t TAbZipItem::DictionarySize() const {
    if (CompressionMethod() != 6) {
        return 0;
    }
    // Flags 0x0006 give 2 here and 3 in ShannonFanoTreeCount.
    return (GeneralPurposeBitFlag() & 0x02) != 0 ? 2 : 1;
}

uint8_t TAbZipItem::ShannonFanoTreeCount() const {
    if (CompressionMethod() != 6) {
        return 0;
    }
    return (GeneralPurposeBitFlag() & 0x04) != 0 ? 3 : 2;
}

void TAbArchiveItem::SettleDiskFileName() const {
    if (disk_name_pending_) {
        disk_file_name_ = FileName();
        SlashesToBackslashes(disk_file_name_);
        disk_name_pending_ = false;
    }
}

// Any call on a non-const item picks this overload, so even a mere read can cost a copy of the
// name.
TAbZipDirectoryFileHeader& TAbZipItem::ItemInfo() {
    SettleFileName();
    return item_info_;
}

void TAbZipItem::SetFileName(std::string value) {
    SettleDiskFileName();
    // With the flag still set, FileName would go on returning the header's name. The header itself
    // is not renamed, so RawFileName keeps the stored bytes.
    name_is_raw_ = false;
    file_name_ = std::move(value);
}

void TAbZipItem::SettleFileName() {
    SettleDiskFileName();
    if (name_is_raw_) {
        file_name_ = item_info_.FileName();
        name_is_raw_ = false;
    }
}

void TAbZipItem::LoadFromStream(rtl::TStream& stream) {
    // Settled first: a failed read leaves the header half replaced, not the names.
    SettleFileName();
    item_info_.LoadFromStream(stream);
    name_is_raw_ = DecodeZipItemNameInto(item_info_, file_name_);
    if (name_is_raw_) {
        file_name_.clear();
        file_name_.shrink_to_fit();
    }
    uncompressed_size_ = item_info_.UncompressedSize();
    compressed_size_ = item_info_.CompressedSize();
    relative_offset_ = item_info_.RelativeOffset();
    disk_number_start_ = item_info_.DiskNumberStart();

    const uint8_t* data = nullptr;
    uint16_t size = 0;
    if (item_info_.ExtraField().Get(kAbZip64SubfieldID, data, size)) {
        // Each value is present only when its header field holds all ones, in this order.
        std::size_t pos = 0;
        const auto take = [&](std::size_t width) {
            if (size - pos < width) {
                rtl::Raise<rtl::EReadError>();
            }
            const uint8_t* at = data + pos;
            pos += width;
            return at;
        };
        if (item_info_.UncompressedSize() == 0xFFFFFFFF) {
            uncompressed_size_ = static_cast<int64_t>(Get64(take(8)));
        }
        if (item_info_.CompressedSize() == 0xFFFFFFFF) {
            compressed_size_ = static_cast<int64_t>(Get64(take(8)));
        }
        if (item_info_.RelativeOffset() == 0xFFFFFFFF) {
            relative_offset_ = static_cast<int64_t>(Get64(take(8)));
        }
        if (item_info_.DiskNumberStart() == 0xFFFF) {
            disk_number_start_ = Get32(take(4));
        }
    }
    DeferDiskFileName();
    action_ = 1;
    tagged_ = false;
}

// ---------------------------------------------------------------------------------------
// TAbArchiveList

TAbArchiveList::TAbArchiveList(bool owns_items) : owns_items_(owns_items) {
    if (owns_items_) {
        buckets_.assign(kBucketCount, nullptr);
    }
}

TAbArchiveList::~TAbArchiveList() { Clear(); }

uint32_t TAbArchiveList::HashBucket(std::string_view name) {
    // ELF hash: shift in each byte; the top nibble, once set, is folded back into bits 4-7
    // and cleared so that the value stays within 28 bits.
    uint32_t h = 0;
    // Upper-casing must match the comparison in Find, or equal names would land in different
    // buckets. "ab" and "AB" both give 0x41, then 0x452 = 1106, hence bucket 85.
    for (char c : name) {
        h = (h << 4) + static_cast<uint8_t>(rtl::UpperCaseAscii(c));
        const uint32_t g = h & 0xF0000000u;
        h ^= g >> 24;  // no-ops while g is 0: no branch to mispredict
        h &= ~g;
    }
    return h % kBucketCount;
}

int TAbArchiveList::Add(std::unique_ptr<TAbArchiveItem> item) {
    TAbArchiveItem& ref = *item;
    // Count() is read before the push, so it equals the new item's index.
    ref.list_index_ = Count();
    items_.push_back(&ref);
    if (owns_items_) {
        owned_.push_back(std::move(item));
        // The bucket is chosen once, from the name held now; a later SetFileName does not move the
        // item to another chain.
        const uint32_t bucket = HashBucket(ref.FileName());
        ref.next_item_ = buckets_[bucket];
        buckets_[bucket] = &ref;
    }
    return ref.list_index_;
}

int TAbArchiveList::Add(TAbArchiveItem& item) {
    items_.push_back(&item);
    return Count() - 1;
}

int TAbArchiveList::Find(std::string_view name) const {
    if (owns_items_) {
        for (const TAbArchiveItem* item = buckets_[HashBucket(name)]; item != nullptr;
             item = item->next_item_) {
            if (rtl::SameTextAscii(item->FileName(), name)) {
                return item->list_index_;
            }
        }
        return -1;
    }
    // The scan returns the first match, unlike the hashed path: for equal names at 0 and 5 it
    // answers 0, where an owning list answers 5.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (rtl::SameTextAscii(items_[i]->FileName(), name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TAbArchiveItem& TAbArchiveList::Items(int index) const {
    if (index < 0 || index >= Count()) {
        throw EListError(index);
    }
    return *items_[static_cast<std::size_t>(index)];
}

// Destroys the owned items, so references obtained from Items end here. The bucket heads are
// nulled but keep their number, which leaves the list ready for Add.
void TAbArchiveList::Clear() {
    items_.clear();
    owned_.clear();
    if (owns_items_) {
        std::fill(buckets_.begin(), buckets_.end(), nullptr);
    }
}

}  // namespace zip
