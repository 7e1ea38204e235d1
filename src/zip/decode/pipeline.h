// The item decoding pipeline: turns one item of an open ZIP archive into its content.
// Chain per item: the archive's stream bounded to the item's compressed bytes
// (TAbUnzipSubsetStream), a decryption stream for encrypted items, the method's decoder, and
// an output wrapper that computes the CRC-32 and reports whole-percentage progress
// (TAbUnzipOutputStream). Sizes, CRC-32 and method come from the central directory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/chunked_inflate.h"
#include "zip/decode/inflate.h"
#include "zip/events.h"
#include "zip/worker_item.h"

namespace zip {

// Texts of the wrappers' refusals (raised as EAbException, code 0).
extern const char kSSubsetStreamWrite[];  // "TAbUnzipSubsetStream.Write not supported"
extern const char kSOutputStreamRead[];   // "TAbUnzipOutputStream.Read not supported"

// A read-only window of `size_bytes` bytes on `stream`, starting at its current position.
// The wrapped stream is not owned and is not repositioned before a Read; Seek clamps to the
// window and moves the wrapped stream only when the position changed. Write raises
// EAbException "TAbUnzipSubsetStream.Write not supported". `size_bytes` comes from the
// catalog and is not trusted: a negative size gives an empty window, and EndPos stops at the
// largest 64-bit position instead of overflowing; the window may reach past the end of the
// wrapped stream, whose reads then simply come back short.
class TAbUnzipSubsetStream : public rtl::TStream {
  public:
    TAbUnzipSubsetStream(rtl::TStream& stream, int64_t size_bytes);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Returns the position inside the window (CurPos - StartPos).
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

    int64_t StartPos() const { return start_pos_; }
    int64_t CurPos() const { return cur_pos_; }
    int64_t EndPos() const { return end_pos_; }

  private:
    rtl::TStream& stream_;
    int64_t start_pos_;
    int64_t cur_pos_;
    int64_t end_pos_;
};

// A write-only pass-through to `target` (not owned) that keeps the CRC-32 of every byte
// handed to it and calls OnProgress at most once per change of the whole percentage of
// BytesWritten against UncompressedSize. An Abort answer raises EAbUserAbort after the bytes
// of that call were written. SizeLimit caps what reaches the target: a Write that would go
// beyond it passes on the bytes up to it and then raises EAbZipSizeExceeded, so no byte beyond
// the limit is ever written (a negative limit lets nothing through; no limit by default).
// Seek forwards to the target; Read raises EAbException "TAbUnzipOutputStream.Read not
// supported". Each Write costs one CRC pass over the buffer and one write to the target; the
// CRC covers every byte passed on, before the target writes.
class TAbUnzipOutputStream : public rtl::TStream {
  public:
    explicit TAbUnzipOutputStream(rtl::TStream& target);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

    // The standard CRC-32 of all bytes passed to Write.
    uint32_t CRC32() const { return ~crc_; }
    int64_t BytesWritten() const { return bytes_written_; }
    int64_t UncompressedSize() const { return uncompressed_size_; }
    void SetUncompressedSize(int64_t value) { uncompressed_size_ = value; }
    int64_t SizeLimit() const { return size_limit_; }
    void SetSizeLimit(int64_t value) { size_limit_ = value; }
    uint8_t LastProgress() const { return last_progress_; }
    // May be empty.
    TAbProgressEvent OnProgress;

  private:
    rtl::TStream& target_;
    int64_t bytes_written_ = 0;
    uint32_t crc_ = 0xFFFFFFFF;
    uint8_t last_progress_ = 0;
    int64_t uncompressed_size_ = 0;
    int64_t size_limit_ = std::numeric_limits<int64_t>::max();
};

// Memory that item decoding keeps from one item to the next, so that extracting many small
// items allocates it once: the copy buffer of stored and bzip2 items and Inflate's working
// memory. InstallItemDecoders gives one to the archive's slots; the functions below take
// one optionally and allocate per item without.
class TAbDecodeWorkspace {
  public:
    std::vector<uint8_t> copy_buffer;
    TAbInflateWorkspace inflate;
    // The runner of a Deflate item's chunks when it has a valid chunk table
    // (chunked_inflate.h), and the chunks per round (0: one per processor, at least 2). Empty:
    // every item is decoded on the calling thread. Progress then comes once per round. Worth it
    // only for a runner of two threads or more: on one, the chunks' buffers make an item about
    // a fifth slower than the serial decode (bench/split/run).
    TRunTasks run_tasks;
    std::size_t chunk_batch = 0;
};

// What DecodeItemData does with a CRC-32 mismatch: cmReport hands it to the archive's
// OnProcessItemFailure when one is attached (and raises without one); cmRaise always raises
// EAbZipBadCRC, so that the caller fails the item like for any other error.
enum TAbCrcMismatch : uint8_t { cmReport, cmRaise };

// Positions the archive's stream at the item's data (through its local header) and returns
// the item's input: a subset stream over the compressed bytes, or a decryption stream that
// owns it once the password loop accepted a password. The password check byte is the high
// byte of the local header's time when its flag bit 3 is set, else of the catalog's CRC-32.
// A wrong password is tried PasswordRetries + 1 times in all (OnNeedPassword is asked between
// the tries). Raises EAbZipVersion, EAbZipInvalidPassword, EAbUserAbort, rtl::EReadError for
// data shorter than the 12-byte encryption header, and the header reader's errors. The
// returned stream reads the archive's ItemStream, which must outlive it and not move
// meanwhile.
// The local header (read at the item's offset) must agree with the catalog entry: the same
// method, CRC-32 and sizes (Zip64 values where the header holds all ones; under flag bit 3
// only the method, as the CRC-32 and sizes then lie in the data descriptor). Readers that follow
// different headers would see different contents, so a disagreement raises EAbZipInvalid with the
// reason abziplocalheadermismatchs.
std::unique_ptr<rtl::TStream> OpenItemData(TAbZipArchive& archive, TAbZipItem& item);
// That comparison alone; raises EAbZipInvalid (abziplocalheadermismatchs).
void CheckLocalHeader(const TAbZipLocalFileHeader& header, const TAbZipItem& item);

// Decodes `input` by the item's method into `target` through a TAbUnzipOutputStream and
// checks the size and the CRC-32. Nothing happens for an UncompressedSize of 0. The declared
// UncompressedSize is the wrapper's SizeLimit: decoding stops with EAbZipSizeExceeded at the
// first byte beyond it (whatever the method; nothing beyond it reaches `target`), and output
// that ends before it raises EAbZipSizeShort. Stored and bzip2 items move in pieces of at most
// 128 KiB and read at most one byte beyond the declared size. A CRC-32 mismatch as
// `on_mismatch` says (EAbZipBadCRC, or the archive's OnProcessItemFailure with ecKorvane, 19).
// The method's decoder comes from the method table (zip/methods.h): EAbZipInvalidMethod for
// a method (all 16 bits) this engine does not decode; the decoders' errors and EAbUserAbort
// pass through. A Deflate item with a valid chunk table is inflated by its chunks when
// `workspace` has a runner (InflateChunks, chunked_inflate.h: the same limits, checks and
// errors, the output written in order, progress once per round of chunks).
void DecodeItemData(TAbZipArchive& archive, TAbZipItem& item, rtl::TStream& input,
                    rtl::TStream& target, TAbDecodeWorkspace* workspace = nullptr,
                    TAbCrcMismatch on_mismatch = cmReport);

// Candidate password from the archive's OnNeedPassword: an empty answer sets `abort`, any
// other is stored as the archive's Password; without a handler nothing changes.
void AskForPassword(TAbZipArchive& archive, bool& abort);

// The ExtractHelper slot: decodes `item` into the file `use_name` (or creates the folder of a
// directory item) and sets its date, time and attributes. The file is created only after the
// password was accepted, through the archive's TAbFileWriter (exclusively where nothing has
// the name, else beside it and moved over it when complete and right; see file_writer.h), open
// for writing that others may read but not write. Every failure, a CRC-32 mismatch included
// (EAbZipBadCRC), removes the file it was writing and leaves an existing `use_name` as it was;
// an EAbUserAbort also marks the archive asInvalid. EFCreateError names `use_name` when no
// file can be made or the move fails. Date, time and attributes are set on the open file
// before it is closed (on `use_name` after the move when the file creator's stream is not a
// rtl::TFileStream) and their failures ignored, but an impossible DOS date raises
// rtl::EConvertError once the content is in place (the file stays). `sender` must be a
// TAbZipArchive and `item` a TAbZipItem (rtl::EInvalidCast otherwise).
void ExtractItemToFile(TAbObject& sender, TAbArchiveItem& item, const std::string& use_name,
                       TAbDecodeWorkspace* workspace = nullptr);

// ExtractItemToFile with the content always written to a temporary file (also where no file
// is) opened by `create_file`, e.g. as a stream that wraps the file to count or transform
// what reaches it, or to stand for a failing disk.
void ExtractItemToFile(TAbObject& sender, TAbArchiveItem& item, const std::string& use_name,
                       const TAbItemFileCreator& create_file,
                       TAbDecodeWorkspace* workspace = nullptr);

// The ExtractToStreamHelper slot: decodes `item` into `out_stream` (not owned) from its
// current position; the reduce and implode methods (2 to 6) write from position 0 of it
// instead. EAbBadStream when `out_stream` is null; rtl::EInvalidCast as above. `out_stream`
// is not touched afterwards, also after a failure.
void ExtractItemToStream(TAbObject& sender, TAbArchiveItem& item, rtl::TStream* out_stream,
                         TAbDecodeWorkspace* workspace = nullptr);

// The TestHelper slot: decodes `item` into a sink that keeps nothing, for the CRC-32 check;
// a mismatch raises EAbZipBadCRC.
void TestItem(TAbObject& sender, TAbArchiveItem& item, TAbDecodeWorkspace* workspace = nullptr);

// Installs the three decoders above into the archive's slots (ExtractToStreamHelper passes
// the address of its stream to ExtractItemToStream); they share one TAbDecodeWorkspace.
void InstallItemDecoders(TAbZipArchive& archive);

// --- decoding on a worker thread (zip/worker_item.h) ------------------------------------

// Decodes `item` as ExtractItemToFile (or TestItem when `job.writer` is null) does, on the
// calling worker (a folder entry: its folder, date and attributes; no part), with one try of
// `job.password`: EAbPasswordOnCallingThread when it is empty
// or refused (before any file exists). Every other failure raises as there, after the part was
// removed; on success the part is left in `output` for PlaceWorkerOutput. Touches neither the
// archive nor its events.
// The worker's workspace is made in `state` on its first item. InstallItemDecoders puts it
// in the archive's WorkerDecoder slot.
void DecodeItemOnWorker(TAbZipItem& item, const TAbWorkerItem& job, TAbWorkerState& state,
                        TAbWorkerOutput& output);

}  // namespace zip
