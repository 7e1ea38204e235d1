// setupkit run as a child process, as people and scripts run it: `list` in its three styles on
// archives made at test time by Info-ZIP zip and Python (whose own listings are the oracles),
// on a split set, a Zip64 archive, an installer with an appended payload and a self-extracting
// ZIP, on every shared fixture (against MANIFEST.tsv), and the command-line and archive errors
// with their exit status 2. The Windows build runs setupkit.exe on the fixtures and on
// archives assembled here; the cases that need Linux tools skip there.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "setupkit_test_util.h"
#include "zip/payload.h"

namespace {

using namespace setupkit_test;

bool HavePython() {
    static const bool have = HaveTool("python3 -c 'import zipfile'");
    return have;
}
bool HaveZip() {
    static const bool have = HaveTool("zip -v") && HaveTool("unzip -v");
    return have;
}

// Python's zipfile listing in the columns of `setupkit list --tsv`. Python decodes names
// without the UTF-8 flag as code page 437; the stored bytes are recovered and read as UTF-8,
// which is what the archives made here hold.
const char* const kPythonListScript =
    "import sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1]) as z, \\\n"
    "        open(sys.argv[2], 'w', encoding='utf-8', newline='\\n') as out:\n"
    "    for i in z.infolist():\n"
    "        name = i.orig_filename\n"
    "        if not i.flag_bits & 0x800:\n"
    "            name = name.encode('cp437').decode('utf-8')\n"
    "        out.write('%s\\t%d\\t0x%04x\\t%08x\\t%d\\t%d\\t%d\\n' % (name, i.compress_type,\n"
    "                  i.flag_bits, i.CRC, i.compress_size, i.file_size, i.volume))\n";

std::string PythonListing(const TempFolder& folder, const std::string& archive) {
    WriteFile(folder / "pylist.py", kPythonListScript);
    EXPECT_TRUE(RunShell(folder.Path(), "python3 pylist.py '" + archive + "' pylist.tsv"));
    return ReadFile(folder / "pylist.tsv");
}

// A folder of files for zip to pack: text, random bytes, an empty file, a folder entry and
// a UTF-8 name.
void WriteSampleTree(const TempFolder& folder) {
    std::string words;
    for (int i = 0; i < 4000; ++i) {
        words += "line " + std::to_string(i) + " of the sample text\n";
    }
    setupkit_test::WriteFile(folder / "in/words.txt", words);
    setupkit_test::WriteFile(folder / "in/random.bin", Pattern(70000, 1));
    setupkit_test::WriteFile(folder / "in/empty.txt", "");
    setupkit_test::WriteFile(
        folder / "in/sub/Gr\xc3\xbc\xc3\x9f\x65 \xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt", "hello\n");
}

TRun List(const std::string& style, const std::string& archive) {
    std::vector<std::string> args = {"list"};
    if (!style.empty()) {
        args.push_back(style);
    }
    args.push_back(archive);
    return RunSetupKit(args);
}

// --- command line ------------------------------------------------------------------------

TEST(SetupKitCommandLine, Help_ExplainsEverythingAndExitsZero) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"help", "list"}, {"list", "--help"}}) {
        SCOPED_TRACE(args.back());
        const TRun run = RunSetupKit(args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        for (const char* topic : {"list [-v | --tsv] ARCHIVE", "--tsv", "split set", "payload",
                                  "Exit status", "  2  "}) {
            EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
        }
    }
}

TEST(SetupKitCommandLine, WrongCommandLine_UsageOnStandardErrorAndExit2) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-x"},
        {"frobnicate", "a.zip"},
        {"list"},
        {"list", "-q", "a.zip"},
        {"list", "-v", "--tsv", "a.zip"},
        {"list", "a.zip", "b.zip"},
        {"help", "frobnicate"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(JoinArgs(args));
        const TRun run = RunSetupKit(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("setupkit: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
    }
}

// --- errors ------------------------------------------------------------------------------

TEST(SetupKitList, BadArchives_MessageAndExit2) {
    TempFolder folder;
    WriteFile(folder / "notes.txt", "This is a text file, not an archive.\n");
    WriteFile(folder / "empty.zip", "");
    WriteFile(folder / "tiny.zip", "PK");
    // A central header whose name length runs past the end of the file: a read error.
    std::string truncated = BuildStoredZip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    const std::size_t second_header = truncated.rfind("PK\x01\x02");
    truncated[second_header + 28] = '\xff';
    truncated[second_header + 29] = '\xff';
    WriteFile(folder / "truncated.zip", truncated);
    // An installer whose own marker is the only one: no payload, and no archive either.
    WriteFile(folder / "setup.exe", "MZ" + Pattern(4000, 2) + kMarker + Pattern(100, 3));
    // A payload of one byte (the last byte of a file is never part of a marker, so a payload
    // is never empty).
    WriteFile(folder / "short-payload.exe", "MZ" + kMarker + "xyz" + kMarker + "x");
    struct TCase {
        std::string file;
        std::string message;
    };
    const std::vector<TCase> cases = {
        {folder / "missing.zip", "File not found"},
        {folder.Path(), "File not found"},  // a folder is no file
        {folder / "notes.txt", "Invalid file - not a PKZip file"},
        {folder / "tiny.zip", "Invalid file - not a PKZip file"},
        {folder / "empty.zip", "Invalid Stream"},
        {folder / "truncated.zip", "Stream read error"},
        {folder / "setup.exe", "Invalid file - not a PKZip file"},
        {folder / "short-payload.exe", "Invalid file - not a PKZip file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* style : {"", "-v", "--tsv"}) {
            const TRun run = List(style, c.file);
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(run.err, "setupkit: " + c.message + "\n");
            EXPECT_EQ(run.out, "");
        }
    }
}

// --- archives made at test time ----------------------------------------------------------

TEST(SetupKitList, ZipMadeByZip_TsvMatchesPython) {
    if (!HaveZip() || !HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip, unzip or python3");
    }
    TempFolder folder;
    WriteSampleTree(folder);
    ASSERT_TRUE(RunShell(folder.Path() + "/in",
                         "zip -q -r ../plain.zip . && zip -q -0 ../plain.zip empty.txt"));
    const TRun run = List("--tsv", folder / "plain.zip");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, PythonListing(folder, "plain.zip"));
    EXPECT_EQ(Lines(run.out).size(), 5u);  // four files and the folder "sub/"
}

TEST(SetupKitList, ShortAndVerbose_LookLikeUnzip) {
    if (!HaveZip()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip or unzip");
    }
    TempFolder folder;
    WriteSampleTree(folder);
    // unzip shows the extended time stamp (whole seconds), the listing the DOS time (rounded
    // up to even seconds): an even time keeps both in the same minute.
    ASSERT_TRUE(RunShell(folder.Path() + "/in",
                         "find . -exec touch -h -d '2021-03-04 05:06:08' {} + && "
                         "zip -q -r ../plain.zip ."));
    ASSERT_TRUE(
        RunShell(folder.Path(), "unzip -l plain.zip > l.txt && unzip -v plain.zip > v.txt"));
    const std::string archive = folder / "plain.zip";

    TRun run = List("", archive);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string expected = ReadFile(folder / "l.txt");
    // unzip names the archive as it was given to it.
    expected.replace(0, expected.find('\n'), "Archive:  " + archive);
    EXPECT_EQ(run.out, expected);

    run = List("-v", archive);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 3u);
    // Without the added Flags column (8 characters wide) the text is unzip's.
    const std::size_t flags_column = lines[1].find("Flags");
    ASSERT_NE(flags_column, std::string::npos);
    std::string without_flags;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i >= 1 && line.size() >= flags_column + 8) {
            line.erase(flags_column, 8);
        }
        without_flags += line + "\n";
    }
    expected = ReadFile(folder / "v.txt");
    expected.replace(0, expected.find('\n'), "Archive:  " + archive);
    EXPECT_EQ(without_flags, expected);
}

TEST(SetupKitList, SplitSet_OpenedByItsLastPart) {
    if (!HaveZip() || !HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip, unzip or python3");
    }
    TempFolder folder;
    WriteFile(folder / "in/a.bin", Pattern(150000, 4));
    WriteFile(folder / "in/b.txt", "small\n");
    WriteFile(folder / "in/c.bin", Pattern(90000, 5));
    ASSERT_TRUE(RunShell(folder.Path() + "/in", "zip -q -0 -s 64k ../split.zip a.bin b.txt c.bin"));
    // Oracles: Python lists the set joined into one file by zip; unzip -Zv names the disks.
    ASSERT_TRUE(RunShell(folder.Path(), "zip -q -s 0 split.zip --out whole.zip"));
    ASSERT_TRUE(RunShell(folder.Path(), "unzip -Zv split.zip > zv.txt"));
    std::vector<std::string> disks;
    for (const std::string& line : Lines(ReadFile(folder / "zv.txt"))) {
        const std::size_t at = line.find("disk number on which file begins:");
        if (at != std::string::npos) {
            const std::size_t number = line.rfind(' ');
            disks.push_back(std::to_string(std::stoi(line.substr(number + 1)) - 1));
        }
    }
    std::vector<std::string> expected = Lines(PythonListing(folder, "whole.zip"));
    ASSERT_EQ(disks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = expected[i].substr(0, expected[i].rfind('\t') + 1) + disks[i];
    }
    const TRun run = List("--tsv", folder / "split.zip");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_NE(disks.back(), "0");  // the set really is split across parts
}

TEST(SetupKitList, PythonZip64_ListsEveryItem) {
    if (!HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("python3");
    }
    TempFolder folder;
    // More than 65,535 items need the Zip64 end records; one item carries Zip64 sizes too.
    WriteFile(folder / "make.py",
              "import zipfile\n"
              "with zipfile.ZipFile('z64.zip', 'w', allowZip64=True) as z:\n"
              "    for i in range(66000):\n"
              "        z.writestr('items/%05d.txt' % i, 'item %d\\n' % i)\n"
              "    with z.open('big.bin', 'w', force_zip64=True) as f:\n"
              "        f.write(b'x' * 1000)\n");
    ASSERT_TRUE(RunShell(folder.Path(), "python3 make.py"));
    const TRun run = List("--tsv", folder / "z64.zip");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, PythonListing(folder, "z64.zip"));
    EXPECT_EQ(Lines(run.out).size(), 66001u);
}

TEST(SetupKitList, AppendedPayload_ListedInPlace) {
    // An installer: a program whose data holds the marker once (setupkit itself), the marker,
    // then the archive with offsets counted from its own start.
    TempFolder folder;
    const std::string program = ReadFile(setupkit_test::SetupKitPath());
    ASSERT_FALSE(program.empty());
    const std::string archive = BuildStoredZip({{"Info.txt", "Title=Demo\r\nVersion=1.0\r\n"},
                                                {"bin/app.exe", Pattern(5000, 6)},
                                                {"bin/", ""}});
    WriteFile(folder / "payload.zip", archive);
    WriteFile(folder / "Setup.exe", program + kMarker + archive);
    const TRun plain = List("--tsv", folder / "payload.zip");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const TRun installer = List("--tsv", folder / "Setup.exe");
    ASSERT_EQ(installer.exit_code, 0) << installer.err;
    EXPECT_EQ(installer.out, plain.out);
    EXPECT_EQ(Lines(installer.out).size(), 3u);
    const TRun short_list = List("", folder / "Setup.exe");
    EXPECT_NE(short_list.out.find("payload appended at byte " +
                                  std::to_string(program.size() + kMarker.size())),
              std::string::npos)
        << short_list.out;
}

TEST(SetupKitList, AppendedPayloadOfFixture_MatchesManifest) {
    const std::string fixtures = FixturesZipDir();
    if (fixtures.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES is not set or has no zip folder";
    }
    TempFolder folder;
    const std::string name = "generated/gen-deflate64-7z.zip";
    WriteFile(folder / "Setup.exe", ReadFile(setupkit_test::SetupKitPath()) + kMarker +
                                        ReadFile(JoinPath(fixtures, name)));
    std::string expected;
    for (const setupkit_test::TManifestRow& row : setupkit_test::ReadManifest(fixtures)) {
        if (row.file == name) {
            expected += row.entry + "\t" + row.rest + "\n";
        }
    }
    ASSERT_FALSE(expected.empty());
    const TRun run = List("--tsv", folder / "Setup.exe");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

TEST(SetupKitList, SelfExtractingZipWithAdjustedOffsets_ListedThroughTheStub) {
    if (!HaveZip() || !HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip, unzip or python3");
    }
    TempFolder folder;
    WriteSampleTree(folder);
    ASSERT_TRUE(RunShell(folder.Path() + "/in", "zip -q -r ../plain.zip ."));
    // setupkit as the stub: its marker appears once, so no payload is found and the archive,
    // whose offsets zip -A moved past the stub, is read as a self-extracting ZIP.
    WriteFile(folder / "sfx.exe",
              ReadFile(setupkit_test::SetupKitPath()) + ReadFile(folder / "plain.zip"));
    ASSERT_TRUE(RunShell(folder.Path(), "zip -q -A sfx.exe"));
    const TRun run = List("--tsv", folder / "sfx.exe");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, PythonListing(folder, "sfx.exe"));
}

TEST(SetupKitList, NonAsciiArchiveName_ReachesTheTool) {
    TempFolder folder;
    const std::string name = folder / "\xd0\x90\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2-\xc3\x84.zip";
    WriteFile(name, BuildStoredZip({{"a.txt", "alpha"}}));
    const TRun run = List("--tsv", name);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "a.txt\t0\t0x0000\t" + std::string("d0e0396a") + "\t5\t5\t0\n");
}

TEST(SetupKitTool, MarkerAppearsOnceInTheProgram) {
    // The search skips the first match, which must be the marker in the program's own data.
    const std::string program = ReadFile(setupkit_test::SetupKitPath());
    std::size_t count = 0;
    for (std::size_t at = program.find(kMarker); at != std::string::npos;
         at = program.find(kMarker, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
}

// --- shared fixtures ---------------------------------------------------------------------

// Fixtures that the catalog refuses, with the reason and a part of the message.
struct TBrokenFixture {
    const char* file;
    const char* why;
    const char* message;
};
// None now: real/ziprs-zip64_demo.zip (14 bytes before the archive that its offsets do not
// count) and real/sharpcompress-Zip.zip64.compressedonly.zip (a Zip64 locator of 0 disks) open
// as Python reads them.
const std::vector<TBrokenFixture> kBrokenFixtures = {};

// Entries whose stored name is ASCII while a Unicode path field holds the real name, which the
// catalog prefers (unzip shows the same names; the Xceed field is described in SOURCES.md).
struct TUnicodePathName {
    const char* file;
    const char* stored;
    const char* decoded;
};
const TUnicodePathName kUnicodePathNames[] = {
    {"generated/gen-names-nucx-554e.zip", "\?\?\?\?\?\?\?\?-\?\?\?\?-\?\?.txt",
     "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac-"
     "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82-\xe6\x97\xa5\xe6\x9c\xac.txt"},
    {"real/commons-COMPRESS-479.zip", "%U00D6lf%U00E4sser.txt", "\xc3\x96lf\xc3\xa4sser.txt"},
    {"real/commons-COMPRESS-479.zip", "%U20AC_for_Dollar.txt", "\xe2\x82\xac_for_Dollar.txt"},
    {"real/split/sharpcompress-infozip/Infozip.nocomp.multi.zip", "#U0442#U0435#U0441#U0442.txt",
     "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt"},
};

std::string ExpectedName(const std::string& file, const std::string& entry) {
    for (const TUnicodePathName& name : kUnicodePathNames) {
        if (file == name.file && entry == name.stored) {
            return name.decoded;
        }
    }
    return entry;
}

TEST(SetupKitList, EveryFixture_MatchesManifest) {
    const std::string fixtures = FixturesZipDir();
    if (fixtures.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES is not set or has no zip folder";
    }
    std::map<std::string, std::vector<setupkit_test::TManifestRow>> by_file;
    std::vector<std::string> order;
    for (const setupkit_test::TManifestRow& row : setupkit_test::ReadManifest(fixtures)) {
        if (by_file.find(row.file) == by_file.end()) {
            order.push_back(row.file);
        }
        by_file[row.file].push_back(row);
    }
    ASSERT_GT(order.size(), 50u);
    std::set<std::string> broken_seen;
    for (const std::string& file : order) {
        SCOPED_TRACE(file);
        const TRun run = List("--tsv", JoinPath(fixtures, file));
        const auto broken = std::find_if(std::begin(kBrokenFixtures), std::end(kBrokenFixtures),
                                         [&](const TBrokenFixture& b) { return file == b.file; });
        if (broken != std::end(kBrokenFixtures)) {
            broken_seen.insert(file);
            SCOPED_TRACE(broken->why);
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(run.err.rfind("setupkit: ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(broken->message), std::string::npos) << run.err;
            continue;
        }
        if (run.exit_code != 0) {
            ADD_FAILURE() << "exit status " << run.exit_code << ": " << run.err;
            continue;
        }
        const std::vector<std::string> lines = Lines(run.out);
        const std::vector<setupkit_test::TManifestRow>& rows = by_file[file];
        if (lines.size() != rows.size()) {
            ADD_FAILURE() << lines.size() << " items listed, " << rows.size() << " expected";
            continue;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t tab = lines[i].find('\t');
            const std::string name = lines[i].substr(0, tab);
            const std::string rest = lines[i].substr(tab + 1);
            EXPECT_EQ(rest, rows[i].rest) << name;
            // Names without the UTF-8 flag and beyond ASCII depend on the code pages.
            if (rows[i].entry.rfind("hex:", 0) != 0) {
                EXPECT_EQ(name, ExpectedName(file, rows[i].entry));
            }
        }
    }
    EXPECT_EQ(broken_seen.size(), std::size(kBrokenFixtures)) << "a broken fixture is gone";
}

}  // namespace
