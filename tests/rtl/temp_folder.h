// A private folder under the system's temporary folder for one test, removed with all its
// contents afterwards (write protection is lifted first, so a test may leave read-only
// entries behind). Names are handed out as Windows paths with `\`, as the code under test
// takes them; the POSIX build maps the separators itself.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "gtest/gtest.h"

namespace rtl_test {

// UTF-8 text <-> std::filesystem::path, for inspecting results independently of rtl.
inline std::filesystem::path FsPath(const std::string& utf8) {
    std::string native = utf8;
#ifndef _WIN32
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
#endif
    return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

inline std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

class TempFolder {
  public:
    TempFolder() {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / ("rtl-test-" + std::to_string(random()) + "-" + std::to_string(attempt));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = Utf8Of(candidate);
            }
        }
        if (path_.empty()) {
            ADD_FAILURE() << "cannot create a temporary folder under " << Utf8Of(base);
        }
    }
    ~TempFolder() {
        std::error_code error;
        const std::filesystem::path root = FsPath(path_);
        std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_symlink()) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            }
        }
        std::filesystem::remove_all(root, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // `name` inside the folder, joined with `\`.
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

  private:
    std::string path_;
};

}  // namespace rtl_test
