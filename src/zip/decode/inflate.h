// Inflate: decompression of Deflate (RFC 1951, ZIP method 8) and Deflate64 (the ZIP
// application note's enhanced Deflate, method 9: 64 KiB window, length code 285 with 16
// extra bits, distance codes 30 and 31) from one stream into another.
// Failures inside the decoder are EAbInternalInflateError; callers see EAbInflateError.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace zip {

// Bit of TAbDeflateHelper::Options that selects Deflate64.
constexpr uint32_t kAbDeflate64Option = 0x10;

// The settings object of the Deflate engine. Decoding uses one setting: kAbDeflate64Option in
// Options. Created with its defaults (no option bits set); copyable.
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

// Decodes one complete Deflate or Deflate64 stream (Deflate64 when `settings` has
// kAbDeflate64Option) from `source`'s position and writes the output to `dest` in pieces of
// 32,768 bytes while decoding and the rest at the end. Returns the CRC-32 of the output.
// Afterwards, also after a failure, `source` stands just after the last byte used (as far as
// `source` can still seek). Raises EAbInflateError for corrupt data; exceptions of `source`
// and `dest` pass unchanged. After corrupt data or an exception of `source`, `dest` holds
// everything decoded so far. When `dest` itself raises (a failed write, or the caller's
// progress handler aborting inside Write), it is not written to again: it holds the pieces
// it took before, plus whatever it kept of the write that raised, and no byte twice.
// `settings` may be null (defaults). Memory used is bounded by a constant (about 0.7 MiB),
// whatever the data; nothing is allocated per block.
uint32_t Inflate(rtl::TStream& source, rtl::TStream& dest, const TAbDeflateHelper* settings);

}  // namespace zip
