// Text, word-list, path, argument and delay helpers of the support library: plain free
// functions over byte strings. One byte is one character (UTF-8 text counts its bytes), text
// positions are 1-based, and case is folded for the ASCII letters only. None of them throws;
// bad or out-of-range arguments give the empty text, 0 or "-" as each declaration says.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "rtl/datetime.h"

namespace support {

// A set of byte values (0 to 255), small enough to pass by value.
class TCharSet {
  public:
    TCharSet() = default;
    // The set of the bytes of `chars`; a string_view with an explicit size may hold NULs.
    explicit TCharSet(std::string_view chars);

    bool Contains(unsigned char c) const { return bits_.test(c); }
    TCharSet& Include(unsigned char c);

  private:
    std::bitset<256> bits_;
};

// Fields: every delimiter ends the field before it. Adjacent delimiters enclose an empty
// field, a leading one makes an empty first field and a trailing one an empty last field;
// runs of delimiters are not merged and there is no quoting.

// The number of fields: 0 for the empty text, else 1 plus the number of delimiter bytes
// ("a,,b" has 3, "a," and "," have 2).
std::int64_t WordCount(std::string_view text, TCharSet delimiters);

// Finds field `n` in one scan and sets `start` and `stop` to its first and last 1-based byte
// positions (inclusive). n > 0 counts from the front, n < 0 from the back (-1 is the last
// field; INT_MIN is safe). An empty field gives start == stop + 1. When the field is missing
// (n == 0, or fewer fields than |n|) the pair is start = 1, stop = 0. A field that no byte
// closes is missing too: the empty last field after a trailing delimiter for n > 0, the empty
// first field before a leading one for n < 0 (either way the caller sees an empty field).
void WordPosition(std::string_view text, int n, std::int64_t& start, std::int64_t& stop,
                  TCharSet delimiters);

// Whether a field is taken as it stands or trimmed of leading and trailing bytes 0 to 32.
enum class TTrimMode { tmKeep, tmTrim };
// Whether ASCII letters compare case-sensitively or case-insensitively (other bytes always
// compare as they are).
enum class TCaseMatch { cmIgnoreCase, cmCaseSensitive };

// The bytes of field `n` as WordPosition finds them; empty when the field is missing. With
// tmTrim, leading and trailing bytes 0 to 32 (space and control characters) are removed.
std::string ExtractWord(std::string_view text, int n, TCharSet delimiters, TTrimMode trim);

// The 1-based number of the first field of `list` that, trimmed of bytes 0 to 32, equals
// `word` (which is not trimmed); 0 when none does or the list is empty. With cmIgnoreCase
// ASCII letters compare case-insensitively. An empty word matches the
// first empty field.
std::int64_t WordIndex(std::string_view word, std::string_view list, TCharSet delimiters,
                       TCaseMatch case_match);

// Replaces `old_text` by `new_text` as a cascade: each round replaces the first occurrence
// counted from the start of the current text, until none is left, so text the replacement
// produced can match again ("aaab", "ab" -> "b" gives "b", not "aab"). With
// cmIgnoreCase the search ignores ASCII case; the inserted text is `new_text` as given.
// Returns `text` unchanged when `old_text` is empty or equals `new_text` exactly.
// The cascade need not end. Two rules make this routine always end:
// - When `new_text` contains `old_text` (under the same case rule) every round leaves an
//   occurrence behind, so the cascade ends only when there is nothing to replace. The
//   routine then makes one left-to-right pass of non-overlapping replacements, which gives
//   the same text where the cascade ends (no occurrence) and a useful text where it doesn't.
// - Other replacements no shorter than `old_text` can also grow without end ("ab" -> "bbaa"
//   on "aab") or grow so far that the text cannot be held ("ab" -> "bba" doubles the b's for
//   every a before them). Once the cascade has handled 4 Mi + 8 * text.size() bytes
//   without ending, it is abandoned for the same single pass over the original text.
//   Replacements shorter than `old_text` always end and are never cut short.
// Cost: linear in the bytes handled (about text.size() plus the inserted bytes).
std::string ReplaceAll(std::string_view text, std::string_view old_text, std::string_view new_text,
                       TCaseMatch case_match);

// ReplaceAll with an empty replacement, cascading the same way ("aabb" minus "ab" is empty).
std::string RemoveAll(std::string_view text, std::string_view sub, TCaseMatch case_match);

// `first` + `separator` + `second`, except: an empty `first` gives `second`; when `first`
// ends or a non-empty `second` starts with `separator`, the two are joined without adding
// one (a separator on both sides then occurs twice: "name." and ".txt" give "name..txt").
std::string JoinWith(std::string_view first, std::string_view second, char separator);

// A byte count in the largest 1024-based unit it reaches: "1023 b", then Size / unit with
// exactly `decimals` digits after "." (no point for 0) and " kb", " mb", " gb", " tb" or
// " pb"; "-" for a size below 1. The quotient is computed exactly in integers (the unit is a
// power of two) and written locale-free. Exact halves of the last shown digit go to the
// even digit (1280 bytes with one decimal is "1.2 kb", 2560 is "2.5 kb", 3.5 kb with none
// is "4 kb"); every other quotient goes to the nearest shown value.
std::string SizeToText(std::uint8_t decimals, std::int64_t size);

// A part of a text: a view made where it is written, so that the length of a literal is known
// there (the library's string_view constructor from a pointer, and std::string's conversion,
// stay calls in the shipped build for size, one per part).
class TTextPart {
  public:
    [[gnu::always_inline]] TTextPart(const char* text) : view_(text, __builtin_strlen(text)) {}
    [[gnu::always_inline]] TTextPart(const std::string& text) : view_(text.data(), text.size()) {}
    [[gnu::always_inline]] TTextPart(std::string_view text) : view_(text) {}
    [[gnu::always_inline]] operator std::string_view() const { return view_; }

  private:
    std::string_view view_;
};

// The parts one after the other, in one allocation: the one place that builds texts from
// pieces, so that callers carry no chain of temporary strings.
std::string Concat(std::initializer_list<TTextPart> parts);

// `folder` + "\" + `name`, without the "\" when `folder` already ends in "\" or "/". An
// empty folder gives "\" + name; `name` is never trimmed.
std::string AddPath(std::string_view folder, std::string_view name);

// AddPath of the executable's folder (ParamString(0) up to and including its last "\", "/"
// or ":"; empty when there is none) and `name`.
std::string AppPath(std::string_view name);

// The file name of the module that contains this library (here always the executable, as
// the library is static), at most 260 characters as the system's query returns it: on
// Windows 260 UTF-16 units, converted to UTF-8; elsewhere 260 bytes. Empty on failure.
std::string ModuleFileName();

// Command-line argument `n` as the run time split the command line. n <= 0 gives argument 0,
// the executable's whole full path (never cut, so files beside it are found in a deep
// folder too); 1 to the argument count minus 1
// give that argument; larger n the empty text.
std::string ParamString(int n);

// A file name made of `prefix`, `count` random characters and `suffix`, placed in `folder`
// by AddPath, and given `extension` by JoinWith with "." (a leading dot is optional). An
// empty folder means the temporary folder ("TEMP", else "TMP", with a trailing "\" added as
// AddPath does; empty when both are unset, so the name then starts with "\"). Each random
// character is one of A..Y, a..y or 0..8 (never Z, z or 9): first a class, 0..2, then a
// letter 0..24 or a digit 0..8, each drawn as the upper 32 bits of V * n from the
// process-wide generator. A count of 0 or below adds no characters. Nothing checks that the
// file is new. Empty only when memory runs out for a huge count.
std::string RandomFileName(std::string_view extension, std::string_view folder,
                           std::string_view prefix, std::string_view suffix, int count);

// Reseeds the process-wide generator behind RandomFileName (a PCG-XSH-RR 64/32 generator,
// otherwise seeded once from the millisecond tick count on first use). For tests. The
// generator has no lock: use it from the user-interface thread only, as RandomFileName is.
void RandomSeed(std::uint32_t seed);

// Time amounts below are in hundred-thousandths of a day: 1 is 0.864 s, 3 about 2.6 s.

// A span timer kept in the caller's `start` (a local date-time; 0 = no span running).
// With start == 0, sets start to now and returns false. Otherwise returns true, and resets
// start to 0, once now is strictly later than start + hundred_thousandths_of_day / 100000;
// false before that. The span is in hundred-thousandths of a day (one is 0.864 seconds); NaN
// counts as 0. The clock is local time, so a daylight-saving change while a
// span runs lengthens or shortens it by the change.
bool TimeElapsed(rtl::TDateTime& start, double hundred_thousandths_of_day);

// The window toolkit's message pump: dispatches pending messages, waiting at most
// `max_wait_ms` for one to arrive. Runs on the user-interface thread.
using TMessagePump = void (*)(std::uint32_t max_wait_ms);

// Installs the pump Delay calls (nullptr removes it). Process-wide; set on the
// user-interface thread before any Delay.
void SetMessagePump(TMessagePump pump);

// Whether Delay lets the window's handlers run while it waits.
enum class TPumpMode { pmSleep, pmPumpMessages };

// Waits until TimeElapsed with a fresh start and `hundred_thousandths_of_day` returns true
// (3 is 2.592 seconds). Between checks it calls the installed pump with a wait of a few
// milliseconds with pmPumpMessages, so window handlers (the close box included) can run during
// the wait; with pmSleep, or without a pump, it sleeps a few milliseconds. It never keeps a
// core busy. An infinite span never returns.
void Delay(TPumpMode pump_mode, double hundred_thousandths_of_day);

}  // namespace support
