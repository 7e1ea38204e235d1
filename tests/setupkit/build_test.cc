// `setupkit build` as a child process: installers made from folders are read back byte for byte
// by readers nobody here wrote (Info-ZIP unzip -P, 7z x -p, Python's zipfile) and by our own
// setupkit extract (Zip64 in build_zip64_test.cc); the appended layout against the separate
// one; SOURCE_DATE_EPOCH; the password's sources; every check that refuses a build, each
// leaving no output. The stub is a small stand-in that holds the payload
// marker once (the real installer runs in tests/e2e/build-install).
// Natively a missing tool fails the test; the Windows build under Wine skips the cases that
// need Linux tools, as every test here does, and runs the rest against setupkit.exe.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "build_test_util.h"
#include "gtest/gtest.h"

namespace {

namespace fs = std::filesystem;

using namespace build_test;
using namespace setupkit_test;

const std::string kManifest =
    "Title=Sample App\r\nVersion=2.4.1\r\nWin64=bin\\app.exe\r\n"
    "WebPage=https://example.com/sample\r\nVSTPlugin=1\r\n"
    // Python: uuid.uuid5(uuid.UUID('5C3E9A71-2D84-4B6F-9E10-C752A83BD406'), 'Sample App')
    "AppId={76C84520-124D-542E-BD5B-0B278F6F3FE8}\r\n";
const std::vector<std::string> kManifestOptions = {
    "--title", "Sample App",  "--version", "2.4.1",
    "--win64", "bin/app.exe", "--webpage", "https://example.com/sample",
    "--vst"};

// One build variant and the readers that read it back.
struct TVariant {
    const char* name;
    std::vector<std::string> options;
    bool encrypted;
    bool python;  // Python's ZipCrypto is pure Python: only for one variant
};

TEST(SetupKitBuild, RoundTrip_ReadByUnzip7zPythonAndSetupKit) {
    TempFolder folder;
    const std::string app = folder / "Sample App";
    WriteApplication(app);
    const std::string stub = WriteStub(folder);
    const TVariant variants[] = {
        {"encrypted, level 9", {}, true, true},
        {"stored, --level 0", {"--level", "0"}, true, false},
        {"plain, --level 1", {"--no-encryption", "--level", "1"}, false, false},
    };
    int index = 0;
    for (const TVariant& variant : variants) {
        SCOPED_TRACE(variant.name);
        const std::string out = folder / ("out" + std::to_string(++index));
        fs::create_directories(FsPath(out));
        std::vector<std::string> args = {"-q", "--stub", stub, "-o", out + "/Setup.exe"};
        args.insert(args.end(), variant.options.begin(), variant.options.end());
        args.insert(args.end(), kManifestOptions.begin(), kManifestOptions.end());
        args.push_back(app);
        TRun run = Build(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "");

        // setupkit extract reads the installer itself.
        run = RunSetupKit(
            {"extract", "-q", "-P", kPassword, "-d", out + "/setupkit", out + "/Setup.exe"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ExpectInstalled(app, out + "/setupkit", kManifest, true);

        if (!ToolsPresent({"unzip -v", "7z i", "python3 -c 'import zipfile'"})) {
            return;
        }
        WriteFile(out + "/payload.zip", AppendedArchive(out + "/Setup.exe"));
        const std::string p = variant.encrypted ? " -P " + Sh(kPassword) : "";
        ASSERT_TRUE(RunShell(out, "LC_ALL=C.UTF-8 unzip -q" + p + " payload.zip -d unzip"));
        ExpectInstalled(app, out + "/unzip", kManifest, true);
        const std::string p7 = variant.encrypted ? " -p" + Sh(kPassword) : "";
        ASSERT_TRUE(RunShell(out, "7z x -y -bd" + p7 + " -o7z payload.zip"));
        ExpectInstalled(app, out + "/7z", kManifest, true);
        if (!variant.python) {
            continue;
        }
        // Python: the contents, and the catalog: the manifest first, a folder item for every
        // folder before anything inside it, UTF-8 names, every file encrypted, text deflated
        // and random data stored.
        WriteFile(out + "/read.py",
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile('payload.zip')\n"
                  "z.extractall('python', pwd=sys.argv[1].encode())\n"
                  "with open('catalog.tsv', 'w', encoding='utf-8') as f:\n"
                  "    for i in z.infolist():\n"
                  "        f.write('%s\\t%d\\t%d\\n' % (i.filename, i.flag_bits, "
                  "i.compress_type))\n");
        ASSERT_TRUE(RunShell(out, "python3 read.py " + Sh(kPassword)));
        ExpectInstalled(app, out + "/python", kManifest, false);
        std::vector<std::string> names;
        std::map<std::string, std::pair<int, int>> items;  // flags, method
        for (const std::string& row : Lines(ReadFile(out + "/catalog.tsv"))) {
            const std::size_t tab = row.find('\t');
            const std::size_t tab2 = row.find('\t', tab + 1);
            names.push_back(row.substr(0, tab));
            items[names.back()] = {std::stoi(row.substr(tab + 1, tab2 - tab - 1)),
                                   std::stoi(row.substr(tab2 + 1))};
        }
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "Info.txt");
        for (const auto& [name, entry] : Snapshot(app)) {
            SCOPED_TRACE(name);
            const std::string stored = entry.folder ? name + "/" : name;
            const auto at = std::find(names.begin(), names.end(), stored);
            ASSERT_NE(at, names.end()) << "no item";
            const std::size_t slash = name.rfind('/');
            if (slash != std::string::npos) {
                const auto parent =
                    std::find(names.begin(), names.end(), name.substr(0, slash + 1));
                EXPECT_LT(parent, at) << "the parent folder's item does not come first";
            }
            const auto [flags, method] = items[stored];
            EXPECT_NE(flags & 0x0800, 0) << "no UTF-8 flag";
            EXPECT_EQ(flags & 0x0001, entry.folder ? 0 : 1) << "encryption";
        }
        EXPECT_EQ(items["text/words large.txt"].second, 8);
        EXPECT_EQ(items["text/words.txt"].second, 8);
        EXPECT_EQ(items["bin/random.bin"].second, 0);
        EXPECT_EQ(items["bin/random large.bin"].second, 0);
        EXPECT_EQ(items["empty.txt"].second, 0);
    }
}

// The same folder built appended and separate under SOURCE_DATE_EPOCH: the separate program
// is the stub unchanged, the archive behind the appended marker is Setup.dat byte for byte,
// and both builds give the same bytes twice (times moved in between); every item carries
// the epoch's time (UTC). Without SOURCE_DATE_EPOCH the encryption headers differ.
TEST(SetupKitBuild, SourceDateEpoch_SameBytesTwiceAndAppendedEqualsSeparate) {
    TempFolder folder;
    const std::string app = folder / "app";
    WriteApplication(app);
    const std::string stub = WriteStub(folder);
    fs::create_directories(FsPath(folder / "a"));
    fs::create_directories(FsPath(folder / "b"));
    fs::create_directories(FsPath(folder / "c"));
    const auto build = [&](const std::string& out, bool separate) {
        std::vector<std::string> args = {"-q", "--stub", stub, "-o", out};
        if (separate) {
            args.push_back("--separate");
        }
        args.insert(args.end(), kManifestOptions.begin(), kManifestOptions.end());
        args.push_back(app);
        const TRun run = Build(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
    };
    {
        // 2023-11-14 22:13:20 UTC
        const ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
        build(folder / "a/Setup.exe", false);
        build(folder / "b/Setup.exe", true);
        Age(app + "/text/words.txt", 100);
        Age(app + "/empty.txt", 200);
        build(folder / "c/Setup.exe", false);
    }
    const std::string appended = ReadFile(folder / "a/Setup.exe");
    ASSERT_FALSE(appended.empty());
    EXPECT_TRUE(appended == ReadFile(folder / "c/Setup.exe")) << "a second build differs";
    EXPECT_TRUE(ReadFile(folder / "b/Setup.exe") == ReadFile(stub))
        << "the program is not the stub";
    const std::string archive = AppendedArchive(folder / "a/Setup.exe");
    EXPECT_TRUE(archive == ReadFile(folder / "b/Setup.dat")) << "appended and separate differ";
    EXPECT_TRUE(appended.compare(0, ReadFile(stub).size(), ReadFile(stub)) == 0);

    const TRun list = RunSetupKit({"list", folder / "b/Setup.dat"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    const std::vector<std::string> lines = Lines(list.out);
    int dated = 0;
    for (const std::string& row : lines) {
        dated += row.find("2023-11-14 22:13") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(dated, static_cast<int>(Snapshot(app).size()) + 2)
        << "every entry, the manifest and the uninstaller: " << list.out;

    // Without it, two builds differ, and only in the encryption headers' random bytes.
    build(folder / "a/Setup.exe", false);
    build(folder / "c/Setup.exe", false);
    const std::string first = ReadFile(folder / "a/Setup.exe");
    const std::string second = ReadFile(folder / "c/Setup.exe");
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first, second);
}

// The default password is the build setting; SETUPKIT_PASSWORD and -P override it, and none
// of them is ever printed.
TEST(SetupKitBuild, Password_BuildSettingUnlessEnvironmentOrOption) {
    TempFolder folder;
    WriteFile(folder / "app/readme.txt", "read me\n");
    const std::string stub = WriteStub(folder);
    struct TCase {
        const char* name;
        const char* environment;
        const char* option;
        std::string expected;
    };
    const TCase cases[] = {
        {"default", nullptr, nullptr, kPassword},
        {"environment", "from the environment", nullptr, "from the environment"},
        {"option over environment", "from the environment", "from -P", "from -P"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv environment("SETUPKIT_PASSWORD", c.environment);
        std::vector<std::string> args = {"-v", "--stub", stub, "-o", folder / "Setup.exe"};
        if (c.option != nullptr) {
            args.insert(args.end(), {"-P", c.option});
        }
        args.insert(args.end(), {"--title", "App", folder / "app"});
        const TRun run = Build(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ((run.out + run.err).find(c.expected), std::string::npos) << "password shown";
        const ScopedEnv none("SETUPKIT_PASSWORD", nullptr);
        EXPECT_EQ(RunSetupKit({"test", "-q", "-P", c.expected, folder / "Setup.exe"}).exit_code, 0);
        EXPECT_EQ(RunSetupKit({"test", "-q", "-P", "wrong", folder / "Setup.exe"}).exit_code, 1);
    }
}

// The summary names the items, the sizes, the ratio and the time; -v lists the items.
TEST(SetupKitBuild, Output_SummaryAndVerboseList) {
    TempFolder folder;
    WriteFile(folder / "app/readme.txt", Words(1000, 1));
    WriteFile(folder / "app/sub/more.txt", "more\n");
    const std::string stub = WriteStub(folder);
    TRun run =
        Build({"--stub", stub, "-o", folder / "Setup.exe", "--title", "App", folder / "app"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_NE(lines[0].find("5 items (1 folder)"), std::string::npos)
        << "the manifest, three entries and the uninstaller: " << lines[0];
    EXPECT_NE(lines[0].find("in a payload of"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("%, "), std::string::npos) << lines[0];
    // The name-based AppId of the title (Python's uuid.uuid5 in our namespace), to be kept.
    EXPECT_NE(lines[0].find(", AppId {73E43882-6C0A-55BF-8B22-51C882CDF0CA}"), std::string::npos)
        << lines[0];
    EXPECT_EQ(run.err, "");
    // Given: either case, braces optional; written and shown in registry form.
    run = Build({"--stub", stub, "-o", folder / "Setup.exe", "--title", "App", "--app-id",
                 "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9", folder / "app"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(", AppId {0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}"), std::string::npos)
        << run.out;
    run =
        Build({"-v", "--stub", stub, "-o", folder / "Setup.exe", "--title", "App", folder / "app"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* item : {"Info.txt", "readme.txt", "sub/", "sub/more.txt", "uninstall.exe"}) {
        EXPECT_NE(run.out.find(std::string("added     ") + item + "\n"), std::string::npos)
            << item << " not listed in\n"
            << run.out;
    }
}

// The uninstaller: the stub's by default, the one --uninstaller names, or none with
// --no-uninstaller, which also ships a folder's own uninstall.exe as it is.
TEST(SetupKitBuild, Uninstaller_BesideTheStubNamedOrLeftOut) {
    TempFolder folder;
    WriteFile(folder / "app/readme.txt", "read me\n");
    const std::string stub = WriteStub(folder);
    WriteFile(folder / "mine.exe", "MZ my uninstaller");
    struct TCase {
        const char* name;
        std::vector<std::string> options;
        std::string own;      // the folder's own uninstall.exe, when not empty
        std::string shipped;  // the uninstall.exe of the payload; empty for none
    };
    const TCase cases[] = {
        {"beside the stub", {}, "", kUninstallerBytes},
        {"named", {"--uninstaller", folder / "mine.exe"}, "", "MZ my uninstaller"},
        {"left out", {"--no-uninstaller"}, "", ""},
        {"the folder's own", {"--no-uninstaller"}, "MZ the publisher's", "MZ the publisher's"},
    };
    int index = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.own.empty()) {
            WriteFile(folder / "app/uninstall.exe", c.own);
        }
        const std::string out = folder / ("out" + std::to_string(++index));
        fs::create_directories(FsPath(out));
        std::vector<std::string> args = {"-q",      "--stub", stub, "-o", out + "/Setup.exe",
                                         "--title", "App"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(folder / "app");
        const TRun run = Build(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ASSERT_EQ(
            RunSetupKit({"extract", "-q", "-P", kPassword, "-d", out + "/x", out + "/Setup.exe"})
                .exit_code,
            0);
        EXPECT_EQ(ReadFile(out + "/x/readme.txt"), "read me\n");
        if (c.shipped.empty()) {
            EXPECT_FALSE(fs::exists(FsPath(out + "/x/uninstall.exe")));
        } else {
            EXPECT_EQ(ReadFile(out + "/x/uninstall.exe"), c.shipped);
        }
    }
    const TRun both = Build({"--stub", stub, "--uninstaller", folder / "mine.exe",
                             "--no-uninstaller", "--title", "App", folder / "app"});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_NE(both.err.find("cannot be combined"), std::string::npos) << both.err;
}

// Without --stub the installer program is the shipped one of this checkout (SETUPKIT_DEFAULT_STUB:
// natively the i686 Setup.exe of build/win32, for a Windows setupkit Setup.exe beside it).
// When that is not built, the build says where it looked.
TEST(SetupKitBuild, DefaultStub_TheShippedSetupExeOrAClearError) {
    TempFolder folder;
    WriteFile(folder / "app/readme.txt", "read me\n");
    const TRun run = Build({"-q", "-o", folder / "Setup.exe", "--title", "App", folder / "app"});
    const std::string stub = test_common::HostPath(SETUPKIT_DEFAULT_STUB);
    const std::string stub_bytes = ReadFile(stub);
    if (stub_bytes.empty()) {
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find("not found"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(FsPath(folder / "Setup.exe")));
        return;
    }
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string installer = ReadFile(folder / "Setup.exe");
    EXPECT_TRUE(installer.compare(0, stub_bytes.size(), stub_bytes) == 0);
    EXPECT_EQ(installer.compare(stub_bytes.size(), kMarker.size(), kMarker), 0);
    EXPECT_EQ(RunSetupKit({"test", "-q", "-P", kPassword, folder / "Setup.exe"}).exit_code, 0);
}

// --- refused builds -------------------------------------------------------------------------

struct TRefusal {
    const char* name;
    // Changes to the good folder "app" (with bin/app.exe and readme.txt) or the stub.
    std::vector<std::pair<std::string, std::string>> files;  // written under the temp folder
    std::vector<std::string> options;                        // after --stub and -o
    const char* message;                                     // a part of the one-line error
    bool windows_names = true;                               // the files can be made on Windows too
};

std::string Repeated(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// A stand-in installer with the headers of a PE image: the DOS header's e_lfanew (0x3C) at
// 0x80, "PE\0\0", a 20-byte file header and an optional header (PE32 or PE32+) with 16 data
// directories, the certificate table (directory 4) of `certificate_bytes`, then the marker.
std::string PeStub(bool pe32_plus, uint32_t certificate_bytes) {
    const auto le = [](uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return out;
    };
    std::string image = "MZ" + std::string(0x3A, '\0') + le(0x80, 4);
    image.resize(0x80, '\0');
    image += std::string("PE\0\0", 4) + std::string(20, '\0');
    std::string optional_header = le(pe32_plus ? 0x20B : 0x10B, 2);
    optional_header.resize(pe32_plus ? 108 : 92, '\0');
    optional_header += le(16, 4);
    std::string directories(16 * 8, '\0');
    directories.replace(4 * 8, 8, le(0x3000, 4) + le(certificate_bytes, 4));
    return image + optional_header + directories + Pattern(200, 7) + kMarker + Pattern(100, 8);
}

TEST(SetupKitBuild, Refused_ClearMessageExit2AndNoOutput) {
    const std::string big_manifest = "Title=App\r\n" + std::string(16369, '#');
    const std::string marker_twice = "MZ" + kMarker + "payload" + kMarker + "PK";
    const TRefusal cases[] = {
        // The manifest's source.
        {"Info.txt and options",
         {{"app/Info.txt", "Title=App\r\n"}},
         {"--title", "App"},
         "exists, and manifest options were given too"},
        {"no manifest at all", {}, {}, "no manifest: give --title"},
        {"Info.txt without a title", {{"app/Info.txt", "Version=1\r\n"}}, {}, "no Title line"},
        // Titles that are not a Windows folder and file name, or not a manifest value.
        {"title empty", {}, {"--title", ""}, "it is empty"},
        {"app id not a GUID",
         {},
         {"--title", "A", "--app-id", "{1234}"},
         "--app-id '{1234}': not a GUID"},
        {"app id with a stray digit",
         {},
         {"--title", "A", "--app-id", "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F90}"},
         "not a GUID"},
        {"title with a colon", {}, {"--title", "A:B"}, "contains ':'"},
        {"title with a slash", {}, {"--title", "A/B"}, "contains '/'"},
        {"title with a backslash", {}, {"--title", "A\\B"}, "contains '\\'"},
        {"title with a star", {}, {"--title", "A*"}, "contains '*'"},
        {"title with a question mark", {}, {"--title", "A?"}, "contains '?'"},
        {"title with a quote", {}, {"--title", "A\"B"}, "contains '\"'"},
        {"title with angle brackets", {}, {"--title", "<A>"}, "contains '<'"},
        {"title with a bar", {}, {"--title", "A|B"}, "contains '|'"},
        {"title with a control character", {}, {"--title", "A\x01 B"}, "control character"},
        {"title with a right-to-left override",
         {},
         {"--title", "Setup\xE2\x80\xAEtxt.exe"},
         "invisible formatting character"},
        {"title with a zero-width space",
         {},
         {"--title",
          "A\xE2\x80\x8B"
          "B"},
         "invisible formatting character"},
        {"title with a byte-order mark from Info.txt",
         {{"app/Info.txt",
           "Title=A\xEF\xBB\xBF"
           "B\r\n"}},
         {},
         "invisible formatting character"},
        {"title ending with a dot", {}, {"--title", "App."}, "ends with a dot"},
        {"title ending with a space", {}, {"--title", "App "}, "ends with a space"},
        {"title ..", {}, {"--title", ".."}, "ends with a dot"},
        {"title CON", {}, {"--title", "CON"}, "device name"},
        {"title nul.txt", {}, {"--title", "nul.txt"}, "device name"},
        {"title COM1", {}, {"--title", "com1"}, "device name"},
        {"title LPT9 with extension", {}, {"--title", "LPT9.app"}, "device name"},
        {"title with =", {}, {"--title", "A=B"}, "contains '='"},
        {"title from Info.txt", {{"app/Info.txt", "Title=A|B\r\n"}}, {}, "Info.txt: Title 'A|B'"},
        // Titles the installer cannot install: their folder name has more UTF-16 units than
        // it takes (the installer's own rule, app::TitleProblem).
        {"title of 300 characters", {}, {"--title", std::string(300, 'a')}, "UTF-16 units"},
        {"title of 129 characters", {}, {"--title", std::string(129, 'a')}, "would have 129"},
        {"title of 65 characters beyond the BMP",
         {},
         {"--title", Repeated("\xF0\x9F\x8E\xB9", 65)},
         "would have 130 UTF-16 units"},
        {"long title from Info.txt",
         {{"app/Info.txt", "Title=" + std::string(300, 'b') + "\r\n"}},
         {},
         "Info.txt: Title 'bbb"},
        // Program files and web pages.
        {"--win64 missing", {}, {"--title", "App", "--win64", "bin/none.exe"}, "no such file"},
        {"--win32 outside", {}, {"--title", "App", "--win32", "../stub.exe"}, "no such file"},
        {"--win64 a folder", {}, {"--title", "App", "--win64", "bin"}, "no such file"},
        {"Win64 missing in Info.txt",
         {{"app/Info.txt", "Title=App\r\nWin64=x.exe\r\n"}},
         {},
         "Info.txt: Win64 'x.exe': no such file"},
        {"web page ftp",
         {},
         {"--title", "App", "--webpage", "ftp://example.com"},
         "not an http:// or https:// address"},
        {"web page script",
         {},
         {"--title", "App", "--webpage", "javascript:alert(1)"},
         "not an http:// or https:// address"},
        {"web page with =",
         {},
         {"--title", "App", "--webpage", "https://e.com/?a=b"},
         "contains '='"},
        {"web page with a space",
         {},
         {"--title", "App", "--webpage", "https://e.com/a b"},
         "contains a space"},
        {"web page in Info.txt",
         {{"app/Info.txt", "Title=App\r\nWebPage=file:///c:/x\r\n"}},
         {},
         "Info.txt: WebPage 'file:///c:/x'"},
        // What the installer would read of the manifest.
        {"Info.txt with a byte-order mark",
         {{"app/Info.txt", "\xEF\xBB\xBFTitle=App\r\n"}},
         {},
         "byte-order mark"},
        {"Info.txt too long", {{"app/Info.txt", big_manifest}}, {}, "reads only the first 16369"},
        {"Info.txt with a zero byte",
         {{"app/Info.txt", std::string("Title=App\r\n\0x", 13)}},
         {},
         "zero byte"},
        {"options too long",
         {},
         {"--title", "App", "--version", std::string(16400, 'v')},
         "reads only the first 16369"},
        // The folder's layout.
        {"uninstall.exe below the top",
         {{"app/bin/Uninstall.exe", "MZ"}},
         {"--title", "App"},
         "an uninstall.exe below the top level"},
        {"a folder named Info.txt",
         {{"app/info.TXT/x.txt", "x"}},
         {"--title", "App"},
         "a folder named Info.txt"},
        {"Info.txt below the top",
         {{"app/docs/INFO.TXT", "x"}},
         {"--title", "App"},
         "never installs a file named Info.txt"},
        // Names Windows cannot hold (made here only, where the system allows them).
        {"name with a colon", {{"app/a:b.txt", "x"}}, {"--title", "App"}, "contains ':'", false},
        {"name with a backslash",
         {{"app/a\\b.txt", "x"}},
         {"--title", "App"},
         "contains '\\'",
         false},
        {"name ending with a dot",
         {{"app/name.", "x"}},
         {"--title", "App"},
         "ends with a dot",
         false},
        {"device name", {{"app/sub/aux.txt", "x"}}, {"--title", "App"}, "device name", false},
        {"names differing in case",
         {{"app/ReadMe.txt", "x"}},
         {"--title", "App"},
         "differs from it only in case",
         false},
        {"names differing in the case of non-ASCII letters",
         {{"app/Caf\xC3\xA9.txt", "x"}, {"app/CAF\xC3\x89.txt", "y"}},
         {"--title", "App"},
         "differs from it only in case",
         false},
        {"name not UTF-8", {{"app/\xFF.txt", "x"}}, {"--title", "App"}, "not UTF-8", false},
        // The stub.
        {"stub missing", {}, {"--title", "App", "--stub", "{dir}/none.exe"}, "not found"},
        {"stub not a program",
         {{"stub.exe", "PK" + kMarker}},
         {"--title", "App"},
         "is not a Windows program"},
        {"stub without the marker",
         {{"stub.exe", "MZ" + Pattern(100, 1)}},
         {"--title", "App"},
         "does not hold the payload marker"},
        {"stub with a payload",
         {{"stub.exe", marker_twice}},
         {"--title", "App"},
         "already carries a payload"},
        {"stub signed (PE32+)",
         {{"stub.exe", PeStub(true, 0x1200)}},
         {"--title", "App"},
         "is signed, and the payload appended to it would make the signature invalid; build "
         "from the unsigned Setup.exe and sign OUTPUT afterwards"},
        {"stub signed (PE32)", {{"stub.exe", PeStub(false, 8)}}, {"--title", "App"}, "is signed"},
        // The uninstaller.
        {"no uninstaller beside the stub",
         {{"other/stub.exe", "MZ" + kMarker + "x"}},
         {"--title", "App", "--stub", "{dir}/other/stub.exe"},
         "not found beside the stub"},
        {"uninstaller named but missing",
         {},
         {"--title", "App", "--uninstaller", "{dir}/none.exe"},
         "not found"},
        {"uninstaller not a program", {{"uninstall.exe", "PK"}}, {"--title", "App"}, "uninstaller"},
        {"uninstall.exe of the folder's own",
         {{"app/uninstall.exe", "MZ"}},
         {"--title", "App"},
         "has an uninstall.exe of its own"},
        // The output.
        {"output inside the folder",
         {},
         {"--title", "App", "-o", "{dir}/app/Setup.exe"},
         "lies inside FOLDER"},
        {"output folder missing",
         {},
         {"--title", "App", "-o", "{dir}/none/Setup.exe"},
         "does not exist"},
    };
    for (const TRefusal& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (!c.windows_names) {
            continue;  // Windows cannot make such a name in the first place
        }
#endif
        TempFolder folder;
        WriteFile(folder / "app/bin/app.exe", "MZ");
        WriteFile(folder / "app/readme.txt", "read me\n");
        WriteStub(folder);
        for (const auto& [name, bytes] : c.files) {
            WriteFile(folder / name, bytes);
        }
        const std::set<std::string> before = FilesIn(folder.Path());
        // "{dir}" in an option is the temporary folder; the table's --stub and -o replace the
        // good ones.
        std::vector<std::string> args;
        for (const std::string& option : c.options) {
            args.push_back(option.rfind("{dir}/", 0) == 0 ? folder / option.substr(6) : option);
        }
        if (std::find(args.begin(), args.end(), "--stub") == args.end()) {
            args.insert(args.end(), {"--stub", folder / "stub.exe"});
        }
        if (std::find(args.begin(), args.end(), "-o") == args.end()) {
            args.insert(args.end(), {"-o", folder / "Setup.exe"});
        }
        args.push_back(folder / "app");
        const TRun run = Build(args);
        EXPECT_EQ(run.exit_code, 2) << JoinArgs(args) << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(FilesIn(folder.Path()), before) << "something was written";
        EXPECT_FALSE(fs::exists(FsPath(folder / "app/Setup.exe")));
    }
}

// An unsigned PE stub builds; a signed one builds with --separate, which leaves the stub
// byte for byte as it was, so its signature stays valid.
TEST(SetupKitBuild, SignedStub_BuildsOnlySeparate) {
    struct TCase {
        const char* why;
        std::string stub;
        bool separate;
        int exit_code;
    };
    const TCase cases[] = {
        {"unsigned PE32+", PeStub(true, 0), false, 0},
        {"unsigned PE32", PeStub(false, 0), false, 0},
        {"signed, appended", PeStub(true, 0x1200), false, 2},
        {"signed, --separate", PeStub(true, 0x1200), true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        TempFolder folder;
        WriteFile(folder / "app/bin/app.exe", "MZ");
        WriteStub(folder);
        WriteFile(folder / "stub.exe", c.stub);
        std::vector<std::string> args = {
            "-q", "--stub", folder / "stub.exe", "-o", folder / "Setup.exe", "--title", "App"};
        if (c.separate) {
            args.push_back("--separate");
        }
        args.push_back(folder / "app");
        const TRun run = Build(args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        if (c.exit_code == 0) {
            const std::string output = ReadFile(folder / "Setup.exe");
            EXPECT_EQ(output.substr(0, c.stub.size()), c.stub);
            EXPECT_EQ(output.size() == c.stub.size(), c.separate);
        }
    }
}

// The longest titles the installer takes build: 128 UTF-16 units of folder name, in one-unit
// and in two-unit characters (the refusals one unit further are in the table above).
TEST(SetupKitBuild, Title_LongestTheInstallerTakesBuilds) {
    for (const std::string& title : {std::string(128, 'a'), Repeated("\xF0\x9F\x8E\xB9", 64),
                                     "Caf\xC3\xA9 " + std::string(123, 'c')}) {
        SCOPED_TRACE(title.size());
        TempFolder folder;
        WriteFile(folder / "app/bin/app.exe", "MZ");
        const TRun run = Build({"-q", "--stub", WriteStub(folder), "-o", folder / "Setup.exe",
                                "--title", title, "--win64", "bin/app.exe", folder / "app"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(fs::exists(FsPath(folder / "Setup.exe")));
    }
}

#ifndef _WIN32
// Entries that are not plain files or folders, each named in the error, and a file the build
// cannot read: exit 2 and no output, not even a temporary one.
TEST(SetupKitBuild, Refused_LinksDevicesAndUnreadableFiles) {
    struct TCase {
        const char* name;
        const char* make;  // shell command run in the temporary folder
        const char* message;
    };
    const TCase cases[] = {
        {"symbolic link to a file", "ln -s ../stub.exe app/link.exe", "app/link.exe"},
        {"symbolic link to a folder", "ln -s .. app/up", "symbolic link"},
        {"dangling symbolic link", "ln -s nowhere app/gone", "symbolic link"},
        {"named pipe", "mkfifo app/pipe", "not a plain file or folder"},
        {"unreadable folder", "mkdir app/locked && chmod 000 app/locked", "cannot be listed"},
        {"unreadable file", "chmod 000 app/readme.txt", "readme.txt"},
    };
    const bool root = geteuid() == 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (root && std::string(c.name).rfind("unreadable", 0) == 0) {
            continue;  // permissions do not stop the superuser
        }
        TempFolder folder;
        WriteFile(folder / "app/readme.txt", "read me\n");
        WriteStub(folder);
        ASSERT_TRUE(RunShell(folder.Path(), c.make));
        const std::set<std::string> before = FilesIn(folder.Path());
        const TRun run = Build({"--stub", folder / "stub.exe", "-o", folder / "Setup.exe",
                                "--title", "App", folder / "app"});
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(FilesIn(folder.Path()), before) << "something was written";
        RunShell(folder.Path(), "chmod -R u+rwx app");
    }
}
#endif

}  // namespace
