// libFuzzer target for whole-archive reading: the input is an archive file in memory. The
// catalog is loaded, every item is decoded through the item pipeline into the CRC-32 check
// (with a password, so encrypted items are decrypted too), and every stored name is sent
// through the output-path rules. Errors of the archive family, Inflate, bzip2 and the
// run-time layer are answers to bad input; a crash, a sanitizer report, or an output path
// that is not inside the base folder is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/pipeline.h"

namespace {

// The base folder handed to the path rules: an empty folder made once. No folder is created
// in it (eoCreateDirs is off, so the first missing folder ends ConfirmPath with an error
// after the path was worked out).
const std::string& BaseFolder() {
    static const std::string base = [] {
        std::string folder = "\\tmp\\setup-fuzz-base";
        rtl::ForceDirectories(folder);
        return folder;
    }();
    return base;
}

// Whether `path` names something strictly below `base`: it starts with `base` and "\", and
// no later component is empty, "." or "..", and none holds ":".
bool IsInsideBase(const std::string& path, const std::string& base) {
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
        path[base.size()] != '\\') {
        return false;
    }
    std::size_t start = base.size() + 1;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        const std::string_view component =
            std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
        if (component.empty() || component == "." || component == ".." ||
            component.find(':') != std::string_view::npos) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

void CheckOutputPath(zip::TAbZipArchive& archive, const zip::TAbArchiveItem& item) {
    std::string use_name;
    bool confirmed = false;
    try {
        confirmed = archive.ConfirmPath(item, use_name);
    } catch (const zip::EAbNoSuchDirectory&) {
        confirmed = true;  // the path was worked out; only its folder is missing
    }
    if (confirmed && !IsInsideBase(use_name, archive.BaseDirectory())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    rtl::TMemoryStream stream;
    stream.WriteBuffer(data, size);
    stream.SetPosition(0);
    zip::TAbZipArchive archive(stream, "fuzz.zip");
    try {
        archive.Load();
    } catch (const rtl::Exception&) {
        return 0;
    }
    zip::InstallItemDecoders(archive);
    archive.SetPassword("password");
    archive.SetPasswordRetries(0);
    archive.SetExtractOptions({zip::eoRestorePath});
    archive.SetBaseDirectory(BaseFolder());
    for (int index = 0; index < archive.Count(); ++index) {
        zip::TAbZipItem& item = archive.Items(index);
        try {
            archive.TestHelper(archive, item);
        } catch (const rtl::Exception&) {
            // Corrupt, truncated or unsupported data: an answer, not a bug.
        }
        CheckOutputPath(archive, item);
    }
    return 0;
}
