// The registry object over the seam: OpenKey strips the leading "\" of a root-relative key and
// asks the seam to create or open it; WriteString turns a refused write into the class
// library's registry exception.
#include "support/registry.h"

#include <string>

namespace support {

ERegistryException::ERegistryException(std::string_view value_name)
    : rtl::Exception("Failed to set data for value \"" + std::string(value_name) + "\"") {}

bool TRegistry::OpenKey(std::string_view key) {
    CloseKey();
    if (!key.empty() && key.front() == '\\') {
        key.remove_prefix(1);
    }
    try {
        key_ = OsServices().CreateRegistryKey(root_, key);
    } catch (...) {
        // The seam never throws; should a fake do so, the key simply did not open.
        key_.reset();
    }
    return key_ != nullptr;
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    if (key_ == nullptr || !key_->WriteString(name, value)) {
        throw ERegistryException(name);
    }
}

void TRegistry::WriteInteger(std::string_view name, std::uint32_t value) {
    if (key_ == nullptr || !key_->WriteDword(name, value)) {
        throw ERegistryException(name);
    }
}

}  // namespace support
