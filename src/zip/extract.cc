// The extraction layer of TAbArchive: selects catalog items by ";"-separated wildcard mask
// lists, confirms each through the events, judges its stored name, makes its folders and
// hands its output path to the decoder slots, and settles every item with one outcome value
// (outcome.h) instead of leaving a client to infer it from the events. Stored names are
// untrusted: a name that could reach outside BaseDirectory, that Windows would read as
// another file (a device, a trailing dot or space) or refuses (< > " | ? *), is refused on
// every platform alike, so an archive extracts to the same files natively and on Windows.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/fifo.h"
#include "rtl/files.h"
#include "rtl/positioned_read.h"
#include "rtl/strings.h"
#include "rtl/thread.h"
#include "zip/archive.h"
#include "zip/errors.h"
#include "zip/methods.h"
#include "zip/util/abutils.h"
#include "zip/util/masks.h"
#include "zip/util/text_set.h"
#include "zip/worker_pool.h"

namespace zip {

namespace {

// Characters Windows refuses in names besides the separators, ":" (a drive or stream, judged
// with the absolute paths) and control characters (judged with the components).
constexpr std::string_view kForbiddenInNames = "<>\"|?*";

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

// An outcome of `kind` for the item at `index`, with the item's facts copied.
TAbItemOutcome NewOutcome(const TAbArchiveItem& item, int index, TAbOutcomeKind kind) {
    TAbItemOutcome outcome;
    outcome.kind = kind;
    outcome.index = index;
    outcome.stored_name = item.FileName();
    outcome.is_directory = item.IsDirectory();
    outcome.size_bytes = item.UncompressedSize();
    return outcome;
}

// The error of the exception in flight, as OnProcessItemFailure gets it, with its text.
TAbErrorInfo NoteError(TAbItemOutcome& outcome, std::string& text) {
    const std::exception_ptr error = std::current_exception();
    const TAbErrorInfo info = ConvertException(error);
    outcome.error_class = info.error_class;
    outcome.error_code = info.error_code;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text.clear();  // no text of its own: the class's text below
    }
    if (text.empty()) {
        text = ErrorClassText(info.error_class, info.error_code);
    }
    return info;
}

// Fails `outcome` for the exception in flight (its text in outcome.message) and fires
// OnProcessItemFailure for it.
void FailItem(TAbArchive& archive, TAbArchiveItem& item, TAbItemOutcome& outcome) {
    outcome.kind = okFailed;
    const TAbErrorInfo error = NoteError(outcome, outcome.message);
    archive.DoProcessItemFailure(item, ptExtract, error.error_class, error.error_code);
}

void Refuse(TAbItemOutcome& outcome, TAbRefusal refusal) {
    outcome.kind = okRefused;
    outcome.refusal = refusal;
    outcome.message = RefusalText(refusal);
}

}  // namespace

const char* RefusalText(TAbRefusal refusal) {
    switch (refusal) {
        case rfNone:
            return "";
        case rfLeavesFolder:
            return "its stored path would leave the destination folder";
        case rfEmptyName:
            return "its name is empty";
        case rfForbiddenCharacter:
            return "its name holds a character Windows does not allow";
        case rfFileInTheWay:
            return "a file stands where its folder must go";
        case rfFolderInTheWay:
            return "a folder stands where its file must go";
        case rfNameClash:
            return "an earlier item has the same name, or one that differs from it only in "
                   "case, which is the same file on Windows";
        case rfThroughLink:
            return "its path passes through a link or junction, which leads out of the "
                   "destination folder";
    }
    return "";
}

TAbRefusal JudgeItemPath(const TAbArchiveItem& item, std::string& relative) {
    return JudgeStoredPath(item.FileName(), item.IsDirectory(), relative);
}

TAbRefusal JudgeStoredPath(std::string_view stored_name, bool is_directory, std::string& relative) {
    relative = StoredPath(stored_name, is_directory);
    TAbRefusal refusal = rfNone;
    if (relative.empty() || relative == "\\") {
        refusal = rfEmptyName;
    } else if (!IsContainedPath(relative)) {
        refusal = rfLeavesFolder;
    } else if (relative.find_first_of(kForbiddenInNames) != std::string::npos) {
        refusal = rfForbiddenCharacter;
    }
    if (refusal != rfNone) {
        relative.clear();
        return refusal;
    }
    if (relative[0] == '\\') {
        relative.erase(0, 1);
    }
    return rfNone;
}

bool ContainedItemPath(const TAbArchiveItem& item, std::string& relative) {
    return JudgeItemPath(item, relative) == rfNone;
}

bool ContainedStoredPath(std::string_view stored_name, bool is_directory, std::string& relative) {
    return JudgeStoredPath(stored_name, is_directory, relative) == rfNone;
}

namespace {

// The simple upper-case form of a code point, for the letters whose case Windows' file
// systems ignore most often: Latin (ASCII, Latin-1, Latin Extended-A), Greek, Cyrillic and
// the fullwidth Latin letters. Other code points are their own form.
char32_t UpperCodePoint(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
        (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F) ||
        (c >= 0xFF41 && c <= 0xFF5A)) {
        return c - 0x20;
    }
    if (c == 0xFF) {
        return 0x178;
    }
    if (c == 0x3C2) {
        return 0x3A3;  // final sigma
    }
    if (c >= 0x450 && c <= 0x45F) {
        return c - 0x50;
    }
    // Latin Extended-A pairs: upper at the even code points, except 0x139 to 0x148 and 0x179
    // to 0x17E, where the upper one is odd; 0x130, 0x131, 0x138 and 0x149 have no pair here.
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        const bool is_lower = odd_upper ? (c % 2 == 0) : (c % 2 == 1);
        return is_lower ? c - 1 : c;
    }
    if (c >= 0x460 && c <= 0x4FF && c % 2 == 1 && !(c >= 0x482 && c <= 0x489) &&
        !(c >= 0x4C1 && c <= 0x4CF)) {
        return c - 1;  // Cyrillic pairs: upper even, lower odd
    }
    return c;
}

}  // namespace

std::string FoldedName(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? (lead & 0x1F)
                        : length == 3 ? (lead & 0x0F)
                                      : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = i + k < name.size() ? static_cast<unsigned char>(name[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            code = code << 6 | (next & 0x3F);
        }
        if (length == 0) {
            folded.push_back(name[i]);
            ++i;
            continue;
        }
        const char32_t upper = UpperCodePoint(code);
        if (upper == code) {
            folded.append(name.substr(i, length));
        } else if (upper < 0x80) {
            folded.push_back(static_cast<char>(upper));
        } else if (upper < 0x800) {
            folded.push_back(static_cast<char>(0xC0 | (upper >> 6)));
            folded.push_back(static_cast<char>(0x80 | (upper & 0x3F)));
        } else {
            folded.push_back(static_cast<char>(0xE0 | (upper >> 12)));
            folded.push_back(static_cast<char>(0x80 | ((upper >> 6) & 0x3F)));
            folded.push_back(static_cast<char>(0x80 | (upper & 0x3F)));
        }
        i += length;
    }
    return folded;
}

namespace {

// Per catalog index: whether an earlier file entry has the same stored path (as judged, with
// "\" separators) ignoring case. Items refused for their name take no part.
std::vector<bool> NameClashes(TAbArchive& archive) {
    const int count = archive.Count();
    std::vector<bool> clashes(static_cast<std::size_t>(count), false);
    TAbTextSet seen;
    for (int i = 0; i < count; ++i) {
        const TAbArchiveItem& item = archive.Items(i);
        std::string relative;
        if (item.IsDirectory() || JudgeItemPath(item, relative) != rfNone) {
            continue;
        }
        clashes[static_cast<std::size_t>(i)] = !seen.Insert(FoldedName(relative));
    }
    return clashes;
}

}  // namespace

namespace {

// Settles `outcome` for the exception `error` of an item's decode step, as its file is now:
// an impossible stored date raised once the content was in place leaves it written with a
// warning; anything else fails it. Fires OnProcessItemFailure.
void SettleItemError(TAbArchive& archive, TAbArchiveItem& item, TAbItemOutcome& outcome,
                     const std::string& use_name, bool existed, std::exception_ptr error) {
    bool in_place = false;
    std::string text;
    TAbErrorInfo info;
    try {
        std::rethrow_exception(error);
    } catch (const rtl::EConvertError&) {
        // An impossible stored date, raised once the content was in place.
        in_place = item.IsDirectory() ? rtl::DirectoryExists(use_name) : rtl::FileExists(use_name);
        info = NoteError(outcome, text);
    } catch (...) {
        info = NoteError(outcome, text);  // any other error: the item failed
    }
    if (in_place) {
        outcome.kind = okWritten;
        outcome.replaced = existed;
        outcome.kept_file = archive.FileWriter().TakeKeptFile();
        outcome.warning = text;
    } else {
        outcome.kind = okFailed;
        outcome.message = text;
        archive.FileWriter().TakeKeptFile();
    }
    archive.DoProcessItemFailure(item, ptExtract, info.error_class, info.error_code);
}

// ExtractAt's decode step on the calling thread: the file slot for `use_name`.
void ExtractItemStep(TAbArchive& archive, int index, TAbArchiveItem& item, TAbItemOutcome& outcome,
                     const std::string& use_name, bool existed) {
    try {
        archive.SetCurrentItem(&item);
        archive.FileWriter().TakeKeptFile();
        archive.ExtractItemAt(index, use_name);
        outcome.kind = okWritten;
        outcome.replaced = existed;
        outcome.kept_file = archive.FileWriter().TakeKeptFile();
    } catch (...) {
        // One failing item does not end the run: it is reported and the next item follows.
        SettleItemError(archive, item, outcome, use_name, existed, std::current_exception());
    }
}

// TestAt's decode step on the calling thread.
void TestItemStep(TAbArchive& archive, int index, TAbArchiveItem& item, TAbItemOutcome& outcome) {
    try {
        if (!item.IsDirectory()) {
            archive.SetCurrentItem(&item);
            archive.TestItemAt(index);
        }
        outcome.kind = okTested;
    } catch (...) {
        FailItem(archive, item, outcome);
    }
}

}  // namespace

// Runs `step` for every item that passes the masks (a folder entry without eoCreateDirs, when
// `folders_need_option`, is skipped without any event but its outcome), with the progress
// reports after each index and the final one.
template <typename Step>
void RunItems(TAbArchive& archive, const std::string& file_masks,
              const std::string& exclusion_masks, bool folders_need_option, Step step) {
    archive.CheckValid();
    const int count = archive.Count();
    if (count == 0) {
        return;
    }
    const TAbMaskList files(file_masks);
    const TAbMaskList exclusions(exclusion_masks);
    for (int i = 0; i < count; ++i) {
        const TAbArchiveItem& item = archive.Items(i);
        if (archive.Selects(item, files, exclusions)) {
            if (folders_need_option && item.IsDirectory() &&
                !archive.ExtractOptions().Contains(eoCreateDirs)) {
                archive.DoItemOutcome(NewOutcome(item, i, okSkipped));
            } else {
                step(i);
            }
        }
        bool abort = false;
        archive.DoArchiveProgress(Percentage(i + 1, count), abort);
        if (abort) {
            rtl::Raise<EAbUserAbort>();
        }
    }
    bool ignored = false;
    archive.DoArchiveProgress(100, ignored);
}

// --- items on worker threads -------------------------------------------------------------

// A run of ExtractFilesExcluding or TestFilesExcluding whose items are decoded (and written)
// on a pool of workers. The calling thread confirms items ahead (OnConfirmProcessItem, the
// path, the folders, OnConfirmOverwrite) and hands each file item to the pool, keeping a
// window of at most kWindowPerWorker items per worker and kWindowBytes of declared content
// in flight; it settles the items strictly in catalog order: it fires the front item's
// progress as its worker reports it, then its failure, outcome and archive progress, and puts
// its file in place only then. An item whose password must be asked for and an item whose
// name changed under the overwrite question run on the calling thread when their turn comes
// (after the pool went idle, as they read the archive's own stream).
// A stop (an abort answer, an exception that ends the run) stops every worker at its next
// block; the destructor waits for them, removes the parts and the folders made for the items
// that were not settled, and joins the pool.
class TAbParallelRun {
  public:
    static constexpr std::size_t kWindowPerWorker = 16;
    static constexpr int64_t kWindowBytes = int64_t{256} << 20;
    // bzip2 items decoded at once: libbz2 holds up to 3.7 MB per item (900 KB blocks).
    static constexpr unsigned kMaxBzip2InFlight = 12;
    // Chunks of 1 MiB in one batch of the item in chunks; the decoder keeps about five
    // batches, so at most 40 MiB.
    static constexpr unsigned kMaxChunkBatch = 8;
    // Whole percentages one item reports: each differs from the one before, 1 to 100.
    static constexpr std::size_t kMaxProgress = 128;

    TAbParallelRun(TAbZipArchive& archive, bool extract, unsigned workers,
                   rtl::TPositionedSource& source, int64_t size_bytes)
        : archive_(archive), extract_(extract), max_entries_(kWindowPerWorker * workers) {
        states_.resize(workers);
        for (TAbWorkerState& state : states_) {
            state.archive_bytes = std::make_unique<rtl::TPositionedReadStream>(source, size_bytes);
        }
        pool_ = std::make_unique<TAbWorkerPool>(workers);
        for (TAbWorkerState& state : states_) {
            state.run_tasks = pool_->Runner();
            state.chunk_slot = &chunk_slot_;
            state.chunk_batch = std::min(workers, kMaxChunkBatch);
        }
        archive_.fresh_folders_ = &fresh_folders_;
    }

    ~TAbParallelRun() {
        archive_.fresh_folders_ = nullptr;
        StopAll();
        pool_->WaitIdle();
        // What the items that were not settled left: their parts, then their folders, last
        // made first (only empty ones go).
        for (std::size_t i = entries_.Size(); i-- > 0;) {
            TEntry& entry = *entries_[i];
            if (entry.output.complete) {
                try {
                    archive_.FileWriter().Discard(entry.output.part);
                } catch (...) {
                    // Leaving a destructor: the part is a temporary name, never an item's.
                }
            }
            const std::vector<std::string>& made = entry.outcome.created_folders;
            for (auto level = made.rbegin(); level != made.rend(); ++level) {
                rtl::RemoveDir(*level);
            }
        }
        pool_.reset();  // joins the workers before the states they use go
    }

    TAbParallelRun(const TAbParallelRun&) = delete;
    TAbParallelRun& operator=(const TAbParallelRun&) = delete;

    void Run(const std::string& file_mask_list, const std::string& exclusion_mask_list) {
        const TAbMaskList file_masks(file_mask_list);
        const TAbMaskList exclusion_masks(exclusion_mask_list);
        const int count = archive_.Count();
        int next = 0;
        bool confirming = true;
        for (;;) {
            while (confirming && next < count && HasRoom()) {
                confirming = Confirm(next++, file_masks, exclusion_masks);
            }
            FlushPending();
            if (entries_.Empty()) {
                break;
            }
            // The items already done are settled before the window is refilled, so that the
            // pool takes new items in batches (one lock for several).
            do {
                SettleFront();
            } while (!entries_.Empty() && IsReady(*entries_.Front()));
        }
        bool ignored = false;
        archive_.DoArchiveProgress(100, ignored);
    }

  private:
    enum TStage : uint8_t {
        esProgressOnly,  // not selected: the archive progress only
        esOutcomeOnly,   // a folder entry without eoCreateDirs: skipped, not a step
        esSettled,       // settled while confirmed (skipped, refused, folders failed)
        esOnCaller,      // decoded on the calling thread at its turn
        esWorker,        // decoded on a worker
        esEndRun,        // the run ends here with `end_run`
    };
    struct TEntry {
        int index = 0;
        TStage stage = esProgressOnly;
        TAbZipItem* item = nullptr;
        TAbItemOutcome outcome;
        bool has_failure = false;  // esSettled: fire OnProcessItemFailure with `failure`
        TAbErrorInfo failure;
        std::exception_ptr end_run;
        std::string use_name;
        bool existed = false;
        std::string key;     // esWorker extraction: the folded output path
        bool bzip2 = false;  // esWorker: counted in bzip2_in_flight_
        int64_t bytes = 0;
        std::atomic<bool> stop{false};
        TAbWorkerItem job;
        // Written by the worker: `progress` up to `progress_count`, then `error` and `output`
        // before `done` (each published by its atomic store, read after its atomic load).
        std::array<uint8_t, kMaxProgress> progress{};
        std::atomic<std::size_t> progress_count{0};
        std::atomic<bool> done{false};
        std::exception_ptr error;
        TAbWorkerOutput output;
    };

    bool HasRoom() const {
        return entries_.Size() < max_entries_ &&
               (bytes_in_flight_ < kWindowBytes || workers_in_flight_ == 0);
    }

    void StopAll() {
        for (const std::unique_ptr<TEntry>& entry : entries_) {
            entry->stop.store(true);
        }
    }

    // The folded paths an item's output path meets: its own and its folders'.
    static std::vector<std::string> PathKeys(const std::string& use_name) {
        std::vector<std::string> keys;
        const std::string folded = FoldedName(use_name);
        for (std::size_t end = folded.find('\\'); end != std::string::npos;
             end = folded.find('\\', end + 1)) {
            keys.push_back(folded.substr(0, end));
        }
        keys.push_back(folded);
        return keys;
    }

    bool MeetsInFlight(const std::string& use_name) const {
        for (const std::string& key : PathKeys(use_name)) {
            if (in_flight_.Contains(key)) {
                return true;
            }
        }
        return false;
    }

    // The output path PlaceItem will work out for `item`, or "" for a name it refuses.
    std::string ProspectivePath(const TAbArchiveItem& item) const {
        std::string relative;
        if (JudgeItemPath(item, relative) != rfNone) {
            return {};
        }
        if (!archive_.ExtractOptions().Contains(eoRestorePath)) {
            relative.erase(0, relative.find_last_of('\\') + 1);
        }
        return AddBackslash(archive_.BaseDirectory()) + relative;
    }

    // Confirms catalog index `i` into a new entry; false when the run is to end at it.
    bool Confirm(int i, const TAbMaskList& file_masks, const TAbMaskList& exclusion_masks) {
        auto owned = std::make_unique<TEntry>();
        TEntry& entry = *owned;
        entry.index = i;
        TAbZipItem& item = archive_.Items(i);
        entry.item = &item;
        bool go_on = true;
        if (!archive_.Selects(item, file_masks, exclusion_masks)) {
            entry.stage = esProgressOnly;
        } else if (extract_ && item.IsDirectory() &&
                   !archive_.ExtractOptions().Contains(eoCreateDirs)) {
            entry.stage = esOutcomeOnly;
            entry.outcome = NewOutcome(item, i, okSkipped);
        } else {
            // Memory: a bzip2 item waits while kMaxBzip2InFlight others are decoded.
            while (!item.IsDirectory() && MethodDecoder(item.CompressionMethod()) == mdBzip2 &&
                   bzip2_in_flight_ >= kMaxBzip2InFlight) {
                SettleFront();
            }
            if (extract_) {
                // An item whose path meets one in flight waits until that one is in place,
                // so that it finds the disk as it would after it. What ends the run here
                // ends it at once: the items before it are settled.
                const std::string prospective = ProspectivePath(item);
                while (!prospective.empty() && MeetsInFlight(prospective)) {
                    SettleFront();
                }
            }
            try {
                go_on = ConfirmStep(entry);
            } catch (...) {
                entry.stage = esEndRun;
                entry.end_run = std::current_exception();
                go_on = false;
            }
        }
        entries_.Push(std::move(owned));
        if (entry.stage == esWorker) {
            Prepare(entry);
        }
        return go_on;
    }

    bool ConfirmStep(TEntry& entry) {
        TAbZipItem& item = *entry.item;
        if (archive_.Status() == asInvalid) {
            entry.stage = esEndRun;
            entry.end_run = std::make_exception_ptr(EAbNoArchive());
            return false;
        }
        entry.outcome = NewOutcome(item, entry.index, okSkipped);
        entry.stage = esSettled;
        if (!archive_.DoConfirmProcessItem(item, ptExtract)) {
            return true;
        }
        if (!extract_) {
            if (item.IsDirectory()) {
                entry.outcome.kind = okTested;
            } else {
                entry.stage = esWorker;
            }
            return true;
        }
        try {
            const bool placed =
                archive_.PlaceItem(item, entry.outcome, entry.use_name, entry.existed);
            for (const std::string& made : entry.outcome.created_folders) {
                fresh_folders_.Insert(FoldedName(made));
            }
            if (!placed) {
                return true;
            }
        } catch (const EAbNoSuchDirectory&) {
            throw;  // no folder may be made: the run ends
        } catch (...) {
            // A folder that cannot be made fails this item only.
            entry.outcome.kind = okFailed;
            entry.failure = NoteError(entry.outcome, entry.outcome.message);
            entry.has_failure = true;
            return true;
        }
        entry.stage = MeetsInFlight(entry.use_name) ? esOnCaller : esWorker;
        return true;
    }

    // Whether settling `entry` would not wait for a worker.
    static bool IsReady(const TEntry& entry) {
        return entry.stage != esWorker || entry.done.load();
    }

    // Hands the prepared items to the pool in one go.
    void FlushPending() {
        if (!pending_.empty()) {
            pool_->Submit(pending_);
            pending_.clear();
        }
    }

    void Prepare(TEntry& entry) {
        entry.bytes = entry.item->UncompressedSize();
        entry.bzip2 =
            !entry.item->IsDirectory() && MethodDecoder(entry.item->CompressionMethod()) == mdBzip2;
        bzip2_in_flight_ += entry.bzip2 ? 1 : 0;
        bytes_in_flight_ += entry.bytes;
        ++workers_in_flight_;
        if (extract_) {
            // A folder entry's folder is made already: only its date and attributes follow,
            // and the items inside it need not wait for them.
            if (!entry.item->IsDirectory()) {
                entry.key = FoldedName(entry.use_name);
                in_flight_.Insert(entry.key);
            }
            entry.job.writer = &archive_.FileWriter();
            entry.job.use_name = entry.use_name;
        }
        entry.job.password = archive_.Password();
        entry.job.stop = &entry.stop;
        TEntry* const at = &entry;
        entry.job.on_progress = [this, at](uint8_t progress, bool& /*abort*/) {
            const std::size_t count = at->progress_count.load(std::memory_order_relaxed);
            if (count < kMaxProgress) {
                at->progress[count] = progress;
                at->progress_count.store(count + 1);
                Wake(*at);
            }
        };
        pending_.push_back([this, at](unsigned worker) { Work(*at, worker); });
    }

    // Wakes the calling thread when it waits for `entry`. The store that published what it
    // waits for comes first and the check of waiting_for_ after it (both sequentially
    // consistent), and the calling thread sets waiting_for_ before it checks once more, so
    // one of the two sees the other. Only the calling thread waits, and only for the item it
    // settles: the others need no wake-up (one per item would cost it more than the item).
    void Wake(const TEntry& entry) {
        if (waiting_for_.load() == &entry) {
            { const std::lock_guard<rtl::TMutex> lock(mutex_); }
            changed_.NotifyOne();
        }
    }

    // On a worker.
    void Work(TEntry& entry, unsigned worker) {
        std::exception_ptr error;
        TAbWorkerOutput output;
        if (entry.stop.load()) {
            error = std::make_exception_ptr(EAbUserAbort());
        } else {
            try {
                archive_.WorkerDecoder.decode(*entry.item, entry.job, states_[worker], output);
            } catch (...) {
                error = std::current_exception();
            }
        }
        // Moved, not copied: the worker keeps no reference to what the calling thread uses
        // and frees from now on.
        entry.error = std::move(error);
        entry.output = std::move(output);
        entry.done.store(true);
        Wake(entry);
    }

    // Fires the worker's progress of `entry` as it comes, until the worker is done; an abort
    // answer or a handler's exception becomes the item's error and stops its worker.
    std::exception_ptr FollowWorker(TEntry& entry) {
        std::exception_ptr item_error;
        std::size_t fired = 0;
        const auto news = [&] { return entry.done.load() || entry.progress_count.load() > fired; };
        for (;;) {
            if (!news()) {
                const std::lock_guard<rtl::TMutex> lock(mutex_);
                waiting_for_.store(&entry);
                changed_.Wait(mutex_, news);
                waiting_for_.store(nullptr);
            }
            // `done` is read before the count, so that no percentage stored before it is missed.
            const bool done = entry.done.load();
            const std::size_t count = entry.progress_count.load();
            while (fired < count) {
                const uint8_t progress = entry.progress[fired++];
                if (item_error) {
                    continue;
                }
                try {
                    bool abort = false;
                    if (archive_.OnProgress) {
                        archive_.OnProgress(progress, abort);
                    }
                    if (abort) {
                        rtl::Raise<EAbUserAbort>();
                    }
                } catch (...) {
                    item_error = std::current_exception();
                    entry.stop.store(true);
                }
            }
            if (done) {
                return item_error;
            }
        }
    }

    static bool IsPasswordQuestion(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const EAbPasswordOnCallingThread&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    static bool IsUserAbort(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const EAbUserAbort&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    void SettleWorker(TEntry& entry) {
        TAbZipItem& item = *entry.item;
        archive_.SetCurrentItem(&item);
        const std::exception_ptr item_error = FollowWorker(entry);
        --workers_in_flight_;
        bytes_in_flight_ -= entry.bytes;
        bzip2_in_flight_ -= entry.bzip2 ? 1 : 0;
        if (!entry.key.empty()) {
            in_flight_.Remove(entry.key);
        }
        if (!item_error && entry.error && IsPasswordQuestion(entry.error)) {
            SettleOnCaller(entry);
            return;
        }
        std::exception_ptr error = item_error ? item_error : entry.error;
        if (extract_ && item_error && IsUserAbort(item_error)) {
            // As the file slot does: the archive is unusable after an abort inside an item.
            archive_.SetStatus(asInvalid);
            StopAll();
        }
        if (!extract_) {
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (...) {
                    FailItem(archive_, item, entry.outcome);
                }
            } else {
                entry.outcome.kind = okTested;
            }
            return;
        }
        if (error && entry.output.complete) {
            archive_.FileWriter().Discard(entry.output.part);
        }
        try {
            if (error) {
                std::rethrow_exception(error);
            }
            archive_.FileWriter().TakeKeptFile();
            if (!item.IsDirectory()) {
                PlaceWorkerOutput(item, entry.output, entry.use_name);
            }
            entry.outcome.kind = okWritten;
            entry.outcome.replaced = entry.existed;
            entry.outcome.kept_file = archive_.FileWriter().TakeKeptFile();
        } catch (...) {
            SettleItemError(archive_, item, entry.outcome, entry.use_name, entry.existed,
                            std::current_exception());
        }
    }

    // The part of a worker put in place as `use_name`, stamped (as ExtractItemToFile does).
    void PlaceWorkerOutput(TAbZipItem& item, TAbWorkerOutput& output, const std::string& use_name) {
        archive_.FileWriter().Commit(output.part, use_name);
        if (output.date_error) {
            std::rethrow_exception(output.date_error);
        }
        if (!output.stamped) {
            SetFileDateTime(use_name, item.LastModTimeAsDateTime());
            SetFileAttr(use_name, item.NativeFileAttributes());
        }
    }

    void SettleOnCaller(TEntry& entry) {
        // The serial step of a file reads the archive's own stream, whose file pointer a
        // worker's positioned read may move (Windows): no worker may read meanwhile. A folder
        // entry reads nothing.
        if (!entry.item->IsDirectory()) {
            pool_->WaitIdle();
            // The read-ahead view keeps where it left the file pointer: it starts afresh.
            archive_.item_stream_.reset();
        }
        if (extract_) {
            if (!entry.item->IsDirectory()) {
                entry.existed = rtl::FileExists(entry.use_name);
            }
            ExtractItemStep(archive_, entry.index, *entry.item, entry.outcome, entry.use_name,
                            entry.existed);
        } else {
            TestItemStep(archive_, entry.index, *entry.item, entry.outcome);
        }
    }

    void SettleFront() {
        FlushPending();  // the front item may be among them
        TEntry& entry = *entries_.Front();
        switch (entry.stage) {
            case esProgressOnly:
                break;
            case esOutcomeOnly:
                archive_.DoItemOutcome(entry.outcome);
                break;
            case esEndRun:
                std::rethrow_exception(entry.end_run);
            case esSettled:
            case esOnCaller:
            case esWorker:
                archive_.CheckValid();
                if (entry.stage == esWorker) {
                    SettleWorker(entry);
                } else if (entry.stage == esOnCaller) {
                    SettleOnCaller(entry);
                } else if (entry.has_failure) {
                    archive_.DoProcessItemFailure(*entry.item, ptExtract, entry.failure.error_class,
                                                  entry.failure.error_code);
                }
                archive_.DoItemOutcome(entry.outcome);
                break;
        }
        const int index = entry.index;
        entries_.PopFront();  // settled: what it made stays
        bool abort = false;
        archive_.DoArchiveProgress(Percentage(index + 1, archive_.Count()), abort);
        if (abort) {
            rtl::Raise<EAbUserAbort>();
        }
    }

    TAbZipArchive& archive_;
    const bool extract_;
    const std::size_t max_entries_;
    int64_t bytes_in_flight_ = 0;
    unsigned workers_in_flight_ = 0;
    unsigned bzip2_in_flight_ = 0;
    TAbTextSet in_flight_;      // folded output paths on workers, each as often as it is there
    TAbTextSet fresh_folders_;  // what TAbArchive::fresh_folders_ names
    rtl::TMutex mutex_;
    rtl::TMutex chunk_slot_;  // held by the one item whose chunks are on the pool
    rtl::TConditionVariable changed_;
    std::atomic<const TEntry*> waiting_for_{nullptr};  // the entry the calling thread waits for
    std::vector<TAbWorkerPool::TTask> pending_;        // prepared, not yet handed to the pool
    rtl::TFifo<std::unique_ptr<TEntry>> entries_;      // confirmed, not yet settled
    std::vector<TAbWorkerState> states_;               // one per worker
    std::unique_ptr<TAbWorkerPool> pool_;              // last: its workers use all of the above
};

namespace {

// The workers for a run over `archive`, or 0 when it runs on the calling thread: Threads 1,
// a spanned set, a stream without positioned reads, a slot replaced, fewer than two items.
unsigned RunWorkers(TAbArchive& archive, bool extract, rtl::TPositionedSource*& source) {
    source = nullptr;
    TAbZipArchive* zip_archive = archive.AsZipArchive();
    if (archive.Threads() == 1 || archive.Spanned() || zip_archive == nullptr ||
        !zip_archive->WorkerDecoder.decode) {
        return 0;
    }
    const TAbWorkerDecoderSlot& slot = zip_archive->WorkerDecoder;
    if (extract ? !zip_archive->ExtractHelper || slot.extract_kind == nullptr ||
                      zip_archive->ExtractHelper.Kind() != slot.extract_kind
                : !zip_archive->TestHelper || slot.test_kind == nullptr ||
                      zip_archive->TestHelper.Kind() != slot.test_kind) {
        return 0;
    }
    source = archive.Stream().PositionedSource();
    if (source == nullptr) {
        return 0;
    }
    unsigned workers = archive.Threads() == 0 ? rtl::TThread::ProcessorCount() : archive.Threads();
    unsigned files = 0;
    for (int i = 0; i < archive.Count() && files < workers; ++i) {
        if (!archive.Items(i).IsDirectory()) {
            ++files;
        }
    }
    workers = std::min(workers, files);
    return workers < 2 ? 0 : workers;
}

}  // namespace

bool TAbArchive::RunInParallel(const std::string& file_masks, const std::string& exclusion_masks,
                               bool extract) {
    rtl::TPositionedSource* source = nullptr;
    const unsigned workers = RunWorkers(*this, extract, source);
    if (workers == 0) {
        return false;
    }
    const int64_t position = stream_->Position();
    const int64_t size_bytes = stream_->Size();
    struct TRestorePosition {
        TAbArchive& archive;
        int64_t position;
        ~TRestorePosition() {
            // Positioned reads may have moved a file pointer (Windows) under the read-ahead
            // view: both start afresh.
            archive.item_stream_.reset();
            try {
                archive.stream_->SetPosition(position);
            } catch (...) {
                // Every reader positions the stream before it reads.
            }
        }
    } restore{*this, position};
    std::unique_ptr<TAbParallelRun> run;
    try {
        run = std::make_unique<TAbParallelRun>(static_cast<TAbZipArchive&>(*this), extract, workers,
                                               *source, size_bytes);
    } catch (const rtl::EInOutError&) {
        return false;  // no thread could be started: the calling thread does it all
    }
    run->Run(file_masks, exclusion_masks);
    return true;
}

void TAbArchive::ExtractFilesExcluding(const std::string& file_masks,
                                       const std::string& exclusion_masks) {
    struct TEndRun {
        TAbArchive& archive;
        ~TEndRun() {
            archive.in_run_ = false;
            archive.name_clashes_.clear();
            archive.file_writer_.ForgetFolders();
        }
    } end_run{*this};
    file_writer_.ForgetFolders();
    CheckValid();
    name_clashes_ = NameClashes(*this);
    in_run_ = true;
    if (!RunInParallel(file_masks, exclusion_masks, true)) {
        RunItems(*this, file_masks, exclusion_masks, true, [this](int index) { ExtractAt(index); });
    }
}

void TAbArchive::TestFilesExcluding(const std::string& file_masks,
                                    const std::string& exclusion_masks) {
    CheckValid();
    if (!RunInParallel(file_masks, exclusion_masks, false)) {
        RunItems(*this, file_masks, exclusion_masks, false, [this](int index) { TestAt(index); });
    }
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
    if (!in_run_) {
        file_writer_.ForgetFolders();  // the folders may have changed since the last call
    }
    TAbArchiveItem& item = Items(index);
    TAbItemOutcome outcome = NewOutcome(item, index, okSkipped);
    if (!DoConfirmProcessItem(item, ptExtract)) {
        DoItemOutcome(outcome);
        return;
    }
    std::string use_name;
    bool existed = false;
    try {
        if (!PlaceItem(item, outcome, use_name, existed)) {
            DoItemOutcome(outcome);
            return;
        }
    } catch (const EAbNoSuchDirectory&) {
        throw;  // no folder may be made: the run ends
    } catch (...) {
        FailItem(*this, item, outcome);  // a folder that cannot be made fails this item only
        DoItemOutcome(outcome);
        return;
    }
    ExtractItemStep(*this, index, item, outcome, use_name, existed);
    DoItemOutcome(outcome);
}

void TAbArchive::TestAt(int index) {
    CheckValid();
    TAbArchiveItem& item = Items(index);
    TAbItemOutcome outcome = NewOutcome(item, index, okSkipped);
    if (!DoConfirmProcessItem(item, ptExtract)) {
        DoItemOutcome(outcome);
        return;
    }
    TestItemStep(*this, index, item, outcome);
    DoItemOutcome(outcome);
}

bool TAbArchive::Selects(const TAbArchiveItem& item, const std::string& file_masks,
                         const std::string& exclusion_masks) const {
    return Selects(item, TAbMaskList(file_masks), TAbMaskList(exclusion_masks));
}

bool TAbArchive::Selects(const TAbArchiveItem& item, const TAbMaskList& file_masks,
                         const TAbMaskList& exclusion_masks) const {
    const std::string path = StoredPath(item);
    if (exclusion_masks.Matches(path)) {
        return false;
    }
    if (file_masks.Matches(path)) {
        return true;
    }
    // No mask matches an empty name: it is in a run over every item all the same, so that
    // it is refused with a reason instead of vanishing.
    return (path.empty() || path == "\\") && file_masks.NamesEveryItem();
}

bool TAbArchive::MatchesMaskList(const TAbArchiveItem& item, const std::string& mask_list) const {
    return MatchesMaskList(item, TAbMaskList(mask_list));
}

bool TAbArchive::MatchesMaskList(const TAbArchiveItem& item, const TAbMaskList& masks) const {
    return masks.Matches(StoredPath(item));
}

bool TAbArchive::MatchesMask(const TAbArchiveItem& item, const std::string& mask) const {
    std::string drive;
    std::string folder;
    std::string name;
    SplitFileSpec(mask, drive, folder, name);  // also turns "/" into "\"
    return FileMatchesMask(StoredPath(item), folder + name);
}

bool TAbArchive::ConfirmPath(const TAbArchiveItem& item, std::string& use_name) {
    TAbItemOutcome outcome;
    bool existed = false;
    return PlaceItem(item, outcome, use_name, existed);
}

bool TAbArchive::PlaceItem(const TAbArchiveItem& item, TAbItemOutcome& outcome,
                           std::string& use_name, bool& existed) {
    const bool is_directory = item.IsDirectory();
    const bool create_dirs = extract_options_.Contains(eoCreateDirs);
    const bool restore_path = extract_options_.Contains(eoRestorePath);
    existed = false;
    if (is_directory && !(create_dirs && restore_path)) {
        outcome.kind = okSkipped;
        return false;
    }
    // The whole stored path is judged, whether or not its folders are restored, so that a
    // hostile name is refused under any options. A leading "\" ("/etc/x") cannot reach the
    // root: it is dropped and the rest is joined to BaseDirectory like any relative path.
    std::string relative;
    const TAbRefusal refusal = JudgeItemPath(item, relative);
    if (refusal != rfNone) {
        Refuse(outcome, refusal);
        return false;
    }
    if (!is_directory && outcome.index >= 0 &&
        static_cast<std::size_t>(outcome.index) < name_clashes_.size() &&
        name_clashes_[static_cast<std::size_t>(outcome.index)]) {
        Refuse(outcome, rfNameClash);
        return false;
    }
    if (!restore_path) {
        relative.erase(0, relative.find_last_of('\\') + 1);  // npos + 1 == 0
    }
    use_name = AddBackslash(base_directory_) + relative;
    outcome.output_path = use_name;

    // The folders of the path, and a folder entry's own.
    std::string folder = use_name;
    if (!is_directory) {
        const std::size_t separator = use_name.find_last_of('\\');
        folder.resize(separator != std::string::npos && separator > 0 ? separator : 0);
    }
    // A folder this run made holds nothing but what this run put there: no link, and no
    // file but one of an earlier item (the name clash, or a folder of this run).
    const bool fresh = fresh_folders_ != nullptr && !folder.empty() && !is_directory &&
                       fresh_folders_->Contains(FoldedName(folder));
    // Nothing is written, made or replaced through a link or junction below BaseDirectory:
    // it could lead anywhere.
    if (!fresh && file_writer_.PassesThroughLink(AddBackslash(base_directory_), use_name)) {
        Refuse(outcome, rfThroughLink);
        return false;
    }
    if (!folder.empty()) {
        if (!create_dirs) {
            if (!rtl::DirectoryExists(folder)) {
                rtl::Raise<EAbNoSuchDirectory>();
            }
        } else if (const TAbRefusal in_the_way =
                       file_writer_.MakeFolders(folder, outcome.created_folders);
                   in_the_way != rfNone) {
            Refuse(outcome, in_the_way);
            return false;
        }
    }
    if (is_directory || (fresh && !fresh_folders_->Contains(FoldedName(use_name)))) {
        return true;
    }
    const int32_t attributes = rtl::FileGetAttr(use_name);
    if (attributes == -1) {
        return true;
    }
    if ((attributes & rtl::faDirectory) != 0) {
        Refuse(outcome, rfFolderInTheWay);
        return false;
    }
    bool confirm = true;
    DoConfirmOverwrite(use_name, confirm);
    if (!confirm) {
        outcome.kind = okSkipped;
        return false;
    }
    outcome.output_path = use_name;  // the handler may have changed it
    existed = rtl::FileExists(use_name);
    return true;
}

}  // namespace zip
