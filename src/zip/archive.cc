// The ZIP catalog reader (ZIP application note): records decoded from fixed-size byte blocks,
// the end-record search in overlapping windows from the end, and the archive that loads the
// central directory. Every count, size and offset read from the file is untrusted: reads are
// exact (rtl::EReadError when the data ends), nothing is reserved from a count that the data
// cannot hold, and all searches read blocks of at most 64 KiB.
#include "zip/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "rtl/system.h"
#include "zip/util/abutils.h"

namespace zip {
namespace {

constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndRecordBytes = 56;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kMaxWindowBytes = 65536;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) {
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

// Reads `length` bytes (at most 65535, from a 16-bit length field) into a string.
std::string ReadBytes(rtl::TStream& stream, std::size_t length) {
    std::string bytes(length, '\0');
    if (length != 0) {
        stream.ReadBuffer(bytes.data(), length);
    }
    return bytes;
}

// Reads up to `count` bytes, looping over short reads; returns how many arrived.
std::size_t ReadUpTo(rtl::TStream& stream, uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t got = stream.Read(buffer + done, count - done);
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// Positions a stream at an offset taken from the archive; an offset outside the data is a
// record running past its end.
void SeekToRecord(rtl::TStream& stream, int64_t offset, int64_t size) {
    if (offset < 0 || offset > size) {
        throw rtl::EReadError();
    }
    stream.Seek(offset, rtl::TSeekOrigin::soBeginning);
}

// Whether the 4 bytes at `offset` (inside a stream of `size` bytes) are `signature`.
bool HasSignatureAt(rtl::TStream& stream, int64_t offset, int64_t size, uint32_t signature) {
    if (offset < 0 || offset > size - 4) {
        return false;
    }
    uint8_t bytes[4];
    stream.Seek(offset, rtl::TSeekOrigin::soBeginning);
    return ReadUpTo(stream, bytes, sizeof bytes) == sizeof bytes && Get32(bytes) == signature;
}

bool IsExecutableSignature(const uint8_t (&head)[4], std::size_t got) {
    return (got >= 2 && head[0] == 'M' && head[1] == 'Z') || (got >= 4 && std::memcmp(head,
                                                                                      "\x7F"
                                                                                      "ELF",
                                                                                      4) == 0);
}

// Forward-only read-ahead over the central directory, so that reading one header costs no
// system call. It buffers no further than `budget_bytes` (the directory size the end record
// claims): beyond it, requests go straight to the source, so a spanned set is never asked for
// a disk the directory does not reach. The budget only limits read-ahead, never the reading.
class TCatalogReader : public rtl::TStream {
  public:
    TCatalogReader(rtl::TStream& source, int64_t budget_bytes)
        : source_(source), budget_bytes_(budget_bytes) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            if (pos_ < end_) {
                const std::size_t take = std::min(end_ - pos_, count - done);
                std::memcpy(out + done, block_.data() + pos_, take);
                pos_ += take;
                done += take;
                continue;
            }
            const std::size_t want = count - done;
            if (budget_bytes_ > static_cast<int64_t>(want)) {
                const auto fill = static_cast<std::size_t>(
                    std::min<int64_t>(budget_bytes_, static_cast<int64_t>(kMaxWindowBytes)));
                if (block_.size() < fill) {
                    block_.resize(fill);
                }
                const std::size_t got = source_.Read(block_.data(), fill);
                budget_bytes_ -= static_cast<int64_t>(got);
                pos_ = 0;
                end_ = got;
                if (got == 0) {
                    break;
                }
                continue;
            }
            const std::size_t got = source_.Read(out + done, want);
            budget_bytes_ -= static_cast<int64_t>(got);
            done += got;
            if (got == 0) {
                break;
            }
        }
        return done;
    }

    std::size_t Write(const void*, std::size_t) override { throw rtl::EWriteError(); }

    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        // Only the position query is ever used; any move drops the read-ahead.
        const auto buffered = static_cast<int64_t>(end_ - pos_);
        if (origin == rtl::TSeekOrigin::soCurrent && offset == 0) {
            return source_.Seek(0, rtl::TSeekOrigin::soCurrent) - buffered;
        }
        if (origin == rtl::TSeekOrigin::soCurrent) {
            offset -= buffered;
        }
        pos_ = end_ = 0;
        return source_.Seek(offset, origin);
    }

  private:
    rtl::TStream& source_;
    int64_t budget_bytes_;
    std::vector<uint8_t> block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

EListError::EListError(int index)
    : rtl::Exception("List index out of bounds (" + std::to_string(index) + ")") {}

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

void TAbExtraField::Normalise() {
    std::size_t pos = 0;
    while (pos + 4 <= buffer_.size()) {
        std::size_t size = Get16(&buffer_[pos + 2]);
        const std::size_t left = buffer_.size() - pos - 4;
        if (size > left) {
            size = left;  // cut to what is there, and say so in the size word
            buffer_[pos + 2] = static_cast<uint8_t>(size & 0xFF);
            buffer_[pos + 3] = static_cast<uint8_t>(size >> 8);
        }
        pos += 4 + size;
    }
}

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
        return nullptr;
    }
    auto stream = std::make_unique<rtl::TMemoryStream>();
    stream->WriteBuffer(data, size);
    stream->SetPosition(0);
    return stream;
}

bool TAbExtraField::Has(uint16_t id) const {
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    return Get(id, data, size);
}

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
        throw EAbZipInvalid();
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
        throw EAbZipInvalid();
    }
}

bool TAbZipDirectoryFileFooter::IsZip64() const {
    return disk_number_ >= 0xFFFF || start_disk_number_ >= 0xFFFF || entries_on_disk_ >= 0xFFFF ||
           total_entries_ >= 0xFFFF || directory_size_ >= 0xFFFFFFFF ||
           directory_offset_ >= 0xFFFFFFFF;
}

void TAbZipDirectoryFileFooter::LoadFromStream(rtl::TStream& stream) {
    uint8_t fixed[kEndRecordBytes];
    stream.ReadBuffer(fixed, sizeof fixed);
    if (Get32(fixed) != kAbZipEndCentralDirectorySignature) {
        throw EAbZipInvalid();
    }
    disk_number_ = Get16(fixed + 4);
    start_disk_number_ = Get16(fixed + 6);
    entries_on_disk_ = Get16(fixed + 8);
    total_entries_ = Get16(fixed + 10);
    directory_size_ = Get32(fixed + 12);
    directory_offset_ = Get32(fixed + 16);
    zipfile_comment_ = ReadBytes(stream, Get16(fixed + 20));
}

void TAbZipDirectoryFileFooter::LoadZip64FromStream(rtl::TStream& stream) {
    uint8_t fixed[kZip64EndRecordBytes];
    stream.ReadBuffer(fixed, sizeof fixed);
    if (Get32(fixed) != kAbZip64EndCentralDirectorySignature) {
        throw EAbZipInvalid();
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

// ---------------------------------------------------------------------------------------
// Items

int32_t TAbArchiveItem::NativeFileAttributes() const {
    return IsDirectory() ? rtl::faDirectory : 0;
}

rtl::TDateTime TAbArchiveItem::LastModTimeAsDateTime() const {
    return DosToDateTime(LastModFileDate(), LastModFileTime());
}

void TAbArchiveItem::SetLastModTimeAsDateTime(rtl::TDateTime value) {
    const uint32_t dos = DateTimeToDos(value);
    SetLastModFileDate(static_cast<uint16_t>(dos >> 16));
    SetLastModFileTime(static_cast<uint16_t>(dos & 0xFFFF));
}

bool TAbZipItem::IsDirectory() const {
    if ((ExternalFileAttributes() & 0x10) != 0) {
        return true;
    }
    const std::string& name = FileName();
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

int32_t TAbZipItem::NativeFileAttributes() const {
    const uint32_t attributes = ExternalFileAttributes();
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

TAbZipDirectoryFileHeader& TAbZipItem::ItemInfo() {
    SettleFileName();
    return item_info_;
}

void TAbZipItem::SetFileName(std::string value) {
    SettleDiskFileName();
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
                throw rtl::EReadError();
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
    ref.list_index_ = Count();
    items_.push_back(&ref);
    if (owns_items_) {
        owned_.push_back(std::move(item));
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

void TAbArchiveList::Clear() {
    items_.clear();
    owned_.clear();
    if (owns_items_) {
        std::fill(buckets_.begin(), buckets_.end(), nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// Detection

int64_t FindCentralDirectoryTail(rtl::TStream& stream) {
    const int64_t start = stream.Position();
    const int64_t size = stream.Size();
    uint8_t record[kEndRecordBytes];

    // The common case: an end record without a comment closes the file.
    if (size >= static_cast<int64_t>(kEndRecordBytes)) {
        const int64_t at = size - static_cast<int64_t>(kEndRecordBytes);
        stream.Seek(at, rtl::TSeekOrigin::soBeginning);
        if (ReadUpTo(stream, record, sizeof record) == sizeof record &&
            Get32(record) == kAbZipEndCentralDirectorySignature && Get16(record + 20) == 0) {
            stream.Seek(at, rtl::TSeekOrigin::soBeginning);
            return at;
        }
    }

    // Windows of 512 bytes doubling to 64 KiB, moving backwards, overlapping by 22 bytes so
    // that a record cut by one window lies whole in the next.
    std::vector<uint8_t> window;
    std::size_t window_bytes = 512;
    int64_t offset_from_end = -512;
    for (;;) {
        int64_t window_start = size + offset_from_end;
        bool last = false;
        if (window_start <= 0) {
            window_start = 0;
            last = true;
        }
        stream.Seek(window_start, rtl::TSeekOrigin::soBeginning);
        window.resize(window_bytes);
        const std::size_t got = ReadUpTo(stream, window.data(), window_bytes);
        if (got < kEndRecordBytes) {
            break;
        }
        for (std::size_t i = got - kEndRecordBytes + 1; i-- > 0;) {
            if (Get32(&window[i]) != kAbZipEndCentralDirectorySignature) {
                continue;
            }
            const int64_t position = window_start + static_cast<int64_t>(i);
            const int64_t bytes_after = size - position - static_cast<int64_t>(kEndRecordBytes);
            if (Get16(&window[i + 20]) <= bytes_after) {
                stream.Seek(position, rtl::TSeekOrigin::soBeginning);
                return position;
            }
        }
        if (last) {
            break;
        }
        window_bytes = std::min(window_bytes * 2, kMaxWindowBytes);
        offset_from_end -= static_cast<int64_t>(window_bytes - kEndRecordBytes);
    }
    stream.Seek(start, rtl::TSeekOrigin::soBeginning);
    return -1;
}

TAbArchiveType VerifyZip(rtl::TStream& stream) {
    const int64_t start = stream.Position();
    TAbArchiveType result = atUnknown;
    try {
        uint8_t head[4];
        stream.Seek(0, rtl::TSeekOrigin::soBeginning);
        stream.ReadBuffer(head, sizeof head);
        if (Get32(head) == kAbZipSpannedSetSignature) {
            result = atSpannedZip;
        } else if (FindCentralDirectoryTail(stream) != -1) {
            uint8_t record[kEndRecordBytes];
            stream.ReadBuffer(record, sizeof record);
            if (Get32(record) == kAbZipEndCentralDirectorySignature) {
                result = Get16(record + 4) == 0 ? atZip : atSpannedZip;
            }
        }
    } catch (const rtl::EReadError&) {
        result = atUnknown;
    }
    stream.Seek(start, rtl::TSeekOrigin::soBeginning);
    return result;
}

TAbArchiveType VerifySelfExtracting(rtl::TStream& stream) {
    const int64_t start = stream.Position();
    TAbArchiveType result = atUnknown;
    uint8_t head[4] = {};
    stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    const std::size_t got = ReadUpTo(stream, head, sizeof head);
    if (got == sizeof head && IsExecutableSignature(head, got) && VerifyZip(stream) == atZip) {
        result = atSelfExtZip;
    }
    stream.Seek(start, rtl::TSeekOrigin::soBeginning);
    return result;
}

TAbArchiveType DetermineArchiveType(const std::string& file_name, TAbArchiveType asserted_type) {
    TAbArchiveType type = asserted_type;
    if (type == atUnknown) {
        const std::size_t separator = file_name.find_last_of("\\/:");
        const std::size_t dot = file_name.rfind('.');
        std::string extension;
        if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
            extension = file_name.substr(dot);
            for (char& c : extension) {
                c = rtl::UpperCaseAscii(c);
            }
        }
        static const struct {
            const char* extension;
            TAbArchiveType type;
        } kByExtension[] = {
            {".ZIP", atZip}, {".JAR", atZip},   {".EXE", atSelfExtZip},
            {".TAR", atTar}, {".GZ", atGzip},   {".TGZ", atGzippedTar},
            {".CAB", atCab}, {".BZ2", atBzip2}, {".TBZ", atBzippedTar},
        };
        for (const auto& entry : kByExtension) {
            if (extension == entry.extension) {
                type = entry.type;
            }
        }
    }
    if (!rtl::FileExists(file_name) || rtl::FileSize(file_name) <= 0) {
        return type;
    }
    rtl::TFileStream stream(file_name, rtl::fmOpenRead | rtl::fmShareDenyNone);
    switch (type) {
        case atZip:
            return VerifyZip(stream);
        case atSelfExtZip:
            return VerifySelfExtracting(stream);
        case atUnknown: {
            const TAbArchiveType self_extracting = VerifySelfExtracting(stream);
            return self_extracting != atUnknown ? self_extracting : VerifyZip(stream);
        }
        default:
            return atUnknown;  // other kinds have no reader here
    }
}

// ---------------------------------------------------------------------------------------
// TAbArchive

TAbArchive::TAbArchive(const std::string& file_name, uint16_t open_mode)
    : TAbArchive(std::make_unique<rtl::TFileStream>(file_name, open_mode), nullptr, file_name,
                 open_mode) {}

TAbArchive::TAbArchive(rtl::TStream& stream, const std::string& archive_name)
    : TAbArchive(nullptr, &stream, archive_name, 0) {}

TAbArchive::TAbArchive(std::unique_ptr<rtl::TStream> owned, rtl::TStream* borrowed,
                       const std::string& archive_name, uint16_t open_mode)
    : stream_(owned ? owned.get() : borrowed),
      owned_stream_(std::move(owned)),
      archive_name_(archive_name),
      open_mode_(open_mode),
      owns_stream_(owned_stream_ != nullptr) {
    std::string folder = rtl::ExecutableFileName();
    const std::size_t separator = folder.find_last_of("\\/");
    folder = separator == std::string::npos ? std::string() : folder.substr(0, separator + 1);
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();  // POSIX path; the setter removes a trailing "\"
    }
    try {
        SetBaseDirectory(folder);
    } catch (const EAbNoSuchDirectory&) {
        // The executable's folder always exists; should it vanish, start with no base folder.
        base_directory_.clear();
    }
    OnProgress = [this](uint8_t progress, bool& abort) { DoProgress(progress, abort); };
}

TAbArchive::~TAbArchive() {
    // Items first, then the file, then the log.
    item_list_.Clear();
    owned_stream_.reset();
    log_stream_.reset();
}

void TAbArchive::SetBaseDirectory(const std::string& value) {
    std::string folder = value;
    if (folder.size() > 1 && folder.back() == '\\' && folder[folder.size() - 2] != ':') {
        folder.pop_back();
    }
    if (!folder.empty() && !rtl::DirectoryExists(folder)) {
        throw EAbNoSuchDirectory();
    }
    base_directory_ = folder;
}

void TAbArchive::SetLogFile(const std::string& value) {
    log_stream_.reset();
    log_file_ = value;
    if (logging_) {
        SetLogging(true);
    }
}

void TAbArchive::SetLogging(bool value) {
    logging_ = value;
    if (!value) {
        log_stream_.reset();
        return;
    }
    if (log_stream_ || log_file_.empty()) {
        return;
    }
    try {
        log_stream_ = std::make_unique<rtl::TFileStream>(log_file_, rtl::fmCreate);
    } catch (const rtl::Exception&) {
        throw EAbException(TAbMessageId::aberrorcreatinglogfiles);
    }
    WriteLogLine(archive_name_, " logging ");
}

void TAbArchive::WriteLogLine(const std::string& subject, const std::string& word) {
    if (!log_stream_) {
        return;
    }
    const rtl::TDateTimeParts now = rtl::DecodeDateTime(rtl::Now());
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    const std::string line = subject + word + stamp + "\r\n";
    log_stream_->WriteBuffer(line.data(), line.size());
}

void TAbArchive::CheckValid() const {
    if (status_ == asInvalid) {
        throw EAbNoArchive();
    }
}

void TAbArchive::Load() {
    try {
        LoadArchive();
    } catch (...) {
        DoLoad();
        throw;
    }
    status_ = asIdle;
    DoLoad();
}

void TAbArchive::DoProcessItemFailure(TAbArchiveItem& item, TAbProcessType process_type,
                                      TAbErrorClass error_class, int32_t error_code) {
    if (OnProcessItemFailure) {
        OnProcessItemFailure(*this, item, process_type, error_class, error_code);
    }
}

void TAbArchive::DoArchiveProgress(uint8_t progress, bool& abort) {
    abort = false;
    if (OnArchiveProgress) {
        OnArchiveProgress(*this, progress, abort);
    }
}

void TAbArchive::DoArchiveItemProgress(TAbArchiveItem& item, uint8_t progress, bool& abort) {
    abort = false;
    if (OnArchiveItemProgress) {
        OnArchiveItemProgress(*this, item, progress, abort);
    }
}

void TAbArchive::DoConfirmOverwrite(std::string& name, bool& confirm) {
    confirm = true;
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(name, confirm);
    }
}

bool TAbArchive::DoConfirmProcessItem(TAbArchiveItem& item, TAbProcessType process_type) {
    bool confirm = true;
    if (OnConfirmProcessItem) {
        OnConfirmProcessItem(*this, item, process_type, confirm);
    }
    if (confirm && logging_) {
        static const char* const kWords[] = {" added ",         " deleted ", " extracted ",
                                             " freshened ",     " moved ",   " replaced ",
                                             "Unhandled Entity"};
        WriteLogLine(item.FileName(),
                     kWords[process_type <= ptFoundUnhandled ? process_type : ptFoundUnhandled]);
    }
    return confirm;
}

void TAbArchive::DoLoad() {
    if (OnLoad) {
        OnLoad(*this);
    }
}

void TAbArchive::DoProgress(uint8_t progress, bool& abort) {
    abort = false;
    if (current_item_ != nullptr) {
        DoArchiveItemProgress(*current_item_, progress, abort);
    }
}

rtl::TStream& TAbArchive::ItemStream() {
    // A spanned set changes parts under its stream; reads from memory cost nothing to save.
    if (spanned_ || dynamic_cast<rtl::TMemoryStream*>(stream_) != nullptr) {
        return *stream_;
    }
    if (!item_stream_) {
        item_stream_ = std::make_unique<rtl::TReadAheadStream>(*stream_);
    }
    return *item_stream_;
}

void TAbArchive::ReplaceStream(std::unique_ptr<rtl::TStream> stream) {
    item_stream_.reset();
    owned_stream_ = std::move(stream);
    stream_ = owned_stream_.get();
}

void TAbArchive::CloseStream() {
    // An empty stream stands in until the file is reopened, so Stream() stays usable.
    ReplaceStream(std::make_unique<rtl::TMemoryStream>());
}

// ---------------------------------------------------------------------------------------
// TAbZipArchive

TAbZipArchive::TAbZipArchive(const std::string& file_name, uint16_t open_mode)
    : TAbArchive(file_name, open_mode) {}

TAbZipArchive::TAbZipArchive(rtl::TStream& stream, const std::string& archive_name)
    : TAbArchive(stream, archive_name) {}

TAbZipArchive::~TAbZipArchive() = default;

TAbZipItem& TAbZipArchive::Items(int index) const {
    return static_cast<TAbZipItem&>(item_list_.Items(index));
}

void TAbZipArchive::ExtractItemAt(int index, const std::string& new_name) {
    TAbZipItem& item = Items(index);
    if (!ExtractHelper) {
        throw EAbZipNoExtraction();
    }
    ExtractHelper(*this, item, new_name);
}

void TAbZipArchive::ExtractItemToStreamAt(int index, rtl::TStream& out_stream) {
    TAbZipItem& item = Items(index);
    if (!ExtractToStreamHelper) {
        throw EAbZipNoExtraction();
    }
    ExtractToStreamHelper(*this, item, out_stream);
}

void TAbZipArchive::DoRequestLastDisk(bool& abort) {
    abort = false;
    if (OnRequestLastDisk) {
        OnRequestLastDisk(*this, abort);
    } else {
        abort = !DiskPrompt()(AbMessage(TAbMessageId::abdiskrequests),
                              AbMessage(TAbMessageId::ablastdiskrequests));
    }
}

void TAbZipArchive::DoRequestNthDisk(uint8_t disk_number, bool& abort) {
    abort = false;
    if (OnRequestNthDisk) {
        OnRequestNthDisk(*this, disk_number, abort);
    } else {
        abort =
            !DiskPrompt()(AbMessage(TAbMessageId::abdiskrequests), AbDiskNumRequest(disk_number));
    }
}

void TAbZipArchive::DoRequestImage(int32_t image_number, std::string& image_name, bool& abort) {
    if (OnRequestImage) {
        OnRequestImage(*this, image_number, image_name, abort);
    }
}

bool TAbZipArchive::ReadZip64Locator(int64_t tail_position) {
    // The format puts the locator right before the end record, and nowhere else.
    const int64_t at = tail_position - static_cast<int64_t>(kZip64LocatorBytes);
    if (at < 0) {
        return false;
    }
    uint8_t locator[kZip64LocatorBytes];
    stream_->Seek(at, rtl::TSeekOrigin::soBeginning);
    if (ReadUpTo(*stream_, locator, sizeof locator) != sizeof locator ||
        Get32(locator) != kAbZip64EndCentralDirectoryLocatorSignature) {
        return false;
    }
    zip64_locator_disk_ = Get32(locator + 4);
    zip64_record_offset_ = static_cast<int64_t>(Get64(locator + 8));
    // A total of 0 disks is read as 1, as other readers do: some writers leave the field 0.
    const uint32_t total_disks = Get32(locator + 16);
    info_.SetDiskNumber(total_disks == 0 ? 0 : total_disks - 1);
    return true;
}

int64_t TAbZipArchive::FindZip64EndRecord(int64_t tail_position, int64_t size) {
    // Where the locator says; when the bytes before the archive are not counted there, the
    // record lies just before the locator instead (a record without extensible data, as
    // writers make it), further on than the locator says.
    const int64_t recorded = zip64_record_offset_;
    if (HasSignatureAt(*stream_, recorded, size, kAbZip64EndCentralDirectorySignature)) {
        return recorded;
    }
    const int64_t before_locator = tail_position - static_cast<int64_t>(kZip64LocatorBytes) -
                                   static_cast<int64_t>(kZip64EndRecordBytes);
    if (recorded >= 0 && before_locator > recorded &&
        HasSignatureAt(*stream_, before_locator, size, kAbZip64EndCentralDirectorySignature)) {
        return before_locator;
    }
    return recorded;  // reading it there gives the error
}

int64_t TAbZipArchive::FindOffsetShift(int64_t directory_end, int64_t size) {
    // Offsets that find a central header where they point are taken as they are. Otherwise the
    // directory is looked for where it really lies, ending where the (Zip64) end record
    // begins; bytes put before the archive (as `cat stub a.zip` does) move it by their number,
    // and the shift counts only when a central header is really there.
    const int64_t recorded = info_.DirectoryOffset();
    const int64_t directory_size = info_.DirectorySize();
    if (info_.TotalEntries() <= 0 || recorded < 0 || directory_size < 0 ||
        HasSignatureAt(*stream_, recorded, size, kAbZipCentralDirectorySignature)) {
        return 0;
    }
    const int64_t real_start = directory_end - directory_size;  // both 0 or more: no overflow
    if (real_start <= recorded ||
        !HasSignatureAt(*stream_, real_start, size, kAbZipCentralDirectorySignature)) {
        return 0;  // reading at the recorded offset gives the error
    }
    return real_start - recorded;
}

void TAbZipArchive::CheckItemsApart() {
    // Each item takes at least its 30-byte local header and its compressed data, from its
    // offset on: no other item may start there and the central directory may not begin there
    // (as readers do against overlapping "zip bombs"). Sorted by disk and offset, only
    // neighbours need comparing. Values are taken as unsigned and added with saturation, so a
    // lie beyond the signed range overlaps instead of wrapping around.
    struct TExtent {
        uint32_t disk;
        uint64_t start;
        uint64_t end;
    };
    const auto saturated_sum = [](uint64_t a, uint64_t b) {
        return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                            : a + b;
    };
    std::vector<TExtent> extents;
    extents.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i) {
        const TAbZipItem& item = Items(i);
        const auto start = static_cast<uint64_t>(item.RelativeOffset());
        // A one-file archive is read whole, whatever disk an item names.
        extents.push_back({spanned_ ? item.DiskNumberStart() : 0, start,
                           saturated_sum(saturated_sum(start, kLocalHeaderBytes),
                                         static_cast<uint64_t>(item.CompressedSize()))});
    }
    std::sort(extents.begin(), extents.end(), [](const TExtent& a, const TExtent& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.start < b.start;
    });
    const auto fail = [this](TAbMessageId reason) {
        status_ = asInvalid;
        throw EAbZipInvalid(reason);
    };
    for (std::size_t i = 1; i < extents.size(); ++i) {
        if (extents[i - 1].disk == extents[i].disk && extents[i - 1].end > extents[i].start) {
            fail(TAbMessageId::abzipitemsoverlaps);
        }
    }
    const uint32_t directory_disk = spanned_ ? info_.StartDiskNumber() : 0;
    const auto directory_start = static_cast<uint64_t>(info_.DirectoryOffset() + offset_shift_);
    for (const TExtent& extent : extents) {
        if (extent.disk > directory_disk ||
            (extent.disk == directory_disk && extent.end > directory_start)) {
            fail(TAbMessageId::abzipitemindirectorys);
        }
    }
}

void TAbZipArchive::LoadArchive() {
    if (stream_->Size() == 0) {
        return;
    }
    uint8_t head[4] = {};
    stream_->Seek(0, rtl::TSeekOrigin::soBeginning);
    const std::size_t head_bytes = ReadUpTo(*stream_, head, sizeof head);
    is_executable_ = IsExecutableSignature(head, head_bytes);

    int64_t tail = FindCentralDirectoryTail(*stream_);
    if (tail == -1 && head_bytes == sizeof head && Get32(head) == kAbZipSpannedSetSignature &&
        owns_stream_ && IsRemovableDrive(archive_name_)) {
        // The first disk of a spanned set is in the drive: ask for the last one.
        while (tail == -1) {
            CloseStream();
            bool abort = false;
            DoRequestLastDisk(abort);
            if (abort) {
                status_ = asInvalid;
                throw EAbUserAbort();
            }
            ReplaceStream(std::make_unique<rtl::TFileStream>(archive_name_, open_mode_));
            tail = FindCentralDirectoryTail(*stream_);
        }
    }
    if (tail == -1) {
        status_ = asInvalid;
        throw EAbZipInvalid();
    }
    stream_->Seek(tail, rtl::TSeekOrigin::soBeginning);
    info_.LoadFromStream(*stream_);

    // Fields at their all-ones value ask for the Zip64 records. Without a locator before the
    // end record the counts, size and offset are taken as they are, as Python's zipfile does:
    // an archive of exactly 65,535 entries needs no Zip64, and every value read is checked like
    // any other. All-ones disk numbers stay refused: no set has 65,536 parts.
    const bool zip64 = info_.IsZip64() && ReadZip64Locator(tail);
    if (!zip64 && (info_.DiskNumber() == 0xFFFF || info_.StartDiskNumber() == 0xFFFF)) {
        throw EAbZipInvalid();
    }
    spanned_ = info_.DiskNumber() > 0;
    int64_t reserve_limit = -1;  // bytes the directory can occupy, when known
    if (spanned_) {
        if (!owns_stream_) {
            throw EAbZipBadSpanStream();
        }
        auto span = std::make_unique<TAbSpanReadStream>(archive_name_, info_.DiskNumber(),
                                                        std::move(owned_stream_));
        TAbSpanReadStream& span_ref = *span;
        ReplaceStream(std::move(span));
        span_ref.SetOnRequestImage(
            [this](TAbObject&, int32_t image_number, std::string& image_name, bool& abort) {
                DoRequestImage(image_number, image_name, abort);
            });
        span_ref.OnRequestNthDisk = [this](TAbObject&, uint8_t disk_number, bool& abort) {
            DoRequestNthDisk(disk_number, abort);
        };
        if (zip64) {
            if (zip64_record_offset_ < 0) {
                throw rtl::EReadError();
            }
            span_ref.SeekImage(zip64_locator_disk_, zip64_record_offset_);
            info_.LoadZip64FromStream(span_ref);
        }
        if (info_.DirectoryOffset() < 0) {
            throw rtl::EReadError();
        }
        span_ref.SeekImage(info_.StartDiskNumber(), info_.DirectoryOffset());
    } else {
        const int64_t size = stream_->Size();
        int64_t directory_end = tail;
        if (zip64) {
            directory_end = FindZip64EndRecord(tail, size);
            SeekToRecord(*stream_, directory_end, size);
            info_.LoadZip64FromStream(*stream_);
        }
        offset_shift_ = FindOffsetShift(directory_end, size);
        SeekToRecord(*stream_, info_.DirectoryOffset() + offset_shift_, size);
        reserve_limit = size - (info_.DirectoryOffset() + offset_shift_);
    }

    stub_size_ = 0xFFFFFFFF;
    const int64_t total = info_.TotalEntries();
    if (total > 0 && reserve_limit >= 0 &&
        total <= reserve_limit / static_cast<int64_t>(kCentralHeaderBytes)) {
        item_list_.Reserve(static_cast<std::size_t>(total));
    }
    TCatalogReader reader(*stream_, info_.DirectorySize());
    while (Count() < total) {
        auto item = std::make_unique<TAbZipItem>();
        item->LoadFromStream(reader);
        if (offset_shift_ != 0) {
            // Saturates: an offset that lies stays beyond the file.
            const int64_t offset = item->RelativeOffset();
            item->SetRelativeOffset(offset > std::numeric_limits<int64_t>::max() - offset_shift_
                                        ? std::numeric_limits<int64_t>::max()
                                        : offset + offset_shift_);
        }
        item->SetAction(1);
        TAbZipItem& added = *item;
        item_list_.Add(std::move(item));
        if (is_executable_ && added.DiskNumberStart() == 0 && added.RelativeOffset() >= 0 &&
            added.RelativeOffset() < static_cast<int64_t>(stub_size_)) {
            stub_size_ = static_cast<uint32_t>(added.RelativeOffset());
        }
        bool abort = false;
        DoArchiveProgress(static_cast<uint8_t>(static_cast<int64_t>(Count()) * 100 / total), abort);
        if (abort) {
            status_ = asInvalid;
            throw EAbUserAbort();
        }
    }
    CheckItemsApart();
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    is_dirty_ = false;
}

}  // namespace zip
