// The extraction layer of TAbArchive: selects catalog items by ";"-separated wildcard mask
// lists, confirms each through the events, judges its stored name, makes its folders and
// hands its output path to the decoder slots, and settles every item with one outcome value
// (outcome.h) instead of leaving a client to infer it from the events. Stored names are
// untrusted: a name that could reach outside BaseDirectory, that Windows would read as
// another file (a device, a trailing dot or space) or refuses (< > " | ? *), is refused on
// every platform alike, so an archive extracts to the same files natively and on Windows.
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "zip/archive.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"
#include "zip/util/masks.h"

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
    std::unordered_set<std::string> seen;
    for (int i = 0; i < count; ++i) {
        const TAbArchiveItem& item = archive.Items(i);
        std::string relative;
        if (item.IsDirectory() || JudgeItemPath(item, relative) != rfNone) {
            continue;
        }
        clashes[static_cast<std::size_t>(i)] = !seen.insert(FoldedName(relative)).second;
    }
    return clashes;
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
            throw EAbUserAbort();
        }
    }
    bool ignored = false;
    archive.DoArchiveProgress(100, ignored);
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
    RunItems(*this, file_masks, exclusion_masks, true, [this](int index) { ExtractAt(index); });
}

void TAbArchive::TestFilesExcluding(const std::string& file_masks,
                                    const std::string& exclusion_masks) {
    RunItems(*this, file_masks, exclusion_masks, false, [this](int index) { TestAt(index); });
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
        // A folder that cannot be made fails this item only.
        outcome.kind = okFailed;
        const TAbErrorInfo error = NoteError(outcome, outcome.message);
        DoProcessItemFailure(item, ptExtract, error.error_class, error.error_code);
        DoItemOutcome(outcome);
        return;
    }
    try {
        current_item_ = &item;
        file_writer_.TakeKeptFile();
        ExtractItemAt(index, use_name);
        outcome.kind = okWritten;
        outcome.replaced = existed;
        outcome.kept_file = file_writer_.TakeKeptFile();
    } catch (...) {
        // One failing item does not end the run: it is reported and the next item follows.
        const std::exception_ptr error = std::current_exception();
        bool in_place = false;
        try {
            std::rethrow_exception(error);
        } catch (const rtl::EConvertError&) {
            // An impossible stored date, raised once the content was in place.
            in_place =
                item.IsDirectory() ? rtl::DirectoryExists(use_name) : rtl::FileExists(use_name);
        } catch (...) {
            in_place = false;  // any other error: the item failed
        }
        std::string text;
        const TAbErrorInfo info = NoteError(outcome, text);
        if (in_place) {
            outcome.kind = okWritten;
            outcome.replaced = existed;
            outcome.kept_file = file_writer_.TakeKeptFile();
            outcome.warning = text;
        } else {
            outcome.kind = okFailed;
            outcome.message = text;
            file_writer_.TakeKeptFile();
        }
        DoProcessItemFailure(item, ptExtract, info.error_class, info.error_code);
    }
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
    try {
        if (!item.IsDirectory()) {
            current_item_ = &item;
            TestItemAt(index);
        }
        outcome.kind = okTested;
    } catch (...) {
        outcome.kind = okFailed;
        const TAbErrorInfo error = NoteError(outcome, outcome.message);
        DoProcessItemFailure(item, ptExtract, error.error_class, error.error_code);
    }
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
    // Nothing is written, made or replaced through a link or junction below BaseDirectory:
    // it could lead anywhere.
    if (file_writer_.PassesThroughLink(AddBackslash(base_directory_), use_name)) {
        Refuse(outcome, rfThroughLink);
        return false;
    }
    if (!folder.empty()) {
        if (!create_dirs) {
            if (!rtl::DirectoryExists(folder)) {
                throw EAbNoSuchDirectory();
            }
        } else if (const TAbRefusal in_the_way =
                       file_writer_.MakeFolders(folder, outcome.created_folders);
                   in_the_way != rfNone) {
            Refuse(outcome, in_the_way);
            return false;
        }
    }
    if (is_directory) {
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
