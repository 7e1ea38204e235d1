// Helpers of the `setupkit build` tests: a stand-in stub, the application folder the round
// trips pack, the comparison of an installed copy with its source, the archive behind an
// installer's marker, and the Linux tools the oracles need (a missing one fails natively; the
// Windows build skips). Snapshots of folders and environment variables for the child come
// from the shared test helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "setupkit_test_util.h"

namespace build_test {

using setupkit_test::TempFolder;
using setupkit_test::TRun;

// The build setting's archive password.
extern const std::string kPassword;

// Whether every Linux tool of `probes` answers. A missing one is a test failure natively and a
// skip (of the calling test) in the Windows build, which has none of them.
bool ToolsPresent(std::initializer_list<const char*> probes);

// `text` quoted for the POSIX shell.
std::string Sh(const std::string& text);

// A stand-in installer program in `folder`: "MZ", some bytes, the marker once, some more;
// beside it "uninstall.exe" holding kUninstallerBytes, as a build leaves it. Returns its name.
std::string WriteStub(const TempFolder& folder);
inline const std::string kUninstallerBytes = "MZ stand-in uninstaller";

// The application folder the round trips pack: empty files and folders, a deep path,
// non-ASCII names, text that deflates (one file of several 1 MiB chunks), random data that
// does not (one file of several chunks, which is written again as stored), files of old
// times.
void WriteApplication(const std::string& root);

// `copy` holds what `source` holds plus a manifest "Info.txt" of `manifest` and the stub's
// uninstaller "uninstall.exe" (kUninstallerBytes): the same entries and bytes, and with `times`
// file times within the 2 seconds of a DOS time.
void ExpectInstalled(const std::string& source, const std::string& copy,
                     const std::string& manifest, bool times);

// Runs `setupkit build` with `args`.
TRun Build(std::vector<std::string> args);

// The names in `folder` (to show that a refused build left nothing behind).
std::set<std::string> FilesIn(const std::string& folder);

// The archive behind the payload marker of installer `exe`: everything after the second
// marker, as the installer finds it; empty when there is none.
std::string AppendedArchive(const std::string& exe);

}  // namespace build_test
