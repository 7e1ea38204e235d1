// The destination side of extraction (see file_writer.h): folders made level by level from
// the outermost missing one, and files placed by exclusive creation or by two renames in
// their own folder, so that a name holds either its old or its new content, never part of
// one, and a failed item leaves the destination as it was.
#include "zip/file_writer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/system.h"
#include "rtl/temp_files.h"
#include "zip/util/abutils_platform.h"

namespace zip {

namespace {

// The folder part of `use_name` with its trailing separator ("" for a bare name).
std::string FolderPrefix(const std::string& use_name) {
    const std::size_t separator = use_name.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : use_name.substr(0, separator + 1);
}

// A new empty file beside `use_name`, in the same folder so that moving it there is a
// rename, under a name no other file there has ("VMS<hex>.tmp", made exclusively). Raises
// EFCreateError for `use_name` with the system's reason when none can be made.
std::string NewPartFile(const std::string& use_name) {
    const std::string prefix = FolderPrefix(use_name);
    const std::string folder = prefix.empty() ? std::string(".") : prefix;
    if (rtl::DirectoryExists(folder)) {
        std::string part_name = rtl::MakeTempFileName(folder, true);
        if (!part_name.empty()) {
            return part_name;
        }
    }
    const int error = rtl::GetLastOSError();
    throw rtl::EFCreateError(use_name, error);
}

// NewPartFile in one step: creates the file exclusively and keeps it open for writing that
// others may read but not write, trying the numbers from `next_number` on (the clock's low
// 16 bits the first time; never 0) and leaving it just after the number taken, so the next
// item usually needs one try. Sets `part_name`.
std::unique_ptr<rtl::TStream> CreatePartFile(const std::string& use_name,
                                             std::atomic<unsigned>& next_number,
                                             std::string& part_name) {
    const std::string prefix = FolderPrefix(use_name);
    unsigned unset = 0;
    next_number.compare_exchange_strong(unset, static_cast<unsigned>(rtl::GetTickCount64Ms()));
    int error = 0;
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        // Taken in one step, so that workers opening parts at once try different numbers.
        unsigned number = next_number.fetch_add(1) & 0xFFFF;
        if (number == 0) {
            number = next_number.fetch_add(1) & 0xFFFF;
        }
        part_name = rtl::TempFileName(prefix, number);
        std::unique_ptr<rtl::TFileStream> file =
            rtl::TFileStream::CreateNew(part_name, rtl::fmShareDenyWrite, error);
        if (file) {
            return file;
        }
        if (!rtl::TFileStream::NameTaken(error)) {
            break;
        }
    }
    part_name.clear();
    throw rtl::EFCreateError(use_name, error);
}

// Removes a file this writer made, also when it carries the read-only attribute.
void RemoveOwnFile(const std::string& name) {
    rtl::FileSetAttr(name, 0);
    rtl::RemoveFile(name);
}

// The folder above `path`, or "" at a root or a bare name.
std::string ParentFolder(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos || separator == 0 || path[separator - 1] == ':' ||
        path[separator - 1] == '\\' || path[separator - 1] == '/') {
        return {};
    }
    return path.substr(0, separator);
}

}  // namespace

TAbRefusal TAbFileWriter::MakeFolders(const std::string& folder,
                                      std::vector<std::string>& created) {
    if (folder.empty() || folder == known_folder_) {
        return rfNone;
    }
    // The missing levels, innermost first, up to the first folder that exists.
    std::vector<std::string> missing;
    for (std::string level = folder; !level.empty(); level = ParentFolder(level)) {
        const int32_t attributes = rtl::FileGetAttr(level);
        if (attributes != -1) {
            if ((attributes & rtl::faDirectory) == 0) {
                return rfFileInTheWay;
            }
            break;
        }
        missing.push_back(level);
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (rtl::CreateDir(*level)) {
            created.push_back(*level);
            continue;
        }
        const int error = rtl::GetLastOSError();
        if (rtl::DirectoryExists(*level)) {
            continue;  // made meanwhile by someone else: what this item needs is there
        }
        if (rtl::FileExists(*level)) {
            return rfFileInTheWay;
        }
        rtl::Raise<rtl::EInOutError>(error);
    }
    known_folder_ = folder;
    return rfNone;
}

bool TAbFileWriter::PassesThroughLink(const std::string& base, const std::string& path) {
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) {
        return false;
    }
    const std::size_t last = path.find_last_of('\\');
    const std::string folder = last < base.size() ? std::string() : path.substr(0, last);
    // The levels below a folder found plain before are all that is left to look at.
    std::size_t start = base.size();
    if (!folder.empty() && !plain_folder_.empty() && folder.size() >= plain_folder_.size() &&
        folder.compare(0, plain_folder_.size(), plain_folder_) == 0 &&
        (folder.size() == plain_folder_.size() || folder[plain_folder_.size()] == '\\')) {
        start = plain_folder_.size() + 1;
    }
    for (;;) {
        const std::size_t end = path.find('\\', start);
        if (rtl::IsLink(path.substr(0, end))) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (!folder.empty()) {
        plain_folder_ = folder;
    }
    return false;
}

TAbFileWriter::TPart TAbFileWriter::Open(const std::string& use_name,
                                         const TAbItemFileCreator* create_file) {
    TPart part;
    if (create_file != nullptr) {
        part.part_name = NewPartFile(use_name);
        try {
            part.file = (*create_file)(part.part_name);
        } catch (...) {
            RemoveOwnFile(part.part_name);
            throw;
        }
        return part;
    }
    int error = 0;
    part.file = rtl::TFileStream::CreateNew(use_name, rtl::fmShareDenyWrite, error);
    part.direct = part.file != nullptr;
    if (part.direct) {
        part.part_name = use_name;
    } else {
        part.file = CreatePartFile(use_name, next_part_number_, part.part_name);
    }
    return part;
}

void TAbFileWriter::Discard(TPart& part) {
    part.file.reset();
    if (!part.part_name.empty()) {
        RemoveOwnFile(part.part_name);
    }
}

void TAbFileWriter::Commit(TPart& part, const std::string& use_name) {
    part.file.reset();
    kept_file_.clear();
    if (part.direct) {
        return;
    }
    // The old file goes aside first, onto a placeholder this writer made (so nothing else
    // is replaced by the move); a name that vanished meanwhile needs no aside file.
    // The new file takes the old one's name as the folder spells it, so that a file stored
    // as "README.TXT" that replaces "ReadMe.txt" on Windows keeps the name it had.
    const std::string prefix = FolderPrefix(use_name);
    const std::string target =
        prefix + internal::NameOnDisk(use_name, use_name.substr(prefix.size()));
    std::string aside;
    CreatePartFile(use_name, next_part_number_, aside).reset();
    if (!rtl::MoveFileOver(use_name, aside)) {
        const int error = rtl::GetLastOSError();
        rtl::RemoveFile(aside);
        if (rtl::FileExists(use_name)) {
            Discard(part);
            throw rtl::EFCreateError(use_name, error);
        }
        aside.clear();
    }
    if (!rtl::MoveFileOver(part.part_name, target)) {
        const int error = rtl::GetLastOSError();
        if (!aside.empty()) {
            rtl::MoveFileOver(aside, target);  // the old file back under its name
        }
        Discard(part);
        throw rtl::EFCreateError(use_name, error);
    }
    if (aside.empty()) {
        return;
    }
    if (keep_replaced_) {
        kept_file_ = aside;
    } else {
        RemoveOwnFile(aside);
    }
}

std::string TAbFileWriter::TakeKeptFile() { return std::exchange(kept_file_, std::string()); }

}  // namespace zip
