// The item decoding pipeline: local header, password loop, method dispatch and CRC-32 test
// for one item, and the slots that send an item to a file, a stream or nowhere.
// Every size here comes from the central directory and is untrusted: no buffer is sized from
// it (stored and bzip2 items move in pieces of at most 128 KiB), positions derived from it
// saturate instead of overflowing, and the declared uncompressed size caps the output in the
// checksum wrapper, so that no method can write more than the catalog announced.
#include "zip/decode/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/thread.h"
#include "zip/decode/bzip2_stream.h"
#include "zip/decode/decrypt.h"
#include "zip/decode/inflate.h"
#include "zip/decode/unzip_helper.h"
#include "zip/methods.h"
#include "zip/span_stream.h"
#include "zip/util/abutils.h"
#include "zip/util/pkware_keys.h"

namespace zip {

const char kSSubsetStreamWrite[] = "TAbUnzipSubsetStream.Write not supported";
const char kSOutputStreamRead[] = "TAbUnzipOutputStream.Read not supported";

namespace {

// The wrappers' refusals: EAbException with a text outside the message table and code 0.
class EAbStreamOperation final : public EAbException {
  public:
    explicit EAbStreamOperation(const char* message) : EAbException(message, 0) {}
};

// Out of line, so that the output wrapper's Write stays small.
[[noreturn]] void ThrowUserAbort() { rtl::Raise<EAbUserAbort>(); }
[[noreturn]] void ThrowSizeExceeded() { rtl::Raise<EAbZipSizeExceeded>(); }

// Pieces in which stored and bzip2 items move.
constexpr int64_t kCopyPieceBytes = 128 * 1024;

// `base` moved by `offset`, kept inside [low, high]; `base` must lie inside already, so
// neither difference below can overflow.
int64_t ClampedMove(int64_t base, int64_t offset, int64_t low, int64_t high) {
    if (offset > 0 && offset > high - base) {
        return high;
    }
    if (offset < 0 && offset < low - base) {
        return low;
    }
    return base + offset;
}

// Where TestItem sends the output: keeps a position and a size, as the window stream of the
// legacy methods seeks back over what it wrote, and drops the bytes.
class TSinkStream final : public rtl::TStream {
  public:
    std::size_t Read(void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    std::size_t Write(const void* /*buffer*/, std::size_t count) override {
        position_ = ClampedMove(position_, static_cast<int64_t>(count), 0,
                                std::numeric_limits<int64_t>::max());
        size_ = std::max(size_, position_);
        return count;
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        const int64_t base = origin == rtl::TSeekOrigin::soBeginning ? 0
                             : origin == rtl::TSeekOrigin::soCurrent ? position_
                                                                     : size_;
        const int64_t moved = ClampedMove(base, offset, std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::max());
        if (moved < 0) {
            rtl::Raise<rtl::EStreamError>(rtl::kSInvalidStreamPosition);
        }
        position_ = moved;
        return position_;
    }
    int64_t Size() override { return size_; }

  private:
    int64_t position_ = 0;
    int64_t size_ = 0;
};

TAbZipArchive& ArchiveOf(TAbObject& sender) {
    TAbZipArchive* archive = sender.AsZipArchive();
    if (archive == nullptr) {
        rtl::Raise<rtl::EInvalidCast>();
    }
    return *archive;
}

TAbZipItem& ZipItemOf(TAbArchiveItem& item) {
    TAbZipItem* zip_item = item.AsZipItem();
    if (zip_item == nullptr) {
        rtl::Raise<rtl::EInvalidCast>();
    }
    return *zip_item;
}

// Asks for a password when none is set (one try counted); none after that is final.
void EnsurePassword(TAbZipArchive& archive, int& tries, bool& abort) {
    if (archive.Password().empty()) {
        AskForPassword(archive, abort);
        ++tries;
    }
    if (archive.Password().empty()) {
        rtl::Raise<EAbZipInvalidPassword>();
    }
}

// Runs the password loop over `input` (the item's subset stream) and returns the decryption
// stream that owns it. The check byte is the high byte of `check_value`.
std::unique_ptr<rtl::TStream> DecryptItemData(TAbZipArchive& archive,
                                              std::unique_ptr<rtl::TStream> input,
                                              uint32_t check_value) {
    int tries = 0;
    bool abort = false;
    EnsurePassword(archive, tries, abort);
    for (;;) {
        if (abort) {
            rtl::Raise<EAbUserAbort>();
        }
        // Destroyed before `input` on every path: it reads through it.
        auto decrypt =
            std::make_unique<TAbDfDecryptStream>(*input, check_value, archive.Password());
        if (decrypt->IsValid()) {
            decrypt->SetOwnsStream(std::move(input));
            return decrypt;
        }
        decrypt.reset();  // a refused header was rewound: the next try reads it again
        ++tries;
        if (tries > archive.PasswordRetries()) {
            rtl::Raise<EAbZipInvalidPassword>();
        }
        AskForPassword(archive, abort);
    }
}

// Copies `source` into `output` until the source ends, through `buffer` (made
// kCopyPieceBytes long when it is shorter). Near the output's size limit it asks for one byte
// more than the room left: a source longer than the limit shows it with that byte, which the
// wrapper refuses, so decoding stops there.
void CopyToLimit(rtl::TStream& source, TAbUnzipOutputStream& output, std::vector<uint8_t>& buffer) {
    if (buffer.size() < static_cast<std::size_t>(kCopyPieceBytes)) {
        buffer.resize(static_cast<std::size_t>(kCopyPieceBytes));
    }
    for (;;) {
        // BytesWritten never passes the limit, so the room is the limit's distance from it.
        const int64_t room = output.SizeLimit() - output.BytesWritten();
        const std::size_t piece = room >= kCopyPieceBytes
                                      ? static_cast<std::size_t>(kCopyPieceBytes)
                                  : room < 0 ? 1
                                             : static_cast<std::size_t>(room) + 1;
        const std::size_t got = source.Read(buffer.data(), piece);
        if (got == 0) {
            return;
        }
        output.WriteBuffer(buffer.data(), got);
    }
}

void ExpandLegacyItem(const TAbZipItem& item, rtl::TStream& input, TAbUnzipOutputStream& output) {
    TAbUnzipHelper helper(input, output);
    // The dispatch sends only the legacy methods (1 to 6) here.
    helper.SetCompressionMethod(static_cast<uint8_t>(item.CompressionMethod()));
    helper.SetUncompressedSize(item.UncompressedSize());
    helper.SetDictionarySize(item.DictionarySize());
    helper.SetShannonFanoTreeCount(item.ShannonFanoTreeCount());
    helper.Execute();
}

void InflateItem(const TAbZipItem& item, rtl::TStream& input, TAbUnzipOutputStream& output,
                 TAbInflateWorkspace* workspace) {
    TAbDeflateHelper settings;
    // The wrapper computes the CRC-32 of what Inflate writes: one pass over the output.
    settings.SetOptions(kAbNoChecksumOption);
    if (item.CompressionMethod() == kMethodDeflate64) {
        settings.SetOptions(settings.Options() | kAbDeflate64Option);
    }
    Inflate(input, output, &settings, workspace);
}

// --- Deflate by chunks (chunked_inflate.h) ------------------------------------------------
// A Deflate item with a valid chunk table, decoded by the workspace's runner; its output goes
// straight to the target (each chunk's share is its limit) and its CRC-32 is combined from the
// chunks'. Returns false, having read nothing, for any other item: it is decoded as usual.
bool InflateItemByChunks(const TAbZipItem& item, rtl::TStream& input, rtl::TStream& target,
                         const TAbDecodeWorkspace& workspace, const TAbProgressEvent& on_progress,
                         bool read_on_task, uint32_t& crc) {
    if (!workspace.run_tasks || item.CompressionMethod() != kMethodDeflated) {
        return false;
    }
    rtl::TCipherReader* decrypt = input.CipherReader();
    if (item.IsEncrypted() != (decrypt != nullptr)) {
        return false;
    }
    const int64_t header_bytes = decrypt != nullptr ? pkware::kHeaderBytes : 0;
    const std::optional<TAbChunkTable> table = FindChunkTable(
        item.ExtraField(), item.CompressedSize() - header_bytes, item.UncompressedSize());
    if (!table) {
        return false;
    }
    TAbChunkInput chunk_input;
    chunk_input.read_on_task = read_on_task;
    if (decrypt != nullptr) {
        chunk_input.read = [decrypt](uint8_t* buffer, std::size_t count) {
            return decrypt->ReadCipher(buffer, count);
        };
        chunk_input.decrypt = [decrypt](uint8_t* buffer, std::size_t count) {
            decrypt->DecryptBuffer(buffer, count);
        };
    } else {
        chunk_input.read = [&input](uint8_t* buffer, std::size_t count) {
            return input.Read(buffer, count);
        };
    }
    uint8_t last_progress = 0;
    const TAbChunkProgress progress = [&](int64_t done_bytes) {
        if (!on_progress) {
            return;
        }
        // Every percentage on the way, as the serial decode of an item this large reports them
        // (its 32 KiB writes move less than one percent), so that the events are the same.
        const uint8_t percent = Percentage(done_bytes, item.UncompressedSize());
        while (last_progress < percent) {
            bool abort = false;
            on_progress(++last_progress, abort);
            if (abort) {
                ThrowUserAbort();
            }
        }
    };
    const std::size_t batch = workspace.chunk_batch != 0
                                  ? workspace.chunk_batch
                                  : std::max(2u, rtl::TThread::ProcessorCount());
    crc = InflateChunks(*table, item.UncompressedSize(), chunk_input, target, workspace.run_tasks,
                        progress, batch);
    return true;
}

void DecompressBzip2Item(rtl::TStream& input, TAbUnzipOutputStream& output,
                         std::vector<uint8_t>& buffer) {
    TBZDecompressionStream bzip2(input);
    CopyToLimit(bzip2, output, buffer);
}

// Whether a local header's size field agrees with the catalog's value `central`. A field of
// all ones stands for a value of the Zip64 sub-field: the application note puts both sizes
// there in a local header (uncompressed at 0, compressed at 8), while some writers store only
// the values marked with ones, in that order; either place that holds `central` agrees.
bool LocalSizeAgrees(const TAbZipLocalFileHeader& header, uint32_t field, bool is_compressed,
                     int64_t central) {
    constexpr uint32_t kAllOnes = 0xFFFFFFFF;
    if (field != kAllOnes) {
        return static_cast<int64_t>(field) == central;
    }
    const uint8_t* data = nullptr;
    uint16_t size_bytes = 0;
    if (!header.ExtraField().Get(kAbZip64SubfieldID, data, size_bytes)) {
        return central == kAllOnes;
    }
    auto holds_at = [&](std::size_t at) {
        if (at + 8 > size_bytes) {
            return false;
        }
        uint64_t value = 0;
        for (std::size_t i = 8; i-- > 0;) {
            value = value << 8 | data[at + i];
        }
        return value == static_cast<uint64_t>(central);
    };
    const bool after_uncompressed = is_compressed && header.UncompressedSize() == kAllOnes;
    return holds_at(is_compressed ? 8 : 0) || (!after_uncompressed && holds_at(0));
}

}  // namespace

void CheckLocalHeader(const TAbZipLocalFileHeader& header, const TAbZipItem& item) {
    // Bit 13: the central directory is encrypted and the local header's values are masked.
    if ((header.GeneralPurposeBitFlag() & 0x2000) != 0) {
        return;
    }
    bool agrees = header.CompressionMethod() == item.CompressionMethod();
    // Bit 3: the CRC-32 and sizes follow the data in a data descriptor, and the local header's
    // fields are not to be relied on (zeros by the note; Info-ZIP leaves other values there).
    if ((header.GeneralPurposeBitFlag() & 0x0008) == 0) {
        agrees = agrees && header.CRC32() == item.CRC32() &&
                 LocalSizeAgrees(header, header.CompressedSize(), true, item.CompressedSize()) &&
                 LocalSizeAgrees(header, header.UncompressedSize(), false, item.UncompressedSize());
    }
    if (!agrees) {
        rtl::Raise<EAbZipInvalid>(TAbMessageId::abziplocalheadermismatchs);
    }
}

// --- TAbUnzipSubsetStream ----------------------------------------------------------------

TAbUnzipSubsetStream::TAbUnzipSubsetStream(rtl::TStream& stream, int64_t size_bytes)
    : stream_(stream), start_pos_(stream.Position()), cur_pos_(start_pos_) {
    end_pos_ = ClampedMove(start_pos_, size_bytes < 0 ? 0 : size_bytes, start_pos_,
                           std::numeric_limits<int64_t>::max());
}

std::size_t TAbUnzipSubsetStream::Read(void* buffer, std::size_t count) {
    const int64_t left = end_pos_ - cur_pos_;
    if (left <= 0 || count == 0) {
        return 0;
    }
    const std::size_t wanted =
        static_cast<uint64_t>(left) < count ? static_cast<std::size_t>(left) : count;
    const std::size_t got = stream_.Read(buffer, wanted);
    cur_pos_ += static_cast<int64_t>(got);
    return got;
}

std::size_t TAbUnzipSubsetStream::Write(const void* /*buffer*/, std::size_t /*count*/) {
    throw EAbStreamOperation(kSSubsetStreamWrite);
}

int64_t TAbUnzipSubsetStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    const int64_t base = origin == rtl::TSeekOrigin::soBeginning ? start_pos_
                         : origin == rtl::TSeekOrigin::soCurrent ? cur_pos_
                                                                 : end_pos_;
    const int64_t target = ClampedMove(base, offset, start_pos_, end_pos_);
    if (target != cur_pos_) {
        cur_pos_ = target;
        stream_.SetPosition(cur_pos_);
    }
    return cur_pos_ - start_pos_;
}

// --- TAbUnzipOutputStream ----------------------------------------------------------------

TAbUnzipOutputStream::TAbUnzipOutputStream(rtl::TStream& target) : target_(target) {}

std::size_t TAbUnzipOutputStream::Read(void* /*buffer*/, std::size_t /*count*/) {
    throw EAbStreamOperation(kSOutputStreamRead);
}

std::size_t TAbUnzipOutputStream::Write(const void* buffer, std::size_t count) {
    // What may still pass; bytes_written_ never exceeds a limit of 0 or more.
    std::size_t allowed = count;
    const int64_t room = size_limit_ > bytes_written_ ? size_limit_ - bytes_written_ : 0;
    if (static_cast<uint64_t>(room) < count) [[unlikely]] {
        allowed = static_cast<std::size_t>(room);
    }
    Crc32Update(crc_, buffer, allowed);
    const std::size_t written = allowed == 0 ? 0 : target_.Write(buffer, allowed);
    bytes_written_ += static_cast<int64_t>(written);
    if (OnProgress) {
        bool abort = false;
        const uint8_t progress = Percentage(bytes_written_, uncompressed_size_);
        if (progress != last_progress_) {
            OnProgress(progress, abort);
            last_progress_ = progress;
        }
        if (abort) [[unlikely]] {
            ThrowUserAbort();
        }
    }
    if (allowed < count) [[unlikely]] {
        ThrowSizeExceeded();
    }
    return written;
}

int64_t TAbUnzipOutputStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    return target_.Seek(offset, origin);
}

// --- the steps ---------------------------------------------------------------------------

namespace {

// OpenItemData over `stream` (`span` itself when it is a spanned set's stream, else null),
// with `decrypt` turning the subset stream of an encrypted item into its decryption stream.
template <typename Decrypt>
std::unique_ptr<rtl::TStream> OpenItemDataFrom(TAbZipItem& item, rtl::TStream& stream,
                                               TAbSpanReadStream* span, Decrypt decrypt) {
    // Version 6.3 of the application note is the newest whose items this reader can hold.
    if ((item.VersionNeededToExtract() & 0xFF) > 63) {
        rtl::Raise<EAbZipVersion>();
    }
    if (span != nullptr) {
        span->SeekImage(item.DiskNumberStart(), item.RelativeOffset());
    } else {
        stream.SetPosition(item.RelativeOffset());
    }
    uint32_t check_value = item.CRC32();
    {
        TAbZipLocalFileHeader header;
        header.LoadFromStream(stream);
        CheckLocalHeader(header, item);
        // Bit 3: the CRC-32 was not known when the encryption header was written, so its
        // last byte repeats the high byte of the local header's time instead.
        if ((header.GeneralPurposeBitFlag() & 0x0008) != 0) {
            check_value = static_cast<uint32_t>(header.LastModFileTime()) << 16;
        }
    }
    auto input = std::make_unique<TAbUnzipSubsetStream>(stream, item.CompressedSize());
    if (!item.IsEncrypted()) {
        return input;
    }
    // An item this engine cannot decode anyway (WinZip AES among them, whose encryption is not
    // the traditional one) fails for its method, not as a wrong password.
    if (MethodDecoder(item.CompressionMethod()) == mdNone) {
        rtl::Raise<EAbZipInvalidMethod>();
    }
    return decrypt(std::unique_ptr<rtl::TStream>(std::move(input)), check_value);
}

}  // namespace

std::unique_ptr<rtl::TStream> OpenItemData(TAbZipArchive& archive, TAbZipItem& item) {
    return OpenItemDataFrom(item, archive.ItemStream(), archive.SpanStream(),
                            [&archive](std::unique_ptr<rtl::TStream> input, uint32_t check_value) {
                                return DecryptItemData(archive, std::move(input), check_value);
                            });
}

void AskForPassword(TAbZipArchive& archive, bool& abort) {
    abort = false;
    if (!archive.OnNeedPassword) {
        return;
    }
    std::string candidate = archive.Password();
    archive.OnNeedPassword(archive, candidate);
    if (candidate.empty()) {
        abort = true;
    } else {
        archive.SetPassword(candidate);
    }
}

namespace {

// Decodes `input` into `target` by the item's method, with the size checks of DecodeItemData;
// returns the CRC-32 of the output (the item's own for an item without data).
uint32_t DecodeItemContent(const TAbZipItem& item, rtl::TStream& input, rtl::TStream& target,
                           const TAbProgressEvent& on_progress, TAbDecodeWorkspace* workspace,
                           bool read_on_task = true) {
    // An item declared empty is decoded too: data behind it fails it with the size mismatch.
    // One without any data passes whatever its method (some writers store an empty file as a
    // Deflate item of no bytes), as there is nothing to decode.
    if (item.UncompressedSize() == 0 && item.CompressedSize() == 0) {
        return item.CRC32();
    }
    if (uint32_t crc = 0;
        workspace != nullptr &&
        InflateItemByChunks(item, input, target, *workspace, on_progress, read_on_task, crc)) {
        return crc;
    }
    std::vector<uint8_t> own_buffer;
    std::vector<uint8_t>& copy_buffer = workspace != nullptr ? workspace->copy_buffer : own_buffer;
    TAbUnzipOutputStream output(target);
    output.SetUncompressedSize(item.UncompressedSize());
    output.SetSizeLimit(item.UncompressedSize());
    if (on_progress) {
        output.OnProgress = [&on_progress](uint8_t progress, bool& abort) {
            on_progress(progress, abort);
        };
    }
    switch (MethodDecoder(item.CompressionMethod())) {
        case mdStored:
            CopyToLimit(input, output, copy_buffer);
            break;
        case mdLegacy:
            ExpandLegacyItem(item, input, output);
            break;
        case mdInflate:
            InflateItem(item, input, output, workspace != nullptr ? &workspace->inflate : nullptr);
            break;
        case mdBzip2:
            DecompressBzip2Item(input, output, copy_buffer);
            break;
        case mdNone:
            rtl::Raise<EAbZipInvalidMethod>();
    }
    if (output.BytesWritten() < item.UncompressedSize()) {
        rtl::Raise<EAbZipSizeShort>();
    }
    return output.CRC32();
}

}  // namespace

void DecodeItemData(TAbZipArchive& archive, TAbZipItem& item, rtl::TStream& input,
                    rtl::TStream& target, TAbDecodeWorkspace* workspace,
                    TAbCrcMismatch on_mismatch) {
    // A spanned set asks for its next disk from the read: that stays on the calling thread.
    const bool read_on_task = archive.SpanStream() == nullptr;
    if (DecodeItemContent(item, input, target, archive.OnProgress, workspace, read_on_task) !=
        item.CRC32()) {
        if (on_mismatch == cmReport && archive.OnProcessItemFailure) {
            archive.OnProcessItemFailure(archive, item, ptExtract, ecKorvane,
                                         static_cast<int32_t>(TAbMessageId::abzipbadcrcs));
        } else {
            rtl::Raise<EAbZipBadCRC>();
        }
    }
}

// --- the slots ---------------------------------------------------------------------------

namespace {

// The item's date, time and attributes put on the file or folder `name` (rtl::EConvertError
// for an impossible stored date).
void StampName(const TAbZipItem& item, const std::string& name) {
    SetFileDateTime(name, item.LastModTimeAsDateTime());
    SetFileAttr(name, item.NativeFileAttributes());
}

// A folder entry's folder, made with its parents and stamped; nothing is read.
void MakeFolderItem(const TAbZipItem& item, const std::string& name) {
    CreateDirectoryTree(name);
    StampName(item, name);
}

// The item's date, time and attributes put on the open `file` when it is a file stream (then
// true: no lookup of a name after the move). An impossible stored date leaves the date out
// and its rtl::EConvertError in `date_error`, to be raised once the file is in place.
bool StampOpenFile(const TAbZipItem& item, rtl::TStream& file, std::exception_ptr& date_error) {
    rtl::TFileStream* const open_file = file.AsFileStream();
    if (open_file == nullptr) {
        return false;
    }
    try {
        open_file->SetDate(DateTimeToDos(item.LastModTimeAsDateTime()));
    } catch (const rtl::EConvertError&) {
        date_error = std::current_exception();
    }
    open_file->SetAttributes(item.NativeFileAttributes());
    return true;
}

// ExtractItemToFile with the file opened by the archive's writer, through `create_file`
// when given.
void ExtractToPartFile(TAbObject& sender, TAbArchiveItem& item, const std::string& use_name,
                       const TAbItemFileCreator* create_file, TAbDecodeWorkspace* workspace) {
    TAbZipArchive& archive = ArchiveOf(sender);
    TAbZipItem& zip_item = ZipItemOf(item);
    if (zip_item.IsDirectory()) {
        MakeFolderItem(zip_item, use_name);
        return;
    }
    TAbFileWriter& writer = archive.FileWriter();
    // Opened before any file exists, so that a refused password leaves no file behind;
    // declared before the file, so that it is freed after the file is closed.
    const std::unique_ptr<rtl::TStream> input = OpenItemData(archive, zip_item);
    TAbFileWriter::TPart part = writer.Open(use_name, create_file);
    // Date, time and attributes go on the open file when it is one (no lookup of a name),
    // else on `use_name` after the move. An impossible date raises after the move.
    bool stamped = false;
    std::exception_ptr date_error;
    try {
        // A CRC-32 mismatch fails the item like any other error: its file never stays.
        DecodeItemData(archive, zip_item, *input, *part.file, workspace, cmRaise);
        stamped = StampOpenFile(zip_item, *part.file, date_error);
    } catch (const EAbUserAbort&) {
        writer.Discard(part);
        archive.SetStatus(asInvalid);
        throw;
    } catch (...) {
        writer.Discard(part);
        throw;
    }
    writer.Commit(part, use_name);
    if (date_error) {
        std::rethrow_exception(date_error);
    }
    if (!stamped) {
        StampName(zip_item, use_name);
    }
}

}  // namespace

void ExtractItemToFile(TAbObject& sender, TAbArchiveItem& item, const std::string& use_name,
                       TAbDecodeWorkspace* workspace) {
    ExtractToPartFile(sender, item, use_name, nullptr, workspace);
}

void ExtractItemToFile(TAbObject& sender, TAbArchiveItem& item, const std::string& use_name,
                       const TAbItemFileCreator& create_file, TAbDecodeWorkspace* workspace) {
    ExtractToPartFile(sender, item, use_name, &create_file, workspace);
}

void ExtractItemToStream(TAbObject& sender, TAbArchiveItem& item, rtl::TStream* out_stream,
                         TAbDecodeWorkspace* workspace) {
    if (out_stream == nullptr) {
        rtl::Raise<EAbBadStream>();
    }
    TAbZipArchive& archive = ArchiveOf(sender);
    TAbZipItem& zip_item = ZipItemOf(item);
    const std::unique_ptr<rtl::TStream> input = OpenItemData(archive, zip_item);
    DecodeItemData(archive, zip_item, *input, *out_stream, workspace);
}

void TestItem(TAbObject& sender, TAbArchiveItem& item, TAbDecodeWorkspace* workspace) {
    TAbZipArchive& archive = ArchiveOf(sender);
    TAbZipItem& zip_item = ZipItemOf(item);
    TSinkStream sink;
    const std::unique_ptr<rtl::TStream> input = OpenItemData(archive, zip_item);
    DecodeItemData(archive, zip_item, *input, sink, workspace, cmRaise);
}

namespace {

// A pass-through to a worker's output that stops the item at its next block once the run
// was told to stop.
class TStopCheckStream final : public rtl::TStream {
  public:
    TStopCheckStream(rtl::TStream& target, const std::atomic<bool>& stop)
        : target_(target), stop_(stop) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        return target_.Read(buffer, count);
    }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (stop_.load(std::memory_order_relaxed)) [[unlikely]] {
            ThrowUserAbort();
        }
        return target_.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        return target_.Seek(offset, origin);
    }
    int64_t Size() override { return target_.Size(); }

  private:
    rtl::TStream& target_;
    const std::atomic<bool>& stop_;
};

// The worker's one try of the password it was given.
std::unique_ptr<rtl::TStream> DecryptOnce(std::unique_ptr<rtl::TStream> input, uint32_t check_value,
                                          const std::string& password) {
    if (password.empty()) {
        rtl::Raise<EAbPasswordOnCallingThread>();
    }
    auto decrypt = std::make_unique<TAbDfDecryptStream>(*input, check_value, password);
    if (!decrypt->IsValid()) {
        rtl::Raise<EAbPasswordOnCallingThread>();
    }
    decrypt->SetOwnsStream(std::move(input));
    return decrypt;
}

}  // namespace

namespace {

// A worker's decode workspace, kept in its TAbWorkerState from one item to the next.
struct TWorkerScratch final : TAbWorkerScratch {
    TAbDecodeWorkspace workspace;
};

}  // namespace

void DecodeItemOnWorker(TAbZipItem& item, const TAbWorkerItem& job, TAbWorkerState& state,
                        TAbWorkerOutput& output) {
    if (job.writer != nullptr && item.IsDirectory()) {
        MakeFolderItem(item, job.use_name);  // as the file slot does for a folder entry
        return;
    }
    if (!state.scratch) {
        state.scratch = std::make_unique<TWorkerScratch>();
    }
    TAbDecodeWorkspace& workspace = static_cast<TWorkerScratch&>(*state.scratch).workspace;
    // An item in chunks hands its chunks to the pool, one such item at a time.
    const bool in_chunks =
        state.chunk_slot != nullptr && item.CompressionMethod() == kMethodDeflated &&
        FindChunkTable(item.ExtraField(),
                       item.CompressedSize() - (item.IsEncrypted() ? pkware::kHeaderBytes : 0),
                       item.UncompressedSize());
    const rtl::TTryLock chunk_slot(in_chunks ? state.chunk_slot : nullptr);
    workspace.run_tasks = nullptr;
    if (chunk_slot.Owns()) {
        workspace.run_tasks = [&state](std::vector<rtl::TCallback<void()>>& tasks) {
            state.run_tasks(tasks);
        };
    }
    workspace.chunk_batch = state.chunk_batch;
    const std::unique_ptr<rtl::TStream> input =
        OpenItemDataFrom(item, *state.archive_bytes, nullptr,
                         [&job](std::unique_ptr<rtl::TStream> subset, uint32_t check_value) {
                             return DecryptOnce(std::move(subset), check_value, job.password);
                         });
    // A test decodes into the sink; an extraction into a part file of the writer.
    TSinkStream sink;
    if (job.writer != nullptr) {
        output.part = job.writer->Open(job.use_name, nullptr);
    }
    try {
        TStopCheckStream checked(job.writer != nullptr ? *output.part.file : sink, *job.stop);
        if (DecodeItemContent(item, *input, checked, job.on_progress, &workspace) != item.CRC32()) {
            rtl::Raise<EAbZipBadCRC>();
        }
        if (job.writer == nullptr) {
            return;
        }
        output.stamped = StampOpenFile(item, *output.part.file, output.date_error);
        output.part.file.reset();  // closed here, not on the calling thread
    } catch (...) {
        if (job.writer != nullptr) {
            job.writer->Discard(output.part);
        }
        throw;
    }
    output.complete = true;
}

namespace {

// The installed file slot, a type of its own so that the extraction can tell it from a
// slot someone else put there (InstalledDecoders).
struct TInstalledExtract {
    std::shared_ptr<TAbDecodeWorkspace> workspace;
    void operator()(TAbObject& sender, TAbArchiveItem& item, const std::string& use_name) const {
        ExtractItemToFile(sender, item, use_name, workspace.get());
    }
};
struct TInstalledTest {
    std::shared_ptr<TAbDecodeWorkspace> workspace;
    void operator()(TAbObject& sender, TAbArchiveItem& item) const {
        TestItem(sender, item, workspace.get());
    }
};

}  // namespace

void InstallItemDecoders(TAbZipArchive& archive) {
    // Not make_shared: without RTTI its deleter lookup calls into libstdc++'s shared_ptr.o,
    // which brings its pool of mutexes along (2.5 KB of the shipped program).
    const std::shared_ptr<TAbDecodeWorkspace> workspace = std::make_unique<TAbDecodeWorkspace>();
    archive.ExtractHelper = TInstalledExtract{workspace};
    archive.ExtractToStreamHelper = [workspace](TAbObject& sender, TAbArchiveItem& item,
                                                rtl::TStream& out_stream) {
        ExtractItemToStream(sender, item, &out_stream, workspace.get());
    };
    archive.TestHelper = TInstalledTest{workspace};
    archive.WorkerDecoder.decode = DecodeItemOnWorker;
    archive.WorkerDecoder.extract_kind = TAbArchiveItemExtractEvent::KindOf<TInstalledExtract>();
    archive.WorkerDecoder.test_kind = TAbArchiveItemTestEvent::KindOf<TInstalledTest>();
}

}  // namespace zip
