// The registry object of the support library: opens (or creates) one key below a root and
// writes string values into it. It goes through the seam of os_services.h; a failed write raises
// ERegistryException with the message "Failed to set data for value "NAME"".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "support/os_services.h"

namespace support {

// A value could not be written: `Failed to set data for value "NAME"`.
class ERegistryException : public rtl::Exception {
  public:
    explicit ERegistryException(std::string_view value_name);
};

class TRegistry {
  public:
    explicit TRegistry(TRootKey root) : root_(root) {}

    TRootKey RootKey() const { return root_; }

    // Opens `key` below the root with full access, creating it when missing. A leading "\"
    // names the key from the root, as does a key without one (there is no current key to be
    // relative to). Closes a key opened before. False when the key cannot be opened or
    // created. Never throws.
    bool OpenKey(std::string_view key);

    // Writes `value` under `name` into the open key as a REG_SZ string. Throws
    // ERegistryException when no key is open or the system refuses.
    void WriteString(std::string_view name, std::string_view value);
    // Writes `value` under `name` as a REG_DWORD; throws as WriteString.
    void WriteInteger(std::string_view name, std::uint32_t value);

    // Closes the open key, if any.
    void CloseKey() { key_.reset(); }

  private:
    TRootKey root_;
    std::unique_ptr<IRegistryKey> key_;
};

}  // namespace support
