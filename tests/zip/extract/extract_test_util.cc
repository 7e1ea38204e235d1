// Helpers of the extraction and unzipper tests (see the header).
#include "extract_test_util.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace extract_test {

// Prepares entries and archives for the tests and reads back what extraction left on disk, in a
// form that can be compared as plain text.
std::vector<TEntry> Writable(std::vector<TEntry> entries) {
    for (TEntry& entry : entries) {
        if (entry.external_attributes == 0) {
            const bool folder = !entry.name.empty() && entry.name.back() == '/';
            // The Unix mode belongs in the upper 16 bits, hence the shift; attributes a test has
            // set itself are kept.
            entry.external_attributes = (folder ? 0040755u : 0100644u) << 16;
        }
    }
    return entries;
}

std::string WriteZip(const std::string& file_name, const std::vector<TEntry>& entries) {
    catalog_test::WriteFile(file_name, catalog_test::BuildZip(Writable(entries)));
    return file_name;
}

std::vector<std::string> ListTree(const std::string& folder) {
    const std::filesystem::path root(std::u8string(folder.begin(), folder.end()));
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads keep the walk from throwing: a missing folder gives an empty list,
    // and a failing step ends the listing early.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
        std::string name(relative.begin(), relative.end());
        if (it->is_directory(error)) {
            name += '/';
        }
        names.push_back(name);
    }
    // Directory iteration has no fixed order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string LeafName(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace extract_test
