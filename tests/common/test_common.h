// Helpers every test binary shares: a private temporary folder, files as bytes, the shared
// fixtures folder and its MANIFEST.tsv, and Linux tools run through the shell. Names are UTF-8
// in the form the code under test takes: "/" on POSIX, "\" on Windows, where the tests run
// under Wine and reach Linux paths through drive Z: and the Linux tools are never run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace test_common {

// What a test that cannot run lacks: the shared fixtures (reachable from every build, through
// drive Z: under Wine), or a Linux tool or library (zip, 7z, python3, bzip2, libbz2; never
// there for the Windows build, whose tests run under Wine without them).
enum class TMissing { kFixtures, kLinuxTool };

// Whether this run requires everything a test may need: SETUP_REQUIRE_ALL=1, as scripts/test
// sets it, where every fixture, tool and library is installed.
bool RequireAll();
// How a test reports that it lacks `what`: a fatal failure when RequireAll() (except for a
// Linux tool in the Windows build, which is never there), else a skip.
::testing::TestPartResult::Type MissingOutcome(TMissing what);
// The first line of that report (empty for a skip, as GTEST_SKIP has none).
const char* MissingSummary(TMissing what);

// UTF-8 text <-> std::filesystem::path, for inspecting results independently of rtl.
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);
// The same with "/" between the parts on every platform (for relative names in listings).
std::string GenericUtf8Of(const std::filesystem::path& path);

// A folder under the system's temporary folder, removed with its contents afterwards (write
// protection is lifted first, so a test may leave read-only entries behind). A failure to
// create it is reported as a test failure and leaves Path() empty.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    // `name` (with "/") inside the folder, as JoinPath makes it.
    std::string operator/(const std::string& name) const;

  private:
    std::string path_;
};

// `relative` (with "/") inside `folder`, with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& relative);

// A Linux absolute path as the Windows program under Wine reaches it ("Z:" and "\"); the
// path unchanged in the POSIX build.
std::string HostPath(std::string path);

// Writes `bytes` to `name`, creating its folders; a failure is a fatal test failure.
void WriteFile(const std::string& name, const std::string& bytes);
// The bytes of `name`; empty when it cannot be read.
std::string ReadFile(const std::string& name);

// Splits text into lines (without their "\n"); a last line without "\n" counts.
std::vector<std::string> Lines(const std::string& text);

// The zip fixtures folder ($SETUP_FIXTURES/zip, reached through drive Z: under Wine); empty
// when SETUP_FIXTURES is not set or the folder is missing.
std::string FixturesZipDir();

// One row of the fixtures' MANIFEST.tsv (written from other tools' listings).
struct TManifestRow {
    std::string file;      // relative to the zip fixtures folder, with "/"
    std::string entry;     // as written: ASCII or UTF-8-flagged text, else "hex:" and raw bytes
    std::string raw_name;  // the stored name bytes (`entry` with its hex decoded)
    bool name_is_text = false;  // `entry` was text, not "hex:"
    int method = 0;
    uint32_t flags = 0;
    uint32_t crc = 0;
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    uint32_t start_disk = 0;
    std::string rest;  // method .. start disk, tab-separated as in the manifest
};
// The rows of `fixtures_zip_dir`/MANIFEST.tsv in order; none when it cannot be read. A line
// without the eight columns is reported as a test failure and skipped.
std::vector<TManifestRow> ReadManifest(const std::string& fixtures_zip_dir);
// The same rows grouped by archive: files in manifest order, rows in catalog order.
std::vector<std::pair<std::string, std::vector<TManifestRow>>> ManifestFiles(
    const std::string& fixtures_zip_dir);

// The password of an encrypted fixture (`file` as in the manifest; SOURCES.md beside it
// gives them); empty for the others.
std::string FixturePassword(const std::string& file);

// Whether a Linux tool answers `probe_command` (always false in the Windows build, whose
// tests run under Wine without them), and the skip message for a missing one.
bool HaveTool(const std::string& probe_command);
std::string MissingTool(const std::string& tool);
// Runs `command` in `folder` through the shell with its output discarded; true when it exits
// with 0 (never in the Windows build).
bool RunIn(const std::string& folder, const std::string& command);

// `size_bytes` pseudo-random bytes from a linear congruential generator, the same for the
// same `seed`: test content that does not compress.
std::string Pattern(std::size_t size_bytes, unsigned seed);
// `lines` lines of nine words each from a list of ten, the same for the same `seed`: text
// that Deflate shrinks.
std::string Words(int lines, int seed);

// Sets the modification time of `name` `age_seconds` before now (on the file clock, so no
// conversion); a failure is a fatal test failure.
void Age(const std::string& name, int64_t age_seconds);

// Writes `files` (relative names with "/", bytes) below `root`, the first `age_seconds` old and
// each next one 7,919 seconds older (odd steps: times that DOS must round), then the empty
// folders "emptydir" and "outer/empty inner". Returns the age the next entry would get.
int64_t WriteAgedTree(const std::string& root,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      int64_t age_seconds);

// One entry of a folder tree as Snapshot reads it.
struct TEntry {
    bool folder = false;
    std::string bytes;  // a file's content; empty for a folder
    std::filesystem::file_time_type time;
};
// Every entry below `root` by its relative name with "/".
std::map<std::string, TEntry> Snapshot(const std::string& root);

// Which entries' times ExpectEntriesIn compares: none, files only, or every entry.
enum class TTimeCheck { kNone, kFiles, kAll };
// Every entry of `expected` is in `got` (each a failure of its own, traced by name): a folder
// where it is one, the same bytes, and where `times` asks a time within the 2 seconds of a DOS
// time (which writers round up, down or to even seconds). Entries only in `got` are not
// checked.
void ExpectEntriesIn(const std::map<std::string, TEntry>& expected,
                     const std::map<std::string, TEntry>& got, TTimeCheck times);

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

#ifndef _WIN32
// While it lives, folder and file permissions bind the calling thread even when it runs as
// root: root's CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave its effective set (they stay
// permitted and come back afterwards). Without root nothing changes. Ok() is false when
// root's capabilities could not be lowered (the test must then fail, not pass unchecked).
class TPermissionsBind {
  public:
    TPermissionsBind();
    ~TPermissionsBind();
    TPermissionsBind(const TPermissionsBind&) = delete;
    TPermissionsBind& operator=(const TPermissionsBind&) = delete;
    bool Ok() const { return ok_; }

  private:
    bool ok_ = false;
    bool lowered_ = false;
    uint32_t saved_effective_ = 0;
};
#endif

}  // namespace test_common

// Ends the test as a skip, or as a failure when scripts/test requires everything (see
// MissingOutcome); `what` is kFixtures or kLinuxTool, the reason is streamed after it:
//     SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip");
#define SETUP_SKIP_MISSING(what)                                                           \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__,                                           \
                             ::test_common::MissingSummary(::test_common::TMissing::what), \
                             ::test_common::MissingOutcome(::test_common::TMissing::what))
