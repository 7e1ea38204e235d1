// Listing the folder of `setupkit build` (see build_source.h). Names come from
// std::filesystem (UTF-16 on Windows, bytes on POSIX, both carried as UTF-8 here); sizes,
// times and attributes from rtl, whose POSIX attributes mark links and devices as system
// files. Every name is checked with the extraction layer's own rule for stored paths, so an
// item the build accepts is one the installer writes.
#include "build_source.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "zip/archive.h"

namespace setupkit {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Walks a folder tree into one flat list and stops with EBuildError at the first item that breaks
// a rule. TLister::Run checks the root and calls List, which sorts and checks the names of one
// folder and hands each to Add; Add examines the item, appends it and calls List again for a
// folder. A folder therefore stands before its contents in the result. Relative paths are joined
// with '/' throughout, and FileName turns them into system paths. Run moves entries_ out, so a
// lister serves one call.
constexpr char kSeparator = '\\';
// The attribute bits of links, junctions and devices in the Windows attribute word.
constexpr int32_t kReparsePoint = 0x400;
constexpr int32_t kDevice = 0x40;
#else
constexpr char kSeparator = '/';
#endif
// FILETIME ticks per second and the seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kTicksPerSecond = 10000000;
// 369 years with 89 leap days are 134,774 days; times 86,400 seconds this gives the value.
constexpr int64_t kUnixEpochSeconds = 11644473600;

// The u8string tells std::filesystem that the bytes are UTF-8; a plain std::string would be read
// in the system's code page on Windows.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Why Windows could not hold `name` (one component) as it is; empty when it can.
std::string NameProblem(std::string_view name) {
    if (zip::DetectCharSet(name) == zip::csANSI) {
        return "the name is not UTF-8 text";
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 32) {
            return "the name contains a control character";
        }
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return std::string("the name contains '") + c +
                   "', which Windows does not allow in file names";
        }
    }
    // back() needs a name that is not empty; the names passed in are those of directory entries.
    if (name.back() == '.' || name.back() == ' ') {
        return "the name ends with a dot or a space, which Windows removes";
    }
    // The message fits only because the tests above have already refused separators, colons and
    // trailing dots or spaces.
    std::string relative;
    if (!zip::ContainedStoredPath(name, false, relative)) {
        return "the name is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 "
               "to LPT9, with or without an extension)";
    }
    return {};
}

class TLister {
  public:
    explicit TLister(std::string root) : root_(std::move(root)) {}

    std::vector<TSourceEntry> Run() {
        std::error_code error;
        // status() follows links, so the root itself may be a link to a folder; links inside it
        // are refused by Add.
        const fs::file_status status = fs::status(PathOf(root_), error);
        if (error || !fs::is_directory(status)) {
            throw EBuildError("build: " + Quoted(FolderLabel(root_)) + " is not a folder" +
                              (error ? ": " + error.message() : std::string()));
        }
        List("");
        return std::move(entries_);
    }

  private:
    std::string FileName(const std::string& relative) const {
        std::string name = root_;
        if (name.empty() || (name.back() != '/' && name.back() != kSeparator)) {
            name += kSeparator;
        }
        // On Windows "a/b" under "C:\in" gives "C:\in\a\b"; on POSIX both separators are the same
        // character.
        for (const char c : relative) {
            name += c == '/' ? kSeparator : c;
        }
        return name;
    }

    [[noreturn]] void Fail(const std::string& relative, const std::string& reason) const {
        throw EBuildError("build: " + Quoted(FileName(relative)) + ": " + reason);
    }

    // Adds the entries of the folder at `relative` ("" for the root), recursing.
    void List(const std::string& relative) {
        const std::string folder = relative.empty() ? root_ : FileName(relative);
        // All names are gathered before any is handled, so the directory is closed again before
        // the recursion goes deeper.
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(PathOf(folder), error), end; !error && it != end;
             it.increment(error)) {
            names.push_back(Utf8Of(it->path().filename()));
        }
        // A failure to open the folder and one in the middle of the walk both end the loop and are
        // reported here, so a partial listing is not used.
        if (error) {
            Fail(relative, "the folder cannot be listed: " + error.message());
        }
        // The file system's order is unspecified; sorting by bytes makes the result the same
        // wherever the folder lies.
        std::sort(names.begin(), names.end());
        std::vector<std::string> folded;
        for (const std::string& name : names) {
            folded.push_back(zip::FoldedName(name));
        }
        // Sorting brings equal folded names together, so one adjacent_find is enough: "Readme.txt"
        // and "README.TXT" become neighbours.
        std::sort(folded.begin(), folded.end());
        const auto twin = std::adjacent_find(folded.begin(), folded.end());
        for (const std::string& name : names) {
            const std::string child = relative.empty() ? name : relative + "/" + name;
            if (twin != folded.end() && zip::FoldedName(name) == *twin) {
                Fail(child,
                     "another name in its folder differs from it only in case; Windows "
                     "would keep one file for both");
            }
            if (const std::string problem = NameProblem(name); !problem.empty()) {
                Fail(child, problem);
            }
            Add(child);
        }
    }

    void Add(const std::string& relative) {
        const std::string file_name = FileName(relative);
        std::error_code error;
        // Looks at the link itself, not its target. An error is passed over here because
        // QueryFileData below reports an item that cannot be read.
        const fs::file_status link_status = fs::symlink_status(PathOf(file_name), error);
        if (!error && fs::is_symlink(link_status)) {
            Fail(relative, "a symbolic link; copy what it points to into the folder instead");
        }
        rtl::TFileData data;
        if (!rtl::QueryFileData(file_name, data)) {
            Fail(relative, "cannot be read: " + rtl::SysErrorMessage(rtl::GetLastOSError()));
        }
#ifdef _WIN32
        // Junctions are reparse points that is_symlink does not count, so the attribute word is
        // tested too.
        if ((data.attributes & kReparsePoint) != 0) {
            Fail(relative,
                 "a symbolic link or junction; copy what it points to into the "
                 "folder instead");
        }
        const bool special = (data.attributes & kDevice) != 0;
#else
        const bool special = (data.attributes & rtl::faSysFile) != 0;
#endif
        if (special) {
            Fail(relative, "not a plain file or folder (a device, pipe or socket)");
        }
        TSourceEntry entry;
        entry.relative = relative;
        entry.file_name = file_name;
        entry.is_folder = (data.attributes & rtl::faDirectory) != 0;
        entry.size_bytes = entry.is_folder ? 0 : data.size_bytes;
        int64_t seconds = data.last_write_time / kTicksPerSecond;
        // Division truncates toward zero, so a negative time is moved down to the full second
        // before it: -1 tick gives 0 and becomes -1.
        if (data.last_write_time % kTicksPerSecond < 0) {
            --seconds;
        }
        entry.unix_seconds = seconds - kUnixEpochSeconds;
        // `entry` is moved from here, hence entries_.back() below. The recursion can reallocate
        // entries_, but `relative` refers to List's own string and stays valid.
        entries_.push_back(std::move(entry));
        if (entries_.back().is_folder) {
            List(relative);
        }
    }

    std::string root_;
    std::vector<TSourceEntry> entries_;
};

}  // namespace

std::string FolderLabel(const std::string& folder) {
    std::string label = folder;
    // Stops at one character so that the root "/" keeps its name; "out//" becomes "out".
    while (label.size() > 1 && (label.back() == '/' || label.back() == kSeparator)) {
        label.pop_back();
    }
    return label;
}

std::vector<TSourceEntry> ListSourceFolder(const std::string& folder) {
    return TLister(folder).Run();
}

}  // namespace setupkit
