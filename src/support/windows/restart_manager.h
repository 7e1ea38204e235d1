// The Restart Manager's answer to "which programs hold this file", for the Windows programs
// that name the holders: the installer's file-use check (FileUse) and the uninstaller.
#pragma once

#include <string>
#include <vector>

namespace support::win {

// The programs that the Restart Manager says hold `file` open, each as "Name (process N)";
// empty when none does or when the Restart Manager cannot tell (a session it cannot start,
// a file it cannot register). Never throws but std::bad_alloc.
std::vector<std::string> ProgramsHolding(const std::wstring& file);

}  // namespace support::win
