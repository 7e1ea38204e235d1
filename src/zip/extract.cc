// The extraction layer of TAbArchive: selects catalog items by ";"-separated wildcard mask
// lists, confirms each through the events, works out its output path below BaseDirectory and
// hands it to the decoder slots, turning a failing item into an OnProcessItemFailure report.
// Stored names are untrusted: a name that could reach outside BaseDirectory, or that Windows
// would read as another file (a device, a trailing dot or space), is skipped on every
// platform alike, so an archive extracts to the same files natively and on Windows.
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "zip/archive.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace zip {

namespace {

// Whether `stem` (a component up to its first ".", trailing spaces removed) names a DOS
// device, which Windows opens instead of a file in any folder: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, and COM or LPT followed by one digit or by a superscript 1, 2 or 3 (UTF-8 C2 B9,
// C2 B2, C2 B3), which Windows also reads as digits there.
bool IsDosDeviceStem(std::string_view stem) {
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (rtl::SameTextAscii(stem, device)) {
            return true;
        }
    }
    if (stem.size() < 4 || !(rtl::SameTextAscii(stem.substr(0, 3), "COM") ||
                             rtl::SameTextAscii(stem.substr(0, 3), "LPT"))) {
        return false;
    }
    const std::string_view number = stem.substr(3);
    if (number.size() == 1) {
        return number[0] >= '0' && number[0] <= '9';
    }
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Whether one component of a stored path names a file of its own below the folder it is
// joined to: not empty, not "." or "..", nothing Windows would strip or alias (a trailing
// dot or space, a device name with or without extension) and no character below 32.
bool IsPlainComponent(std::string_view component) {
    if (component.empty() || component.back() == '.' || component.back() == ' ') {
        return false;  // also ".", ".." and "..."
    }
    for (char c : component) {
        if (static_cast<unsigned char>(c) < 32) {
            return false;
        }
    }
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    return !IsDosDeviceStem(stem);
}

bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) < 33; }

// Whether a stored path ("\" separators) stays inside the folder it is joined to and means
// the same file on every platform. One leading "\" is allowed: the caller drops it.
bool IsContainedPath(std::string_view path) {
    if (PathKind(path) == pkAbsolute) {
        return false;  // a drive ("c:", "d:x"), a stream (":") or a network path ("\\")
    }
    std::size_t start = path.empty() || path[0] != '\\' ? 0 : 1;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        if (!IsPlainComponent(path.substr(start, end - start))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// A stored name with "\" separators, one trailing separator of a folder entry removed.
std::string StoredPath(std::string_view stored_name, bool is_directory) {
    std::string name(stored_name);
    SlashesToBackslashes(name);
    if (is_directory && !name.empty() && name.back() == '\\') {
        name.pop_back();
    }
    return name;
}

std::string StoredPath(const TAbArchiveItem& item) {
    return StoredPath(item.FileName(), item.IsDirectory());
}

}  // namespace

bool ContainedItemPath(const TAbArchiveItem& item, std::string& relative) {
    return ContainedStoredPath(item.FileName(), item.IsDirectory(), relative);
}

bool ContainedStoredPath(std::string_view stored_name, bool is_directory, std::string& relative) {
    relative = StoredPath(stored_name, is_directory);
    if (!IsContainedPath(relative)) {
        relative.clear();
        return false;
    }
    if (!relative.empty() && relative[0] == '\\') {
        relative.erase(0, 1);
    }
    return true;
}

void TAbArchive::ExtractFilesExcluding(const std::string& file_masks,
                                       const std::string& exclusion_masks) {
    CheckValid();
    const int count = Count();
    if (count == 0) {
        return;
    }
    std::string known_folder;
    struct TForgetFolder {
        std::string*& slot;
        ~TForgetFolder() { slot = nullptr; }
    } forget{known_folder_};
    known_folder_ = &known_folder;
    for (int i = 0; i < count; ++i) {
        const TAbArchiveItem& item = Items(i);
        if (MatchesMaskList(item, file_masks) && !MatchesMaskList(item, exclusion_masks) &&
            (extract_options_.Contains(eoCreateDirs) || !item.IsDirectory())) {
            ExtractAt(i);
        }
        bool abort = false;
        DoArchiveProgress(Percentage(i + 1, count), abort);
        if (abort) {
            throw EAbUserAbort();
        }
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}

void TAbArchive::ExtractToStream(const std::string& name, rtl::TStream& stream) {
    CheckValid();
    const int index = FindItem(name);
    if (index < 0) {
        return;
    }
    TAbArchiveItem& item = Items(index);
    if (!DoConfirmProcessItem(item, ptExtract)) {
        return;
    }
    current_item_ = &item;
    ExtractItemToStreamAt(index, stream);
}

void TAbArchive::ExtractAt(int index) {
    CheckValid();
    TAbArchiveItem& item = Items(index);
    if (!DoConfirmProcessItem(item, ptExtract)) {
        return;
    }
    std::string use_name;
    if (!ConfirmPath(item, use_name)) {
        return;
    }
    try {
        current_item_ = &item;
        ExtractItemAt(index, use_name);
    } catch (...) {
        // One failing item does not end the run: it is reported and the next item follows.
        const TAbErrorInfo error = ConvertException(std::current_exception());
        DoProcessItemFailure(item, ptExtract, error.error_class, error.error_code);
    }
}

bool TAbArchive::MatchesMaskList(const TAbArchiveItem& item, const std::string& mask_list) const {
    std::size_t start = 0;
    while (start < mask_list.size()) {
        std::size_t end = mask_list.find(';', start);
        if (end == std::string::npos) {
            end = mask_list.size();
        }
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && IsControlOrSpace(mask_list[first])) {
            ++first;
        }
        while (last > first && IsControlOrSpace(mask_list[last - 1])) {
            --last;
        }
        if (MatchesMask(item, mask_list.substr(first, last - first))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool TAbArchive::MatchesMask(const TAbArchiveItem& item, const std::string& mask) const {
    std::string drive;
    std::string folder;
    std::string name;
    SplitFileSpec(mask, drive, folder, name);  // also turns "/" into "\"
    return FileMatchesMask(StoredPath(item), folder + name);
}

bool TAbArchive::ConfirmPath(const TAbArchiveItem& item, std::string& use_name) {
    const bool is_directory = item.IsDirectory();
    const bool create_dirs = extract_options_.Contains(eoCreateDirs);
    const bool restore_path = extract_options_.Contains(eoRestorePath);
    if (is_directory && !(create_dirs && restore_path)) {
        return false;
    }
    // The whole stored path is judged, whether or not its folders are restored, so that a
    // hostile name is skipped under any options. A leading "\" ("/etc/x") cannot reach the
    // root: it is dropped and the rest is joined to BaseDirectory like any relative path.
    std::string relative;
    if (!ContainedItemPath(item, relative)) {
        return false;
    }
    if (!restore_path) {
        relative.erase(0, relative.find_last_of('\\') + 1);  // npos + 1 == 0
    }
    use_name = AddBackslash(base_directory_) + relative;

    const std::size_t separator = use_name.find_last_of('\\');
    if (separator != std::string::npos && separator > 0) {
        const std::string folder = use_name.substr(0, separator);
        const bool known = known_folder_ != nullptr && *known_folder_ == folder;
        if (!known && !rtl::DirectoryExists(folder)) {
            if (!create_dirs) {
                throw EAbNoSuchDirectory();
            }
            CreateDirectoryTree(folder);
        }
        if (known_folder_ != nullptr) {
            *known_folder_ = folder;
        }
    }
    if (!is_directory && rtl::FileExists(use_name)) {
        bool confirm = true;
        DoConfirmOverwrite(use_name, confirm);
        return confirm;
    }
    return true;
}

}  // namespace zip
