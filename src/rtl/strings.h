// Text helpers of the run-time layer: UTF-8 <-> UTF-16 and a string list saved with CR LF.
// Text is UTF-8 in std::string; UTF-16 is used only at the Windows boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

class TStream;

// Invalid input (bad UTF-8 sequences, unpaired surrogates) becomes U+FFFD; never throws.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Case is folded for ASCII letters only: other bytes (UTF-8 sequences included) compare as
// they are.
inline char UpperCaseAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperCaseAscii(a[i]) != UpperCaseAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Lines of text; Text() and the save routines end every line with CR LF.
class TStringList {
  public:
    void Add(std::string line) { lines_.push_back(std::move(line)); }
    void Clear() { lines_.clear(); }
    std::size_t Count() const { return lines_.size(); }
    const std::string& operator[](std::size_t index) const { return lines_[index]; }
    const std::vector<std::string>& Lines() const { return lines_; }

    std::string Text() const;
    // Writes Text() at the stream's position (EWriteError when it falls short).
    void SaveToStream(TStream& stream) const;
    // Creates (or truncates) the file and writes Text() (EFCreateError, EWriteError).
    void SaveToFile(const std::string& file_name) const;

  private:
    std::vector<std::string> lines_;
};

}  // namespace rtl
