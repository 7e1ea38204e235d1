// The manifest reader: the item is extracted (only the bytes the installer reads are kept),
// split into lines and each line into its name and value with the word-list helpers; a
// manifest without a title the installer can install (TitleProblem) counts as none.
#include "app/manifest.h"

#include <algorithm>
#include <cstdint>

#include "app/destination.h"
#include "rtl/stream.h"
#include "support/text.h"
#include "zip/errors.h"
#include "zip/unzipper.h"
#include "zip/util/abutils.h"

namespace app {

namespace {

// The keys, in the order of their positions 1 to 8.
constexpr std::string_view kKeys = "Title Version Win32 Win64 WinArm64 WebPage VSTPlugin AppId";
enum TKey : std::int64_t {
    kTitle = 1,
    kVersion,
    kWin32,
    kWin64,
    kWinArm64,
    kWebPage,
    kVstPlugin,
    kAppId,
};

void ApplyLine(std::string_view line, TManifest& manifest) {
    const support::TCharSet equals("=");
    const std::string name = support::ExtractWord(line, 1, equals, support::TTrimMode::tmTrim);
    std::string value = support::ExtractWord(line, 2, equals, support::TTrimMode::tmTrim);
    switch (support::WordIndex(name, kKeys, support::TCharSet(" "),
                               support::TCaseMatch::cmIgnoreCase)) {
        case kTitle:
            manifest.title = std::move(value);
            break;
        case kVersion:
            manifest.version = std::move(value);
            break;
        case kWin32:
            manifest.win32_exe = std::move(value);
            break;
        case kWin64:
            manifest.win64_exe = std::move(value);
            break;
        case kWinArm64:
            manifest.winarm64_exe = std::move(value);
            break;
        case kWebPage:
            manifest.web_pages.push_back(std::move(value));
            break;
        case kVstPlugin:
            manifest.vst_plugin = true;
            break;
        case kAppId:
            // A value that is not a GUID in registry form names no application: ignored, so
            // that a typing error never merges two products into one entry.
            if (IsAppIdText(value)) {
                manifest.app_id = std::move(value);
            }
            break;
        default:
            break;  // not a key of the manifest
    }
}

// The item's content as it is written: the first kManifestMaxBytes bytes are kept and the
// rest only counted, so that a manifest of any size is decoded (and its checksum compared,
// as for every item) in a fixed amount of memory.
class TManifestBuffer : public rtl::TStream {
  public:
    std::size_t Read(void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const std::size_t keep = std::min(count, kManifestMaxBytes - kept_.size());
        kept_.append(static_cast<const char*>(buffer), keep);
        zip::Crc32Update(crc_, buffer, count);
        size_ += static_cast<int64_t>(count);
        return count;
    }
    int64_t Seek(int64_t /*offset*/, rtl::TSeekOrigin /*origin*/) override { return size_; }
    int64_t Size() override { return size_; }
    void SetSize(int64_t /*size_bytes*/) override {}

    const std::string& Kept() const { return kept_; }
    uint32_t CRC32() const { return ~crc_; }

  private:
    std::string kept_;
    uint32_t crc_ = 0xFFFFFFFF;
    int64_t size_ = 0;
};

}  // namespace

bool IsAppIdText(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return false;
    }
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string ManifestText(std::string_view content) {
    content = content.substr(0, std::min(content.size(), kManifestMaxBytes));
    return std::string(content.substr(0, content.find('\0')));
}

TManifest ParseManifest(std::string_view text) {
    TManifest manifest;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        ApplyLine(text.substr(start, end - start), manifest);
        start = end;
        if (start < text.size() && text[start] == '\r') {
            ++start;
        }
        if (start < text.size() && text[start] == '\n' && (start == end || text[end] == '\r')) {
            ++start;
        }
    }
    return manifest;
}

std::optional<TManifest> ReadManifest(zip::TAbUnZipper& unzipper) {
    if (unzipper.FindItem(kManifestName) < 0) {
        return std::nullopt;
    }
    TManifestBuffer content;
    unzipper.ExtractToStream(kManifestName, content);
    // The engine reports a CRC-32 mismatch of a stream item without raising it: a damaged
    // manifest is no manifest.
    if (content.CRC32() != unzipper.Items(unzipper.FindItem(kManifestName)).CRC32()) {
        throw zip::EAbZipBadCRC();
    }
    TManifest manifest = ParseManifest(ManifestText(content.Kept()));
    if (!manifest.title || !TitleProblem(*manifest.title).empty()) {
        return std::nullopt;  // nothing to name the application and its folder after
    }
    return manifest;
}

}  // namespace app
