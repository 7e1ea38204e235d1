// The one place where a file name becomes the wide text of a file entry point. A fully
// qualified name ("C:\..." or "\\server\share\...", either separator) is first normalised as
// the system normalises every plain name (GetFullPathNameW: "/" becomes "\", runs of
// separators one, "." and ".." resolved, trailing dots and spaces of the last component
// dropped, a DOS device name becoming "\\.\NAME"), and then given the verbatim prefix
// ("\\?\C:\...", "\\?\UNC\server\share\..."), which lifts the MAX_PATH limit of 260 units up
// to the 32,767 of the system's own paths, whatever the system's long-path setting. So a name
// means the same file with or without the prefix, only longer names work too.
//
// Left as they are: relative names ("a\b", "C:a", "\a", resolved by the system against the
// current folders), names already in a prefixed form ("\\?\...", "\\.\..." devices, "\??\"),
// and a name the system cannot normalise. Invalid UTF-8 becomes U+FFFD (see WideText).
#pragma once

#include <string>
#include <string_view>

namespace rtl::win {

std::wstring WidePath(std::string_view name);

}  // namespace rtl::win
