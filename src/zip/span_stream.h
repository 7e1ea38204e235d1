// The read-only stream over a spanned set (the same name on several removable disks) or a
// split set (files a.z01, a.z02, ..., a.zip beside each other), addressed by part number and
// offset. It holds one part open at a time and asks for other parts through its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/stream.h"
#include "zip/events.h"

namespace zip {

// Base of the spanned-set streams: the name of the part that holds the end record and the
// event that may rename a part before it is opened.
class TAbSpanBaseStream : public rtl::TStream, public TAbObject {
  public:
    explicit TAbSpanBaseStream(std::string archive_name);

    const std::string& ArchiveName() const { return archive_name_; }
    const TAbRequestImageEvent& OnRequestImage() const { return on_request_image_; }
    // Stores the handler; TAbSpanReadStream also works IsSplit out again through it.
    virtual void SetOnRequestImage(TAbRequestImageEvent handler);

    // Name of part `image_number` (counted from 1) by the part-name rule, then handed to
    // OnRequestImage (if attached), which may change it. Raises EAbUserAbort when the handler
    // sets Abort.
    std::string GetImageName(int32_t image_number);

  protected:
    std::string archive_name_;
    TAbRequestImageEvent on_request_image_;
};

// The part-name rule: `archive_name` with its extension replaced by "." + the first character
// of the old extension after the dot + `image_number` with at least two digits ("a.zip", 1 ->
// "a.z01"); when the old extension has no character after the dot, or there is none, the new
// extension is "." + the number with at least two digits ("a" -> "a.01").
std::string MakeSpanImageName(const std::string& archive_name, int32_t image_number);

// How a TAbSpanReadStream tells a split set from a spanned one.
enum TAbSpanMedia : uint8_t {
    smDetect,          // split when part 1 exists or the drive is not removable
    smSplitFiles,      // always a split set (parts are files beside each other)
    smRemovableDisks,  // always a spanned set (one name, disks swapped by the user)
};

// Presents all parts as one stream. Only reading forwards and querying the position are
// supported; the loader and the decoders position it with SeekImage.
class TAbSpanReadStream : public TAbSpanBaseStream {
  public:
    // `last_part` is the open stream of the last part (owned), numbered `last_image` from 0.
    // With smDetect, IsSplit is true when a file named as part 1 exists or `archive_name` is
    // not on a removable drive. The other media values force the answer (for callers that
    // know better than the drive query, and for tests of the disk requests).
    TAbSpanReadStream(const std::string& archive_name, uint32_t last_image,
                      std::unique_ptr<rtl::TStream> last_part, TAbSpanMedia media = smDetect);
    ~TAbSpanReadStream() override;

    uint32_t CurrentImage() const { return current_image_; }
    uint32_t LastImage() const { return last_image_; }
    bool IsSplit() const { return is_split_; }

    // Stores the handler and, with smDetect, works IsSplit out again naming part 1 through it.
    void SetOnRequestImage(TAbRequestImageEvent handler) override;

    // Fired with the disk number counted from 1 when a spanned (not split) set needs another
    // disk. Without a handler a part switch on a spanned set raises EAbUserAbort.
    TAbRequestNthDiskEvent OnRequestNthDisk;

    // Switches to part `image` (counted from 0) unless it is the open one, then positions the
    // open part at `offset`. Does nothing when no part is open. Raises EAbUserAbort when a
    // request is aborted, rtl::EFOpenError when a part file cannot be opened.
    void SeekImage(uint32_t image, int64_t offset);

    // Reads from the open part and continues with the next parts; short only at the end of
    // the last part.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Raises EAbException "TAbSpanReadStream.Write unsupported".
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Only Seek(0, soCurrent) is allowed (the open part's position); anything else raises
    // EAbException "TAbSpanReadStream.Seek unsupported".
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

  private:
    void GotoImage(uint32_t image);
    void DetectSplit();

    uint32_t current_image_;
    uint32_t last_image_;
    bool is_split_ = true;
    TAbSpanMedia media_;
    std::unique_ptr<rtl::TStream> part_;  // the open part; null once a switch failed
};

}  // namespace zip
