// The installation record of a finished run (see uninstall_record.h).
#include "app/uninstall_record.h"

#include <algorithm>

#include "app/manifest.h"
#include "rtl/stream.h"
#include "rtl/strings.h"
#include "support/text.h"
#include "zip/archive.h"
#include "zip/unzipper.h"

namespace app {

namespace {

std::string LastComponent(const std::string& relative) {
    const std::size_t separator = relative.find_last_of('\\');
    return separator == std::string::npos ? relative : relative.substr(separator + 1);
}

void AddFolder(std::vector<std::string>& folders, const std::string& relative) {
    const bool known = std::any_of(
        folders.begin(), folders.end(),
        [&relative](const std::string& folder) { return rtl::SameTextAscii(folder, relative); });
    if (!known) {
        folders.push_back(relative);
    }
}

}  // namespace

void AddRunItems(const zip::TAbUnZipper& unzipper, uninstaller::TInstallRecord& record) {
    for (int i = 0; i < unzipper.Count(); ++i) {
        const zip::TAbZipItem& item = unzipper.Items(i);
        std::string relative;
        if (!zip::ContainedItemPath(item, relative)) {
            continue;  // never written
        }
        for (std::size_t at = relative.find('\\'); at != std::string::npos;
             at = relative.find('\\', at + 1)) {
            AddFolder(record.folders, relative.substr(0, at));
        }
        if (item.IsDirectory()) {
            AddFolder(record.folders, relative);
            continue;
        }
        if (rtl::SameTextAscii(LastComponent(relative), kManifestName)) {
            continue;  // the extraction leaves every manifest out
        }
        record.files.push_back(
            {relative, static_cast<std::uint64_t>(item.UncompressedSize()), item.CRC32()});
    }
}

void SaveInstallRecord(const std::string& folder, const uninstaller::TInstallRecord& record) {
    const std::string text = uninstaller::InstallRecordText(record);
    rtl::TFileStream file(support::AddPath(folder, uninstaller::kInstallRecordName), rtl::fmCreate);
    file.WriteBuffer(text.data(), text.size());
}

}  // namespace app
