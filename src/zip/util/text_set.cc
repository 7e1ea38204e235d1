// The counting text set (see text_set.h). The table doubles when there are as many entries
// as heads, so that a chain holds one entry on average.
#include "zip/util/text_set.h"

#include <stdexcept>

namespace zip {

uint32_t TAbTextSet::Hash(std::string_view text) {
    // FNV-1a, 32 bits: offset basis 2166136261, prime 16777619.
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

uint32_t TAbTextSet::Find(std::string_view text, uint32_t hash) const {
    if (heads_.empty()) {
        return kNone;
    }
    for (uint32_t at = heads_[hash & (heads_.size() - 1)]; at != kNone; at = entries_[at].next) {
        const TEntry& entry = entries_[at];
        if (entry.hash == hash && entry.text == text) {
            return at;
        }
    }
    return kNone;
}

bool TAbTextSet::Insert(std::string_view text) {
    const uint32_t hash = Hash(text);
    const uint32_t found = Find(text, hash);
    if (found != kNone) {
        return entries_[found].count++ == 0;
    }
    if (entries_.size() >= kNone - 1) {
        throw std::length_error("TAbTextSet");
    }
    if (entries_.size() >= heads_.size()) {
        // Twice the heads (at least 16), every entry linked again.
        heads_.assign(heads_.empty() ? 16 : heads_.size() * 2, kNone);
        for (uint32_t at = 0; at < entries_.size(); ++at) {
            uint32_t& head = heads_[entries_[at].hash & (heads_.size() - 1)];
            entries_[at].next = head;
            head = at;
        }
    }
    uint32_t& head = heads_[hash & (heads_.size() - 1)];
    entries_.push_back(TEntry{std::string(text), hash, head, 1});
    head = static_cast<uint32_t>(entries_.size() - 1);
    return true;
}

void TAbTextSet::Remove(std::string_view text) {
    const uint32_t found = Find(text, Hash(text));
    if (found != kNone && entries_[found].count > 0) {
        --entries_[found].count;
    }
}

bool TAbTextSet::Contains(std::string_view text) const {
    const uint32_t found = Find(text, Hash(text));
    return found != kNone && entries_[found].count > 0;
}

}  // namespace zip
