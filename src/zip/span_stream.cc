// Spanned and split set reading: one part open at a time, switched on demand by SeekImage or
// when a read runs off the end of a part. Split sets name their parts a.z01, a.z02, ...;
// spanned sets keep one name and ask the user (through OnRequestNthDisk) to swap disks.
#include "zip/span_stream.h"

#include <cstdio>
#include <utility>

#include "rtl/files.h"
#include "rtl/volumes.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace zip {

// Reads a multi-part archive as one forward stream by keeping a single part open and replacing it
// when a seek names another part or a read finds the current one exhausted. Each replacement goes
// through GotoImage, which picks the file name or asks for a disk depending on the split decision
// made at construction. The old part is released before the new one is opened, so after a failed
// switch no part is held: reads then return 0 and SeekImage does nothing.
TAbSpanBaseStream::TAbSpanBaseStream(std::string archive_name)
    : archive_name_(std::move(archive_name)) {}

void TAbSpanBaseStream::SetOnRequestImage(TAbRequestImageEvent handler) {
    on_request_image_ = std::move(handler);
}

std::string TAbSpanBaseStream::GetImageName(int32_t image_number) {
    std::string name = MakeSpanImageName(archive_name_, image_number);
    if (on_request_image_) {
        bool abort = false;
        on_request_image_(*this, image_number, name, abort);
        if (abort) {
            rtl::Raise<EAbUserAbort>();
        }
    }
    return name;
}

std::string MakeSpanImageName(const std::string& archive_name, int32_t image_number) {
    // The extension starts at the last "." after the last path separator.
    const std::size_t separator = archive_name.find_last_of("\\/:");
    const std::size_t dot = archive_name.rfind('.');
    const bool has_extension =
        dot != std::string::npos && (separator == std::string::npos || dot > separator);
    char number[16];
    // The precision pads to two digits but never cuts: 1 gives "01" and 100 gives "100", so
    // "a.zip" becomes "a.z01" and "a.z100".
    std::snprintf(number, sizeof number, "%.2d", static_cast<int>(image_number));
    std::string name = has_extension ? archive_name.substr(0, dot) : archive_name;
    name += '.';
    if (has_extension && dot + 1 < archive_name.size()) {
        name += archive_name[dot + 1];
    }
    name += number;
    return name;
}

TAbSpanReadStream::TAbSpanReadStream(const std::string& archive_name, uint32_t last_image,
                                     std::unique_ptr<rtl::TStream> last_part, TAbSpanMedia media)
    : TAbSpanBaseStream(archive_name),
      current_image_(last_image),
      last_image_(last_image),
      media_(media),
      part_(std::move(last_part)) {
    DetectSplit();
}

TAbSpanReadStream::~TAbSpanReadStream() = default;

void TAbSpanReadStream::DetectSplit() {
    switch (media_) {
        case smSplitFiles:
            is_split_ = true;
            return;
        case smRemovableDisks:
            is_split_ = false;
            return;
        case smDetect:
            break;
    }
    // The drive is queried only when part 1 is not found. A handler that aborts while naming part
    // 1 makes this throw and leaves is_split_ as it was.
    is_split_ = rtl::FileExists(GetImageName(1)) || !rtl::IsRemovableDrive(archive_name_);
}

void TAbSpanReadStream::SetOnRequestImage(TAbRequestImageEvent handler) {
    TAbSpanBaseStream::SetOnRequestImage(std::move(handler));
    DetectSplit();
}

void TAbSpanReadStream::GotoImage(uint32_t image) {
    part_.reset();
    current_image_ = image;
    std::string part_name = archive_name_;
    if (!is_split_) {
        if (!OnRequestNthDisk) {
            rtl::Raise<EAbUserAbort>();
        }
        do {
            bool abort = false;
            // Disk numbers are one byte in the request: sets of more than 255 disks wrap.
            OnRequestNthDisk(*this, static_cast<uint8_t>(image + 1), abort);
            if (abort) {
                rtl::Raise<EAbUserAbort>();
            }
        } while (rtl::FreeSpaceOnDrive(archive_name_) == -1);
    } else if (image != last_image_) {
        part_name = GetImageName(static_cast<int32_t>(image + 1));
    }
    part_ = std::make_unique<rtl::TFileStream>(part_name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
}

void TAbSpanReadStream::SeekImage(uint32_t image, int64_t offset) {
    if (!part_) {
        return;
    }
    if (image != current_image_) {
        GotoImage(image);
    }
    part_->Seek(offset, rtl::TSeekOrigin::soBeginning);
}

std::size_t TAbSpanReadStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count && part_) {
        const std::size_t got = part_->Read(out + done, count - done);
        done += got;
        // Only a read of 0 bytes ends a part. With 10 bytes left and 30 wanted, the first pass
        // takes 10, the second gets 0 and switches, and the third asks the next part for 20. A
        // request that ends exactly at the part's end does not switch yet.
        if (got == 0) {
            if (current_image_ >= last_image_) {
                break;
            }
            GotoImage(current_image_ + 1);
        }
    }
    return done;
}

std::size_t TAbSpanReadStream::Write(const void*, std::size_t) {
    rtl::Raise<EAbException>(TAbMessageId::abspanwriteunsupporteds);
}

int64_t TAbSpanReadStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    if (offset != 0 || origin != rtl::TSeekOrigin::soCurrent) {
        rtl::Raise<EAbException>(TAbMessageId::abspanseekunsupporteds);
    }
    return part_ ? part_->Seek(0, rtl::TSeekOrigin::soCurrent) : 0;
}

}  // namespace zip
