// The lasting identity of an application (the manifest's AppId) and the earlier installation
// it finds: with an AppId the entry in the list of installed programs is
// "...\Uninstall\{AppId}", the same key for every version, so that an update replaces it and
// a package manager recognises the product. A name-based AppId (UUID version 5 of RFC 4122,
// over SHA-1) lets rebuilds of the same title agree without the publisher keeping a GUID.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/os_services.h"

namespace app {

// The SHA-1 digest of `bytes` (FIPS 180-4).
std::array<std::uint8_t, 20> Sha1(std::string_view bytes);

// The name-based UUID (version 5, RFC 4122 section 4.3) of `title` in the namespace of this
// installer's application ids, in registry form: "{8-4-4-4-12}", upper-case hexadecimal.
std::string NameBasedAppId(std::string_view title);

// The entry's key below the root for `app_id` (kUninstallKeyPrefix + app_id).
std::string UninstallKeyOfAppId(std::string_view app_id);

// Where an earlier installation of the application is registered.
struct TInstalledEntry {
    bool found = false;
    support::TRootKey root = support::TRootKey::rkCurrentUser;
    bool in_64bit_view = false;  // found only in the 64-bit view of the machine's root
    std::string folder;          // InstallLocation: an existing folder
    std::string version;         // DisplayVersion as written ("v1.0 "), may be empty
    std::string display_name;    // DisplayName, may be empty
};

// Looks for the entry of `app_id` (a registry-form GUID) below the current user's root, then
// the machine's (its own view, then the 64-bit view). An entry counts only when its
// InstallLocation is a folder that exists and that the installer would accept as a destination
// (a drive letter, not a root or a well-known folder); an entry
// without one, or whose folder is gone, is passed over (its key is left alone). Nothing
// found without an app id.
TInstalledEntry FindInstalledEntry(std::string_view app_id);

// How the version of this payload stands to the installed one, compared as dotted numbers
// (the leading "v" and trailing space of the captions are ignored; a part that is not a
// number compares as text).
enum class TVersionOrder { voOlder, voSame, voNewer };
TVersionOrder CompareVersions(std::string_view installed, std::string_view offered);

}  // namespace app
