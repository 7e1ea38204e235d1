// Stored-name decoding of the ZIP catalog: character-set detection, the OEM-text test and the
// conversion of code-page names to UTF-8. An OEM name goes from its OEM code page straight to
// Unicode through the generated tables (never through the ANSI code page, which lacks many
// OEM characters), so no byte becomes "?"; Windows uses the system's pages for the pages the
// tables do not hold, unless a test or tool overrides them.
#include "zip/names.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "rtl/strings.h"
#include "zip/byte_order.h"
#include "zip/codepage_tables.h"
#include "zip/util/abutils.h"

#ifdef _WIN32
#include <windows.h>

#endif

namespace zip {
namespace {

const codepage::TCodePageTable* FindTable(uint16_t code_page) {
    for (std::size_t i = 0; i < codepage::kCodePageCount; ++i) {
        if (codepage::kCodePages[i].code_page == code_page) {
            return &codepage::kCodePages[i];
        }
    }
    return nullptr;
}

const codepage::TOemLetterSets* FindLetterSets(uint16_t oem_code_page) {
    for (std::size_t i = 0; i < codepage::kOemLetterSetCount; ++i) {
        if (codepage::kOemLetterSets[i].oem_code_page == oem_code_page) {
            return &codepage::kOemLetterSets[i];
        }
    }
    return nullptr;
}

bool BitSet(const uint32_t (&bits)[4], uint8_t byte) {
    const unsigned i = byte - 0x80u;
    return ((bits[i / 32] >> (i % 32)) & 1u) != 0;
}

// The override of the code pages and the upper halves derived from it: ANSI bytes and OEM
// bytes as Unicode code points.
struct TNameConversion {
    bool overridden = false;
    TAbCodePages pages{1252, 437};
    std::array<uint16_t, 128> ansi{};
    std::array<uint16_t, 128> oem{};
};

void Derive(TNameConversion& conversion) {
    const codepage::TCodePageTable* ansi = FindTable(conversion.pages.ansi);
    const codepage::TCodePageTable* oem = FindTable(conversion.pages.oem);
    for (unsigned i = 0; i < 128; ++i) {
        // A page without a table is read as Latin-1.
        conversion.ansi[i] =
            ansi != nullptr ? ansi->upper_half[i] : static_cast<uint16_t>(0x80 + i);
    }
    for (unsigned i = 0; i < 128; ++i) {
        conversion.oem[i] = oem != nullptr ? oem->upper_half[i] : static_cast<uint16_t>(0x80 + i);
    }
}

TNameConversion& Conversion() {
    static TNameConversion conversion = [] {
        TNameConversion c;
        Derive(c);
        return c;
    }();
    return conversion;
}

// Every table value is a code point below 0x10000 and outside the surrogates, so one UTF-16
// unit each, encoded by the run-time layer's one UTF-8 encoder.
// `upper`: the 128 code points of bytes 0x80 to 0xFF.
std::string TableToUtf8(std::string_view bytes, const uint16_t* upper) {
    std::u16string wide(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        wide[i] = static_cast<char16_t>(byte < 0x80 ? byte : upper[byte - 0x80u]);
    }
    return rtl::Utf16ToUtf8(wide);
}

#ifdef _WIN32
// `bytes` in Windows code page `code_page` (CP_ACP, CP_OEMCP) as UTF-8; the bytes as they
// are when the system cannot convert them.
std::string SystemToUtf8(UINT code_page, std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int length = static_cast<int>(bytes.size());
    const int wide_length = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
    if (wide_length <= 0) {
        return std::string(bytes);
    }
    std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(wide.data()),
                        wide_length);
    return rtl::Utf16ToUtf8(wide);
}
#endif

}  // namespace

TAbCharSet DetectCharSet(std::string_view bytes) {
    int expected = 0;  // continuation bytes still expected
    bool high_seen = false;
    const auto fail = [&high_seen] { return high_seen ? csANSI : csASCII; };
    // Most names are plain ASCII: skip whole 8-byte words without a high bit first.
    std::size_t ascii = 0;
    while (bytes.size() - ascii >= 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + ascii, sizeof word);
        if ((word & 0x8080808080808080u) != 0) {
            break;
        }
        ascii += 8;
    }
    for (char c : bytes.substr(ascii)) {
        const auto byte = static_cast<uint8_t>(c);
        if (expected > 0) {
            if (byte >= 0x80 && byte <= 0xBF) {
                --expected;
                continue;
            }
            return fail();
        }
        if (byte < 0x80) {
            continue;
        }
        high_seen = true;
        if (byte >= 0xC2 && byte <= 0xDF) {
            expected = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            expected = 2;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            expected = 3;
        } else {
            return fail();  // 80-BF without a lead byte, C0, C1, F5-FF
        }
    }
    if (expected != 0) {
        return csANSI;
    }
    return high_seen ? csUTF8 : csASCII;
}

bool IsOEMText(std::string_view bytes, uint16_t oem_code_page) {
    const codepage::TOemLetterSets* sets = FindLetterSets(oem_code_page);
    if (sets == nullptr) {
        return false;
    }
    bool not_ansi_seen = false;
    for (char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {
            continue;
        }
        if (!BitSet(sets->oem_letters, byte)) {
            return false;
        }
        if (!BitSet(sets->ansi_letters, byte)) {
            not_ansi_seen = true;
        }
    }
    return not_ansi_seen;
}

bool IsOEMText(std::string_view bytes) { return IsOEMText(bytes, NameCodePages().oem); }

TAbCodePages NameCodePages() {
    const TNameConversion& conversion = Conversion();
#ifdef _WIN32
    if (!conversion.overridden) {
        return {static_cast<uint16_t>(GetACP()), static_cast<uint16_t>(GetOEMCP())};
    }
#endif
    return conversion.pages;
}

void SetNameCodePages(TAbCodePages pages) {
    TNameConversion& conversion = Conversion();
    conversion.overridden = pages.ansi != 0 || pages.oem != 0;
    conversion.pages = conversion.overridden ? pages : TAbCodePages{1252, 437};
    Derive(conversion);
}

std::string AnsiToUtf8(std::string_view bytes) {
#ifdef _WIN32
    if (!Conversion().overridden) {
        return SystemToUtf8(CP_ACP, bytes);
    }
#endif
    return TableToUtf8(bytes, Conversion().ansi.data());
}

std::string OemToUtf8(std::string_view bytes) {
#ifdef _WIN32
    if (!Conversion().overridden) {
        // The engine's table of the system's OEM page where it has one, as everywhere else.
        const codepage::TCodePageTable* table = FindTable(static_cast<uint16_t>(GetOEMCP()));
        if (table == nullptr) {
            return SystemToUtf8(CP_OEMCP, bytes);
        }
        return TableToUtf8(bytes, table->upper_half);
    }
#endif
    return TableToUtf8(bytes, Conversion().oem.data());
}

bool Utf8ToOem(std::string_view utf8, std::string& oem) {
    oem.clear();
    const std::u16string wide = rtl::Utf8ToUtf16(utf8);
    if (rtl::Utf16ToUtf8(wide) != utf8) {
        return false;  // not well-formed UTF-8
    }
#ifdef _WIN32
    if (!Conversion().overridden) {
        if (wide.empty()) {
            return true;
        }
        const auto* source = reinterpret_cast<const wchar_t*>(wide.data());
        const int length = static_cast<int>(wide.size());
        BOOL used_default = FALSE;
        const int size = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, source, length,
                                             nullptr, 0, nullptr, &used_default);
        if (size <= 0 || used_default) {
            return false;
        }
        oem.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, source, length, oem.data(), size,
                            nullptr, &used_default);
        return !used_default;
    }
#endif
    const codepage::TCodePageTable* table = FindTable(NameCodePages().oem);
    for (char16_t unit : wide) {
        if (unit < 0x80) {
            oem.push_back(static_cast<char>(unit));
            continue;
        }
        int found = -1;
        for (int i = 0; table != nullptr && i < 128 && found < 0; ++i) {
            if (table->upper_half[static_cast<std::size_t>(i)] == unit) {
                found = i;
            }
        }
        if (found < 0) {
            return false;  // also every half of a surrogate pair
        }
        oem.push_back(static_cast<char>(0x80 + found));
    }
    return true;
}

bool DecodeZipItemNameInto(const TAbZipDirectoryFileHeader& header, std::string& decoded) {
    const std::string& raw = header.FileName();
    // 1. UTF-8 by flag or by content.
    const TAbCharSet char_set = DetectCharSet(raw);
    if (header.IsUTF8() || char_set == csUTF8) {
        return true;
    }
    const TAbExtraField& extra = header.ExtraField();
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    // 2. Info-ZIP Unicode path: version 1, CRC-32 of the stored name, UTF-8 name.
    if (extra.Get(kAbInfoZipUnicodePathSubfieldID, data, size) && size > 6 && data[0] == 1) {
        if (Get32(data + 1) == Crc32OfBytes(raw)) {
            decoded.assign(reinterpret_cast<const char*>(data) + 5, size - 5u);
            return false;
        }
    }
    // 3. Xceed Unicode path: "NUCX", a length in UTF-16 units, the UTF-16LE name.
    if (extra.Get(kAbXceedUnicodePathSubfieldID, data, size) && size > 10 &&
        std::memcmp(data, "NUCX", 4) == 0) {
        const uint32_t units = Get32(data + 4);
        if (static_cast<uint64_t>(units) * 2 == size - 8u) {
            std::u16string wide(units, u'\0');
            for (uint32_t i = 0; i < units; ++i) {
                wide[i] = static_cast<char16_t>(Get16(data + 8 + 2 * i));
            }
            decoded = rtl::Utf16ToUtf8(wide);
            return false;
        }
    }
    // 4 to 6: code pages, which all keep plain ASCII as it is.
    if (char_set == csASCII) {
        return true;
    }
    const TAbCodePages pages = NameCodePages();
    const auto host_os = static_cast<uint8_t>(header.VersionMadeBy() >> 8);
    if (pages.ansi != pages.oem && (host_os == 0 || IsOEMText(raw, pages.oem))) {
        decoded = OemToUtf8(raw);
    } else {
        decoded = AnsiToUtf8(raw);
    }
    return false;
}

}  // namespace zip
