// Helpers of the setupkit tests: a private temporary folder, files as bytes, the shared
// fixtures and their manifest, Linux tools run through the shell, and the built setupkit run
// as a child process with its output captured (natively, or as setupkit.exe started by the
// Windows test program under Wine).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace setupkit_test {

// A folder under the system's temporary folder, removed with its contents afterwards. Names
// use "/" on POSIX and "\" on Windows.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const;

  private:
    std::string path_;
};

// `relative` (with "/") inside `folder`, with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& relative);

// Writes `bytes` to `name`, creating its folders.
void WriteFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& name);

// The zip fixtures folder ($SETUP_FIXTURES/zip, reached through drive Z: under Wine); empty
// when SETUP_FIXTURES is not set or the folder is missing.
std::string FixturesZipDir();

// One row of the fixtures' MANIFEST.tsv.
struct TManifestRow {
    std::string file;   // relative to the zip fixtures folder, with "/"
    std::string entry;  // ASCII or UTF-8-flagged name, else "hex:" and the raw bytes
    std::string rest;   // method .. start disk, tab-separated as setupkit --tsv prints them
};
std::vector<TManifestRow> ReadManifest(const std::string& fixtures_zip_dir);

// Splits text into lines (without their "\n").
std::vector<std::string> Lines(const std::string& text);

// Whether a Linux tool answers (always false in the Windows build, whose tests run under Wine
// without them), with the skip message for a missing one.
bool HaveTool(const std::string& probe_command);
std::string MissingTool(const std::string& tool);
// Runs `command` in `folder` through the shell; true when it exits with 0.
bool RunShell(const std::string& folder, const std::string& command);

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

}  // namespace setupkit_test
