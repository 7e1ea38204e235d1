// The one place where extraction touches the destination: the folders of an item's path and
// the placement of its file. A new file is created exclusively under its own name and
// removed on failure; an existing one is replaced through a file written beside it: the old
// file moves aside under a temporary name, the new one moves into place, and the aside file
// is deleted, or kept (KeepReplacedFiles) for a caller that may want to put it back.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "rtl/callback.h"
#include "rtl/stream.h"
#include "zip/outcome.h"

namespace zip {

// Opens the new, empty temporary file `part_name` for writing an item's content (the
// default opens a rtl::TFileStream with fmCreate | fmShareDenyWrite). What it returns is
// closed (destroyed) before the file is moved or removed.
using TAbItemFileCreator =
    rtl::TCallback<std::unique_ptr<rtl::TStream>(const std::string& part_name)>;

// Owned by the archive (TAbArchive::FileWriter). Open and Discard may be called from several
// threads at once (the workers of a parallel extraction, each for its own item); everything
// else is for one thread, the one that runs the extraction.
class TAbFileWriter {
  public:
    // The file one item is being written to.
    struct TPart {
        std::unique_ptr<rtl::TStream> file;
        std::string part_name;  // the name it is written under
        bool direct = false;    // part_name is the item's own name (nothing was there)
    };

    // Off by default: a replaced file is deleted once the new one is in place.
    bool KeepReplacedFiles() const { return keep_replaced_; }
    void SetKeepReplacedFiles(bool value) { keep_replaced_ = value; }

    // Makes `folder` with every missing level above it ("\" or "/" separators) and appends
    // the levels it made to `created`, outermost first. A level that exists when it is to
    // be made (made meanwhile by someone else) is no failure. rfFileInTheWay when a file
    // (or anything but a folder) stands at a level; rtl::EInOutError with the system's
    // error when a level cannot be made. The last folder found or made is remembered until
    // ForgetFolders, so the items of one folder look at it once.
    TAbRefusal MakeFolders(const std::string& folder, std::vector<std::string>& created);
    void ForgetFolders() {
        known_folder_.clear();
        plain_folder_.clear();
    }

    // Whether `path` (below `base`, which ends with a separator) passes through a link or
    // junction on its way down from `base`, its own last component included: an existing
    // level that is one. `base` itself and what lies above it are the caller's choice and not
    // asked. The folders found plain are remembered (the items of one folder look once); a
    // level that does not exist yet cannot be one.
    bool PassesThroughLink(const std::string& base, const std::string& path);

    // Opens the file for `use_name`: where nothing has that name, `use_name` itself, created
    // exclusively (an entry that appears meanwhile, even a dangling link, is neither followed
    // nor replaced); else a new file beside it under a temporary name ("VMS<hex>.tmp",
    // created exclusively). With `create_file`, always a temporary file, opened by it.
    // rtl::EFCreateError naming `use_name` when no file can be made.
    TPart Open(const std::string& use_name, const TAbItemFileCreator* create_file);
    // Closes and removes the part (a failed item leaves no partial file).
    void Discard(TPart& part);
    // Closes the part and puts it in place as `use_name` (nothing to do when direct). An
    // existing `use_name` is moved aside first and deleted after, or kept and named by
    // TakeKeptFile. When a move fails, every file is as it was before and the part is gone:
    // rtl::EFCreateError naming `use_name`.
    void Commit(TPart& part, const std::string& use_name);
    // The aside name the last Commit kept (empty when none); cleared by the call.
    std::string TakeKeptFile();

  private:
    bool keep_replaced_ = false;
    // The number of the next temporary name tried; 0 until the first, which starts from
    // the clock.
    std::atomic<unsigned> next_part_number_{0};
    std::string known_folder_;
    std::string plain_folder_;  // the last folder PassesThroughLink found free of links
    std::string kept_file_;
};

}  // namespace zip
