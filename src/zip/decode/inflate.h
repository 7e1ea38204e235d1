// Inflate: decompression of Deflate (RFC 1951, ZIP method 8) and Deflate64 (the ZIP
// application note's enhanced Deflate, method 9: 64 KiB window, length code 285 with 16
// extra bits, distance codes 30 and 31) from one stream into another, or into a buffer.
// Failures inside the decoder are EAbInternalInflateError; callers see EAbInflateError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace zip {

// Bit of TAbDeflateHelper::Options that selects Deflate64.
constexpr uint32_t kAbDeflate64Option = 0x10;
// Bit of TAbDeflateHelper::Options with which Inflate computes no CRC-32 of its output and
// returns 0: for callers that checksum the output themselves (the item pipeline does), so
// that every byte goes through the CRC once.
constexpr uint32_t kAbNoChecksumOption = 0x10000;

// The settings object of the Deflate engine. Decoding uses two settings in Options:
// kAbDeflate64Option and kAbNoChecksumOption. Created with its defaults (no option bits
// set); copyable.
class TAbDeflateHelper {
  public:
    uint32_t Options() const { return options_; }
    void SetOptions(uint32_t options) { options_ = options; }

  private:
    uint32_t options_ = 0;
};

// Identifiers of the decoder's failure messages (inflate.cc holds the texts).
enum class TAbInflateCause : uint8_t {
    kInvalidBlockType,
    kStoredLengthMismatch,
    kTooManyLiteralCodes,
    kTooManyDistanceCodes,
    kCodeLengthSymbol,
    kCodeLengthOutOfRange,
    kLengthSymbol,
    kDistanceSymbol,
    kNoMoreDataReadBit,
    kNoMoreDataReadBits,
    kNoMoreDataDiscardBits,
    kNoMoreDataReadBuffer,
    kReadBitsCount,
    kDiscardBitsCount,
    // Defects of corrupt data that the classic checks do not name.
    kDistance64Symbol,
    kDistanceTooFar,
    kRepeatWithoutLength,
    kRepeatPastEnd,
    // The output of InflateToBuffer would pass the end of its buffer.
    kOutputFull,
};

// The internal message of a cause, e.g. "starting new block, but invalid block type [Inflate]".
const char* AbInflateMessage(TAbInflateCause cause);

// Raised inside the decoder; never leaves Inflate.
class EAbInternalInflateError : public rtl::Exception {
  public:
    explicit EAbInternalInflateError(TAbInflateCause cause);
    TAbInflateCause Cause() const noexcept { return cause_; }

  private:
    TAbInflateCause cause_;
};

// What callers of Inflate see for corrupt data: "Korvane inflate error, possibly a corrupted
// compressed stream. (Internal cause: " + the internal message + ")".
class EAbInflateError : public rtl::Exception {
  public:
    explicit EAbInflateError(const std::string& internal_message);
};

struct TAbInflateMemory;  // inflate_internal.h

// The memory of one Inflate call (input buffer, output window and decode tables, about
// 0.7 MiB, sized for Deflate64 so that one workspace serves both), kept between calls so that
// extracting many items does not allocate, and the kernel does not clear fresh pages, once
// per item. Constructing one allocates nothing: the memory is allocated by the first Inflate
// that uses it (std::bad_alloc) and freed with the workspace. Inflate never reads what an
// earlier call left in it: history, distance checks and the input buffer start afresh with
// each call. One call at a time: a workspace must not be used by two Inflate calls that run
// at once (threads, or a destination that inflates into the same workspace). Move-only.
class TAbInflateWorkspace {
  public:
    TAbInflateWorkspace() noexcept;
    ~TAbInflateWorkspace();
    TAbInflateWorkspace(TAbInflateWorkspace&&) noexcept;
    TAbInflateWorkspace& operator=(TAbInflateWorkspace&&) noexcept;
    TAbInflateWorkspace(const TAbInflateWorkspace&) = delete;
    TAbInflateWorkspace& operator=(const TAbInflateWorkspace&) = delete;

    // The memory, allocated on the first call (std::bad_alloc) and the same afterwards.
    TAbInflateMemory& Memory();

  private:
    std::unique_ptr<TAbInflateMemory> memory_;
};

// Decodes one complete Deflate or Deflate64 stream (Deflate64 when `settings` has
// kAbDeflate64Option) from `source`'s position and writes the output to `dest` in pieces of
// 32,768 bytes while decoding and the rest at the end. Returns the CRC-32 of the output, or 0
// when `settings` has kAbNoChecksumOption.
// Afterwards, also after a failure, `source` stands just after the last byte used (as far as
// `source` can still seek). Raises EAbInflateError for corrupt data; exceptions of `source`
// and `dest` pass unchanged. After corrupt data or an exception of `source`, `dest` holds
// everything decoded so far. When `dest` itself raises (a failed write, or the caller's
// progress handler aborting inside Write), it is not written to again: it holds the pieces
// it took before, plus whatever it kept of the write that raised, and no byte twice.
// `settings` may be null (defaults). Memory used is bounded by a constant (about 0.7 MiB),
// whatever the data; nothing is allocated per block. With a `workspace` (not owned; null:
// memory allocated for this call and freed at its end) the call uses the workspace's memory
// and allocates nothing once the workspace has its memory; the outcome is the same.
uint32_t Inflate(rtl::TStream& source, rtl::TStream& dest, const TAbDeflateHelper* settings,
                 TAbInflateWorkspace* workspace);
// The same without a workspace.
uint32_t Inflate(rtl::TStream& source, rtl::TStream& dest, const TAbDeflateHelper* settings);

// What InflateToBuffer produced.
struct TAbInflatedBuffer {
    std::size_t size_bytes;  // bytes decoded into the buffer
    uint32_t crc32;          // their CRC-32; 0 with kAbNoChecksumOption
};

// Inflate for a caller that holds the whole output in memory or knows its size: decodes the
// stream straight into `out` (`out_bytes`, not owned), without Inflate's window and its copy
// to a destination. The same settings, workspace (it needs no window memory here), errors
// and final source position as Inflate. A stream that decodes to more than `out_bytes` is
// EAbInflateError (cause kOutputFull), raised when the first byte beyond would be produced;
// for a stored block, when a piece of up to 16 KiB that passes the end is due, before it is
// read (so a stream cut inside that piece fails with kOutputFull too).
// After any failure `out` holds everything decoded so far; beyond that, bytes up to
// `out_bytes` may have been overwritten (the decoder stores whole words ahead of the output).
// The fast loop runs while the longest copy (258 bytes; 65,538 in Deflate64) and 48 bytes
// fit before the end of `out`: the last bytes, and Deflate64 into less than 64 KiB, take the
// careful path, which is slower.
TAbInflatedBuffer InflateToBuffer(rtl::TStream& source, uint8_t* out, std::size_t out_bytes,
                                  const TAbDeflateHelper* settings, TAbInflateWorkspace* workspace);

}  // namespace zip
