// Helpers of the `setupkit build` tests: a stand-in stub, the application folder the round
// trips pack, snapshots of folders and the comparison of an installed copy with its source,
// the archive behind an installer's marker, environment variables for the child, and the
// Linux tools the oracles need (a missing one fails natively; the Windows build skips).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "setupkit_test_util.h"

namespace build_test {

using setupkit_test::TempFolder;
using setupkit_test::TRun;

// The payload marker and the build setting's archive password.
extern const std::string kMarker;
extern const std::string kPassword;

// Whether every Linux tool of `probes` answers. A missing one is a test failure natively and a
// skip (of the calling test) in the Windows build, which has none of them.
bool ToolsPresent(std::initializer_list<const char*> probes);

// `text` quoted for the POSIX shell.
std::string Sh(const std::string& text);

// Sets (or with nullptr removes) an environment variable for the life of the object, for the
// child processes started meanwhile.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void Set(const char* value);
    std::string name_;
    std::optional<std::string> old_;
};

// A stand-in installer program in `folder`: "MZ", some bytes, the marker once, some more.
// Returns its name.
std::string WriteStub(const TempFolder& folder);

// Lines of words that Deflate shrinks, the same for the same seed.
std::string Words(int lines, int seed);

// Sets the entry's time `age_seconds` before now.
void Age(const std::string& name, int64_t age_seconds);

// The application folder the round trips pack: empty files and folders, a deep path,
// non-ASCII names, text that deflates (one file of several 1 MiB chunks), random data that
// does not (one file of several chunks, which is written again as stored), files of old
// times.
void WriteApplication(const std::string& root);

struct TEntry {
    bool folder = false;
    std::string bytes;
    std::filesystem::file_time_type time;
};
// Every entry below `root` by its relative name with "/".
std::map<std::string, TEntry> Snapshot(const std::string& root);

// `copy` holds what `source` holds plus a manifest "Info.txt" of `manifest`: the same entries
// and bytes, and with `times` file times within the 2 seconds of a DOS time.
void ExpectInstalled(const std::string& source, const std::string& copy,
                     const std::string& manifest, bool times);

// Runs `setupkit build` with `args`.
TRun Build(std::vector<std::string> args);

// The names in `folder` (to show that a refused build left nothing behind).
std::set<std::string> FilesIn(const std::string& folder);

// The archive behind the payload marker of installer `exe`: everything after the second
// marker, as the installer finds it; empty when there is none.
std::string AppendedArchive(const std::string& exe);

std::string Utf8(const std::filesystem::path& path);

}  // namespace build_test
