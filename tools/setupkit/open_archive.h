// Opens what setupkit is given as a ZIP catalog: a ZIP file, the last part of a split set, a
// self-extracting ZIP whose offsets count its stub, or an installer with a payload appended
// behind its marker (opened in place through a window stream, never copied).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/payload.h"

namespace setupkit {

// An opened and loaded archive with the streams it reads. Frees the archive before the
// streams below it.
class TOpenedArchive {
  public:
    TOpenedArchive() = default;
    ~TOpenedArchive();
    TOpenedArchive(const TOpenedArchive&) = delete;
    TOpenedArchive& operator=(const TOpenedArchive&) = delete;

    zip::TAbZipArchive& Archive() { return *archive_; }
    // Where the payload starts in the file; -1 when the file is the archive itself.
    int64_t PayloadOffset() const { return payload_offset_; }

  private:
    friend std::unique_ptr<TOpenedArchive> OpenArchive(const std::string& file_name);
    std::unique_ptr<rtl::TFileStream> file_;        // the executable, for a payload
    std::unique_ptr<zip::TAbOffsetStream> window_;  // the payload inside file_
    std::unique_ptr<zip::TAbZipArchive> archive_;
    int64_t payload_offset_ = -1;
};

// Opens and loads `file_name` as the unzip component would: EAbFileNotFound when there is no
// such file, EAbBadStream when it is empty, the file-open error, then the catalog's errors
// (EAbZipInvalid for anything that is not a ZIP archive, the stream read error for a
// truncated one). A file that starts like an executable ("MZ", 7F "ELF") is first searched
// for an appended payload; when one is found but does not load, the file itself is tried as
// a self-extracting ZIP, and the payload's error is raised if that fails too.
std::unique_ptr<TOpenedArchive> OpenArchive(const std::string& file_name);

}  // namespace setupkit
