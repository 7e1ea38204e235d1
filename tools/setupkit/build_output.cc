// The stub check and the pending output files of `setupkit build` (see build_output.h).
#include "build_output.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "build_source.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/strings.h"
#include "zip/payload.h"

namespace setupkit {
namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Every check runs before a verdict on the marker count: the whole file is read, so a second copy
// anywhere in it is seen. The share mode keeps others from writing the file meanwhile.
void CheckStub(const std::string& stub) {
    if (!rtl::FileExists(stub)) {
        throw EBuildError("build: stub " + Quoted(stub) +
                          " not found; build the installer first or name one with --stub");
    }
    rtl::TFileStream file(stub, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const std::string_view marker(zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes);
    constexpr std::size_t kBlockBytes = 1 << 20;
    std::string window;  // the last marker-1 bytes of the previous block, then a block
    int found = 0;
    bool first = true;
    for (;;) {
        const std::size_t kept = window.size();
        window.resize(kept + kBlockBytes);
        const std::size_t got = file.Read(window.data() + kept, kBlockBytes);
        window.resize(kept + got);
        // Only the first block is tested for the signature. An empty file leaves the window empty,
        // which also compares unequal and is refused here.
        if (first && window.compare(0, 2, "MZ") != 0) {
            throw EBuildError("build: stub " + Quoted(stub) + " is not a Windows program");
        }
        first = false;
        for (std::size_t at = window.find(marker); at != std::string::npos;
             at = window.find(marker, at + 1)) {
            ++found;
        }
        if (got == 0) {
            break;
        }
        // Keeping one byte less than the marker's length finds a marker that straddles two blocks,
        // yet cannot count one twice, since a whole marker never fits in the kept bytes.
        const std::size_t keep = std::min(window.size(), marker.size() - 1);
        window.erase(0, window.size() - keep);
    }
    if (found == 0) {
        throw EBuildError("build: stub " + Quoted(stub) +
                          " does not hold the payload marker: it is not this project's "
                          "Setup.exe");
    }
    if (found > 1) {
        throw EBuildError("build: stub " + Quoted(stub) +
                          " already carries a payload; give the Setup.exe as it was built");
    }
}

TPendingFiles::~TPendingFiles() {
    // After a successful Commit the list is empty and nothing is removed. If Commit threw halfway,
    // files already renamed stay under their final names, because only temporary names are removed
    // here.
    for (const auto& [temporary, final_name] : files_) {
        rtl::RemoveFile(temporary);
    }
}

std::string TPendingFiles::Add(const std::string& final_name) {
    std::random_device random;
    char suffix[24];
    // A random value of 0x2a gives ".0000002a.partial": 17 characters and the closing zero, within
    // the 24 bytes.
    std::snprintf(suffix, sizeof suffix, ".%08x.partial", static_cast<unsigned>(random()));
    files_.emplace_back(final_name + suffix, final_name);
    return files_.back().first;
}

void TPendingFiles::Commit() {
    for (const auto& [temporary, final_name] : files_) {
#ifdef _WIN32
        // Without the replace flag the move would fail when the final name already exists; rename
        // on POSIX replaces it by itself.
        const bool moved =
            MoveFileExW(reinterpret_cast<const wchar_t*>(rtl::Utf8ToUtf16(temporary).c_str()),
                        reinterpret_cast<const wchar_t*>(rtl::Utf8ToUtf16(final_name).c_str()),
                        MOVEFILE_REPLACE_EXISTING) != 0;
#else
        const bool moved = std::rename(rtl::NativePath(temporary).c_str(),
                                       rtl::NativePath(final_name).c_str()) == 0;
#endif
        if (!moved) {
            throw EBuildError("build: cannot write " + Quoted(final_name) + ": " +
                              rtl::SysErrorMessage(rtl::GetLastOSError()));
        }
    }
    // Reached only when every rename succeeded; from here on the destructor has nothing left to
    // remove.
    files_.clear();
}

}  // namespace setupkit
