// A ";"-separated list of file masks made ready once for matching many names: the list is
// split at every ";", each piece is trimmed of characters below 33 (spaces and control
// characters), its "/" become "\" and a drive or '\\server\share' prefix is dropped
// (SplitFileSpec). Masks without "*" or "?" go into hash sets keyed by their upper-cased
// text, so that a list of thousands of names costs one lookup per name; masks with wildcards
// are tried one after another. The answers are those of FileMatchesMask for each piece: ASCII
// case ignored; a mask without a folder part matches the last component at any depth, one
// with a folder part must match the name's folder part too.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/util/text_set.h"

namespace zip {

class TAbMaskList {
  public:
    explicit TAbMaskList(std::string_view mask_list);

    // Whether `path` (its separators "\" and a folder entry's trailing one removed) matches
    // one mask of the list; an empty list matches nothing.
    [[nodiscard]] bool Matches(std::string_view path) const;
    // Whether one piece of the list is exactly "*" or "*.*" (after trimming): a list that
    // means every item.
    [[nodiscard]] bool NamesEveryItem() const { return every_item_; }

  private:
    // A mask with "*" or "?", upper-cased and split at its last "\", "/" or ":"; an empty
    // folder part matches any folder.
    struct TWildcardMask {
        std::string folder;
        std::string name;
    };

    void Add(std::string_view piece);

    TAbTextSet names_;        // masks without wildcards or folder part: the last component
    TAbTextSet whole_paths_;  // masks without wildcards, with a folder part: the whole path
    std::vector<TWildcardMask> wildcard_masks_;
    bool every_item_ = false;
};

}  // namespace zip
