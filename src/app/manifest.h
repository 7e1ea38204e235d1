// The manifest "Info.txt" of a payload: Name=Value lines naming the application, its version,
// its program files, web pages to open and whether it is an audio plug-in. Parsed into a
// plain struct, so the window applies it and tests check it without controls. Keys are
// matched without regard to ASCII case; lines take effect in order (a later value wins,
// web pages accumulate); unknown names are ignored. There are no comments or sections.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip {
class TAbUnZipper;
}

namespace app {

// The most bytes of the manifest that are read.
constexpr std::size_t kManifestMaxBytes = 16369;
// The manifest's name in the payload (compared without regard to ASCII case).
inline constexpr char kManifestName[] = "Info.txt";

struct TManifest {
    std::optional<std::string> title;    // Title
    std::optional<std::string> version;  // Version
    std::string win32_exe;               // Win32: program file on 32-bit Windows, relative
    std::string win64_exe;               // Win64: program file on 64-bit Windows, relative
    std::string winarm64_exe;            // WinArm64: recognised, not used
    std::vector<std::string> web_pages;  // WebPage, in manifest order
    bool vst_plugin = false;             // a VSTPlugin line, whatever its value
    // AppId: the application's lasting identity, a GUID in registry form; empty without one
    // (or with a value that is not one, which is ignored).
    std::string app_id;
};

// Whether `text` is a GUID in registry form: "{8-4-4-4-12}" hexadecimal digits, upper case.
bool IsAppIdText(std::string_view text);

// The manifest text of the item's content: its first kManifestMaxBytes bytes, up to the
// first zero byte. A byte-order mark is kept (and so spoils a key on the first line).
std::string ManifestText(std::string_view content);

// Parses `text`: lines end at CR LF, CR or LF (a last line without one counts); each line's
// name is its text before the first "=", its value the text up to the next "=", both trimmed
// of bytes 0 to 32; a line without "=" has an empty value.
TManifest ParseManifest(std::string_view text);

// Extracts the manifest from the open payload and parses it (its first kManifestMaxBytes
// bytes are kept in memory, the rest is decoded and dropped); nullopt when the payload has no
// top-level "Info.txt", and when that has no usable title (no Title line among the bytes
// read, or a title that TitleProblem of destination.h refuses: empty, or too long for a
// folder name), since the installer names the application and its folder after it. A
// byte-order mark or UTF-16 text hides the Title line, so such a manifest is none either.
// The archive's errors (a wrong password, a damaged item) pass through; a manifest whose
// CRC-32 is wrong raises zip::EAbZipBadCRC.
std::optional<TManifest> ReadManifest(zip::TAbUnZipper& unzipper);

}  // namespace app
