// The mask list made ready once (see masks.h). A mask without "*" or "?" matches a text only
// when the two are equal once upper-cased: WildcardMatch of two texts without wildcards is
// their equality, and a folder part and a name part split at the last separator are equal
// exactly when the whole texts are. So such masks are looked up instead of matched.
#include "zip/util/masks.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/strings.h"
#include "zip/util/abutils.h"

namespace zip {
namespace {

bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) < 33; }

// The index after the last "\", "/" or ":" (0 when there is none), as FileMatchesMask splits.
std::size_t NameStart(std::string_view text) {
    const std::size_t last = text.find_last_of("\\/:");
    return last == std::string_view::npos ? 0 : last + 1;
}

std::string UpperCased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = rtl::UpperCaseAscii(c);
    }
    return upper;
}

}  // namespace

TAbMaskList::TAbMaskList(std::string_view mask_list) {
    std::size_t start = 0;
    while (start < mask_list.size()) {
        std::size_t end = mask_list.find(';', start);
        if (end == std::string_view::npos) {
            end = mask_list.size();
        }
        std::string_view piece = mask_list.substr(start, end - start);
        while (!piece.empty() && IsControlOrSpace(piece.front())) {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && IsControlOrSpace(piece.back())) {
            piece.remove_suffix(1);
        }
        Add(piece);
        start = end + 1;
    }
}

void TAbMaskList::Add(std::string_view piece) {
    if (piece == "*" || piece == "*.*") {
        every_item_ = true;
    }
    std::string drive;
    std::string folder;
    std::string name;
    SplitFileSpec(std::string(piece), drive, folder, name);  // also turns "/" into "\"
    std::string mask = UpperCased(folder + name);
    const std::size_t name_start = NameStart(mask);
    if (mask.find_first_of("*?") == std::string::npos) {
        (name_start == 0 ? names_ : whole_paths_).Insert(mask);
        return;
    }
    wildcard_masks_.push_back({mask.substr(0, name_start), mask.substr(name_start)});
}

bool TAbMaskList::Matches(std::string_view path) const {
    const std::string upper = UpperCased(path);
    const std::size_t name_start = NameStart(upper);
    const std::string_view folder = std::string_view(upper).substr(0, name_start);
    const std::string_view name = std::string_view(upper).substr(name_start);
    if (names_.Contains(name) || whole_paths_.Contains(upper)) {
        return true;
    }
    for (const TWildcardMask& mask : wildcard_masks_) {
        if (!mask.folder.empty() && !WildcardMatch(folder, 1, mask.folder, 1)) {
            continue;
        }
        if (WildcardMatch(name, 1, mask.name, 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace zip
