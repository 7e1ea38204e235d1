// Decoding of stored item names into UTF-8 (ZIP application note, appendix D): the UTF-8
// flag, the Info-ZIP and Xceed Unicode path sub-fields, and the OEM and ANSI code pages of
// names without either, with built-in tables for overridden code pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zip/catalog_records.h"

namespace zip {

enum TAbCharSet : uint8_t { csASCII, csANSI, csUTF8 };

// Whether `bytes` are plain ASCII, well-formed UTF-8 with non-ASCII bytes, or anything else.
TAbCharSet DetectCharSet(std::string_view bytes);
// Whether `bytes` look like text in OEM code page `oem_code_page` rather than in its ANSI
// companion: every byte >= 0x80 is an OEM letter and at least one is not an ANSI letter.
// Knows code pages 437, 720, 737, 775, 850, 852, 855, 857, 862 and 866; false for others.
bool IsOEMText(std::string_view bytes, uint16_t oem_code_page);
// The same with the OEM code page of NameCodePages().
bool IsOEMText(std::string_view bytes);

// The code pages in which stored names without a UTF-8 marking or Unicode path are read.
struct TAbCodePages {
    uint16_t ansi;
    uint16_t oem;
};
// Windows: the system's (GetACP, GetOEMCP) unless overridden; POSIX: 1252 and 437 unless
// overridden.
TAbCodePages NameCodePages();
// Overrides the code pages process-wide (for tests and tools); {0, 0} restores the default.
// With an override, conversion uses built-in tables of the OEM pages IsOEMText knows and of
// their ANSI companions (1250 to 1257); bytes of any other page are read as Latin-1.
void SetNameCodePages(TAbCodePages pages);
// Stored bytes in ANSI code page / OEM code page of NameCodePages() as UTF-8, each code page
// straight to Unicode (an OEM name never passes through the ANSI page). Bytes < 0x80 are kept.
std::string AnsiToUtf8(std::string_view bytes);
std::string OemToUtf8(std::string_view bytes);
// UTF-8 text in the OEM code page of NameCodePages() (the console's code page of a new
// console), character for character without a best-fit substitute; false, with `oem` left
// undefined, when some character has no byte there or the text is not well-formed UTF-8.
bool Utf8ToOem(std::string_view utf8, std::string& oem);

// Decodes a stored name by the name rules (UTF-8 flag or content, Unicode path sub-fields,
// then the OEM / ANSI code pages) into UTF-8, without a copy when the decoding is the stored
// name itself: true then (`decoded` untouched), else false with the decoding in `decoded`.
bool DecodeZipItemNameInto(const TAbZipDirectoryFileHeader& header, std::string& decoded);

}  // namespace zip
