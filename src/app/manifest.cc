// The manifest reader: the item is extracted into memory, cut to the bytes the installer
// reads, split into lines and each line into its name and value with the word-list helpers.
#include "app/manifest.h"

#include <algorithm>
#include <cstdint>

#include "rtl/stream.h"
#include "support/text.h"
#include "zip/unzipper.h"

namespace app {

namespace {

// The keys, in the order of their positions 1 to 7.
constexpr std::string_view kKeys = "Title Version Win32 Win64 WinArm64 WebPage VSTPlugin";
enum TKey : std::int64_t {
    kTitle = 1,
    kVersion,
    kWin32,
    kWin64,
    kWinArm64,
    kWebPage,
    kVstPlugin,
};

void ApplyLine(std::string_view line, TManifest& manifest) {
    const support::TCharSet equals("=");
    const std::string name = support::ExtractWord(line, 1, equals, true);
    std::string value = support::ExtractWord(line, 2, equals, true);
    switch (support::WordIndex(name, kKeys, support::TCharSet(" "), false)) {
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
        default:
            break;  // not a key of the manifest
    }
}

}  // namespace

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
    rtl::TMemoryStream content;
    unzipper.ExtractToStream(kManifestName, content);
    const std::string_view bytes(reinterpret_cast<const char*>(content.Memory()),
                                 static_cast<std::size_t>(content.Size()));
    return ParseManifest(ManifestText(bytes));
}

}  // namespace app
