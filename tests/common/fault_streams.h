// Streams that fail as disks and files do, for the tests of what a failing item leaves
// behind: a file that stops taking bytes part way, an archive whose bytes in one range
// cannot be read, and an archive's extract helper that writes one item to a failing file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/decode/pipeline.h"
#include "zip/events.h"

namespace test_common {

// A file stream that takes `good_bytes` and then fails as `kind` says.
class TFailingFile final : public rtl::TStream {
  public:
    enum class TKind {
        kRaises,    // the system reports an I/O error (an exception from the stream)
        kDiskFull,  // a write takes part of its bytes, then nothing (as on a full disk)
    };
    TFailingFile(const std::string& name, int64_t good_bytes, TKind kind)
        : file_(name, rtl::fmCreate), left_(good_bytes), kind_(kind) {}

    std::size_t Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (static_cast<int64_t>(count) <= left_) {
            left_ -= static_cast<int64_t>(count);
            return file_.Write(buffer, count);
        }
        if (kind_ == TKind::kRaises) {
            throw rtl::EInOutError(5);  // EIO; ERROR_ACCESS_DENIED on Windows
        }
        const auto taken = static_cast<std::size_t>(left_);
        left_ = 0;
        return file_.Write(buffer, taken);
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        return file_.Seek(offset, origin);
    }

  private:
    rtl::TFileStream file_;
    int64_t left_;
    TKind kind_;
};

// An archive file read through a memory copy whose bytes [bad_from, bad_to) cannot be read:
// a read that reaches them stops short before them, as a file stream reports a failing
// sector.
class TBadSectorStream final : public rtl::TMemoryStream {
  public:
    // Every read goes through Read, which stops at the bad bytes: no reads at an offset.
    rtl::TPositionedSource* PositionedSource() override { return nullptr; }
    std::size_t Read(void* buffer, std::size_t count) override {
        const int64_t at = Position();
        if (at < bad_to && at + static_cast<int64_t>(count) > bad_from) {
            count = at < bad_from ? static_cast<std::size_t>(bad_from - at) : 0;
        }
        return rtl::TMemoryStream::Read(buffer, count);
    }
    int64_t bad_from = -1;
    int64_t bad_to = -1;
};

// An extract helper for an archive (its ExtractHelper slot) that writes every item to a file
// as usual, through a TFailingFile: the item named `failing_item` fails as `kind` says after
// `good_bytes`, every other item only after 1 GiB (that is, never).
inline zip::TAbArchiveItemExtractEvent FailingItemExtractHelper(std::string failing_item,
                                                                int64_t good_bytes,
                                                                TFailingFile::TKind kind) {
    return [failing_item = std::move(failing_item), good_bytes, kind](
               zip::TAbObject& sender, zip::TAbArchiveItem& item, const std::string& use_name) {
        zip::ExtractItemToFile(sender, item, use_name, [&](const std::string& part) {
            const int64_t good = item.FileName() == failing_item ? good_bytes : 1 << 30;
            return std::make_unique<TFailingFile>(part, good, kind);
        });
    };
}

}  // namespace test_common
