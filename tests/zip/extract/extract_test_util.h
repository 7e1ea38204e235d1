// Helpers of the extraction and unzipper tests: archives written to a private folder with the
// catalog tests' byte-exact ZIP writer, a listing of everything below a folder, and a log
// that records the events of an archive or a component as text lines in firing order.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../catalog/catalog_test_util.h"
#include "zip/archive.h"
#include "zip/events.h"

namespace extract_test {

using catalog_test::TEntry;

// The entries with Unix modes 0644 for files and 0755 for folders where they have no
// attributes: the writer's default 0 reads as a read-only file, which Windows refuses to
// delete.
std::vector<TEntry> Writable(std::vector<TEntry> entries);

// Writes the stored archive of Writable(`entries`) to `file_name`; returns the name.
std::string WriteZip(const std::string& file_name, const std::vector<TEntry>& entries);

// Everything below `folder`, relative, with "/" separators, folders with a trailing "/",
// sorted.
std::vector<std::string> ListTree(const std::string& folder);

// The last component of a path with either separator.
std::string LeafName(const std::string& path);

// Event lines, in firing order:
//   "progress P", "item NAME P", "confirm NAME", "failure NAME CLASS CODE",
//   "overwrite LEAF" (the leaf of the path asked about).
// Handlers answer with the defaults unless the fields below say otherwise; every Sender
// goes to `senders`.
class TEventLog {
  public:
    std::vector<std::string> lines;
    std::vector<const zip::TAbObject*> senders;
    std::set<std::string> refuse;   // stored names OnConfirmProcessItem refuses
    int abort_at_progress = -1;     // OnArchiveProgress answers Abort at this value
    std::string abort_item;         // OnArchiveItemProgress answers Abort for this item
    bool refuse_overwrite = false;  // OnConfirmOverwrite refuses
    std::string overwrite_rename;   // ... or, when set, renames the leaf to this

    // Attaches recording handlers to the events of an archive or a component (both have
    // the same event members).
    template <class Source>
    void Attach(Source& source) {
        source.OnArchiveProgress = [this](zip::TAbObject& sender, uint8_t progress, bool& abort) {
            senders.push_back(&sender);
            lines.push_back("progress " + std::to_string(progress));
            abort = progress == abort_at_progress;
        };
        source.OnArchiveItemProgress = [this](zip::TAbObject& sender, zip::TAbArchiveItem& item,
                                              uint8_t progress, bool& abort) {
            senders.push_back(&sender);
            lines.push_back("item " + item.FileName() + " " + std::to_string(progress));
            abort = item.FileName() == abort_item;
        };
        source.OnConfirmProcessItem = [this](zip::TAbObject& sender, zip::TAbArchiveItem& item,
                                             zip::TAbProcessType, bool& confirm) {
            senders.push_back(&sender);
            lines.push_back("confirm " + item.FileName());
            confirm = refuse.count(item.FileName()) == 0;
        };
        source.OnProcessItemFailure = [this](zip::TAbObject& sender, zip::TAbArchiveItem& item,
                                             zip::TAbProcessType, zip::TAbErrorClass error_class,
                                             int32_t error_code) {
            senders.push_back(&sender);
            lines.push_back("failure " + item.FileName() + " " + std::to_string(error_class) + " " +
                            std::to_string(error_code));
        };
        source.OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
            lines.push_back("overwrite " + LeafName(name));
            confirm = !refuse_overwrite;
            if (!overwrite_rename.empty()) {
                name = name.substr(0, name.size() - LeafName(name).size()) + overwrite_rename;
            }
        };
    }
};

}  // namespace extract_test
