// Code-page data of the ZIP name decoder (generated into codepage_tables.cc by
// scripts/gen_codepage_tables.py): the upper halves of the known OEM and ANSI code pages as
// Unicode, and per OEM page the bitmaps of the bytes that are letters there and in its ANSI page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip::codepage {

struct TCodePageTable {
    uint16_t code_page;
    uint16_t upper_half[128];  // Unicode code point of byte 0x80 + i
};

struct TOemLetterSets {
    uint16_t oem_code_page;
    uint16_t ansi_code_page;
    uint32_t oem_letters[4];   // bit (b - 0x80): byte b is a letter in the OEM page
    uint32_t ansi_letters[4];  // the same for the ANSI page used beside it
};

extern const TCodePageTable kCodePages[];
extern const std::size_t kCodePageCount;
extern const TOemLetterSets kOemLetterSets[];
extern const std::size_t kOemLetterSetCount;

}  // namespace zip::codepage
