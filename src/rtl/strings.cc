// UTF-8 <-> UTF-16 by hand and the CR LF string list. The UTF-8 decoder follows the Unicode
// "maximal subpart" practice: each maximal ill-formed subsequence (a stray byte, a truncated
// sequence, an overlong form, a surrogate, a value above U+10FFFF) becomes one U+FFFD.
#include "rtl/strings.h"

#include <cstdint>

#include "rtl/stream.h"

namespace rtl {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

void AppendUtf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (Unicode Table 3-7): the narrowed
        // ranges after E0, ED, F0 and F4 exclude overlongs, surrogates and values > U+10FFFF.
        std::size_t length = 0;
        uint8_t second_low = 0x80;
        uint8_t second_high = 0xBF;
        uint32_t code_point = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code_point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code_point = lead & 0x0Fu;
            second_low = lead == 0xE0 ? 0xA0 : 0x80;
            second_high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code_point = lead & 0x07u;
            second_low = lead == 0xF0 ? 0x90 : 0x80;
            second_high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += kReplacement;  // a continuation byte, C0, C1 or F5..FF
            ++i;
            continue;
        }
        std::size_t used = 1;
        bool valid = true;
        for (; used < length; ++used) {
            if (i + used >= size) {
                valid = false;
                break;
            }
            const uint8_t byte = bytes[i + used];
            const bool in_range =
                used == 1 ? byte >= second_low && byte <= second_high : IsContinuation(byte);
            if (!in_range) {
                valid = false;
                break;
            }
            code_point = (code_point << 6) | (byte & 0x3Fu);
        }
        // An invalid sequence is replaced as a whole up to the offending byte, which is then
        // read again as the start of the next sequence.
        i += used;
        if (!valid) {
            out += kReplacement;
        } else if (code_point < 0x10000) {
            out += static_cast<char16_t>(code_point);
        } else {
            code_point -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (code_point >> 10));
            out += static_cast<char16_t>(0xDC00 | (code_point & 0x3FF));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            const uint32_t low = text[i + 1];
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);  // an unpaired surrogate
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string TStringList::Text() const {
    std::size_t size = 0;
    for (const std::string& line : lines_) {
        size += line.size() + 2;
    }
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void TStringList::SaveToStream(TStream& stream) const {
    const std::string text = Text();
    stream.WriteBuffer(text.data(), text.size());
}

void TStringList::SaveToFile(const std::string& file_name) const {
    TFileStream file(file_name, fmCreate);
    SaveToStream(file);
}

}  // namespace rtl
