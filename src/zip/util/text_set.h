// A set of texts that counts how often each was added: the engine's look-ups of names and
// paths (the run's masks, the name clashes, the paths in flight, the folders a run made).
// Separate chaining over one vector of entries, indexed by a table of a power of two of
// heads; an entry stays when its count falls to zero (a run adds each text a few times at
// most). One class instead of a standard hash container per use keeps the program small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

class TAbTextSet {
  public:
    // Adds one occurrence of `text` (bytes compared exactly); true when the set held none.
    bool Insert(std::string_view text);
    // Removes one occurrence of `text`; nothing when the set holds none.
    void Remove(std::string_view text);
    // Whether the set holds at least one occurrence of `text`.
    [[nodiscard]] bool Contains(std::string_view text) const;

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct TEntry {
        std::string text;
        uint32_t hash;
        uint32_t next;  // the next entry of the same head, or kNone
        uint32_t count;
    };

    static uint32_t Hash(std::string_view text);
    // The entry of `text`, or kNone.
    uint32_t Find(std::string_view text, uint32_t hash) const;

    std::vector<TEntry> entries_;
    std::vector<uint32_t> heads_;  // the first entry whose hash ends in the index, or kNone
};

}  // namespace zip
