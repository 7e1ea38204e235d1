// libFuzzer target for the uninstaller's input reader, the installation record
// (uninstaller/install_record.h): the input is parsed as a record. A record that is taken must
// hold only what the removal may act on (a local absolute folder, an uninstall entry's key,
// plain relative paths) and must read back unchanged from the writer's text; a refused one
// must say why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uninstaller/install_record.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "record invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    uninstaller::TInstallRecord record;
    std::string error;
    if (!uninstaller::ParseInstallRecord(input, record, error)) {
        Check(!error.empty(), "a refused record without a reason");
        return 0;
    }
    Check(!record.folder.empty(), "a record without a folder");
    Check(uninstaller::IsUninstallEntryKey(record.key), "a key that is no uninstall entry");
    Check(record.plugin_links.size() <= 3, "more than three plug-in links");
    for (const std::string& folder : record.folders) {
        Check(uninstaller::IsPlainRelativePath(folder), "a folder that is not a plain path");
    }
    for (const uninstaller::TRecordedFile& file : record.files) {
        Check(uninstaller::IsPlainRelativePath(file.relative), "a file that is not a plain path");
    }
    uninstaller::TInstallRecord again;
    std::string again_error;
    Check(
        uninstaller::ParseInstallRecord(uninstaller::InstallRecordText(record), again, again_error),
        "the writer's text of a record is refused");
    Check(again.title == record.title && again.display_name == record.display_name &&
              again.version == record.version && again.folder == record.folder &&
              again.root == record.root && again.key == record.key &&
              again.shortcut == record.shortcut && again.plugin_links == record.plugin_links &&
              again.folders == record.folders && again.files.size() == record.files.size(),
          "a record does not read back unchanged");
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        Check(again.files[i].relative == record.files[i].relative &&
                  again.files[i].size_bytes == record.files[i].size_bytes &&
                  again.files[i].crc32 == record.files[i].crc32,
              "a file line does not read back unchanged");
    }
    return 0;
}
