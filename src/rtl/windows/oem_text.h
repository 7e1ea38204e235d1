// The system's OEM-to-ANSI step for byte strings (OemToCharBuffA of user32), kept in the
// run-time layer so that the libraries above it need not link user32 for it.
#pragma once

#include <string>
#include <string_view>

namespace rtl::win {

// `oem` bytes in the system's OEM code page as bytes of its ANSI code page, the same length
// (OemToCharBuffA; a character the ANSI page lacks becomes the system's substitute).
std::string OemToAnsiBytes(std::string_view oem);

}  // namespace rtl::win
