// `setupkit manifest`: the winget manifest set of an installer made by `setupkit build`
// validates against the schemas of winget-pkgs (Python's jsonschema and yaml, the oracles),
// names the installer's SHA-256 (Python's hashlib) and its AppId; the Chocolatey lines; and
// the installers it refuses.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "build_test_util.h"
#include "common/test_common.h"
#include "gtest/gtest.h"
#include "setupkit_test_util.h"

namespace {

using namespace build_test;
using namespace setupkit_test;

constexpr char kAppId[] = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The winget schemas: $SETUP_ORACLES, else the oracles beside the fixtures, else the shared
// folder beside the checkout.
std::string SchemaDir() {
    std::string oracles = Environment("SETUP_ORACLES");
    if (oracles.empty() && !Environment("SETUP_FIXTURES").empty()) {
        oracles = Environment("SETUP_FIXTURES") + "/../oracles";
    }
    if (oracles.empty()) {
        oracles = std::string(SETUP_SOURCE_DIR) + "/../shared/oracles";
    }
    const std::string dir = oracles + "/winget-schema-1.10.0";
    return std::filesystem::exists(dir + "/manifest.installer.1.10.0.json") ? dir : "";
}

// A stand-in installer program with a PE header of a 32-bit x86 program, the marker once,
// and the uninstaller beside it.
std::string WritePeStub(const TempFolder& folder) {
    std::string bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    bytes += std::string("PE\0\0\x4C\x01", 6) + std::string(200, 'x') + kMarker + "tail";
    WriteFile(folder / "stub/Setup.exe", bytes);
    WriteFile(folder / "stub/uninstall.exe", kUninstallerBytes);
    return folder / "stub/Setup.exe";
}

TEST(SetupKitManifest, Winget_ValidatesAgainstTheSchemas_HashAndProductCode) {
    const std::string schemas = SchemaDir();
    if (schemas.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "the winget schemas 1.10.0 (SETUP_ORACLES)";
    }
    if (!ToolsPresent({"python3 -c 'import jsonschema, yaml'"})) {
        return;
    }
    TempFolder folder;
    WriteFile(folder / "app/a.txt", "a");
    const std::string stub = WritePeStub(folder);
    TRun run = Build({"-q", "--stub", stub, "-o", folder / "Setup.exe", "--title", "Sample Synth",
                      "--version", "2.4.1", "--app-id", kAppId, folder / "app"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string check = std::string(SETUP_SOURCE_DIR) + "/tests/setupkit/winget_check.py";
    // One stream on standard output, and the three files of -o.
    run = RunSetupKit({"manifest", "--winget", "--id", "Tavrolin.SampleSynth", "--url",
                       "https://example.com/Setup.exe", folder / "Setup.exe"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    WriteFile(folder / "all.yaml", run.out);
    EXPECT_NE(run.out.find("DisplayVersion: 'v2.4.1 '"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Architecture: x86"), std::string::npos) << run.out;
    EXPECT_TRUE(RunShell(folder.Path(), "python3 " + Sh(check) + " " + Sh(schemas) + " Setup.exe " +
                                            Sh(kAppId) + " all.yaml >&2"));
    std::filesystem::create_directories(folder / "pkg");
    run =
        RunSetupKit({"manifest", "--winget", "--id", "Tavrolin.SampleSynth", "--url",
                     "https://example.com/Setup.exe", "-o", folder / "pkg", folder / "Setup.exe"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(FilesIn(folder / "pkg"),
              (std::set<std::string>{"Tavrolin.SampleSynth.yaml",
                                     "Tavrolin.SampleSynth.locale.en-US.yaml",
                                     "Tavrolin.SampleSynth.installer.yaml"}));
    EXPECT_TRUE(RunShell(folder / "pkg", "python3 " + Sh(check) + " " + Sh(schemas) +
                                             " ../Setup.exe " + Sh(kAppId) +
                                             " Tavrolin.SampleSynth.yaml " +
                                             "Tavrolin.SampleSynth.locale.en-US.yaml " +
                                             "Tavrolin.SampleSynth.installer.yaml >&2"));

    // Chocolatey: the installer's checksum, the silent switch, the entry's key.
    run = RunSetupKit({"manifest", "--chocolatey", "--url", "https://example.com/Setup.exe",
                       folder / "Setup.exe"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string sums = ReadFile(folder / "all.yaml");
    const std::size_t at = sums.find("InstallerSha256: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(run.out.find("checksum       = '" + sums.substr(at + 17, 64) + "'"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("silentArgs     = '/S'"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("Uninstall\\") + kAppId), std::string::npos) << run.out;
}

TEST(SetupKitManifest, Refused_WithTheReason) {
    TempFolder folder;
    WriteFile(folder / "app/a.txt", "a");
    WriteFile(folder / "own/Info.txt", "Title=Own\r\nVersion=1.0\r\n");  // no AppId
    const std::string stub = WritePeStub(folder);
    ASSERT_EQ(Build({"-q", "--stub", stub, "-o", folder / "Setup.exe", "--title", "A", "--version",
                     "1", folder / "app"})
                  .exit_code,
              0);
    ASSERT_EQ(Build({"-q", "--stub", stub, "-o", folder / "Own.exe", folder / "own"}).exit_code, 0);
    std::filesystem::create_directories(folder / "sep");
    ASSERT_EQ(Build({"-q", "--separate", "--stub", stub, "-o", folder / "sep/Setup.exe", "--title",
                     "A", "--version", "1", folder / "app"})
                  .exit_code,
              0);
    struct TCase {
        const char* name;
        std::vector<std::string> args;
        const char* expected;
    };
    const std::string url = "https://example.com/Setup.exe";
    const TCase cases[] = {
        {"no AppId", {"--winget", "--id", "A.B", "--url", url, folder / "Own.exe"}, "no AppId"},
        {"payload beside", {"--chocolatey", "--url", url, folder / "sep/Setup.exe"}, "no payload"},
        {"not a program", {"--chocolatey", "--url", url, folder / "app/a.txt"}, "not a Windows"},
        {"one-part id", {"--winget", "--id", "AB", "--url", url, folder / "Setup.exe"}, "--id"},
        {"no url", {"--winget", "--id", "A.B", folder / "Setup.exe"}, "--url"},
        {"neither kind", {"--url", url, folder / "Setup.exe"}, "one of --winget"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"manifest"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun run = RunSetupKit(args);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
