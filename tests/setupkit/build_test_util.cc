// Helpers of the `setupkit build` tests (see the header).
#include "build_test_util.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/build_settings.h"
#include "gtest/gtest.h"
#include "zip/payload.h"

namespace build_test {

namespace fs = std::filesystem;

using setupkit_test::FsPath;
using setupkit_test::GenericUtf8Of;
using setupkit_test::HaveTool;
using setupkit_test::JoinPath;
using setupkit_test::kMarker;
using setupkit_test::MissingTool;
using setupkit_test::Pattern;
using setupkit_test::ReadFile;
using setupkit_test::RunSetupKit;
using setupkit_test::Snapshot;
using setupkit_test::TEntry;
using setupkit_test::Words;
using setupkit_test::WriteAgedTree;
using setupkit_test::WriteFile;

const std::string kPassword = app::kArchivePassword;

// Stops at the first probe that gets no answer, so one message names one tool. The caller must
// return on false: neither branch ends the calling test by itself.
bool ToolsPresent(std::initializer_list<const char*> probes) {
    for (const char* probe : probes) {
        if (!HaveTool(probe)) {
#ifdef _WIN32
            // GTEST_SKIP expands to a return without a value, which a function returning bool
            // cannot hold. The lambda gives it a void function to leave, and the running test is
            // still marked as skipped.
            [&] { GTEST_SKIP() << MissingTool(probe); }();
#else
            ADD_FAILURE() << MissingTool(probe) << " (scripts/test installs it)";
#endif
            return false;
        }
    }
    return true;
}

// Inside single quotes the shell expands nothing, so just the quote itself needs care: it closes
// the string, adds an escaped quote and opens the string again. The text a'b becomes 'a'\''b', and
// an empty text becomes '', which is still one argument.
std::string Sh(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string WriteStub(const TempFolder& folder) {
    const std::string stub = folder / "stub.exe";
    // This is the first of the two markers AppendedArchive looks for in a built installer; the
    // second stands right before the archive.
    WriteFile(stub, "MZ" + Pattern(5000, 11) + kMarker + Pattern(3000, 12));
    // The uninstaller built with the stub lies beside it.
    WriteFile(folder / "uninstall.exe", kUninstallerBytes);
    return stub;
}

void WriteApplication(const std::string& root) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.txt", ""},
        {"bin/app.exe", "MZ" + Pattern(40000, 1)},
        {"bin/random.bin", Pattern(300000, 2)},
        {"bin/random large.bin", Pattern(2500000, 3)},
        {"text/words.txt", Words(8000, 4)},
        {"text/words large.txt", Words(50000, 5)},
        {"d1/d2/d3/d4/leaf.txt", "deep\n"},
        {"Gr\xc3\xbc\xc3\x9f\x65/\xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt", Words(30, 6)},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "nihongo\n"},
        {".hidden", "dot\n"},
    };
    WriteAgedTree(root, files, 5 * 86400 + 1);
}

void ExpectInstalled(const std::string& source, const std::string& copy,
                     const std::string& manifest, bool times) {
    std::map<std::string, TEntry> expected = Snapshot(source);
    std::map<std::string, TEntry> got = Snapshot(copy);
    // Counted before the lookup, because operator[] would add an empty entry for a missing name. A
    // failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_EQ(got.count("Info.txt"), 1u) << "no manifest";
    EXPECT_EQ(got["Info.txt"].bytes, manifest);
    got.erase("Info.txt");
    ASSERT_EQ(got.count("uninstall.exe"), 1u) << "no uninstaller";
    EXPECT_EQ(got["uninstall.exe"].bytes, kUninstallerBytes);
    got.erase("uninstall.exe");
    EXPECT_EQ(got.size(), expected.size());
    test_common::ExpectEntriesIn(
        expected, got, times ? test_common::TTimeCheck::kFiles : test_common::TTimeCheck::kNone);
}

TRun Build(std::vector<std::string> args) {
    args.insert(args.begin(), "build");
    return RunSetupKit(args);
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    // With the error_code overloads a missing folder gives an empty set instead of an exception.
    // Subfolders are listed by name but not entered.
    for (fs::directory_iterator it(FsPath(folder), error), end; !error && it != end;
         it.increment(error)) {
        names.insert(GenericUtf8Of(it->path().filename()));
    }
    return names;
}

std::string AppendedArchive(const std::string& exe) {
    const std::string bytes = ReadFile(exe);
    const std::size_t first = bytes.find(kMarker);
    // The second search starts behind the whole first marker. Without a first marker npos is
    // passed on, and the result is empty.
    const std::size_t second =
        first == std::string::npos ? first : bytes.find(kMarker, first + kMarker.size());
    return second == std::string::npos ? std::string() : bytes.substr(second + kMarker.size());
}

}  // namespace build_test
