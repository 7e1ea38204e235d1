// Text, word-list, path, argument and delay helpers. Field scans walk the text once without
// copying it; ReplaceAll runs its cascade as a stack machine (an occurrence-free output, and
// the replacement pushed back in front of the unread input) over a Knuth-Morris-Pratt
// matcher, so each byte handled costs O(1) amortised instead of a rescan from the start.
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "rtl/system.h"

namespace support {

namespace {

// Bytes 0 to 32 (space and control characters) are what trimming removes.
bool IsTrimmed(unsigned char c) { return c <= 32; }

std::string_view TrimControls(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsTrimmed(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && IsTrimmed(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

// ASCII-only case folding: A..Z become a..z, every other byte stays as it is.
unsigned char FoldByte(unsigned char c, bool case_sensitive) {
    if (!case_sensitive && c >= 'A' && c <= 'Z') {
        return static_cast<unsigned char>(c + ('a' - 'A'));
    }
    return c;
}

bool EqualText(std::string_view a, std::string_view b, bool case_sensitive) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldByte(static_cast<unsigned char>(a[i]), case_sensitive) !=
            FoldByte(static_cast<unsigned char>(b[i]), case_sensitive)) {
            return false;
        }
    }
    return true;
}

// Knuth-Morris-Pratt matcher for one non-empty pattern under a case rule. A state is the
// number of pattern bytes matched so far; Step() is only ever given states below Size().
class TMatcher {
  public:
    TMatcher(std::string_view pattern, bool case_sensitive)
        : case_sensitive_(case_sensitive), pattern_(pattern.size(), '\0'), border_(pattern.size()) {
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            pattern_[i] =
                static_cast<char>(FoldByte(static_cast<unsigned char>(pattern[i]), case_sensitive));
        }
        // border_[i]: length of the longest proper prefix of pattern_[0..i] that is also
        // its suffix, where a failed match at state i + 1 resumes.
        std::size_t k = 0;
        for (std::size_t i = 1; i < pattern_.size(); ++i) {
            while (k > 0 && pattern_[i] != pattern_[k]) {
                k = border_[k - 1];
            }
            if (pattern_[i] == pattern_[k]) {
                ++k;
            }
            border_[i] = k;
        }
    }

    std::size_t Size() const { return pattern_.size(); }

    std::size_t Step(std::size_t state, unsigned char byte) const {
        const char c = static_cast<char>(FoldByte(byte, case_sensitive_));
        while (state > 0 && pattern_[state] != c) {
            state = border_[state - 1];
        }
        if (pattern_[state] == c) {
            ++state;
        }
        return state;
    }

    // The state after `text`, which must not contain the pattern.
    std::size_t StateAfter(std::string_view text) const {
        std::size_t state = 0;
        for (const char c : text) {
            state = Step(state, static_cast<unsigned char>(c));
        }
        return state;
    }

    bool FoundIn(std::string_view text) const {
        std::size_t state = 0;
        for (const char c : text) {
            state = Step(state, static_cast<unsigned char>(c));
            if (state == Size()) {
                return true;
            }
        }
        return false;
    }

  private:
    bool case_sensitive_;
    std::string pattern_;  // folded
    std::vector<std::size_t> border_;
};

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
// Bytes a cascade that may not end can handle before it is abandoned: 4 Mi plus 8 per byte
// of the text, ample for any cascade that ends on the installer's texts and a bound on the
// memory a runaway one takes.
constexpr std::uint64_t kCascadeBaseBudget = std::uint64_t{1} << 22;
constexpr std::uint64_t kCascadeBudgetPerByte = 8;

enum class TPass { psCascade, psSingle };

// Replaces the occurrences of the matcher's pattern in `text` by `replacement` into `out`.
// psSingle: one left-to-right pass of non-overlapping replacements. psCascade: the first
// occurrence in the current text is replaced, again and again, until there is none.
// The cascade invariant: text = out + pending (read from its back) + text[next..], and out
// holds no occurrence, so the first occurrence of the whole is the first one to end while
// bytes move to out; after a replacement only its last Size() - 1 bytes can take part in the
// next one. Returns false when more than `budget` bytes were handled.
bool Rewrite(std::string_view text, const TMatcher& matcher, std::string_view replacement,
             TPass pass, std::uint64_t budget, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::string pending;  // a stack: its last byte is the next to read
    std::size_t next = 0;
    std::size_t state = 0;
    std::uint64_t handled = 0;
    const std::size_t pattern_size = matcher.Size();
    for (;;) {
        char c;
        if (!pending.empty()) {
            c = pending.back();
            pending.pop_back();
        } else if (next < text.size()) {
            c = text[next++];
        } else {
            return true;
        }
        if (++handled > budget) {
            return false;
        }
        out.push_back(c);
        state = matcher.Step(state, static_cast<unsigned char>(c));
        if (state < pattern_size) {
            continue;
        }
        out.resize(out.size() - pattern_size);
        if (pass == TPass::psSingle) {
            out.append(replacement);
            state = 0;
        } else {
            pending.append(replacement.rbegin(), replacement.rend());
            const std::size_t tail = std::min(out.size(), pattern_size - 1);
            state = matcher.StateAfter(std::string_view(out).substr(out.size() - tail));
        }
    }
}

std::uint64_t CascadeBudget(std::size_t text_size) {
    const std::uint64_t size = text_size;
    if (size > (kUnlimited - kCascadeBaseBudget) / kCascadeBudgetPerByte) {
        return kUnlimited;
    }
    return kCascadeBaseBudget + kCascadeBudgetPerByte * size;
}

// PCG-XSH-RR with 64-bit state and 32-bit output (O'Neill, 2014): a 64-bit linear
// congruential step, output as the high bits xor-shifted and rotated by the top 5 bits.
class TPcg32 {
  public:
    explicit TPcg32(std::uint64_t seed) { Seed(seed); }

    void Seed(std::uint64_t seed) {
        state_ = 0;
        Next();
        state_ += seed;
        Next();
    }

    std::uint32_t Next() {
        const std::uint64_t old = state_;
        state_ = old * kMultiplier + kIncrement;
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rotation = static_cast<std::uint32_t>(old >> 59);
        return (xorshifted >> rotation) | (xorshifted << ((32 - rotation) & 31));
    }

  private:
    static constexpr std::uint64_t kMultiplier = 6364136223846793005u;
    static constexpr std::uint64_t kIncrement = 1442695040888963407u;
    std::uint64_t state_ = 0;
};

// The process-wide generator, seeded from the tick count when first used (the installer's
// first use comes at start-up, before the window exists).
TPcg32& Generator() {
    static TPcg32 generator(rtl::GetTickCount64Ms());
    return generator;
}

// A number from 0 to n - 1: the upper 32 bits of the 64-bit product V * n.
std::uint32_t Draw(std::uint32_t n) {
    return static_cast<std::uint32_t>((std::uint64_t{Generator().Next()} * n) >> 32);
}

// Delay's wait between two checks of the clock.
constexpr std::uint32_t kDelayPollMs = 10;

TMessagePump g_message_pump = nullptr;

}  // namespace

TCharSet::TCharSet(std::string_view chars) {
    for (const char c : chars) {
        bits_.set(static_cast<unsigned char>(c));
    }
}

TCharSet& TCharSet::Include(unsigned char c) {
    bits_.set(c);
    return *this;
}

std::int64_t WordCount(std::string_view text, TCharSet delimiters) {
    if (text.empty()) {
        return 0;
    }
    std::int64_t count = 1;
    for (const char c : text) {
        if (delimiters.Contains(static_cast<unsigned char>(c))) {
            ++count;
        }
    }
    return count;
}

void WordPosition(std::string_view text, int n, std::int64_t& start, std::int64_t& stop,
                  TCharSet delimiters) {
    start = 1;
    stop = 0;
    const auto length = static_cast<std::int64_t>(text.size());
    const bool reversed = n < 0;
    // Widened before negating: -INT_MIN does not fit an int.
    std::int64_t remaining = reversed ? -static_cast<std::int64_t>(n) : n;
    if (remaining == 0) {
        return;
    }
    // Whether the byte at 1-based position `p` of the scanned text is a delimiter; for a
    // negative n the scanned text is the given one reversed.
    const auto is_delimiter = [&](std::int64_t p) {
        const char c = reversed ? text[static_cast<std::size_t>(length - p)]
                                : text[static_cast<std::size_t>(p - 1)];
        return delimiters.Contains(static_cast<unsigned char>(c));
    };
    for (std::int64_t p = 1; p <= length; ++p) {
        // A field ends at each delimiter and at the last byte (once, if it is both).
        if (!is_delimiter(p) && p != length) {
            continue;
        }
        if (--remaining != 0) {
            continue;
        }
        const std::int64_t last = is_delimiter(p) ? p - 1 : p;
        std::int64_t first = last;
        while (first > 0 && !is_delimiter(first)) {
            --first;
        }
        ++first;
        if (reversed) {
            // Position p of the reversed text is length + 1 - p of the given one.
            start = length + 1 - last;
            stop = length + 1 - first;
        } else {
            start = first;
            stop = last;
        }
        return;
    }
}

std::string ExtractWord(std::string_view text, int n, TCharSet delimiters, TTrimMode trim) {
    std::int64_t start = 0;
    std::int64_t stop = 0;
    WordPosition(text, n, start, stop, delimiters);
    if (start > stop) {
        return {};
    }
    std::string_view word = text.substr(static_cast<std::size_t>(start - 1),
                                        static_cast<std::size_t>(stop - start + 1));
    if (trim == TTrimMode::tmTrim) {
        word = TrimControls(word);
    }
    return std::string(word);
}

std::int64_t WordIndex(std::string_view word, std::string_view list, TCharSet delimiters,
                       TCaseMatch case_match) {
    const bool case_sensitive = case_match == TCaseMatch::cmCaseSensitive;
    if (list.empty()) {
        return 0;
    }
    // The fields in order, as ExtractWord gives them for 1 to WordCount(list).
    std::int64_t index = 1;
    std::size_t field_begin = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && !delimiters.Contains(static_cast<unsigned char>(list[i]))) {
            continue;
        }
        const std::string_view field = TrimControls(list.substr(field_begin, i - field_begin));
        if (EqualText(field, word, case_sensitive)) {
            return index;
        }
        ++index;
        field_begin = i + 1;
    }
    return 0;
}

std::string ReplaceAll(std::string_view text, std::string_view old_text, std::string_view new_text,
                       TCaseMatch case_match) {
    if (old_text.empty() || old_text == new_text) {
        return std::string(text);
    }
    try {
        const TMatcher matcher(old_text, case_match == TCaseMatch::cmCaseSensitive);
        std::string out;
        if (!matcher.FoundIn(new_text)) {
            // A replacement shorter than the pattern shrinks the text each round: it ends.
            const std::uint64_t budget =
                new_text.size() < old_text.size() ? kUnlimited : CascadeBudget(text.size());
            if (Rewrite(text, matcher, new_text, TPass::psCascade, budget, out)) {
                return out;
            }
        }
        Rewrite(text, matcher, new_text, TPass::psSingle, kUnlimited, out);
        return out;
    } catch (const std::exception&) {
        // Out of memory for a result too large to hold: the helpers' failure result.
        return {};
    }
}

std::string RemoveAll(std::string_view text, std::string_view sub, TCaseMatch case_match) {
    return ReplaceAll(text, sub, {}, case_match);
}

std::string JoinWith(std::string_view first, std::string_view second, char separator) {
    std::string result(first);
    if (first.empty()) {
        result = second;
    } else if (first.back() == separator || (!second.empty() && second.front() == separator)) {
        result += second;
    } else {
        result += separator;
        result += second;
    }
    return result;
}

std::string SizeToText(std::uint8_t decimals, std::int64_t size) {
    // Size / 2^shift in integers: the whole part is size >> shift, and the fraction below
    // 2^shift gives one decimal digit per multiplication by ten (fraction * 10 < 2^54, no
    // overflow). What is left after the last digit decides the rounding.
    struct TUnit {
        int shift;
        char letter;
    };
    static constexpr TUnit kUnits[] = {{50, 'p'}, {40, 't'}, {30, 'g'}, {20, 'm'}, {10, 'k'}};
    if (size < 1) {
        return "-";
    }
    for (const TUnit& unit : kUnits) {
        const auto bytes = static_cast<std::uint64_t>(size);
        const std::uint64_t unit_bytes = std::uint64_t{1} << unit.shift;
        if (bytes < unit_bytes) {
            continue;
        }
        std::uint64_t whole = bytes >> unit.shift;
        std::uint64_t fraction = bytes & (unit_bytes - 1);
        std::string digits(decimals, '0');
        for (char& digit : digits) {
            fraction *= 10;
            digit = static_cast<char>('0' + (fraction >> unit.shift));
            fraction &= unit_bytes - 1;
        }
        // Above half of the last digit rounds up, exactly half goes to the even digit.
        const bool last_odd = digits.empty() ? (whole & 1) != 0 : ((digits.back() - '0') & 1) != 0;
        const std::uint64_t half = unit_bytes >> 1;
        if (fraction > half || (fraction == half && last_odd)) {
            std::size_t i = digits.size();
            while (i > 0 && digits[i - 1] == '9') {
                digits[--i] = '0';
            }
            if (i > 0) {
                ++digits[i - 1];
            } else {
                ++whole;
            }
        }
        std::string result = std::to_string(whole);
        if (decimals > 0) {
            result += '.';
            result += digits;
        }
        result += ' ';
        result += unit.letter;
        result += 'b';
        return result;
    }
    return std::to_string(size) + " b";
}

std::string Concat(std::initializer_list<TTextPart> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) {
        size += part.size();
    }
    std::string result;
    result.reserve(size);
    for (std::string_view part : parts) {
        result += part;
    }
    return result;
}

std::string AddPath(std::string_view folder, std::string_view name) {
    std::string result(folder);
    if (result.empty() || (result.back() != '\\' && result.back() != '/')) {
        result += '\\';
    }
    result += name;
    return result;
}

std::string AppPath(std::string_view name) {
    const std::string program = ParamString(0);
    const std::size_t separator = program.find_last_of("\\/:");
    const std::string_view folder = separator == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(program).substr(0, separator + 1);
    return AddPath(folder, name);
}

std::string ParamString(int n) {
    if (n <= 0) {
        return rtl::ParamStr(0);  // the whole path, whatever its length
    }
    if (n > rtl::ParamCount()) {
        return {};
    }
    return rtl::ParamStr(n);
}

std::string RandomFileName(std::string_view extension, std::string_view folder,
                           std::string_view prefix, std::string_view suffix, int count) {
    try {
        std::string directory(folder);
        if (directory.empty()) {
            directory = rtl::GetEnvironmentVariableText("TEMP");
            if (directory.empty()) {
                directory = rtl::GetEnvironmentVariableText("TMP");
            }
            if (!directory.empty()) {
                directory = AddPath(directory, {});
            }
        }
        std::string name(prefix);
        for (int i = 0; i < count; ++i) {
            // Three classes: 25 upper-case letters A..Y, 25 lower-case a..y, 9 digits 0..8.
            switch (Draw(3)) {
                case 0:
                    name += static_cast<char>('A' + Draw(25));
                    break;
                case 1:
                    name += static_cast<char>('a' + Draw(25));
                    break;
                default:
                    name += static_cast<char>('0' + Draw(9));
                    break;
            }
        }
        name += suffix;
        std::string result = AddPath(directory, name);
        if (!extension.empty()) {
            result = JoinWith(result, extension, '.');
        }
        return result;
    } catch (const std::exception&) {
        // Out of memory for a huge count: the helpers' failure result.
        return {};
    }
}

void RandomSeed(std::uint32_t seed) { Generator().Seed(seed); }

bool TimeElapsed(rtl::TDateTime& start, double hundred_thousandths_of_day) {
    constexpr double kHundredThousandthsPerDay = 100000;
    const double span_days = std::isnan(hundred_thousandths_of_day)
                                 ? 0
                                 : hundred_thousandths_of_day / kHundredThousandthsPerDay;
    if (start == 0) {
        start = rtl::Now();
        return false;
    }
    if (rtl::Now() > start + span_days) {
        start = 0;
        return true;
    }
    return false;
}

void SetMessagePump(TMessagePump pump) { g_message_pump = pump; }

void Delay(TPumpMode pump_mode, double hundred_thousandths_of_day) {
    rtl::TDateTime start = 0;
    while (!TimeElapsed(start, hundred_thousandths_of_day)) {
        const TMessagePump pump = g_message_pump;
        if (pump_mode == TPumpMode::pmPumpMessages && pump != nullptr) {
            pump(kDelayPollMs);
        } else {
            rtl::SleepMs(kDelayPollMs);
        }
    }
}

}  // namespace support
