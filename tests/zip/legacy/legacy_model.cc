// The plain model of the legacy expanders (see the header). Every step is the literal one:
// no tables beyond those the description names, no fast paths.
#include "legacy_model.h"

#include <array>

namespace legacy_model {
namespace {

// Expands one compressed input into a growing byte vector by one of three methods, which the
// Expand function at the end picks. Each method pulls its codes through Bits, which keeps the
// input position, the current byte and the input-end flag, and appends to out; that vector is also
// the history that copies read from. The methods test the flag after reading a code or a whole
// copy and drop what ran past the end. A TModel serves one expansion, since nothing resets its
// state.
class TModel {
  public:
    TModel(const uint8_t* data, std::size_t size, int32_t uncompressed_size)
        : data_(data), size_(size), uncompressed_size_(uncompressed_size) {}

    std::vector<uint8_t> out;

    void Unshrink();
    void Unreduce(int factor);
    void Unimplode(bool large_dictionary, bool literal_tree);

  private:
    struct TEntry {
        int bit_length = 0;
        int value = 0;
        // Held with the first transmitted bit in bit 0, the order in which Decode collects bits.
        uint16_t code = 0;
    };
    using TTree = std::vector<TEntry>;

    // N bits, least significant first, one input byte at a time. A byte past the end sets
    // the input-end flag and reads as 0.
    uint32_t Bits(int n) {
        uint32_t result = 0;
        for (int got = 0; got < n; ++got) {
            if (bits_left_ == 0) {
                if (position_ < size_) {
                    current_ = data_[position_++];
                } else {
                    input_end_ = true;
                    current_ = 0;
                }
                // Only a read that needs a new byte can raise the flag: with one input byte,
                // Bits(8) leaves it clear and the next Bits(1) sets it.
                bits_left_ = 8;
            }
            result |= static_cast<uint32_t>(current_ & 1U) << got;
            current_ = static_cast<uint8_t>(current_ >> 1);
            --bits_left_;
        }
        return result;
    }
    // The signed comparison makes a size of 0 or below count as reached at once, so reduce and
    // implode then write nothing. Unshrink does not ask.
    bool SizeReached() const {
        return static_cast<int64_t>(out.size()) >= static_cast<int64_t>(uncompressed_size_);
    }
    // May read bytes that this same copy has just appended: a source one byte back with count 5
    // repeats the last byte five times. Positions before the start give zeros.
    void Copy(int64_t source, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++source) {
            out.push_back(source < 0 ? 0 : out[static_cast<std::size_t>(source)]);
        }
    }
    TTree ReadTree(int entry_count);
    int Decode(const TTree& tree);

    const uint8_t* data_;
    std::size_t size_;
    int32_t uncompressed_size_;
    std::size_t position_ = 0;
    uint8_t current_ = 0;
    int bits_left_ = 0;
    bool input_end_ = false;
};

void TModel::Unshrink() {
    // Marks a free code. The partial clear uses bit 15 as its own mark, and setting that bit
    // leaves 0xFFFF unchanged, so free codes stay free through it.
    constexpr uint16_t kFree = 0xFFFF;
    std::vector<uint16_t> prefix(8193, kFree);
    std::vector<uint8_t> suffix(8193, 0);
    for (int code = 0; code < 256; ++code) {
        prefix[static_cast<std::size_t>(code)] = 0;
        suffix[static_cast<std::size_t>(code)] = static_cast<uint8_t>(code);
    }
    int code_bits = 9;
    uint32_t next_free = 257;
    // The first code has no predecessor and comes out as its low byte without a table lookup: 300
    // gives 44.
    uint32_t previous = Bits(code_bits);
    if (input_end_) {
        return;
    }
    uint8_t first_char = static_cast<uint8_t>(previous);
    out.push_back(first_char);
    while (!input_end_) {
        uint32_t code = Bits(code_bits);
        while (code == 256 && !input_end_) {
            const uint32_t sub_code = Bits(code_bits);
            if (sub_code == 1) {
                if (++code_bits > 13) {
                    return;
                }
            } else if (sub_code == 2) {
                // Partial clear: mark the codes below next_free, unmark those that are the prefix
                // of a code in use, free what is still marked. With 257 = ab, 258 = ba and 259 =
                // abc, 259 points to 257, so 257 stays and the other two go.
                for (uint32_t c = 257; c < next_free; ++c) {
                    prefix[c] |= 0x8000;
                }
                for (uint32_t c = 257; c < next_free; ++c) {
                    if (prefix[c] != kFree) {
                        const uint32_t parent = prefix[c] & 0x7FFFU;
                        if (parent >= 257 && prefix[parent] != kFree) {
                            prefix[parent] &= 0x7FFF;
                        }
                    }
                }
                for (uint32_t c = 257; c < next_free; ++c) {
                    if ((prefix[c] & 0x8000) != 0) {
                        prefix[c] = kFree;
                    }
                }
                next_free = 257;
                while (next_free < 8192 && prefix[next_free] != kFree) {
                    ++next_free;
                }
            }
            code = Bits(code_bits);
        }
        if (input_end_) {
            return;
        }
        const uint32_t incoming = code;
        std::vector<uint8_t> stack;
        // A code not defined yet stands for the previous string plus its first character, so that
        // character goes on the stack and the walk starts from previous.
        if (code >= 257 && prefix[code] == kFree) {
            stack.push_back(first_char);
            code = previous;
        }
        while (code >= 257) {
            // When previous is itself undefined the walk keeps returning to it; this limit ends
            // it, with nothing of the current string written.
            if (stack.size() == 8193) {
                return;
            }
            if (prefix[code] == kFree) {
                stack.push_back(first_char);
                code = previous;
            } else {
                stack.push_back(suffix[code]);
                code = prefix[code];
            }
        }
        // The walk met the characters last to first, so the root is written first and the stack
        // unwound after it.
        first_char = suffix[code];
        out.push_back(first_char);
        for (std::size_t i = stack.size(); i-- > 0;) {
            out.push_back(stack[i]);
        }
        // The new entry is the previous string plus the first character of this one. A full table
        // takes no more entries, and codes that survived a clear are skipped.
        if (next_free < 8192) {
            prefix[next_free] = static_cast<uint16_t>(previous);
            suffix[next_free] = first_char;
            do {
                ++next_free;
            } while (next_free < 8192 && prefix[next_free] != kFree);
        }
        previous = incoming;
    }
}

void TModel::Unreduce(int factor) {
    std::array<std::vector<uint8_t>, 256> sets;
    for (int ch = 255; ch >= 0; --ch) {
        const uint32_t count = Bits(6);
        for (uint32_t i = 0; i < count; ++i) {
            sets[static_cast<std::size_t>(ch)].push_back(static_cast<uint8_t>(Bits(8)));
        }
    }
    // The low 8 - factor bits of V hold the length, the top ones the high part of the distance.
    // The mask runs from 0x7F at factor 1 to 0x0F at factor 4.
    const uint32_t mask = 0x7FU >> (factor - 1);
    uint32_t last = 0;
    int state = 0;
    uint32_t v = 0;
    uint32_t length = 0;
    while (!input_end_ && !SizeReached()) {
        const std::vector<uint8_t>& set = sets[last];
        uint32_t ch = 0;
        if (set.empty()) {
            ch = Bits(8);
        } else if (Bits(1) == 1) {
            ch = Bits(8);
        } else {
            // An index takes at least 1 bit: 1 or 2 followers need 1, 5 need 3, 63 need 6. An
            // index beyond the set reads as 0.
            int bits = 1;
            while ((std::size_t{1} << bits) < set.size()) {
                ++bits;
            }
            const uint32_t index = Bits(bits);
            ch = index < set.size() ? set[index] : 0;
        }
        if (input_end_) {
            return;
        }
        if (state == 0) {
            if (ch != 144) {
                out.push_back(static_cast<uint8_t>(ch));
            } else {
                state = 1;
            }
        } else if (state == 1) {
            if (ch == 0) {
                out.push_back(144);
                state = 0;
            } else {
                v = ch;
                length = v & mask;
                state = length == mask ? 2 : 3;
            }
        } else if (state == 2) {
            length += ch;
            state = 3;
        } else {
            // With factor 2, V = 0x42 and a last byte of 43 give distance 1 * 256 + 43 + 1 = 300
            // and length 2 + 3 = 5.
            const int64_t distance = static_cast<int64_t>(v >> (8 - factor)) * 256 + ch + 1;
            Copy(static_cast<int64_t>(out.size()) - distance, length + 3);
            state = 0;
        }
        // The next set is chosen by the decoded symbol, the bytes that describe a copy included,
        // not by the last byte written.
        last = ch;
    }
}

TModel::TTree TModel::ReadTree(int entry_count) {
    TTree tree(static_cast<std::size_t>(entry_count));
    for (int i = 0; i < entry_count; ++i) {
        tree[static_cast<std::size_t>(i)].value = i;
    }
    const uint32_t bytes = Bits(8) + 1;
    int filled = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t run = Bits(8);
        for (uint32_t j = 0; j <= (run >> 4); ++j) {
            // Runs beyond the tree's entries are still read, to keep the input in step, but
            // dropped. A run byte 0x75 gives 8 entries of 6 bits.
            if (filled < entry_count) {
                tree[static_cast<std::size_t>(filled++)].bit_length =
                    static_cast<int>(run & 15) + 1;
            }
        }
    }
    // Gap-halving exchange sort on (bit length, value).
    const auto after = [](const TEntry& a, const TEntry& b) {
        return a.bit_length > b.bit_length || (a.bit_length == b.bit_length && a.value > b.value);
    };
    for (int gap = entry_count / 2; gap > 0; gap /= 2) {
        bool swapped = true;
        while (swapped) {
            swapped = false;
            for (int i = 0; i + gap < entry_count; ++i) {
                TEntry& a = tree[static_cast<std::size_t>(i)];
                TEntry& b = tree[static_cast<std::size_t>(i + gap)];
                if (after(a, b)) {
                    std::swap(a, b);
                    swapped = true;
                }
            }
        }
    }
    uint16_t code = 0;
    uint16_t increment = 0;
    int last_length = 0;
    // Codes are given from the longest entry to the shortest, left-aligned in 16 bits; the step
    // added is that of the entry handled before. With 64 entries of 6 bits, value 63 gets 0 and
    // value 62 gets 0x0400, which is 000001.
    for (int i = entry_count - 1; i >= 0; --i) {
        TEntry& entry = tree[static_cast<std::size_t>(i)];
        code = static_cast<uint16_t>(code + increment);
        if (entry.bit_length != last_length) {
            last_length = entry.bit_length;
            increment = static_cast<uint16_t>(1U << (16 - last_length));
        }
        uint16_t reversed = 0;
        for (int bit = 0; bit < 16; ++bit) {
            reversed = static_cast<uint16_t>((reversed << 1) | ((code >> bit) & 1));
        }
        entry.code = reversed;
    }
    return tree;
}

int TModel::Decode(const TTree& tree) {
    uint32_t bits_read = 0;
    int count = 0;
    std::size_t i = 0;
    for (;;) {
        bits_read |= Bits(1) << count;
        ++count;
        // The entries are sorted by length, so i only moves forward. If none matches, the result
        // is 0 after at most 16 bits.
        while (i < tree.size() && tree[i].bit_length <= count) {
            if (tree[i].bit_length == count && tree[i].code == bits_read) {
                return tree[i].value;
            }
            ++i;
        }
        if (i >= tree.size()) {
            return 0;
        }
    }
}

void TModel::Unimplode(bool large_dictionary, bool literal_tree) {
    const int dictionary_bits = large_dictionary ? 7 : 6;
    const uint32_t minimum = literal_tree ? 3 : 2;
    TTree literals;
    if (literal_tree) {
        literals = ReadTree(256);
    }
    const TTree lengths = ReadTree(64);
    const TTree distances = ReadTree(64);
    while (!input_end_ && !SizeReached()) {
        if (Bits(1) == 1) {
            const uint32_t literal =
                literal_tree ? static_cast<uint32_t>(Decode(literals)) : Bits(8);
            if (input_end_) {
                return;
            }
            out.push_back(static_cast<uint8_t>(literal));
        } else {
            uint32_t distance = Bits(dictionary_bits);
            // The tree gives the upper 6 bits of the distance above the raw low ones: with 7 low
            // bits, 71 and 1 make 199, which means 200 bytes back.
            distance += static_cast<uint32_t>(Decode(distances)) << dictionary_bits;
            uint32_t length = static_cast<uint32_t>(Decode(lengths));
            if (length == 63) {
                length += Bits(8);
            }
            length += minimum;
            if (input_end_) {
                return;
            }
            Copy(static_cast<int64_t>(out.size()) - distance - 1, length);
        }
    }
}

}  // namespace

std::vector<uint8_t> Expand(const uint8_t* data, std::size_t size, int method,
                            int32_t uncompressed_size, int dictionary_size, int tree_count) {
    // A method outside 1 to 6 leaves the output empty instead of raising an error.
    TModel model(data, size, uncompressed_size);
    if (method == 1) {
        model.Unshrink();
    } else if (method >= 2 && method <= 5) {
        model.Unreduce(method - 1);
    } else if (method == 6) {
        model.Unimplode(dictionary_size == 2, tree_count == 3);
    }
    return model.out;
}

}  // namespace legacy_model
