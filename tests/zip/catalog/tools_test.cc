// Catalogs of archives that Info-ZIP zip and Python's zipfile write at test time, compared with
// the contents the test wrote and with zipfile's own listing: a split set, forced Zip64, more
// than and exactly 65,535 entries, comments with and without a false end record, and an executable
// stub whose offsets zip -A adjusted. Each test skips when its tool is missing.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "gtest/gtest.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/span_stream.h"
#include "zip/util/abutils.h"

namespace {

using catalog_test::HavePython;
using catalog_test::HaveZip;
using catalog_test::LoadZip;
using catalog_test::Pattern;
using catalog_test::ReadFile;
using catalog_test::RunIn;
using catalog_test::RunPython;
using catalog_test::TempFolder;
using catalog_test::WriteFile;

// Python's view of an archive: one line per entry, "name \t crc \t csize \t usize \t offset".
const char* const kListScript =
    "import zipfile, sys\n"
    "with open(sys.argv[2], 'w', encoding='utf-8', newline='\\n') as out:\n"
    "    for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
    "        out.write('%s\\t%d\\t%d\\t%d\\t%d\\n' % (i.filename, i.CRC, i.compress_size,\n"
    "                  i.file_size, i.header_offset))\n";

// Runs the list script in the folder and compares its rows with the catalog in directory order.
// The archive name goes into a single-quoted shell argument and must not contain that quote; entry
// names must not contain tabs or line breaks, which separate the cells and rows.
void ExpectMatchesPython(const TempFolder& folder, const std::string& archive_name) {
    WriteFile(folder / "list.py", kListScript);
    ASSERT_TRUE(RunIn(folder.Path(), "python3 list.py '" + archive_name + "' list.tsv"));
    std::istringstream lines(ReadFile(folder / "list.tsv"));
    const auto archive = LoadZip(folder / archive_name);
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string name;
        uint32_t crc = 0;
        int64_t compressed = 0;
        int64_t uncompressed = 0;
        int64_t offset = 0;
        // The name is read up to the tab so that spaces in it survive; the numbers after it are
        // then split by the stream's own whitespace skipping.
        std::getline(cells, name, '\t');
        cells >> crc >> compressed >> uncompressed >> offset;
        // Stops before Items is called out of range when Python lists more entries than the
        // catalog holds. The check after the loop catches the opposite case, where Python lists
        // fewer.
        ASSERT_LT(index, archive->Count());
        const zip::TAbZipItem& item = archive->Items(index);
        SCOPED_TRACE(name);
        EXPECT_EQ(item.FileName(), name);
        EXPECT_EQ(item.CRC32(), crc);
        EXPECT_EQ(item.CompressedSize(), compressed);
        EXPECT_EQ(item.UncompressedSize(), uncompressed);
        EXPECT_EQ(item.RelativeOffset(), offset);
        ++index;
    }
    EXPECT_EQ(index, archive->Count());
}

TEST(ToolArchives, ZipSplit64k_CatalogAndDataAcrossParts) {
    if (!HaveZip()) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("zip");
    }
    TempFolder folder;
    const std::string big = Pattern(200 * 1024, 3);
    WriteFile(folder / "big.bin", big);
    WriteFile(folder / "small.txt", "Hello, ZIP!\r\n");
    WriteFile(folder / "tail.bin", Pattern(70 * 1024, 4));
    // -0 stores the data uncompressed, so it can be compared without a decoder, and -s 64k sets
    // the part size. The files are added in the order given, which the arrays below repeat.
    ASSERT_TRUE(RunIn(folder.Path(), "zip -q -X -0 -s 64k set.zip big.bin small.txt tail.bin"));
    const std::string last = folder / "set.zip";
    ASSERT_EQ(zip::DetermineArchiveType(last), zip::atSpannedZip);

    const auto archive = LoadZip(last);
    EXPECT_TRUE(archive->Spanned());
    // 200 KB and 70 KB of stored data fill more than four parts of 64 KB, so there are at least
    // five and the last disk, counted from 0, is at least 4.
    EXPECT_GE(archive->Info().DiskNumber(), 4u);
    auto* span = archive->SpanStream();
    ASSERT_NE(span, nullptr);
    EXPECT_TRUE(span->IsSplit());
    ASSERT_EQ(archive->Count(), 3);
    const std::string contents[] = {big, "Hello, ZIP!\r\n", ReadFile(folder / "tail.bin")};
    const char* names[] = {"big.bin", "small.txt", "tail.bin"};
    for (int i = 0; i < 3; ++i) {
        const zip::TAbZipItem& item = archive->Items(i);
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(item.FileName(), names[i]);
        EXPECT_EQ(item.UncompressedSize(), static_cast<int64_t>(contents[i].size()));
        EXPECT_EQ(item.CRC32(), zip::Crc32OfBytes(contents[i]));
        // Stored data read through the part boundaries.
        span->SeekImage(item.DiskNumberStart(), item.RelativeOffset());
        zip::TAbZipLocalFileHeader local;
        local.LoadFromStream(*span);
        std::string data(contents[i].size(), '\0');
        span->ReadBuffer(data.data(), data.size());
        // A plain comparison keeps a mismatch from printing up to 200 KB of binary data.
        EXPECT_TRUE(data == contents[i]);
    }
    // big.bin alone takes more than three parts, so tail.bin cannot start on disk 0.
    EXPECT_GT(archive->Items(2).DiskNumberStart(), 0u);
}

TEST(ToolArchives, ZipForcedZip64_SizesFromTheSubfield) {
    if (!HaveZip() || !HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("zip or python3");
    }
    TempFolder folder;
    WriteFile(folder / "words.txt", Pattern(50000, 5));
    WriteFile(folder / "small.txt", "small");
    // Both files are tiny, so it is -fz that brings in the Zip64 subfield, not their size.
    ASSERT_TRUE(RunIn(folder.Path(), "zip -q -X -fz z64.zip words.txt small.txt"));
    const auto archive = LoadZip(folder / "z64.zip");
    ASSERT_EQ(archive->Count(), 2);
    // Without this check the comparison below could also pass on an archive that has no Zip64
    // subfield at all.
    EXPECT_TRUE(archive->Items(0).ExtraField().Has(zip::kAbZip64SubfieldID));
    ExpectMatchesPython(folder, "z64.zip");
}

TEST(ToolArchives, PythonMoreThan65535Entries_Zip64EndRecord) {
    if (!HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("python3");
    }
    TempFolder folder;
    ASSERT_TRUE(RunPython(folder.Path(),
                          "import zipfile\n"
                          "with zipfile.ZipFile('many.zip', 'w', zipfile.ZIP_STORED) as z:\n"
                          "    for i in range(65540):\n"
                          "        z.writestr('d%d/f%d.txt' % (i % 10, i), str(i))\n"));
    const auto archive = LoadZip(folder / "many.zip");
    // 65540 does not fit the 16-bit count of the plain end record, where its low bits would read
    // as 4, so the right count has to come from the Zip64 end record.
    ASSERT_EQ(archive->Count(), 65540);
    EXPECT_EQ(archive->Info().TotalEntries(), 65540);
    // The indexes cover both ends and the two sides of the 16-bit limit. Each entry's name and
    // content derive from its index, as in d5/f65535.txt holding "65535", so a shifted entry would
    // show.
    for (int i : {0, 1, 65534, 65535, 65539}) {
        const std::string name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
        SCOPED_TRACE(name);
        EXPECT_EQ(archive->Items(i).FileName(), name);
        EXPECT_EQ(archive->Items(i).CRC32(), zip::Crc32OfBytes(std::to_string(i)));
        EXPECT_EQ(archive->FindItem(name), i);
    }
}

// Exactly 65,535 entries: Python writes FFFF in the end record and no Zip64 records, as the
// count fits. The all-ones count is taken as it is when no Zip64 locator precedes the record.
TEST(ToolArchives, PythonExactly65535Entries_AllOnesCountWithoutZip64) {
    if (!HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("python3");
    }
    TempFolder folder;
    ASSERT_TRUE(RunPython(folder.Path(),
                          "import zipfile\n"
                          "with zipfile.ZipFile('full.zip', 'w', zipfile.ZIP_STORED) as z:\n"
                          "    for i in range(65535):\n"
                          "        z.writestr('f%d.txt' % i, str(i))\n"));
    const std::string bytes = ReadFile(folder / "full.zip");
    // Guards the premise of the test: with a Zip64 locator present the count would be read another
    // way and the all-ones case would go untested.
    ASSERT_EQ(bytes.find("PK\x06\x07"), std::string::npos) << "Python wrote a Zip64 locator";
    const auto archive = LoadZip(folder / "full.zip");
    ASSERT_EQ(archive->Count(), 65535);
    EXPECT_EQ(archive->Info().TotalEntries(), 65535);
    for (int i : {0, 65534}) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(archive->Items(i).FileName(), name);
        EXPECT_EQ(archive->Items(i).CRC32(), zip::Crc32OfBytes(std::to_string(i)));
    }
}

TEST(ToolArchives, PythonComments_FalseEndRecordAndHundredBytes) {
    if (!HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("python3");
    }
    TempFolder folder;
    // The false record is 4 + 16 + 2 = 22 bytes, the fixed size of an end record, and claims a
    // comment of 400 bytes where 6 follow. The real comment is 7 + 22 + 6 = 35 bytes long, and the
    // reader has to settle on the record before it. The second comment holds the byte values 0 to
    // 99.
    ASSERT_TRUE(RunPython(folder.Path(),
                          "import zipfile, struct\n"
                          "def make(name, comment):\n"
                          "    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "        z.writestr('a.txt', 'alpha' * 100)\n"
                          "        z.writestr('dir/b.txt', 'beta')\n"
                          "        z.comment = comment\n"
                          "fake = b'PK\\x05\\x06' + b'\\0' * 16 + struct.pack('<H', 400)\n"
                          "make('pk56.zip', b'before ' + fake + b' after')\n"
                          "make('c100.zip', bytes(range(100)))\n"));
    ExpectMatchesPython(folder, "c100.zip");
    // zipfile itself takes the false record in the comment for the real one (and lists no
    // entry), so the comment case is checked against the contents written.
    const auto archive = LoadZip(folder / "pk56.zip");
    // Taking the false record for the real one would give a count of 0, as its count fields are
    // zero.
    ASSERT_EQ(archive->Count(), 2);
    std::string alpha;
    for (int i = 0; i < 100; ++i) {
        alpha += "alpha";
    }
    EXPECT_EQ(archive->Items(0).FileName(), "a.txt");
    EXPECT_EQ(archive->Items(0).CRC32(), zip::Crc32OfBytes(alpha));
    EXPECT_EQ(archive->Items(0).UncompressedSize(), 500);
    EXPECT_EQ(archive->Items(1).FileName(), "dir/b.txt");
    EXPECT_EQ(archive->Items(1).CRC32(), zip::Crc32OfBytes("beta"));
    // "before " and the four signature bytes make 11, which shows that the false record is kept as
    // part of the comment.
    EXPECT_EQ(archive->Info().ZipfileComment().substr(0, 11), "before PK\x05\x06");
    // The comment starts with a zero byte, so a full length of 100 shows that it is not cut at a
    // terminator.
    EXPECT_EQ(LoadZip(folder / "c100.zip")->Info().ZipfileComment().size(), 100u);
}

TEST(ToolArchives, ExecutableStubAdjustedByZipA_SelfExtracting) {
    if (!HaveZip()) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("zip");
    }
    TempFolder folder;
    // The leading MZ is the mark of a DOS or Windows executable; the rest is filler. The stub is
    // 6002 bytes long, which StubSize has to report below.
    const std::string stub = "MZ" + Pattern(6000, 9);
    WriteFile(folder / "stub.exe", stub);
    WriteFile(folder / "Info.txt", "Title=Demo\r\n");
    WriteFile(folder / "app.exe", Pattern(3000, 10));
    // Joining the files leaves the archive's offsets short by the length of the stub; zip -A
    // rewrites them to count from the start of the file. The copy is made last so that both names
    // hold the same adjusted bytes.
    ASSERT_TRUE(RunIn(folder.Path(),
                      "zip -q -X a.zip Info.txt app.exe && cat stub.exe a.zip > "
                      "sfx.exe && zip -q -A sfx.exe && cp sfx.exe sfx.dat"));
    EXPECT_EQ(zip::DetermineArchiveType(folder / "sfx.exe"), zip::atSelfExtZip);
    // The same bytes under .dat give the same type, so the type does not depend on an .exe
    // extension.
    EXPECT_EQ(zip::DetermineArchiveType(folder / "sfx.dat"), zip::atSelfExtZip);
    const auto archive = LoadZip(folder / "sfx.exe");
    EXPECT_TRUE(archive->IsExecutable());
    EXPECT_EQ(archive->StubSize(), stub.size());
    ASSERT_EQ(archive->Count(), 2);
    // The entry was stored as Info.txt, so the lookup ignores case.
    EXPECT_EQ(archive->FindItem("info.txt"), 0);
    // Python is optional here: without it the checks above still run and just the comparison with
    // its listing is left out.
    if (HavePython()) {
        ExpectMatchesPython(folder, "sfx.exe");
    }
}

}  // namespace
