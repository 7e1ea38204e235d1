// The temporary folder and the one generator of temporary file names, "VMS<hex>.tmp" as the
// system's GetTempFileName forms them (prefix "VMS", the number in upper-case hexadecimal).
// Paths are in the logic's "\" form on every platform.
#pragma once

#include <string>

namespace rtl {

// The system's temporary folder, ending with "\"; empty when the system cannot tell. On POSIX
// it is TMPDIR (else /tmp) in the logic's "\" form, e.g. '\tmp\', which rtl maps back.
std::string SystemTempDirectory();
// `folder` (with a "\" added when it has none and is not empty) joined with "VMS<number in
// upper-case hex>.tmp"; `number` is taken as it is (callers keep it in 1..0xFFFF).
std::string TempFileName(const std::string& folder, unsigned number);
// A temporary file name in `folder` (the temporary folder when `folder` does not exist): with
// `create_it` a new empty file under an unused number, else the name for number 1 without
// creating anything. Empty on failure.
std::string MakeTempFileName(const std::string& folder, bool create_it);

}  // namespace rtl
