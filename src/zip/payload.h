// The installer's appended payload: a ZIP archive glued to the end of an executable behind a
// 15-byte marker. The search reads the executable in blocks (never whole into memory) and is
// linear in its size; a read-only window stream presents the payload as a stream of its own,
// so it can be opened in place without copying it.
// The marker text must appear exactly once in a program that searches itself: never write it
// as a literal anywhere else in the product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/stream.h"

namespace zip {

// Length of the payload marker in bytes.
constexpr std::size_t kAbPayloadMarkerBytes = 15;
// The marker ";!@InstallEnd@!" (15 bytes and a terminating zero). Defined once, with external
// linkage, so that its bytes are in the program image exactly once: the search counts on
// finding them there first. Copy it at run time only (e.g. when writing an installer).
extern const char kAbPayloadMarker[kAbPayloadMarkerBytes + 1];

// Start offset of the payload appended to `exe`, or -1 when there is none. Every position P
// from 0 to Size - 16 is compared, in increasing order, with the marker (15 bytes, case-
// sensitive; a zero byte ends the compared text, so a window holding one never matches; the
// last byte of the file is never part of a window). The first match is the marker text in the
// program's own data and is skipped; the payload starts right after the second match and runs
// to the end of the file (it may be empty). Reads from the start of `exe` in blocks of 1 MiB
// and restores its position on return; the stream's read errors (rtl::EReadError,
// rtl::EInOutError) propagate.
int64_t FindAppendedPayload(rtl::TStream& exe);

// A read-only view of bytes [start, end) of another stream, which it does not own and which
// must outlive it. Positions count from `start`; reading past `end` returns what is left.
// Each read positions the source first, so the source may be used by others in between.
// Writing writes nothing (so WriteBuffer raises rtl::EWriteError), and the size is fixed.
class TAbOffsetStream : public rtl::TStream, public rtl::TPositionedSource {
  public:
    // `end` -1 means the source's size at construction. Raises rtl::EStreamError when the
    // range is not inside the source.
    TAbOffsetStream(rtl::TStream& source, int64_t start, int64_t end = -1);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    // A position past the end is allowed (reads there return 0); a negative one raises
    // rtl::EStreamError.
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t Size() override { return end_ - start_; }
    // Raises rtl::EStreamError: the window cannot change its size.
    void SetSize(int64_t size_bytes) override;

    // Positioned reads through the source's, when it has them (payload workers read the
    // installer's file at once through one window).
    rtl::TPositionedSource* PositionedSource() override {
        return positioned_ != nullptr ? this : nullptr;
    }
    std::size_t ReadAt(int64_t offset, void* buffer, std::size_t count) override;

    int64_t Start() const { return start_; }

  private:
    rtl::TStream& source_;
    rtl::TPositionedSource* positioned_;
    int64_t start_;
    int64_t end_;
    int64_t position_ = 0;
};

}  // namespace zip
