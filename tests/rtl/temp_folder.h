// A private folder under the system's temporary folder for one test: the shared one of
// test_common (removed with all its contents, write protection lifted first), but with names
// handed out as Windows paths with `\`, as the code under test takes them; the POSIX build maps
// the separators itself.
#pragma once

#include <filesystem>
#include <string>

#include "common/test_common.h"

namespace rtl_test {

// UTF-8 text, with `\` or `/`, -> std::filesystem::path, for inspecting results independently
// of rtl.
inline std::filesystem::path FsPath(const std::string& utf8) {
    std::string native = utf8;
#ifndef _WIN32
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
#endif
    return test_common::FsPath(native);
}

using test_common::Utf8Of;

class TempFolder : public test_common::TempFolder {
  public:
    // `name` inside the folder, joined with `\`.
    std::string operator/(const std::string& name) const { return Path() + "\\" + name; }
};

}  // namespace rtl_test
