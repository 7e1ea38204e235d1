// Helpers of the setupkit tests: the shared test helpers (temporary folder, files, fixtures and
// their manifest, Linux tools), a stored ZIP writer, and the built setupkit run as a child
// process with its output captured (natively, or as setupkit.exe started by the Windows test
// program under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/test_common.h"
#include "zip/payload.h"

namespace setupkit_test {

using test_common::Age;
using test_common::ExpectEntriesIn;
using test_common::FixturePassword;
using test_common::FixturesZipDir;
using test_common::FsPath;
using test_common::GenericUtf8Of;
using test_common::HaveTool;
using test_common::JoinPath;
using test_common::Lines;
using test_common::MissingTool;
using test_common::Pattern;
using test_common::ReadFile;
using test_common::ReadManifest;
using test_common::ScopedEnv;
using test_common::Snapshot;
using test_common::TempFolder;
using test_common::TEntry;
using test_common::TManifestRow;
using test_common::Words;
using test_common::WriteAgedTree;
using test_common::WriteFile;

// The payload marker, as the installer and `setupkit build` write it before the archive.
inline const std::string kMarker(zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes);
// Runs `command` in `folder` through the shell; true when it exits with 0.
inline bool RunShell(const std::string& folder, const std::string& command) {
    return test_common::RunIn(folder, command);
}

// A stored (method 0) ZIP archive of `entries` (raw name, content) with local headers,
// central directory and end record; offsets count from the start of the result.
std::string BuildStoredZip(const std::vector<std::pair<std::string, std::string>>& entries);

// What a run of setupkit produced.
struct TRun {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};
// The built setupkit (setupkit.exe under Wine) in the form the platform opens.
std::string SetupKitPath();
// Runs setupkit with `args`, standard input empty and not a terminal.
TRun RunSetupKit(const std::vector<std::string>& args);
#ifndef _WIN32
// Runs setupkit with `args` from bash after "ulimit -f `limit_kib`": no file it writes may
// grow beyond that many KiB.
TRun RunSetupKitWithFileSizeLimit(int limit_kib, const std::vector<std::string>& args);
#endif
// `args` separated by spaces, for a SCOPED_TRACE.
std::string JoinArgs(const std::vector<std::string>& args);

}  // namespace setupkit_test
