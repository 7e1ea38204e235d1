// `setupkit test` and `setupkit extract` as a child process: round trips of a folder of
// varied files through archives made at test time by zip, 7z (Deflate, Deflate64, BZip2,
// ZipCrypto) and Python, compared byte for byte and by time; every shared fixture; hostile
// archives built here (escaping and device names, huge sizes, overlapping and truncated
// items) that must write nothing outside the destination; exit statuses, masks, passwords,
// output levels. Cases that need Linux tools skip in the Windows build under Wine.
#ifdef _WIN32
#include <windows.h>
#endif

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

#include "gtest/gtest.h"
#include "setupkit_test_util.h"
#include "zip/outcome.h"
#include "zip/payload.h"

namespace {

namespace fs = std::filesystem;

using namespace setupkit_test;

// The probe runs at the first call and its answer is kept in the static, so later tests in the
// same process do not start the tool again.
bool HaveZip() {
    static const bool have = HaveTool("zip -v");
    return have;
}
bool Have7z() {
    static const bool have = HaveTool("7z i");
    return have;
}
// The probe imports bz2 as well as zipfile because kPythonZip packs one file with bzip2. A Python
// built without that module counts as missing.
bool HavePython() {
    static const bool have = HaveTool("python3 -c 'import zipfile, bz2'");
    return have;
}

// The folder the round trips pack: empty files and folders, a deep path, non-ASCII names,
// names with spaces and a leading dot, text, random and mixed data of up to a megabyte.
// Every entry has its own time, days in the past.
void WriteTree(const std::string& root) {
    // The e behind \x9f is written as \x65 because a hex escape takes in as many hex digits as
    // follow: "\x9fe" would be one escape, not two characters. The mixed file joins words, random
    // data and 200,000 equal bytes, so that one item holds stretches that compress very
    // differently.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.txt", ""},
        {"text/words.txt", Words(12000, 1)},
        {"text/short.txt", "Hello, ZIP!\r\n"},
        {"bin/random.bin", Pattern(1 << 20, 2)},
        {"bin/mixed.bin", Words(2000, 3) + Pattern(100000, 4) + std::string(200000, 'z')},
        {"d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/leaf.txt", "deep\n"},
        {"Gr\xc3\xbc\xc3\x9f\x65/\xd1\x82\xd0\xb5\xd1\x81\xd1\x82 "
         "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt",
         Words(50, 5)},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "nihongo\n"},
        {"with space/name with spaces.txt", "spaces\n"},
        {".hidden", "dot\n"},
        {"empty in folder/zero", ""},
    };
    // The returned age is where the folders carry on, so they do not repeat the times of the
    // files.
    int64_t age = WriteAgedTree(root, files, 3 * 86400 + 1);
    // Folders last: creating their files moved their times.
    for (const auto& entry : fs::recursive_directory_iterator(FsPath(root))) {
        // A folder's own time can be set while walking, since that creates no entry in its parent.
        // The step of 3001 seconds is odd, so both odd and even seconds meet the two-second steps
        // of DOS times.
        if (entry.is_directory()) {
            Age(GenericUtf8Of(entry.path()), age);
            age += 3001;
        }
    }
}

// The same entries, the same bytes, and times within the 2 seconds of a DOS time (which
// writers round up, down or to even seconds; both sides are local time on this machine).
void ExpectSameTree(const std::string& source, const std::string& copy) {
    // WriteTree makes 11 files in 17 folders, 28 entries in all. The lower bound of 20 keeps two
    // nearly empty snapshots from passing as equal, for example when the source was never written.
    const std::map<std::string, TEntry> expected = Snapshot(source);
    const std::map<std::string, TEntry> got = Snapshot(copy);
    ASSERT_GT(expected.size(), 20u);
    ExpectEntriesIn(expected, got, test_common::TTimeCheck::kAll);
    // This loop looks from the side of the copy, so that an entry the source does not have is
    // reported by name.
    for (const auto& [name, entry] : got) {
        EXPECT_TRUE(expected.count(name) == 1) << "unexpected " << name;
    }
}

// The regular files below `root` (relative names with "/").
std::set<std::string> FilesBelow(const std::string& root) {
    // Folders are walked but not listed, so a caller cannot see an empty folder an extraction left
    // behind. A root that does not exist gives an empty set, because the error_code constructor
    // yields the end iterator; the tests of refused archives rely on that.
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(FsPath(root), error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            names.insert(GenericUtf8Of(it->path().lexically_relative(FsPath(root))));
        }
    }
    return names;
}

// The words of `more` go behind the archive name, so options such as -P and -x as well as plain
// masks are given after ARCHIVE. The result is returned unchecked: a caller has to compare the
// exit status itself.
TRun Extract(const std::string& archive, const std::string& destination,
             std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"extract", "-d", destination, archive};
    args.insert(args.end(), more.begin(), more.end());
    return RunSetupKit(args);
}

// --- patches at documented offsets of the archives BuildStoredZip makes -------------------

// Central header fields (ZIP application note 4.3.12).
constexpr std::size_t kCentralCrc = 16;
constexpr std::size_t kCentralCompressedSize = 20;
constexpr std::size_t kCentralUncompressedSize = 24;
// The value stored here is the offset of the item's local header, which the tests follow to patch
// the second copy of a field.
constexpr std::size_t kCentralLocalOffset = 42;
// End of central directory record: offset of the central directory (4.3.16).
constexpr std::size_t kEndDirectoryOffset = 16;
// Local header: file name length and the name (4.3.7).
constexpr std::size_t kLocalNameLength = 26;
// The fixed part of a local header. The name and then the extra field follow it, both of variable
// length, and the item's data come after them.
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kLocalCrc = 14;

// Counts from 0 in the order of the central directory and gives npos when there are fewer items.
// It searches for the bare signature, so the items' data must not contain those four bytes. Index
// 0 is also the start of the central directory, which the truncation case below uses.
std::size_t CentralHeader(const std::string& archive, int index) {
    std::size_t at = archive.find("PK\x01\x02");
    for (int i = 0; i < index && at != std::string::npos; ++i) {
        at = archive.find("PK\x01\x02", at + 4);
    }
    return at;
}

// Goes from the highest byte down: the bytes 78 56 34 12 give 0x12345678. The cast to unsigned
// char matters for bytes from 0x80 up, which a signed char would extend with ones over the bits
// already read. Four bytes must be there from `at` on.
uint32_t GetLe32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The reverse of GetLe32: 0x12345678 is stored as 78 56 34 12. It overwrites in place and leaves
// the length alone, so offsets found before a patch stay valid after it.
void PutLe32(std::string& bytes, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

// Where the data of the item whose local header is at `local` begins.
std::size_t DataStart(const std::string& archive, std::size_t local) {
    // Both lengths come from the local header, not the central one, since the extra fields of the
    // two may differ in length. For "a.bin" with a local header at 0 and no extra field the data
    // begin at 30 + 5 + 0 = 35.
    const auto name_length = static_cast<std::size_t>(
        static_cast<unsigned char>(archive[local + kLocalNameLength]) |
        static_cast<unsigned char>(archive[local + kLocalNameLength + 1]) << 8);
    const auto extra_length = static_cast<std::size_t>(
        static_cast<unsigned char>(archive[local + kLocalNameLength + 2]) |
        static_cast<unsigned char>(archive[local + kLocalNameLength + 3]) << 8);
    return local + kLocalHeaderBytes + name_length + extra_length;
}

// --- round trips --------------------------------------------------------------------------

struct TArchiver {
    const char* name;
    const char* tool;     // probe: "zip", "7z" or "python"
    const char* command;  // run in the source folder, writes ../a.zip
    // Null for an archive without encryption, and then no -P is passed. The text is what setupkit
    // receives, so it lacks the shell quotes that `command` has around the same password.
    const char* password;
};

// Python packs folders and files in sorted order; text deflated, .bin stored, one bzip2.
const char* const kPythonZip =
    "python3 -c \"import os, sys, zipfile\n"
    "with zipfile.ZipFile('../a.zip', 'w') as z:\n"
    "    for top, dirs, files in sorted(os.walk('.')):\n"
    "        dirs.sort()\n"
    "        for name in dirs + sorted(files):\n"
    "            path = os.path.join(top, name)[2:]\n"
    "            method = zipfile.ZIP_STORED if path.endswith('.bin') else \\\n"
    "                zipfile.ZIP_BZIP2 if path.endswith('words.txt') else zipfile.ZIP_DEFLATED\n"
    "            z.write(path, path, compress_type=method)\n"
    "\"";

// One password holds a double quote and a space, which shows that it reaches the child whole and
// as one argument. A new row needs a `tool` that HaveArchiver knows, or it counts as missing.
const TArchiver kArchivers[] = {
    {"zip -r", "zip", "zip -q -r ../a.zip .", nullptr},
    {"zip -r -P", "zip", "zip -q -r -P 's3cr\"t pw' ../a.zip .", "s3cr\"t pw"},
    {"7z Deflate", "7z", "7z a -tzip -mm=Deflate ../a.zip .", nullptr},
    {"7z Deflate64", "7z", "7z a -tzip -mm=Deflate64 ../a.zip .", nullptr},
    {"7z BZip2", "7z", "7z a -tzip -mm=BZip2 ../a.zip .", nullptr},
    {"7z ZipCrypto", "7z", "7z a -tzip -mem=ZipCrypto -psecret ../a.zip .", "secret"},
    {"python zipfile", "python", kPythonZip, nullptr},
};

// The name is copied into a std::string so that == compares the text and not the pointers. A name
// that is none of the three gives false.
bool HaveArchiver(const TArchiver& archiver) {
    const std::string tool = archiver.tool;
    return (tool == "zip" && HaveZip()) || (tool == "7z" && Have7z()) ||
           (tool == "python" && HavePython());
}

TEST(SetupKitExtract, RoundTrip_EveryArchiverAndMethod) {
    // With no tool at all there is nothing to compare, so the test stops before it writes the
    // tree. If some are there, their rows run and the rest are reported at the end.
    if (std::none_of(std::begin(kArchivers), std::end(kArchivers), HaveArchiver)) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip, 7z and python3");
    }
    TempFolder folder;
    WriteTree(folder / "in");
    int ran = 0;
    std::string missing;
    for (const TArchiver& archiver : kArchivers) {
        SCOPED_TRACE(archiver.name);
        if (!HaveArchiver(archiver)) {
            missing += std::string(missing.empty() ? "" : ", ") + archiver.name;
            continue;
        }
        ++ran;
        // Both zip and 7z add to an archive that already exists. Without the removal a row would
        // test a mixture of its own items and those of the row before.
        fs::remove(FsPath(folder / "a.zip"));
        // The assignment in front holds for this one command. It has the tools take the file names
        // as UTF-8 whatever the locale of the test run, which the non-ASCII names in the tree
        // need.
        ASSERT_TRUE(RunShell(folder / "in", std::string("LC_ALL=C.UTF-8 ") + archiver.command));
        std::vector<std::string> password;
        if (archiver.password != nullptr) {
            password = {"-P", archiver.password};
        }
        // A folder of its own for each archiver that ran, so that a file left by an earlier row
        // cannot stand in for one this row failed to write.
        const std::string out = folder / (std::string("out-") + std::to_string(ran));
        const TRun run = Extract(folder / "a.zip", out, password);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        ExpectSameTree(folder / "in", out);

        std::vector<std::string> test_args = {"test", folder / "a.zip"};
        test_args.insert(test_args.end(), password.begin(), password.end());
        const TRun test = RunSetupKit(test_args);
        EXPECT_EQ(test.exit_code, 0) << test.err;
        // rfind with position 0 can match just at the start, so the comparison with 0 asks whether
        // the output begins with this text. The same form is used throughout the tests below.
        EXPECT_EQ(test.out.rfind("No errors detected in ", 0), 0u) << test.out;
    }
    // Comes after the loop so that the tools that are present have done their rows first.
    if (!missing.empty()) {
        SETUP_SKIP_MISSING(kLinuxTool) << "not run, a tool is missing: " << missing;
    }
}

TEST(SetupKitExtract, SplitSet_ExtractedFromItsLastPart) {
    if (!HaveZip()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip");
    }
    TempFolder folder;
    WriteTree(folder / "in");
    // The 1 MiB of random data in the tree does not shrink, so the archive is sure to be larger
    // than one 256 KiB part. zip calls the earlier parts split.z01 and so on; the last one,
    // split.zip, holds the central directory, which is why it is the one to open. The check for
    // split.z01 proves that a split took place.
    ASSERT_TRUE(RunShell(folder / "in", "zip -q -r -s 256k ../split.zip ."));
    ASSERT_TRUE(fs::exists(FsPath(folder / "split.z01")));
    const TRun run = Extract(folder / "split.zip", folder / "out");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ExpectSameTree(folder / "in", folder / "out");
}

// A file over 4 GiB (Zip64 sizes), sparse on disk, deflated by zip: minutes of work and
// 9 GiB of disk, so only with SETUP_LARGE_TESTS=1.
TEST(SetupKitExtract, RoundTrip_FileOver4GiB) {
    const char* large = std::getenv("SETUP_LARGE_TESTS");
    if (large == nullptr || std::string(large) != "1") {
        GTEST_SKIP() << "set SETUP_LARGE_TESTS=1 to extract a file of 4.5 GiB";
    }
    if (!HaveZip()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip");
    }
    TempFolder folder;
    const std::string big = folder / "in/big.bin";
    // 4,831,850,553 bytes: 4 GiB plus 512 MiB plus an odd rest, so that the size fits neither 32
    // bits nor a whole number of blocks.
    constexpr uint64_t kSize = 4ull * 1024 * 1024 * 1024 + 512 * 1024 * 1024 + 12345;
    {
        WriteFile(big, Pattern(1 << 20, 7));
        // Opening for both input and output keeps what is there; output alone would empty the file
        // and lose the first MiB.
        std::fstream file(FsPath(big), std::ios::in | std::ios::out | std::ios::binary);
        // The second piece starts 100 bytes before the 4 GiB line and so crosses it. The third
        // ends exactly at kSize and thereby gives the file its length. The gaps between the pieces
        // read as zeros.
        for (const uint64_t at :
             {uint64_t{kSize / 3}, uint64_t{(1ull << 32) - 100}, uint64_t{kSize - 4096}}) {
            const std::string piece = Pattern(4096, static_cast<unsigned>(at));
            file.seekp(static_cast<std::streamoff>(at));
            file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        // A failed seek or write leaves its mark in the stream state, so one check after the loop
        // covers the three pieces.
        ASSERT_TRUE(file.good());
    }
    // The time is set after the block above has closed the stream, since a write that reached the
    // file later would move the time again.
    Age(big, 86400);
    ASSERT_TRUE(RunShell(folder / "in", "zip -q -1 ../big.zip big.bin"));
    const TRun run = Extract(folder / "big.zip", folder / "out");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string copy = folder / "out/big.bin";
    ASSERT_EQ(fs::file_size(FsPath(copy)), kSize);
    std::ifstream a(FsPath(big), std::ios::binary);
    std::ifstream b(FsPath(copy), std::ios::binary);
    std::string block_a(1 << 20, '\0');
    std::string block_b(1 << 20, '\0');
    // The size is 4608 whole MiB and 12,345 bytes, so the 4609th round reads a short block. gcount
    // tells how much arrived, and just that many bytes are compared; the rest of the buffers is
    // left from the round before.
    for (uint64_t done = 0; done < kSize; done += block_a.size()) {
        a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        ASSERT_EQ(a.gcount(), b.gcount());
        ASSERT_TRUE(std::equal(block_a.begin(), block_a.begin() + a.gcount(), block_b.begin()))
            << "differs in the MiB at " << done;
    }
    // DOS times count in steps of two seconds. The cast drops fractions, so a difference just
    // under three seconds still counts as two.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        fs::last_write_time(FsPath(copy)) - fs::last_write_time(FsPath(big)));
    EXPECT_LE(std::abs(seconds.count()), 2);
}

// The payload is read in place: no file appears in the temporary folder, which is private
// here so that anything made there shows.
TEST(SetupKitExtract, AppendedPayload_ExtractedInPlaceWithoutATemporaryFile) {
    TempFolder folder;
    const std::string archive = BuildStoredZip({{"Info.txt", "Title=Demo\r\n"},
                                                {"bin/", ""},
                                                {"bin/app.exe", Pattern(70000, 8)},
                                                {"docs/readme.txt", "read me\n"}});
    // The offsets inside the archive count from its own first byte, not from that of Setup.exe.
    // The reader therefore has to add the length of the program and the marker in front to find an
    // item.
    WriteFile(folder / "Setup.exe", ReadFile(setupkit_test::SetupKitPath()) + kMarker + archive);
    const std::string temp = folder / "tmp";
    fs::create_directories(FsPath(temp));
    // POSIX programs look at TMPDIR, Windows looks at TMP and TEMP, so the three together cover
    // both systems. The objects stay in scope until the end of the test, so that both child runs
    // see the private folder.
    const ScopedEnv tmpdir("TMPDIR", temp.c_str());
    const ScopedEnv tmp("TMP", temp.c_str());
    const ScopedEnv temp_env("TEMP", temp.c_str());

    const TRun run = Extract(folder / "Setup.exe", folder / "out");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(FilesBelow(folder / "out"),
              (std::set<std::string>{"Info.txt", "bin/app.exe", "docs/readme.txt"}));
    // The payload's bytes are compared too, since the list of names would be the same if the data
    // had been read from a wrong offset.
    EXPECT_EQ(ReadFile(folder / "out/bin/app.exe"), Pattern(70000, 8));
    EXPECT_TRUE(FilesBelow(temp).empty()) << "a file was made in the temporary folder";

    const TRun test = RunSetupKit({"test", folder / "Setup.exe"});
    EXPECT_EQ(test.exit_code, 0) << test.err;
}

// Every item is settled and reported: refused names (empty, a character Windows does not
// allow, a file in the way of its folder) and CRC-32 failures are named on standard error
// with their reason, the new file of a failed item is gone and an existing one it was to
// replace is intact; the other items are extracted and the exit status is 1. setupkit test
// judges no names: it fails the damaged items only.
TEST(SetupKitExtract, Outcomes_EveryKindReportedWithItsReason) {
    TempFolder folder;
    std::string archive = BuildStoredZip({{"good.txt", "good"},
                                          {"", "no name"},
                                          {"a|b.txt", "pipe"},
                                          {"blocker/x.txt", "x"},
                                          {"bad-new.txt", "damaged new"},
                                          {"bad-old.txt", "damaged old"},
                                          {"last.txt", "last"}});
    // Items 4 and 5, counted from 0, are bad-new.txt and bad-old.txt: one has no file at its
    // destination, the other has one to replace.
    for (const int damaged : {4, 5}) {
        // In both headers, so that the data fail their check rather than the headers theirs.
        archive[CentralHeader(archive, damaged) + kCentralCrc] ^= 0x01;
        // The offset field of the central header leads to the same item's local header. Flipping
        // the same bit in both keeps the two copies equal, yet different from the CRC-32 of the
        // data.
        archive[GetLe32(archive, CentralHeader(archive, damaged) + kCentralLocalOffset) +
                kLocalCrc] ^= 0x01;
    }
    WriteFile(folder / "a.zip", archive);
    const std::string out = folder / "out";
    // A plain file named blocker stands where blocker/x.txt needs a folder, and the old
    // bad-old.txt must survive the failure of the item that was to replace it.
    WriteFile(out + "/blocker", "a file");
    WriteFile(out + "/bad-old.txt", "the old file");

    const TRun run = Extract(folder / "a.zip", out);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // The whole list is compared, so the lines must come in the order of the items in the archive,
    // and good.txt and last.txt must add none. For the item without a name nothing stands between
    // the two colons.
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  "setupkit: : not extracted: its name is empty",
                  "setupkit: a|b.txt: not extracted: its name holds a character Windows does "
                  "not allow",
                  "setupkit: blocker/x.txt: not extracted: a file stands where its folder must go",
                  "setupkit: bad-new.txt: Failed CRC Check",
                  "setupkit: bad-old.txt: Failed CRC Check",
              }));
    EXPECT_EQ(FilesBelow(out),
              (std::set<std::string>{"bad-old.txt", "blocker", "good.txt", "last.txt"}));
    EXPECT_EQ(ReadFile(out + "/bad-old.txt"), "the old file");
    EXPECT_EQ(ReadFile(out + "/last.txt"), "last");

    const TRun test = RunSetupKit({"test", "-v", folder / "a.zip"});
    EXPECT_EQ(test.exit_code, 1) << test.err;
    EXPECT_EQ(Lines(test.err), (std::vector<std::string>{
                                   "setupkit: bad-new.txt: Failed CRC Check",
                                   "setupkit: bad-old.txt: Failed CRC Check",
                               }));
    std::vector<std::string> listed;  // "WORD NAME" with the column padding dropped
    for (const std::string& line : Lines(test.out)) {
        // In "FAILED    bad-new.txt" the word ends at 6 and the name starts at 10, which gives
        // "FAILED bad-new.txt". A line without a space has npos for both and is left out.
        const std::size_t word_end = line.find(' ');
        const std::size_t name = line.find_first_not_of(' ', word_end);
        if (word_end != std::string::npos && name != std::string::npos) {
            listed.push_back(line.substr(0, word_end) + " " + line.substr(name));
        }
    }
    EXPECT_NE(std::find(listed.begin(), listed.end(), "FAILED bad-new.txt"), listed.end())
        << test.out;
    EXPECT_NE(std::find(listed.begin(), listed.end(), "OK a|b.txt"), listed.end()) << test.out;
}

TEST(SetupKitExtract, ExistingFiles_Replaced) {
    TempFolder folder;
    WriteFile(folder / "a.zip", BuildStoredZip({{"a.txt", "new"}, {"sub/b.txt", "new b"}}));
    // The old text is longer than the new one, so overwriting it without cutting the file would
    // leave a tail that the comparison below finds.
    WriteFile(folder / "out/a.txt", "an older and longer text");
    WriteFile(folder / "out/sub/b.txt", "old");
    const TRun run = Extract(folder / "a.zip", folder / "out");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(ReadFile(folder / "out/a.txt"), "new");
    EXPECT_EQ(ReadFile(folder / "out/sub/b.txt"), "new b");
}

#ifndef _WIN32
// A file-size limit (ulimit -f) makes writing the big item fail with EFBIG; SIGXFSZ is
// ignored, so setupkit lives on: the item is named, the file it was to replace stays byte for
// byte, no partial or temporary file is left, and the items around it are extracted.
TEST(SetupKitExtract, FileSizeLimit_ItemFailsOldFileStaysOthersExtracted) {
    TempFolder folder;
    WriteFile(folder / "a.zip",
              BuildStoredZip(
                  {{"a.txt", "new a"}, {"big.bin", Pattern(1024 * 1024, 21)}, {"c.txt", "new c"}}));
    WriteFile(folder / "out/big.bin", "old big");
    WriteFile(folder / "out/c.txt", "old c");
    // The limit has to lie between the few bytes of the text items and the 1 MiB of big.bin, so
    // that just the middle item fails and the one after it shows that the run went on.
    const TRun run = setupkit_test::RunSetupKitWithFileSizeLimit(
        256, {"extract", "-v", "-d", folder / "out", folder / "a.zip"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, "setupkit: big.bin: Stream write error\n");
    EXPECT_NE(run.out.find("FAILED    big.bin"), std::string::npos) << run.out;
    // An exact list: a partial or temporary file left beside big.bin would be an additional name.
    EXPECT_EQ(FilesBelow(folder / "out"), (std::set<std::string>{"a.txt", "big.bin", "c.txt"}));
    EXPECT_EQ(ReadFile(folder / "out/big.bin"), "old big");
    EXPECT_EQ(ReadFile(folder / "out/a.txt"), "new a");
    EXPECT_EQ(ReadFile(folder / "out/c.txt"), "new c");
}
#endif

// --- options and exit statuses -------------------------------------------------------------

TEST(SetupKitExtract, Masks_SelectAndExclude) {
    TempFolder folder;
    WriteFile(folder / "a.zip", BuildStoredZip({{"Info.txt", "i"},
                                                {"bin/Uninstall.exe", "u"},
                                                {"app.exe", "a"},
                                                {"docs/readme.txt", "r"},
                                                {"docs/notes.log", "n"},
                                                {"logs/x.log", "x"}}));
    struct TCase {
        std::vector<std::string> args;
        std::set<std::string> files;
    };
    // Several masks add up, whether they are given as separate words or joined by semicolons, and
    // -x then takes away from what they select. With no mask everything is selected. A mask
    // without a folder part applies at any depth, so *.txt finds docs/readme.txt. Selecting
    // nothing is no error: the last case still expects exit status 0.
    const std::vector<TCase> cases = {
        {{},
         {"Info.txt", "bin/Uninstall.exe", "app.exe", "docs/readme.txt", "docs/notes.log",
          "logs/x.log"}},
        // The installer's exclusions: case ignored, at any depth.
        {{"-x", "info.txt;uninstall.exe"},
         {"app.exe", "docs/readme.txt", "docs/notes.log", "logs/x.log"}},
        {{"-x", " info.txt ; uninstall.exe "},
         {"app.exe", "docs/readme.txt", "docs/notes.log", "logs/x.log"}},
        {{"*.txt"}, {"Info.txt", "docs/readme.txt"}},
        {{"*.exe", "*.TXT"}, {"Info.txt", "bin/Uninstall.exe", "app.exe", "docs/readme.txt"}},
        {{"*.exe;*.txt"}, {"Info.txt", "bin/Uninstall.exe", "app.exe", "docs/readme.txt"}},
        // A mask with a folder part applies to that folder.
        {{"*.log", "-x", "docs/*.*"}, {"logs/x.log"}},
        {{"docs\\*.*"}, {"docs/readme.txt", "docs/notes.log"}},
        {{"-x", "*.log", "-x", "*.exe"}, {"Info.txt", "docs/readme.txt"}},
        {{"nothing.*"}, {}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(JoinArgs(c.args));
        // A new folder for each case, because FilesBelow would otherwise also count what the
        // earlier cases extracted.
        const std::string out = folder / ("out" + std::to_string(n++));
        const TRun run = Extract(folder / "a.zip", out, c.args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(FilesBelow(out), c.files);
    }
}

TEST(SetupKitExtract, Password_FromOptionOrEnvironmentAndNeverShown) {
    if (!HaveZip()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("zip");
    }
    TempFolder folder;
    WriteFile(folder / "in/a.txt", Words(100, 9));
    WriteFile(folder / "in/b.bin", Pattern(5000, 10));
    const std::string password = "Pa55-w0rd";
    // The password goes into the shell command without quotes, so it must hold no character that
    // is special to the shell.
    ASSERT_TRUE(RunShell(folder / "in", "zip -q -P " + password + " ../p.zip a.txt b.bin"));
    struct TCase {
        const char* what;
        const char* option;  // -P value, or none
        const char* env;     // SETUPKIT_PASSWORD, or unset
        int exit_code;
    };
    // An option that is given decides alone, even when it is wrong or empty: in the last two rows
    // the variable holds the right password and the run still fails. The variable counts just when
    // -P is absent.
    const TCase cases[] = {
        {"no password", nullptr, nullptr, 1},
        {"wrong -P", "wrong", nullptr, 1},
        {"-P", "Pa55-w0rd", nullptr, 0},
        {"environment", nullptr, "Pa55-w0rd", 0},
        {"-P wins over the environment", "Pa55-w0rd", "wrong", 0},
        {"a wrong -P is not saved by the environment", "wrong", "Pa55-w0rd", 1},
        {"empty -P means none", "", "Pa55-w0rd", 1},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A null value stands for an unset variable, so a SETUPKIT_PASSWORD from the tester's own
        // environment cannot change the rows that expect none.
        const ScopedEnv env("SETUPKIT_PASSWORD", c.env);
        std::vector<std::string> more = {"-v"};
        // Null and empty are different cases: null leaves -P out of the command line, while an
        // empty string passes -P followed by an empty argument.
        if (c.option != nullptr) {
            more.insert(more.end(), {"-P", c.option});
        }
        const std::string out = folder / ("out" + std::to_string(n++));
        const TRun run = Extract(folder / "p.zip", out, more);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        std::vector<std::string> test_args = {"test", "-v", folder / "p.zip"};
        // The first word of `more` is the -v that test_args already has, so it is skipped; what
        // remains is -P with its value, or nothing.
        test_args.insert(test_args.end(), more.begin() + 1, more.end());
        const TRun test = RunSetupKit(test_args);
        EXPECT_EQ(test.exit_code, c.exit_code) << test.err;
        // Checked for both commands in every row, with -v on, so that neither a success nor a
        // refusal may print the right password in either stream.
        for (const TRun* r : {&run, &test}) {
            EXPECT_EQ(r->out.find(password), std::string::npos) << r->out;
            EXPECT_EQ(r->err.find(password), std::string::npos) << r->err;
        }
        if (c.exit_code == 0) {
            EXPECT_EQ(ReadFile(out + "/a.txt"), Words(100, 9));
            EXPECT_EQ(ReadFile(out + "/b.bin"), Pattern(5000, 10));
        } else {
            EXPECT_NE(run.err.find("setupkit: a.txt: Cannot extract file - invalid password"),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(fs::exists(FsPath(out + "/a.txt"))) << "a refused item left a file";
        }
    }
}

// An archive Python's zipfile writes with a name twice and once in another case: the first
// is extracted, the later ones are refused as name clashes (exit 1), nothing overwrites it.
TEST(SetupKitExtract, SameNameTwiceOrInAnotherCase_LaterOnesRefused) {
    if (!HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("python3");
    }
    TempFolder folder;
    // zipfile warns about a name that is written twice, and -W ignore keeps that out of the test's
    // output. The escapes in the last names are UTF-8 bytes that Python reads as é and É.
    ASSERT_TRUE(RunShell(folder.Path(),
                         "python3 -W ignore -c \"import zipfile\n"
                         "with zipfile.ZipFile('d.zip', 'w') as z:\n"
                         "    z.writestr('a.txt', 'first')\n"
                         "    z.writestr('a.txt', 'second')\n"
                         "    z.writestr('A.TXT', 'third')\n"
                         "    z.writestr('\xC3\xA9t\xC3\xA9.txt', 'lower')\n"
                         "    z.writestr('\xC3\x89T\xC3\x89.txt', 'upper')\n"
                         "    z.writestr('b.txt', 'b')\""));
    const std::string out = folder / "out";
    const TRun run = Extract(folder / "d.zip", out);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::string clash = zip::RefusalText(zip::rfNameClash);
    // Names that differ just in case clash on each system, also where the file system would keep
    // both, and the comparison reaches beyond ASCII: the capital É clashes with é. A refused item
    // is reported under its own spelling, not that of the item it clashes with.
    EXPECT_EQ(Lines(run.err), (std::vector<std::string>{
                                  "setupkit: a.txt: not extracted: " + clash,
                                  "setupkit: A.TXT: not extracted: " + clash,
                                  "setupkit: \xC3\x89T\xC3\x89.txt: not extracted: " + clash}));
    EXPECT_EQ(ReadFile(out + "/a.txt"), "first");
    EXPECT_EQ(ReadFile(out + "/\xC3\xA9t\xC3\xA9.txt"), "lower");
    EXPECT_EQ(ReadFile(out + "/b.txt"), "b");
    EXPECT_EQ(RunSetupKit({"test", "-q", folder / "d.zip"}).exit_code, 0) << "test judges no names";
}

TEST(SetupKitExtract, OutputLevels_QuietVerboseAndNoBarWithoutTerminal) {
    TempFolder folder;
    std::string bad = BuildStoredZip({{"good.txt", "good"}, {"dir/", ""}, {"bad.txt", "bad"}});
    // A wrong CRC-32 in both headers of bad.txt.
    const std::size_t bad_header = CentralHeader(bad, 2);
    PutLe32(bad, bad_header + kCentralCrc, GetLe32(bad, bad_header + kCentralCrc) ^ 1);
    // This offset was not touched by the patch above, so it still leads to the local header, where
    // the same bit is flipped to keep the two headers in agreement.
    const std::size_t bad_local = GetLe32(bad, bad_header + kCentralLocalOffset);
    PutLe32(bad, bad_local + kLocalCrc, GetLe32(bad, bad_local + kLocalCrc) ^ 1);
    WriteFile(folder / "bad.zip", bad);
    WriteFile(folder / "good.zip", BuildStoredZip({{"good.txt", "good"}, {"dir/", ""}}));
    const std::string crc_line = "setupkit: bad.txt: Failed CRC Check\n";
    struct TCase {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> out;  // lines
        std::string err;
    };
    const std::string good = folder / "good.zip";
    const std::string badz = folder / "bad.zip";
    // Extraction that succeeds prints nothing unless -v is given, so -q makes no difference there,
    // while test prints its summary unless -q is given. The line for a failed item goes to
    // standard error at each level. A folder counts as an item: good.txt and dir/ make "2 of 2
    // items". Each extraction has its own destination.
    const std::vector<TCase> cases = {
        {{"extract", "-d", folder / "o1", good}, 0, {}, ""},
        {{"extract", "-q", "-d", folder / "o2", good}, 0, {}, ""},
        {{"extract", "-v", "-d", folder / "o3", good},
         0,
         {"extracted good.txt", "created   dir/",
          "2 of 2 items extracted to " + folder / "o3" + "."},
         ""},
        {{"extract", "-q", "-d", folder / "o4", badz}, 1, {}, crc_line},
        {{"extract", "-v", "-d", folder / "o5", badz},
         1,
         {"extracted good.txt", "created   dir/", "FAILED    bad.txt",
          "2 of 3 items extracted to " + folder / "o5" + ", 1 failed."},
         crc_line},
        {{"test", good}, 0, {"No errors detected in " + good + " (2 items)."}, ""},
        {{"test", "-q", good}, 0, {}, ""},
        {{"test", "-v", good},
         0,
         {"OK        good.txt", "OK        dir/", "No errors detected in " + good + " (2 items)."},
         ""},
        {{"test", badz}, 1, {"1 of 3 items failed in " + badz + "."}, crc_line},
        {{"test", "-q", badz}, 1, {}, crc_line},
        {{"test", "-v", badz},
         1,
         {"OK        good.txt", "OK        dir/", "FAILED    bad.txt",
          "1 of 3 items failed in " + badz + "."},
         crc_line},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(JoinArgs(c.args));
        const TRun run = RunSetupKit(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(Lines(run.out), c.out);
        EXPECT_EQ(run.err, c.err);  // and so no progress bar: standard error is a file
    }
}

TEST(SetupKitExtract, ExitStatus2_ArchiveUnreadableOrCommandLineWrong) {
    TempFolder folder;
    WriteFile(folder / "notes.txt", "not an archive\n");
    WriteFile(folder / "a.zip", BuildStoredZip({{"a.txt", "alpha"}}));
    struct TCase {
        std::vector<std::string> args;
        std::string message;
        // Whether the usage text follows the message: it does for a wrong command line and does
        // not for an archive that cannot be read.
        bool usage;
    };
    // In these cases nothing is left to process, so the status is 2 and not the 1 of a failed
    // item. An option at the end of the line lacks its value, and -x is known to extract but not
    // to test.
    const std::vector<TCase> cases = {
        {{"test", folder / "missing.zip"}, "File not found", false},
        {{"extract", folder / "missing.zip"}, "File not found", false},
        {{"test", folder / "notes.txt"}, "Invalid file - not a PKZip file", false},
        {{"extract", "-d", folder / "out", folder / "notes.txt"},
         "Invalid file - not a PKZip file",
         false},
        {{"test"}, "test: no ARCHIVE given", true},
        {{"test", folder / "a.zip", "b.zip"}, "test: only one ARCHIVE may be given", true},
        {{"test", "-x", "*.txt", folder / "a.zip"}, "test: unknown option '-x'", true},
        {{"test", folder / "a.zip", "-P"}, "test: -P needs a PASSWORD", true},
        {{"extract"}, "extract: no ARCHIVE given", true},
        {{"extract", folder / "a.zip", "-d"}, "extract: -d needs a DIR", true},
        {{"extract", "-q", "-v", folder / "a.zip"}, "extract: -q and -v cannot be combined", true},
        {{"extract", "-d", "x", "-d", "y", folder / "a.zip"},
         "extract: only one -d DIR may be given",
         true},
        {{"extract", "--frob", folder / "a.zip"}, "extract: unknown option '--frob'", true},
        {{"extract", "-j", "0", folder / "a.zip"},
         "extract: -j needs a number of threads from 1 to 1024",
         true},
        {{"test", "-j", "two", folder / "a.zip"},
         "test: -j needs a number of threads from 1 to 1024",
         true},
        {{"test", folder / "a.zip", "-j"}, "test: -j needs a number of threads", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(JoinArgs(c.args));
        const TRun run = RunSetupKit(c.args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        // Just the beginning is compared, because the usage text may follow. The line break in the
        // expected text makes sure that the message ends there and has no further words.
        EXPECT_EQ(run.err.rfind("setupkit: " + c.message + "\n", 0), 0u) << run.err;
        // Comparing the two truth values checks both directions: the usage text must be there when
        // it is expected and absent when it is not.
        EXPECT_EQ(run.err.find("Usage:") != std::string::npos, c.usage) << run.err;
    }
    EXPECT_FALSE(fs::exists(FsPath(folder / "out/a.txt")));
}

TEST(SetupKitExtract, Help_NamesTheOptionsAndExitStatuses) {
    for (const std::string command : {"test", "extract"}) {
        SCOPED_TRACE(command);
        const TRun run = RunSetupKit({"help", command});
        EXPECT_EQ(run.exit_code, 0);
        // Each piece is searched for by itself, so the help text around it can be reworded without
        // touching this test.
        for (const char* topic : {"-P PASSWORD", "SETUPKIT_PASSWORD", "-q", "-v", "Exit status",
                                  "  1  ", "progress bar"}) {
            EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
        }
        EXPECT_NE(run.out.find("-j N"), std::string::npos);
    }
    const TRun extract = RunSetupKit({"extract", "--help"});
    for (const char* topic : {"-d DIR", "-x", "MASKS", "*.*"}) {
        EXPECT_NE(extract.out.find(topic), std::string::npos) << topic;
    }
}

// --- hostile archives ------------------------------------------------------------------------

// Everything below `root` that is not inside `inside` and not one of `allowed` (relative
// names with "/").
std::vector<std::string> StrayFiles(const std::string& root, const std::string& inside,
                                    const std::set<std::string>& allowed) {
    std::vector<std::string> stray;
    for (const std::string& name : FilesBelow(root)) {
        // The slash behind `inside` keeps a neighbour such as a/b/out2 from passing as part of
        // a/b/out. Since FilesBelow lists files, a stray empty folder is not reported.
        if (name.rfind(inside + "/", 0) != 0 && allowed.count(name) == 0) {
            stray.push_back(name);
        }
    }
    return stray;
}

TEST(SetupKitExtract, HostileNames_NothingOutsideTheDestinationAndEachReported) {
    TempFolder folder;
    // The destination lies three levels down, so that ".." escapes stay inside the folder
    // this test watches.
    const std::string destination = folder / "a/b/out";
    // The generic form has "/" as separator on both systems; on Windows the name begins with a
    // drive, elsewhere with the slash.
    std::string absolute = GenericUtf8Of(FsPath(folder / "abs-evil.txt"));
    // The names are judged by Windows rules on each system. A backslash separates folders, C: is a
    // drive, a device name stays one in any case and with an extension, as in aux.txt, and a dot
    // or space at the end would be dropped by Windows, giving a different file than the name says.
    // All of them are expected to fail with the same reason.
    const std::vector<std::string> refused = {
        "../evil1.txt",
        "../../evil2.txt",
        "sub/../../evil3.txt",
        "..\\evil4.txt",
        "sub\\..\\..\\evil5.txt",
        "C:evil6.txt",
        "c:/evil7.txt",
        "//server/share/evil8.txt",
        "\\\\server\\share\\evil9.txt",
        "CON",
        "aux.txt",
        "sub/com1.log",
        "NUL .txt",
        "trailing-dot.",
        "trailing-space ",
        "sub/./x.txt",
        "ctl\x01name.txt",
    };
    std::vector<std::pair<std::string, std::string>> entries = {{"good.txt", "good"}};
    // They stand between good.txt and last.txt, so that last.txt proves that the extraction
    // continued after the refusals.
    for (const std::string& name : refused) {
        entries.emplace_back(name, "evil");
    }
    entries.emplace_back(absolute, "evil");  // an absolute path of this machine
    entries.emplace_back("last.txt", "last");
    WriteFile(folder / "hostile.zip", BuildStoredZip(entries));

    const TRun run = Extract(folder / "hostile.zip", destination);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // hostile.zip is the one file expected outside the destination; whatever escaped would be
    // listed by name here.
    EXPECT_EQ(StrayFiles(folder.Path(), "a/b/out", {"hostile.zip"}), std::vector<std::string>());
    EXPECT_EQ(ReadFile(destination + "/good.txt"), "good");
    EXPECT_EQ(ReadFile(destination + "/last.txt"), "last");
    const std::vector<std::string> lines = Lines(run.err);
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        std::string printed;
        // The control character is expected as the four visible characters \x01, not as the raw
        // byte. The other characters of the names are printed as they are.
        for (const char c : name) {
            printed += c == '\x01' ? std::string("\\x01") : std::string(1, c);
        }
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "setupkit: " + printed +
                                ": not extracted: its stored path would leave the destination "
                                "folder"),
                  lines.end())
            << run.err;
    }
    // The absolute name is either refused or, its root dropped, written inside: one of both.
    const std::size_t written_inside = FilesBelow(destination).size() - 2;
    // Each of the 17 refused names takes one line. If the absolute name is refused too, there are
    // 18 lines and 18 - 17 = 1 with no additional file inside; if it is written inside, the lines
    // give 0 and the files give 1. A sum of 2 or 0 would mean both or neither.
    const std::size_t reported = Lines(run.err).size() - refused.size();
    EXPECT_EQ(written_inside + reported, 1u) << run.err;
}

TEST(SetupKitExtract, HostileData_ItemFailsAndOthersAreExtracted) {
    const std::string a_data = Pattern(3000, 11);
    const std::string b_data = Pattern(5000, 12);
    // The common start of the cases: each one copies this sound archive and changes a single
    // thing, so that a failure can be traced to that change. Both items are stored, so their bytes
    // in the archive are the data themselves.
    const std::string base = BuildStoredZip({{"a.bin", a_data}, {"b.bin", b_data}});
    struct TCase {
        const char* what;
        std::string archive;
        // Read according to `refused`: the name of the failing item, whose reason is left open, or
        // the complete message for the archive.
        std::string failed;           // the item reported, or the archive's refusal
        std::set<std::string> files;  // what is left in the destination
        bool refused = false;         // the whole archive is refused when its catalog loads
    };
    const std::string kInDirectory = "Invalid file - item data overlaps the central directory";
    std::vector<TCase> cases;
    {
        // Sizes far beyond the file: b.bin's data would reach into the central directory.
        std::string archive = base;
        const std::size_t header = CentralHeader(archive, 1);
        // Just below 0xFFFFFFFF, the value by which a header refers to a Zip64 extra field for the
        // real size. So 0xFFFFFFF0 is taken as a plain size of 4,294,967,280 bytes, which no file
        // this small can hold.
        PutLe32(archive, header + kCentralCompressedSize, 0xFFFFFFF0u);
        PutLe32(archive, header + kCentralUncompressedSize, 0xFFFFFFF0u);
        cases.push_back({"huge sizes", archive, kInDirectory, {}, true});
    }
    {
        // A huge uncompressed size over the true compressed size: the data end before it.
        std::string archive = base;
        // The compressed size keeps its true 3000 bytes, so the ranges in the file neither overlap
        // nor reach the directory and the archive loads. The lie of 2,147,483,647 bytes shows
        // while the item is read, and b.bin is still extracted.
        PutLe32(archive, CentralHeader(archive, 0) + kCentralUncompressedSize, 0x7FFFFFFFu);
        cases.push_back({"huge uncompressed size", archive, "a.bin", {"b.bin"}});
    }
    {
        // b.bin's entry points into the middle of a.bin's data.
        std::string archive = base;
        // Offset 1000 lies within the 3000 data bytes of a.bin, where no local header begins. The
        // expected refusal is nevertheless the overlap of the two items and not a bad header.
        PutLe32(archive, CentralHeader(archive, 1) + kCentralLocalOffset, 1000);
        cases.push_back({"overlapping items",
                         archive,
                         "Invalid file - items overlap each other (possible zip bomb)",
                         {},
                         true});
    }
    {
        // The data of b.bin cut to 10 bytes; the central directory moved up behind it, so
        // that b.bin's compressed size reaches into it.
        const std::size_t b_local = GetLe32(base, CentralHeader(base, 1) + kCentralLocalOffset);
        const std::size_t directory = CentralHeader(base, 0);
        // Of the 5000 bytes of b.bin 4990 are dropped, and the central directory and the end
        // record move up by as many. The sizes in the headers still say 5000.
        std::string archive =
            base.substr(0, DataStart(base, b_local) + 10) + base.substr(directory);
        const std::size_t end = archive.rfind("PK\x05\x06");
        // The end record holds the position of the central directory. Left alone it would be 4990
        // too high, and the archive could be refused for that instead of for the reason tested
        // here.
        PutLe32(archive, end + kEndDirectoryOffset,
                static_cast<uint32_t>(DataStart(base, b_local) + 10));
        cases.push_back({"truncated data", archive, kInDirectory, {}, true});
    }
    {
        // One flipped byte of stored data: the CRC-32 check fails and the new file is gone.
        std::string archive = base;
        // a.bin is the first item, with its local header at 0, and byte 1500 is the middle of its
        // 3000. The sizes stay right, so the CRC-32 is what gives the damage away.
        archive[DataStart(archive, 0) + 1500] ^= 0x20;
        cases.push_back({"corrupt data", archive, "a.bin", {"b.bin"}});
    }
    TempFolder folder;
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "case" + std::to_string(n) + ".zip";
        const std::string out = "out" + std::to_string(n++);
        WriteFile(folder / name, c.archive);
        const TRun run = Extract(folder / name, folder / out);
        const TRun test = RunSetupKit({"test", folder / name});
        // Both commands must describe the damage in the same words, for a refused archive as well
        // as for a failed item.
        EXPECT_EQ(test.err, run.err);
        if (c.refused) {
            // Refusing the whole archive gives status 2 and writes no file, not even for the item
            // that is intact; damage in one item gives 1 below.
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(run.err, "setupkit: " + c.failed + "\n");
            EXPECT_EQ(FilesBelow(folder / out), c.files);
            EXPECT_EQ(test.exit_code, 2);
            continue;
        }
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err.rfind("setupkit: " + c.failed + ": ", 0), 0u) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(FilesBelow(folder / out), c.files);
        const std::string good = c.failed == "a.bin" ? "b.bin" : "a.bin";
        // The sound item must come out whole, not merely exist, so its bytes are compared with the
        // data the archive was built from.
        EXPECT_EQ(ReadFile(folder / (out + "/" + good)), good == "a.bin" ? a_data : b_data);
        EXPECT_EQ(test.exit_code, 1);
    }
    // The files in the output folders were compared case by case above, so here they are allowed
    // together with the archives. What remains would be a file some case wrote elsewhere in the
    // watched folder.
    std::set<std::string> allowed;
    for (int i = 0; i < n; ++i) {
        allowed.insert("case" + std::to_string(i) + ".zip");
    }
    for (int i = 0; i < n; ++i) {
        for (const std::string& file : FilesBelow(folder / ("out" + std::to_string(i)))) {
            allowed.insert("out" + std::to_string(i) + "/" + file);
        }
    }
    // No folder is named "-", so nothing counts as inside and the list of allowed names alone
    // decides.
    EXPECT_EQ(StrayFiles(folder.Path(), "-", allowed), std::vector<std::string>());
}

// --- shared fixtures -------------------------------------------------------------------------

// Fixtures that are not sound as a whole, by SOURCES.md: the exit status and the reason.
struct TUnsoundFixture {
    // Relative to the fixtures folder and spelled exactly as in the manifest, because the tests
    // compare the two as text. A name that does not match is treated as sound.
    const char* file;
    int exit_code;
    // Shown in the trace of a failing check; it takes no part in the comparison.
    const char* why;
};
const TUnsoundFixture kUnsoundFixtures[] = {
    {"real/dotnet-PasswordProtected_MixedEncryptions.zip", 1,
     "goodbye.txt is AES-encrypted (method 99), which is not supported"},
};

// bzip2 items need libbz2 at run time: on Linux a system library, on Windows libbz2.dll in
// the system folder (never one beside the program).
bool Bzip2Available() {
#ifdef _WIN32
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // On success the call returns the length without the terminator, on failure 0, and for a
    // buffer that is too small the size it would need. The two comparisons therefore accept just a
    // complete path.
    return length > 0 && length < MAX_PATH &&
           fs::exists(fs::path(std::wstring(system, length)) / "libbz2.dll");
#else
    return true;
#endif
}

TEST(SetupKitTest, EveryFixture_SoundPassesAndKnownBadFails) {
    const std::string fixtures = FixturesZipDir();
    if (fixtures.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES is not set or has no zip folder";
    }
    std::vector<std::string> order;
    std::set<std::string> with_bzip2;
    for (const setupkit_test::TManifestRow& row : setupkit_test::ReadManifest(fixtures)) {
        // The rows of one archive stand next to each other in the manifest, so comparing with the
        // last name is enough to list each archive once. Rows in mixed order would have it tested
        // repeatedly.
        if (order.empty() || order.back() != row.file) {
            order.push_back(row.file);
        }
        // The rest of a row begins with the method number, and 12 is bzip2. The tab belongs to the
        // comparison so that a longer number beginning with 12 does not match.
        if (row.rest.rfind("12\t", 0) == 0) {
            with_bzip2.insert(row.file);
        }
    }
    // A manifest that was cut short or could not be read would otherwise let the test pass without
    // having tested anything.
    ASSERT_GT(order.size(), 50u);
    for (const std::string& file : order) {
        SCOPED_TRACE(file);
        std::vector<std::string> args = {"test", JoinPath(fixtures, file)};
        const std::string password = FixturePassword(file);
        if (!password.empty()) {
            args.insert(args.end(), {"-P", password});
        }
        const TRun run = RunSetupKit(args);
        int expected = 0;
        const char* why = "sound";
        for (const TUnsoundFixture& unsound : kUnsoundFixtures) {
            if (file == unsound.file) {
                expected = unsound.exit_code;
                why = unsound.why;
            }
        }
        // Asked just when the archive still counts as sound, so that a reason from the table above
        // is not replaced. Without the library an archive with a single bzip2 item fails as a
        // whole with status 1.
        if (expected == 0 && with_bzip2.count(file) != 0 && !Bzip2Available()) {
            expected = 1;
            why = "bzip2 items fail without libbz2";
        }
        // A second trace beside the file name, so that a wrong status is reported with the reason
        // for the one expected.
        SCOPED_TRACE(why);
        EXPECT_EQ(run.exit_code, expected) << run.err;
        if (expected == 0) {
            EXPECT_EQ(run.out.rfind("No errors detected in ", 0), 0u) << run.out;
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err.rfind("setupkit: ", 0), 0u) << run.err;
        }
    }
}

TEST(SetupKitTest, MixedEncryptions_OnlyTheAesItemFails) {
    const std::string fixtures = FixturesZipDir();
    if (fixtures.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES is not set or has no zip folder";
    }
    const TRun run =
        RunSetupKit({"test", "-v", "-P", "S3cur3P@ssw0rd",
                     JoinPath(fixtures, "real/dotnet-PasswordProtected_MixedEncryptions.zip")});
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> lines = Lines(run.out);
    // hello.txt is the control: its success shows that the password is right, so the failure of
    // goodbye.txt comes from its encryption method, and the message has to say so.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OK        hello.txt"), lines.end()) << run.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FAILED    goodbye.txt"), lines.end())
        << run.out;
    EXPECT_EQ(run.err,
              "setupkit: goodbye.txt: the item uses AES encryption, which this engine does not "
              "decode\n");
}

TEST(SetupKitTest, CorruptedFixture_TheDamagedItemFailsTheNextPasses) {
    const std::string fixtures = FixturesZipDir();
    if (fixtures.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES is not set or has no zip folder";
    }
    // mixed.bin is the first item (local header at 0) of the Deflate64 archive; one byte in
    // the middle of its compressed data is changed.
    std::string archive = ReadFile(JoinPath(fixtures, "generated/gen-deflate64-7z.zip"));
    // DataStart reads its lengths at fixed distances from a local header, so the test stops if the
    // fixture does not begin with one.
    ASSERT_EQ(archive.rfind("PK\x03\x04", 0), 0u);
    // XOR with a value other than zero is certain to change the byte. The offset counts from the
    // start of the compressed data, so the headers stay intact and the archive still loads.
    archive[DataStart(archive, 0) + 14000] ^= 0x55;
    TempFolder folder;
    WriteFile(folder / "damaged.zip", archive);
    const TRun run = RunSetupKit({"test", "-v", folder / "damaged.zip"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Lines(run.out),
              (std::vector<std::string>{"FAILED    mixed.bin", "OK        words.txt",
                                        "1 of 2 items failed in " + folder / "damaged.zip" + "."}));
    // The reason is left open, since a damaged Deflate64 stream may fail while it is decoded or
    // not until its CRC-32 is compared.
    EXPECT_EQ(run.err.rfind("setupkit: mixed.bin: ", 0), 0u) << run.err;

    const TRun extract = Extract(folder / "damaged.zip", folder / "out");
    EXPECT_EQ(extract.exit_code, 1);
    // The size alone is checked here; extraction of the damaged item before it must not have cut
    // words.txt short.
    EXPECT_EQ(ReadFile(folder / "out/words.txt").size(), 84510u);
}

// Begins with a space because the date stands directly before it, as in "2020-13-1 is not a valid
// date". Two tests use it, one to build whole lines and one to recognise their endings.
const std::string kInvalidDate =
    " is not a valid date specification; the item keeps the time of its extraction";

// Archives in the shapes other writers make (scripts/make-real-world-zips.py: Python's
// zipfile, one field patched each), extracted as every other reader extracts or refuses them.
TEST(SetupKitExtract, RealWorldArchives_ReadAsOtherReadersDo) {
    const char* tools = std::getenv("SETUP_TOOLS_DIR");
    if (tools == nullptr || !HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("python3") << " or SETUP_TOOLS_DIR";
    }
    TempFolder folder;
    // The script is run in the temporary folder, where the cases below then look for the archives.
    // The single quotes keep a tools path with spaces together as one word.
    ASSERT_TRUE(
        RunShell(folder.Path(), std::string("python3 '") + tools + "/make-real-world-zips.py'"));
    struct TCase {
        const char* file;
        int exit_code;
        std::set<std::string> files;
        std::vector<std::string> err;
        const char* why;
    };
    // A DOS date counts its years from 1980 and stores month and day as they are, so the value 0
    // reads as 1980-0-0; the month has four bits, so 13 can be stored. The lines of `err` are
    // compared in order, which has zero.txt before month13.txt. Warnings leave the status at 0,
    // unlike the refusal of an empty name.
    const TCase cases[] = {
        {"f1-dates.zip",
         0,
         {"month13.txt", "zero.txt"},
         {"setupkit: zero.txt: warning: 1980-0-0" + kInvalidDate,
          "setupkit: month13.txt: warning: 2020-13-1" + kInvalidDate},
         "impossible dates: the files are written, a warning each, exit 0"},
        {"f2-names.zip",
         0,
         {"\xE2\x88\xA9\xE2\x8C\x90\xE2\x95\x94\xE2\x96\x91.txt", "\xE2\x88\xA9.txt"},
         {},
         "OEM and Unix UTF-8 names without the flag, no \"?\""},
        {"f8-empty-name.zip",
         1,
         {},
         {"setupkit: : not extracted: its name is empty"},
         "an empty name is a refused item"},
        {"f9-unix-file-dos-folder-bit.zip",
         0,
         {"run.sh"},
         {},
         "a Unix regular file with the DOS folder bit is a file"},
        {"f7-empty-with-directory.zip",
         2,
         {},
         {"setupkit: Invalid file - not a PKZip file"},
         "no entries but a directory: not an archive"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.why);
        const std::string out = folder / ("out" + std::to_string(n++));
        const TRun run = Extract(folder / c.file, out);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(Lines(run.err), c.err);
        EXPECT_EQ(FilesBelow(out), c.files);
    }
    // out0 belongs to the first row, so f1-dates.zip must stay at the top of the table. The line
    // has 18 characters and 20 of them make 360 bytes, which shows that an item with an impossible
    // date is still written in full.
    EXPECT_EQ(ReadFile(folder / "out0/zero.txt").size(),
              20 * std::string("content of item 0\n").size());
}

// Items of methods this engine does not decode fail with the method's name, in setupkit
// list's method column and in the failure (AES first of all, never "invalid password").
TEST(SetupKitTest, UnsupportedMethods_NamedInListAndFailure) {
    if (!HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << MissingTool("python3");
    }
    // The flags lie two bytes before the method in both kinds of header, at 6 and 8 in the local
    // one and at 8 and 10 in the central one, so one pack writes the pair. Flag 1 marks the item
    // as encrypted. The inner loop has two rounds and so patches the first two items; ok.txt stays
    // as it was.
    TempFolder folder;
    // Method field of both headers patched: 99 (AES, encrypted) and 14 (LZMA).
    ASSERT_TRUE(RunShell(folder.Path(),
                         "python3 -c \"\nimport zipfile, struct, io\nb = io.BytesIO()\n"
                         "z = zipfile.ZipFile(b, 'w')\nz.writestr('aes.txt', 'x' * 40)\n"
                         "z.writestr('lzma.txt', 'y' * 40)\nz.writestr('ok.txt', 'ok')\nz.close()\n"
                         "d = bytearray(b.getvalue())\n"
                         "for sig, at in ((b'PK\\x03\\x04', 8), (b'PK\\x01\\x02', 10)):\n"
                         "    p = d.find(sig)\n"
                         "    for method, flags in ((99, 1), (14, 0)):\n"
                         "        struct.pack_into('<HH', d, p + at - 2, flags, method)\n"
                         "        p = d.find(sig, p + 4)\n"
                         "open('m.zip', 'wb').write(d)\n\""));
    const TRun run = RunSetupKit({"test", folder / "m.zip"});
    EXPECT_EQ(run.exit_code, 1);
    // ok.txt adds no line. For the AES item the method is named although no password was given, so
    // the method must be looked at before the password.
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  "setupkit: aes.txt: the item uses AES encryption, which this engine does not "
                  "decode",
                  "setupkit: lzma.txt: the item is compressed with LZMA (method 14), which this "
                  "engine does not decode"}));
    const TRun list = RunSetupKit({"list", "-v", folder / "m.zip"});
    EXPECT_NE(list.out.find("AES"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("LZMA"), std::string::npos) << list.out;
}

TEST(SetupKitExtract, EveryFixture_WritesTheManifestSizes) {
    const std::string fixtures = FixturesZipDir();
    if (fixtures.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES is not set or has no zip folder";
    }
    // Per archive: the sum of the sizes of its files (folders are entries ending in "/").
    std::map<std::string, uint64_t> bytes;
    std::vector<std::string> order;
    std::set<std::string> with_bzip2;
    for (const setupkit_test::TManifestRow& row : setupkit_test::ReadManifest(fixtures)) {
        if (order.empty() || order.back() != row.file) {
            order.push_back(row.file);
        }
        const std::vector<std::string> cells = [&] {
            std::vector<std::string> parts;
            std::size_t start = 0;
            // Each round stores the text before a tab and goes on behind it; the part after the
            // last tab is added once the loop ends. Five tabs thus give six cells, and empty cells
            // are kept.
            for (std::size_t tab; (tab = row.rest.find('\t', start)) != std::string::npos;
                 start = tab + 1) {
                parts.push_back(row.rest.substr(start, tab - start));
            }
            parts.push_back(row.rest.substr(start));
            return parts;
        }();
        // Stops on a malformed row before cells[4], the size, is read.
        ASSERT_EQ(cells.size(), 6u) << row.rest;
        if (cells[0] == "12") {
            with_bzip2.insert(row.file);
        }
        // An item without a name counts as a file. Asking for empty() first also keeps back() from
        // being called on an empty string.
        if (row.entry.empty() || row.entry.back() != '/') {
            bytes[row.file] += std::stoull(cells[4]);
        }
    }
    TempFolder folder;
    int n = 0;
    for (const std::string& file : order) {
        // An archive of the unsound table is left out, since its total could not be reached.
        bool unsound = false;
        for (const TUnsoundFixture& u : kUnsoundFixtures) {
            unsound = unsound || file == u.file;
        }
        // 5 GB of zeros are tested above; writing them out takes too long for a test.
        if (unsound || file.find("5GB") != std::string::npos ||
            (with_bzip2.count(file) != 0 && !Bzip2Available())) {
            continue;
        }
        SCOPED_TRACE(file);
        const std::string out = folder / ("o" + std::to_string(n++));
        std::vector<std::string> more;
        if (!FixturePassword(file).empty()) {
            more = {"-P", FixturePassword(file)};
        }
        const TRun run = Extract(JoinPath(fixtures, file), out, more);
        // Items stored with the DOS date 0 (month 0, as the MegaZeux archives have) are
        // written and warned about; names with a character Windows does not allow
        // (sharpcompress stores "?" in some) are not extracted and fail the run.
        bool only_dates_failed = true;
        bool name_refused = false;
        const auto ends_with = [](const std::string& line, std::string_view end) {
            // Strictly longer, so that something must stand before the ending. The order matters
            // as well: for a shorter line the subtraction would wrap around.
            return line.size() > end.size() &&
                   line.compare(line.size() - end.size(), end.size(), end) == 0;
        };
        for (const std::string& line : Lines(run.err)) {
            const bool refused = ends_with(
                line, ": not extracted: its name holds a character Windows does not allow");
            name_refused = name_refused || refused;
            // Despite the name this stays true for refused names too. One line that ends in
            // neither way makes it false for the whole run.
            only_dates_failed = only_dates_failed && (ends_with(line, kInvalidDate) || refused);
        }
        EXPECT_TRUE(only_dates_failed) << run.err;
        // Date warnings alone leave the status at 0, while a single refused name raises it to 1.
        EXPECT_EQ(run.exit_code, name_refused ? 1 : 0) << run.err;
        // The sizes of the refused names, as the listing decodes them.
        uint64_t refused_bytes = 0;
        const TRun list = RunSetupKit({"list", "--tsv", JoinPath(fixtures, file)});
        for (const std::string& line : Lines(list.out)) {
            const std::size_t name_end = line.find('\t');
            // Passes over the lines whose name has none of the characters that lead to a refusal,
            // since the files of those items are measured on disk below.
            if (name_end == std::string::npos ||
                line.substr(0, name_end).find_first_of("<>\"|?*") == std::string::npos) {
                continue;
            }
            std::size_t field = name_end;
            // Starting from the first tab, five more steps lead to the sixth, so the size is the
            // text between the fifth and the sixth. If the line ends after the fifth tab, `field`
            // is npos, rfind still finds that tab, and the size runs to the end of the line.
            for (int i = 0; i < 5 && field != std::string::npos; ++i) {
                field = line.find('\t', field + 1);
            }
            const std::size_t size_start = line.rfind('\t', field - 1) + 1;
            refused_bytes += std::stoull(line.substr(size_start, field - size_start));
        }
        // A refused item leaves no file, so its listed size is put in first. With the sizes of the
        // files on disk the sum must reach the manifest's total, which also covers the refused
        // items.
        uint64_t written = refused_bytes;
        for (const std::string& name : FilesBelow(out)) {
            written += fs::file_size(FsPath(JoinPath(out, name)));
        }
        EXPECT_EQ(written, bytes[file]);
        std::error_code error;
        // Frees the disk space before the next archive. The error_code overload keeps a failed
        // removal from ending the test, since the following archive uses another folder anyway.
        fs::remove_all(FsPath(out), error);
    }
}

}  // namespace
