// OemToAnsiBytes through OemToCharBuffA.
#include "rtl/windows/oem_text.h"

#include <windows.h>

namespace rtl::win {

std::string OemToAnsiBytes(std::string_view oem) {
    // OemToCharBuffA converts in the same length, OEM bytes to ANSI bytes.
    std::string ansi(oem.size(), '\0');
    if (!oem.empty()) {
        OemToCharBuffA(oem.data(), ansi.data(), static_cast<DWORD>(oem.size()));
    }
    return ansi;
}

}  // namespace rtl::win
