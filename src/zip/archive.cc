// The archive and its catalog loading (ZIP application note): the end records, the Zip64
// records and the central directory read ahead in blocks, the offset shift of bytes put before
// the archive, and the overlap check. Every count, size and offset read from the file is
// untrusted: nothing is reserved from a count that the data cannot hold, and all searches read
// blocks of at most 64 KiB.
#include "zip/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "rtl/system.h"
#include "rtl/volumes.h"
#include "zip/byte_order.h"
#include "zip/util/abutils.h"

namespace zip {
namespace {

// Positions a stream at an offset taken from the archive; an offset outside the data is a
// record running past its end.
void SeekToRecord(rtl::TStream& stream, int64_t offset, int64_t size) {
    if (offset < 0 || offset > size) {
        rtl::Raise<rtl::EReadError>();
    }
    stream.Seek(offset, rtl::TSeekOrigin::soBeginning);
}

// The last position where a Zip64 end record (56 bytes) ends before the locator of the end
// record at `tail_position`.
int64_t LastZip64EndRecord(int64_t tail_position) {
    return tail_position - static_cast<int64_t>(kZip64LocatorBytes) -
           static_cast<int64_t>(kZip64EndRecordBytes);
}

// Forward-only read-ahead over the central directory, so that reading one header costs no
// system call. It buffers no further than `budget_bytes` (the directory size the end record
// claims): beyond it, requests go straight to the source, so a spanned set is never asked for
// a disk the directory does not reach. The budget only limits read-ahead, never the reading.
class TCatalogReader : public rtl::TStream {
  public:
    // A claimed size below 0 (a Zip64 size of 2^63 or more) allows no read-ahead at all.
    TCatalogReader(rtl::TStream& source, int64_t budget_bytes)
        : source_(source), budget_bytes_(std::max<int64_t>(budget_bytes, 0)) {}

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
                budget_bytes_ = std::max<int64_t>(budget_bytes_ - static_cast<int64_t>(got), 0);
                pos_ = 0;
                end_ = got;
                if (got == 0) {
                    break;
                }
                continue;
            }
            const std::size_t got = source_.Read(out + done, want);
            budget_bytes_ = std::max<int64_t>(budget_bytes_ - static_cast<int64_t>(got), 0);
            done += got;
            if (got == 0) {
                break;
            }
        }
        return done;
    }

    std::size_t Write(const void*, std::size_t) override { rtl::Raise<rtl::EWriteError>(); }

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

// The log file SetLogging opens, created (or truncated) with its first line to come.
class TFileLog final : public TAbArchiveLog {
  public:
    explicit TFileLog(const std::string& file_name) : stream_(file_name, rtl::fmCreate) {}

    void WriteLine(const std::string& subject, const std::string& word) override {
        const rtl::TDateTimeParts now = rtl::DecodeDateTime(rtl::Now());
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month,
                      now.day, now.hour, now.minute, now.second);
        const std::string line = subject + word + stamp + "\r\n";
        stream_.WriteBuffer(line.data(), line.size());
    }

  private:
    rtl::TFileStream stream_;
};

}  // namespace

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
    log_.reset();
}

void TAbArchive::SetBaseDirectory(const std::string& value) {
    std::string folder = value;
    if (folder.size() > 1 && folder.back() == '\\' && folder[folder.size() - 2] != ':') {
        folder.pop_back();
    }
    if (!folder.empty() && !rtl::DirectoryExists(folder)) {
        rtl::Raise<EAbNoSuchDirectory>();
    }
    base_directory_ = folder;
}

void TAbArchive::SetLogFile(const std::string& value) {
    log_.reset();
    log_file_ = value;
    if (logging_) {
        SetLogging(true);
    }
}

void TAbArchive::SetLogging(bool value) {
    logging_ = value;
    if (!value) {
        log_.reset();
        return;
    }
    if (log_ || log_file_.empty()) {
        return;
    }
    try {
        log_ = std::make_unique<TFileLog>(log_file_);
    } catch (const rtl::Exception&) {
        rtl::Raise<EAbException>(TAbMessageId::aberrorcreatinglogfiles);
    }
    WriteLogLine(archive_name_, " logging ");
}

void TAbArchive::WriteLogLine(const std::string& subject, const std::string& word) {
    if (log_) {
        log_->WriteLine(subject, word);
    }
}

void TAbArchive::CheckValid() const {
    if (status_ == asInvalid) {
        rtl::Raise<EAbNoArchive>();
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

void TAbArchive::DoItemOutcome(const TAbItemOutcome& outcome) {
    if (OnItemOutcome) {
        OnItemOutcome(*this, outcome);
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
    if (confirm && log_) {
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
    if (spanned_ || stream_->AsMemoryStream() != nullptr) {
        return *stream_;
    }
    if (!item_stream_) {
        item_stream_ = std::make_unique<rtl::TReadAheadStream>(*stream_);
    }
    return *item_stream_;
}

void TAbArchive::ReplaceStream(std::unique_ptr<rtl::TStream> stream) {
    item_stream_.reset();
    span_stream_ = nullptr;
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
    : TAbZipArchive(std::make_unique<rtl::TFileStream>(file_name, open_mode), nullptr, file_name,
                    open_mode) {}

TAbZipArchive::TAbZipArchive(rtl::TStream& stream, const std::string& archive_name)
    : TAbZipArchive(nullptr, &stream, archive_name, 0) {}

TAbZipArchive::TAbZipArchive(std::unique_ptr<rtl::TStream> owned, rtl::TStream* borrowed,
                             const std::string& archive_name, uint16_t open_mode)
    : TAbArchive(std::move(owned), borrowed, archive_name, open_mode) {}

TAbZipArchive::~TAbZipArchive() = default;

TAbZipItem& TAbZipArchive::Items(int index) const {
    return static_cast<TAbZipItem&>(item_list_.Items(index));
}

void TAbZipArchive::ExtractItemAt(int index, const std::string& new_name) {
    TAbZipItem& item = Items(index);
    if (!ExtractHelper) {
        rtl::Raise<EAbZipNoExtraction>();
    }
    ExtractHelper(*this, item, new_name);
}

void TAbZipArchive::TestItemAt(int index) {
    TAbZipItem& item = Items(index);
    if (!TestHelper) {
        rtl::Raise<EAbZipNoExtraction>();
    }
    TestHelper(*this, item);
}

void TAbZipArchive::ExtractItemToStreamAt(int index, rtl::TStream& out_stream) {
    TAbZipItem& item = Items(index);
    if (!ExtractToStreamHelper) {
        rtl::Raise<EAbZipNoExtraction>();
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
    // A heap sort: O(n log n) like std::sort, in less code (the order of equal extents does
    // not matter: any two that start together overlap).
    const auto before = [](const TExtent& a, const TExtent& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.start < b.start;
    };
    std::make_heap(extents.begin(), extents.end(), before);
    std::sort_heap(extents.begin(), extents.end(), before);
    const auto fail = [this](TAbMessageId reason) {
        status_ = asInvalid;
        rtl::Raise<EAbZipInvalid>(reason);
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

bool TAbZipArchive::IsOneFileArchive(int64_t tail_position, int64_t size) {
    // Some writers put the number of the disk (1) where the index belongs, or count from 1.
    // The file is read as one archive when its directory lies whole in it and every item's
    // local header is where its offset points, before the directory, as other readers take
    // such files. The last part of a real split set fails this: its items lie in earlier
    // parts, at offsets that find no local headers here.
    if (info_.TotalEntries() <= 0) {
        return false;
    }
    const int64_t directory_start = info_.DirectoryOffset();
    if (directory_start < 0 || info_.DirectorySize() < 0 ||
        info_.DirectorySize() > tail_position - directory_start) {
        return false;
    }
    std::vector<int64_t> offsets;
    try {
        SeekToRecord(*stream_, directory_start, size);
        TCatalogReader reader(*stream_, info_.DirectorySize());
        for (int64_t i = 0; i < info_.TotalEntries(); ++i) {
            TAbZipItem item;
            item.LoadFromStream(reader);
            const int64_t offset = item.RelativeOffset();
            if (offset < 0 || offset > directory_start - static_cast<int64_t>(kLocalHeaderBytes)) {
                return false;
            }
            offsets.push_back(offset);
        }
    } catch (const EAbZipInvalid&) {
        return false;  // not readable as one file: the set's parts are asked for
    } catch (const rtl::EReadError&) {
        return false;  // likewise
    }
    for (int64_t offset : offsets) {
        if (!HasSignatureAt(*stream_, offset, size, kAbZipLocalFileHeaderSignature)) {
            return false;
        }
    }
    return true;
}

void TAbZipArchive::CheckEmptyDirectory(int64_t directory_end) {
    // An end record of no entries is an empty archive only when its directory is empty and
    // lies before it; otherwise the record is damaged or not one (a fuzzed file, say), and
    // reading nothing from it would hide that. Python's zipfile and Go's archive/zip refuse
    // such files too. Zip64 counts beyond the signed range are no counts: refused as well.
    if (info_.TotalEntries() > 0) {
        return;
    }
    const int64_t offset = info_.DirectoryOffset() + offset_shift_;
    if (info_.TotalEntries() < 0 || info_.EntriesOnDisk() != 0 || info_.DirectorySize() != 0 ||
        offset < 0 || offset > directory_end) {
        status_ = asInvalid;
        rtl::Raise<EAbZipInvalid>();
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
        owns_stream_ && rtl::IsRemovableDrive(archive_name_)) {
        // The first disk of a spanned set is in the drive: ask for the last one.
        while (tail == -1) {
            CloseStream();
            bool abort = false;
            DoRequestLastDisk(abort);
            if (abort) {
                status_ = asInvalid;
                rtl::Raise<EAbUserAbort>();
            }
            ReplaceStream(std::make_unique<rtl::TFileStream>(archive_name_, open_mode_));
            tail = FindCentralDirectoryTail(*stream_);
        }
    }
    if (tail == -1) {
        status_ = asInvalid;
        rtl::Raise<EAbZipInvalid>();
    }
    stream_->Seek(tail, rtl::TSeekOrigin::soBeginning);
    info_.LoadFromStream(*stream_);

    // Fields at their all-ones value ask for the Zip64 records. Without a locator before the
    // end record the counts, size and offset are taken as they are, as Python's zipfile does:
    // an archive of exactly 65,535 entries needs no Zip64, and every value read is checked like
    // any other. All-ones disk numbers stay refused: no set has 65,536 parts.
    bool zip64 = info_.IsZip64() && ReadZip64Locator(tail);
    if (!zip64 && (info_.DiskNumber() == 0xFFFF || info_.StartDiskNumber() == 0xFFFF)) {
        rtl::Raise<EAbZipInvalid>();
    }
    const int64_t file_size = stream_->Size();
    if (!info_.IsZip64()) {
        // Writers of Zip64 archives put real values in the 32-bit end record when they fit;
        // the Zip64 records still count where they are whole (as Python's zipfile reads
        // them), and the directory ends at the Zip64 end record, which matters when bytes put
        // before the archive move it.
        const uint32_t disk_number = info_.DiskNumber();
        zip64 = ReadZip64Locator(tail) && info_.DiskNumber() == 0 && disk_number == 0;
        if (zip64) {
            const int64_t record = FindZip64EndRecord(tail, file_size);
            zip64 =
                record >= 0 && record <= LastZip64EndRecord(tail) &&
                HasSignatureAt(*stream_, record, file_size, kAbZip64EndCentralDirectorySignature);
        }
        if (!zip64) {
            info_.SetDiskNumber(disk_number);
        }
    }
    spanned_ = info_.DiskNumber() > 0;
    if (spanned_ && !zip64 && IsOneFileArchive(tail, file_size)) {
        spanned_ = false;
    }
    int64_t reserve_limit = -1;  // bytes the directory can occupy, when known
    if (spanned_) {
        if (!owns_stream_) {
            rtl::Raise<EAbZipBadSpanStream>();
        }
        auto span = std::make_unique<TAbSpanReadStream>(archive_name_, info_.DiskNumber(),
                                                        std::move(owned_stream_));
        TAbSpanReadStream& span_ref = *span;
        ReplaceStream(std::move(span));
        span_stream_ = &span_ref;
        span_ref.SetOnRequestImage(
            [this](TAbObject&, int32_t image_number, std::string& image_name, bool& abort) {
                DoRequestImage(image_number, image_name, abort);
            });
        span_ref.OnRequestNthDisk = [this](TAbObject&, uint8_t disk_number, bool& abort) {
            DoRequestNthDisk(disk_number, abort);
        };
        if (zip64) {
            if (zip64_record_offset_ < 0) {
                rtl::Raise<rtl::EReadError>();
            }
            span_ref.SeekImage(zip64_locator_disk_, zip64_record_offset_);
            info_.LoadZip64FromStream(span_ref);
        }
        if (info_.DirectoryOffset() < 0) {
            rtl::Raise<rtl::EReadError>();
        }
        span_ref.SeekImage(info_.StartDiskNumber(), info_.DirectoryOffset());
    } else {
        const int64_t size = stream_->Size();
        int64_t directory_end = tail;
        if (zip64) {
            directory_end = FindZip64EndRecord(tail, size);
            // The record lies whole before its locator; one that overlaps the locator or the
            // end record is made of their bytes (as a fuzzed file has it), not a record.
            if (directory_end > LastZip64EndRecord(tail) && directory_end < tail) {
                status_ = asInvalid;
                rtl::Raise<EAbZipInvalid>();
            }
            SeekToRecord(*stream_, directory_end, size);
            info_.LoadZip64FromStream(*stream_);
        }
        offset_shift_ = FindOffsetShift(directory_end, size);
        CheckEmptyDirectory(directory_end);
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
            rtl::Raise<EAbUserAbort>();
        }
    }
    CheckItemsApart();
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    is_dirty_ = false;
}

}  // namespace zip
