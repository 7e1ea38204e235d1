// Opening an archive for setupkit (see open_archive.h). The payload search runs only on files
// that start like an executable, so a plain ZIP that happens to hold the marker text twice
// (a ZIP of installers, say) is still read as itself.
#include "open_archive.h"

#include <cstring>
#include <exception>

#include "rtl/files.h"
#include "zip/errors.h"

namespace setupkit {
namespace {

constexpr uint16_t kOpenMode = rtl::fmOpenRead | rtl::fmShareDenyNone;

bool StartsLikeExecutable(rtl::TStream& file) {
    uint8_t head[4] = {};
    file.Seek(0, rtl::TSeekOrigin::soBeginning);
    std::size_t got = 0;
    while (got < sizeof head) {
        const std::size_t n = file.Read(head + got, sizeof head - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    file.Seek(0, rtl::TSeekOrigin::soBeginning);
    return (got >= 2 && head[0] == 'M' && head[1] == 'Z') || (got == 4 && std::memcmp(head,
                                                                                      "\x7F"
                                                                                      "ELF",
                                                                                      4) == 0);
}

}  // namespace

TOpenedArchive::~TOpenedArchive() {
    // The archive reads through the window, which reads the file.
    archive_.reset();
    window_.reset();
    file_.reset();
}

std::unique_ptr<TOpenedArchive> OpenArchive(const std::string& file_name) {
    if (!rtl::FileExists(file_name)) {
        throw zip::EAbFileNotFound();
    }
    if (rtl::FileSize(file_name) <= 0) {
        throw zip::EAbBadStream();
    }
    auto opened = std::make_unique<TOpenedArchive>();
    std::exception_ptr payload_error;
    {
        auto file = std::make_unique<rtl::TFileStream>(file_name, kOpenMode);
        const int64_t payload = StartsLikeExecutable(*file) ? zip::FindAppendedPayload(*file) : -1;
        if (payload >= 0) {
            try {
                opened->file_ = std::move(file);
                opened->window_ = std::make_unique<zip::TAbOffsetStream>(*opened->file_, payload);
                opened->archive_ =
                    std::make_unique<zip::TAbZipArchive>(*opened->window_, file_name);
                opened->archive_->Load();
                opened->payload_offset_ = payload;
                return opened;
            } catch (const std::exception&) {
                payload_error = std::current_exception();
                opened->archive_.reset();
                opened->window_.reset();
                opened->file_.reset();
            }
        }
    }
    try {
        opened->archive_ = std::make_unique<zip::TAbZipArchive>(file_name, kOpenMode);
        opened->archive_->Load();
    } catch (const std::exception&) {
        if (payload_error) {
            std::rethrow_exception(payload_error);
        }
        throw;
    }
    return opened;
}

}  // namespace setupkit
