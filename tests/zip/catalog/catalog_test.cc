// Catalog loading, archive type detection and the end-record search on archives assembled
// byte by byte (so that every field sits at a known offset), archives corrupted by one byte at
// a documented offset, and truncated ones. The hand-made Zip64 archive is checked against
// Python's zipfile when python3 is present.
#include <cstring>
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "gtest/gtest.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/errors.h"

namespace {

using catalog_test::BuildZip;
using catalog_test::Le16;
using catalog_test::Le32;
using catalog_test::Le64;
using catalog_test::LoadZip;
using catalog_test::TempFolder;
using catalog_test::TEntry;
using catalog_test::TLayout;
using catalog_test::WriteFile;

// A memory stream holding `bytes`, positioned at 0.
std::unique_ptr<rtl::TMemoryStream> MemoryOf(const std::string& bytes) {
    // The tests hand the archive a reference to this stream, and an archive built that way reports
    // OwnsStream() as false, so the returned pointer must be kept in a variable that outlives the
    // archive.
    auto stream = std::make_unique<rtl::TMemoryStream>();
    if (!bytes.empty()) {
        stream->WriteBuffer(bytes.data(), bytes.size());
    }
    // Writing moves the position to the end of the data, so it is rewound for readers that start
    // where the stream stands.
    stream->SetPosition(0);
    return stream;
}

// The sizes matter to tests that compute offsets: names of 8, 12 and 8 bytes with data of 12, 6
// and 10 bytes. With a 30-byte local header each, the third entry starts at 30 + 8 + 12 + 30 + 12
// + 6 = 98. Changing a name or its data moves the expected offsets.
std::vector<TEntry> ThreeEntries() {
    return {{"Info.txt", "Title=Demo\r\n"}, {"Sub/Info.txt", "nested"}, {"data.bin", "0123456789"}};
}

// --- detection -----------------------------------------------------------------------------

TEST(DetermineArchiveType, ExtensionAndContent_Table) {
    // One row per rule, covering what the name decides, what the content decides and which of the
    // two is asked first. Every row goes through the same call, so a new rule needs a new row and
    // no new code.
    TempFolder folder;
    const std::string zip_bytes = BuildZip(ThreeEntries());
    // The stub is exactly 1000 bytes, the two letters of the signature and 998 of filler.
    const std::string stub = "MZ" + std::string(998, 'x');
    const std::string sfx_bytes = BuildZip(ThreeEntries(), {}, stub);
    // The literal is split after \x7F because a hex escape takes in all hex digits that follow,
    // and the E of ELF is one. With the 60 zero bytes the stub is 64 bytes long.
    const std::string elf_bytes = BuildZip(ThreeEntries(), {},
                                           "\x7F"
                                           "ELF" +
                                               std::string(60, '\0'));
    const std::string text(1000, 't');
    std::string spanned_last = BuildZip(ThreeEntries());
    // The end record of an archive without comment is the last 22 bytes, and its disk number is
    // the 16-bit field at offset 4. Writing the low byte is enough, since the high byte is 0 for a
    // one-file archive.
    spanned_last[spanned_last.size() - 22 + 4] = 2;  // end record: this is disk 2

    struct TCase {
        const char* name;
        std::string bytes;  // "<missing>" for no file
        // atUnknown leaves the choice to name and content. Another value is a claim that is
        // checked against the content, so the row "asserted.zip" turns atZip into atUnknown.
        zip::TAbArchiveType asserted;
        zip::TAbArchiveType expected;
        const char* why;
    };
    const TCase cases[] = {
        {"a.zip", zip_bytes, zip::atUnknown, zip::atZip, "ZIP named .zip"},
        {"a.JAR", zip_bytes, zip::atUnknown, zip::atZip, ".jar is ZIP, case ignored"},
        {"Setup.dat", zip_bytes, zip::atUnknown, zip::atZip, "unknown extension: content"},
        {"ten.zip", "0123456789", zip::atUnknown, zip::atUnknown, "10 bytes: tail search fails"},
        {"setup.zip", text, zip::atUnknown, zip::atUnknown, "named ZIP, not ZIP: no fallback"},
        {"setup.dat", text, zip::atUnknown, zip::atUnknown, "both content checks fail"},
        {"sfx.exe", sfx_bytes, zip::atUnknown, zip::atSelfExtZip, "MZ stub named .exe"},
        {"sfx.dat", sfx_bytes, zip::atUnknown, zip::atSelfExtZip, "self-extracting check first"},
        {"sfx.zip", sfx_bytes, zip::atUnknown, zip::atZip, "named .zip: ZIP check only"},
        {"elf.bin", elf_bytes, zip::atUnknown, zip::atSelfExtZip, "ELF stub"},
        {"plain.exe", zip_bytes, zip::atUnknown, zip::atUnknown, ".exe without a stub"},
        {"first.zip", "PK\x07\x08" + text, zip::atUnknown, zip::atSpannedZip,
         "first part of a spanned set"},
        {"last.zip", spanned_last, zip::atUnknown, zip::atSpannedZip, "end record on disk 2"},
        {"zip.tar", zip_bytes, zip::atUnknown, zip::atUnknown, "other kinds are not looked at"},
        {"zip.gz", zip_bytes, zip::atUnknown, zip::atUnknown, "other kinds are not looked at"},
        {"asserted.dat", zip_bytes, zip::atZip, zip::atZip, "asserted type is verified"},
        {"asserted.zip", text, zip::atZip, zip::atUnknown, "asserted type is verified"},
        {"missing.zip", "<missing>", zip::atUnknown, zip::atZip, "missing: unchecked extension"},
        {"missing.dat", "<missing>", zip::atUnknown, zip::atUnknown, "missing, no extension"},
        {"empty.zip", "", zip::atUnknown, zip::atZip, "empty: unchecked extension"},
        {"empty.cab", "", zip::atUnknown, zip::atCab, "empty: unchecked extension"},
        {"x.TBZ", "<missing>", zip::atUnknown, zip::atBzippedTar, "extension table"},
        {"x.tgz", "<missing>", zip::atUnknown, zip::atGzippedTar, "extension table"},
        {"x.bz2", "<missing>", zip::atUnknown, zip::atBzip2, "extension table"},
    };
    // A file written for one row stays in the folder for the later ones, so a "<missing>" row
    // needs a name that no earlier row has written.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const std::string path = folder / c.name;
        if (c.bytes != "<missing>") {
            WriteFile(path, c.bytes);
        }
        // Missing and empty files have no content to check, so the extension alone decides for
        // them: "missing.zip" gives atZip, while "setup.zip" with 1000 letters in it gives
        // atUnknown.
        EXPECT_EQ(zip::DetermineArchiveType(path, c.asserted), c.expected);
    }
}

TEST(VerifyZip, PositionIsRestored_AndShortStreamIsUnknown) {
    auto stream = MemoryOf(BuildZip(ThreeEntries()));
    // An odd position inside the first local header, so that a check which rewinds to 0 instead of
    // restoring the caller's position is noticed.
    stream->SetPosition(7);
    EXPECT_EQ(zip::VerifyZip(*stream), zip::atZip);
    EXPECT_EQ(stream->Position(), 7);
    // The same bytes that pass as a ZIP fail here because they start with a local header and not
    // with an executable's stub.
    EXPECT_EQ(zip::VerifySelfExtracting(*stream), zip::atUnknown);
    EXPECT_EQ(stream->Position(), 7);

    // Two bytes are fewer than a 4-byte signature, so both checks must cope with a read that
    // cannot be filled and answer atUnknown instead of throwing.
    auto tiny = MemoryOf("PK");
    EXPECT_EQ(zip::VerifyZip(*tiny), zip::atUnknown);
    EXPECT_EQ(zip::VerifySelfExtracting(*tiny), zip::atUnknown);
}

// --- end-record search ---------------------------------------------------------------------

TEST(FindCentralDirectoryTail, CommentLengths_FindTheRecord) {
    // Lengths around the window edges (512, then 1024 - 22 further back, ...) and the largest.
    for (std::size_t comment_bytes : {0u, 1u, 100u, 489u, 490u, 491u, 492u, 511u, 1000u, 1490u,
                                      1491u, 1492u, 1493u, 4000u, 40000u, 65535u}) {
        SCOPED_TRACE("comment of " + std::to_string(comment_bytes) + " bytes");
        TLayout layout;
        auto stream =
            MemoryOf(BuildZip(ThreeEntries(), std::string(comment_bytes, 'c'), {}, &layout));
        // The search must not depend on where the caller left the stream. On success it leaves the
        // position at the record, ready for reading it.
        stream->SetPosition(3);
        EXPECT_EQ(zip::FindCentralDirectoryTail(*stream), layout.end_record_offset);
        EXPECT_EQ(stream->Position(), layout.end_record_offset);
    }
}

TEST(FindCentralDirectoryTail, SignatureInsideComment_IsSkipped) {
    // A fake record in the comment whose comment length runs past the end of the file.
    const std::string fake = "PK\x05\x06" + std::string(16, '\0') + Le16(500) + "tail";
    TLayout layout;
    auto stream = MemoryOf(BuildZip(ThreeEntries(), "xx" + fake, {}, &layout));
    EXPECT_EQ(zip::FindCentralDirectoryTail(*stream), layout.end_record_offset);
    const auto archive_stream = MemoryOf(BuildZip(ThreeEntries(), "xx" + fake));
    zip::TAbZipArchive archive(*archive_stream, "comment.zip");
    archive.Load();
    EXPECT_EQ(archive.Count(), 3);
    // The comment comes back whole, fake signature included, which shows that loading used the
    // real record and its length.
    EXPECT_EQ(archive.Info().ZipfileComment(), "xx" + fake);
}

TEST(FindCentralDirectoryTail, DataAfterTheRecord_WholeFileIsSearched) {
    // 200 KiB after a record without comment: found far beyond 64 KiB from the end.
    TLayout layout;
    const std::string bytes =
        BuildZip(ThreeEntries(), {}, {}, &layout) + std::string(200 * 1024, 'j');
    // The junk is not counted by the record's comment length of 0, so the record does not end at
    // the end of the file. It must still be accepted once nothing better turns up.
    auto stream = MemoryOf(bytes);
    EXPECT_EQ(zip::FindCentralDirectoryTail(*stream), layout.end_record_offset);
    zip::TAbZipArchive archive(*stream, "junk.zip");
    archive.Load();
    EXPECT_EQ(archive.Count(), 3);
}

TEST(FindCentralDirectoryTail, NoRecord_MinusOneAndPositionKept) {
    for (const std::string& bytes :
         {std::string(), std::string("0123456789"), std::string(100000, 'z'),
          std::string("PK\x05\x06") + std::string(10, '\0')}) {  // signature, record cut short
        SCOPED_TRACE("file of " + std::to_string(bytes.size()) + " bytes");
        auto stream = MemoryOf(bytes);
        // Starting at the end shows that a failed search puts the position back where it was, and
        // not at 0. After a successful search the position is at the record instead.
        stream->Seek(0, rtl::TSeekOrigin::soEnd);
        const int64_t end = stream->Position();
        EXPECT_EQ(zip::FindCentralDirectoryTail(*stream), -1);
        EXPECT_EQ(stream->Position(), end);
    }
}

TEST(FindCentralDirectoryTail, CommentPastTheEnd_TheLastRecordCounts) {
    // Other readers take such a record and cut its comment; no record fits better here.
    const std::string bytes =
        std::string(300, 'a') + "PK\x05\x06" + std::string(16, '\0') + Le16(50);
    // The file has 300 + 22 = 322 bytes and the record asks for 50 more that do not exist. Unlike
    // the fake inside a comment above, it has no better rival, so it is returned.
    auto stream = MemoryOf(bytes);
    EXPECT_EQ(zip::FindCentralDirectoryTail(*stream), 300);
}

// --- loading -------------------------------------------------------------------------------

TEST(ZipArchive, Load_ReadsEveryFieldOfTheCentralDirectory) {
    std::vector<TEntry> entries = ThreeEntries();
    entries[2].made_by = 0x000A;            // MS-DOS host, version 1.0
    entries[2].external_attributes = 0x21;  // archive + read-only
    // Bit 0 of the flags marks an entry as encrypted. The data itself stays plain, which does no
    // harm because loading reads headers and not contents.
    entries[2].flags = 0x0001;
    const auto stream = MemoryOf(BuildZip(entries, "the comment"));
    zip::TAbZipArchive archive(*stream, "fields.zip");
    archive.Load();
    ASSERT_EQ(archive.Count(), 3);
    EXPECT_FALSE(archive.OwnsStream());
    EXPECT_FALSE(archive.Spanned());
    EXPECT_FALSE(archive.IsExecutable());
    // All ones is the value for an archive without a stub. The test with an executable stub shows
    // the other case, where it is the offset of the first local header.
    EXPECT_EQ(archive.StubSize(), 0xFFFFFFFFu);
    EXPECT_EQ(archive.Info().TotalEntries(), 3);
    EXPECT_EQ(archive.Info().ZipfileComment(), "the comment");
    EXPECT_FALSE(archive.IsDirty());

    const zip::TAbZipItem& item = archive.Items(2);
    EXPECT_EQ(item.FileName(), "data.bin");
    EXPECT_EQ(item.CRC32(), 0xA684C7C6u);  // CRC-32 of "0123456789"
    EXPECT_EQ(item.CompressedSize(), 10);
    EXPECT_EQ(item.UncompressedSize(), 10);
    // A DOS time keeps the hour in its top five bits: 0x6000 >> 11 = 12. The date 0x5822 gives 44
    // for the year (1980 + 44 = 2024), 1 for the month and 2 for the day, which the decoded parts
    // below must match.
    EXPECT_EQ(item.LastModFileTime(), 0x6000);
    EXPECT_EQ(item.LastModFileDate(), 0x5822);
    EXPECT_EQ(item.HostOS(), 0);
    EXPECT_EQ(item.VersionMadeBy(), 0x000A);
    EXPECT_TRUE(item.IsEncrypted());
    // For the MS-DOS host the external attributes are passed on as they stand. The host is the
    // high byte of made_by, 0 here, and the version is the low byte.
    EXPECT_EQ(item.NativeFileAttributes(), 0x21);
    EXPECT_EQ(item.Action(), 1);
    EXPECT_FALSE(item.Tagged());
    // The terms are header, name and data of the first entry and then of the second, 98 in all.
    EXPECT_EQ(item.RelativeOffset(), 30 + 8 + 12 + 30 + 12 + 6);
    const rtl::TDateTimeParts when = rtl::DecodeDateTime(item.LastModTimeAsDateTime());
    EXPECT_EQ(when.year, 2024);
    EXPECT_EQ(when.month, 1);
    EXPECT_EQ(when.day, 2);
    EXPECT_EQ(when.hour, 12);
    // Unix host: attributes come from the mode in the high 16 bits.
    EXPECT_EQ(archive.Items(0).HostOS(), 3);
}

TEST(ZipArchive, Directories_AndBackslashNames) {
    // Three ways to a name and a kind: a trailing slash makes a directory, a backslash in the name
    // does not, and "Empty" has nothing in its name to tell, so that its attribute has to decide.
    std::vector<TEntry> entries = {{"Docs/", ""}, {"Docs\\readme.txt", "r"}, {"Empty", ""}};
    // The high byte 0 makes this an MS-DOS entry, so that the attribute 0x10 below is read as a
    // DOS one and not as part of a Unix mode.
    entries[2].made_by = 0x0014;
    entries[2].external_attributes = 0x10;  // DOS directory attribute
    const auto stream = MemoryOf(BuildZip(entries));
    zip::TAbZipArchive archive(*stream, "dirs.zip");
    archive.Load();
    EXPECT_TRUE(archive.Items(0).IsDirectory());
    EXPECT_EQ(archive.Items(0).DiskFileName(), "Docs\\");
    EXPECT_FALSE(archive.Items(1).IsDirectory());
    // FileName() keeps the backslash the archive holds and does not turn it into a slash.
    // DiskFileName() uses backslashes for either spelling.
    EXPECT_EQ(archive.Items(1).FileName(), "Docs\\readme.txt");
    EXPECT_EQ(archive.Items(1).DiskFileName(), "Docs\\readme.txt");
    EXPECT_TRUE(archive.Items(2).IsDirectory());
    EXPECT_EQ(archive.Items(2).NativeFileAttributes(), 0x10);
}

TEST(ZipItem, DiskFileName_KeepsItsLoadTimeValueAfterRenames) {
    // The backslash name is derived lazily; renaming an item must not change it afterwards,
    // and the stored name bytes stay what the central directory held.
    std::vector<TEntry> entries = {{"Dir/sub/file.txt", "x"}, {"Dir/other.txt", "y"}};
    const auto stream = MemoryOf(BuildZip(entries));
    zip::TAbZipArchive archive(*stream, "rename.zip");
    archive.Load();
    zip::TAbZipItem& first = archive.Items(0);
    // The first item is renamed before its disk name has been asked for, the second one after.
    // Both orders must give the name from loading, so the lazy value cannot be taken from the
    // current FileName().
    first.SetFileName("Renamed/name.txt");
    EXPECT_EQ(first.FileName(), "Renamed/name.txt");
    EXPECT_EQ(first.DiskFileName(), "Dir\\sub\\file.txt");
    EXPECT_EQ(first.RawFileName(), "Dir/sub/file.txt");
    zip::TAbZipItem& second = archive.Items(1);
    EXPECT_EQ(second.DiskFileName(), "Dir\\other.txt");
    second.SetFileName("b/c");
    EXPECT_EQ(second.DiskFileName(), "Dir\\other.txt");
}

TEST(ZipArchive, FindItem_AsciiCaseOnly_LaterDuplicateWins) {
    std::vector<TEntry> entries = {{"Info.txt", "1"},      {"Sub/Info.txt", "2"},
                                   {"a.txt", "first"},     {"A.TXT", "second"},
                                   {"\xC3\x84.txt", "u8"}, {"b.txt ", "space"}};
    // Bit 11 of the flags says that the name is UTF-8, which the two bytes C3 84 need in order to
    // be read as one letter.
    entries[4].flags = 0x0800;
    const auto stream = MemoryOf(BuildZip(entries));
    zip::TAbZipArchive archive(*stream, "find.zip");
    archive.Load();
    struct TCase {
        const char* name;
        int expected;
    };
    // Upper and lower case are equal for ASCII letters alone, so C3 84 does not match its
    // lower-case form C3 A4. Slash and backslash differ, a trailing space counts, and a prefix
    // such as "Info.tx" is no match. "a.txt" gives 3 and not 2 because "A.TXT" is an equal name
    // that was added later.
    const TCase cases[] = {
        {"info.txt", 0},      {"INFO.TXT", 0},
        {"sub/info.txt", 1},  {"Sub\\Info.txt", -1},
        {"a.txt", 3},         {"\xC3\x84.txt", 4},
        {"\xC3\xA4.txt", -1}, {"b.txt", -1},
        {"b.txt ", 5},        {"", -1},
        {"Info.tx", -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive.FindItem(c.name), c.expected);
    }
    // Six items have the indexes 0 to 5, so 6 is the first one past the end.
    EXPECT_THROW(archive.Items(6), zip::EListError);
    EXPECT_THROW(archive.Items(-1), zip::EListError);
}

TEST(ArchiveList, ManyItems_HashedFindMatchesLinearScan) {
    zip::TAbArchiveList list;
    // The same names go into a second list that is searched from the front, as the yardstick for
    // the hashed one.
    zip::TAbArchiveList linear(false);
    std::vector<std::unique_ptr<zip::TAbArchiveItem>> keep;
    // 5000 names spread over 1021 buckets must share buckets, so the search also has to tell apart
    // names that meet in one.
    for (int i = 0; i < 5000; ++i) {
        auto item = std::make_unique<zip::TAbArchiveItem>();
        item->SetFileName("dir" + std::to_string(i % 37) + "/File" + std::to_string(i % 4000));
        linear.Add(*item);
        auto copy = std::make_unique<zip::TAbArchiveItem>();
        copy->SetFileName(item->FileName());
        // This list takes the item over, while the linear one gets a reference to an object owned
        // by `keep`. That is why each name needs two objects.
        list.Add(std::move(copy));
        // Moving the pointer does not move the item it points to, so the reference given to the
        // linear list above stays valid while `keep` grows.
        keep.push_back(std::move(item));
    }
    // A step of 7 samples the whole range without paying for a linear scan for each of the 5000
    // names.
    for (int i = 0; i < 5000; i += 7) {
        const std::string name = keep[static_cast<std::size_t>(i)]->FileName();
        SCOPED_TRACE(name);
        const int hashed = list.Find(name);
        ASSERT_GE(hashed, 0);
        // Compared by name and not by index, since any item with an equal name is a correct hit as
        // far as the name goes.
        EXPECT_EQ(list.Items(hashed).FileName(), name);
        // The hash finds the last of equal names, the linear scan the first.
        EXPECT_GE(hashed, linear.Find(name));
    }
    // Find ignores case, so names that differ in case alone must fall into the same bucket, or the
    // search would look in the wrong one.
    EXPECT_EQ(zip::TAbArchiveList::HashBucket("info.txt"),
              zip::TAbArchiveList::HashBucket("INFO.TXT"));
    // ELF hash of the upper-cased name modulo 1021; the long name folds the top nibble
    // (values from an independent Python implementation).
    EXPECT_EQ(zip::TAbArchiveList::HashBucket("a"), 0x41u % 1021u);
    // The sum is taken over 32 bits before the modulo: 0x068009E0 is 109054432, which leaves 401.
    EXPECT_EQ(zip::TAbArchiveList::HashBucket("abcdefghijklmnop"), 0x068009E0u % 1021u);
}

TEST(ZipArchive, Progress_ReportedPerItemThenHundred) {
    std::vector<TEntry> entries = {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}};
    const auto stream = MemoryOf(BuildZip(entries));
    zip::TAbZipArchive archive(*stream, "progress.zip");
    std::vector<int> reports;
    int loads = 0;
    // The abort flag must come in cleared at each report. The handler leaves it alone, so loading
    // runs to its end.
    archive.OnArchiveProgress = [&](zip::TAbObject& sender, uint8_t progress, bool& abort) {
        EXPECT_EQ(&sender, &archive);
        EXPECT_FALSE(abort);
        reports.push_back(progress);
    };
    archive.OnLoad = [&](zip::TAbObject& sender) {
        EXPECT_EQ(&sender, &archive);
        ++loads;
    };
    archive.Load();
    // With four items each one adds a quarter: 25, 50, 75, 100. The second 100 is the closing
    // report after the loop, and it is sent even though the last item has already reached 100.
    EXPECT_EQ(reports, (std::vector<int>{25, 50, 75, 100, 100}));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(archive.Status(), zip::asIdle);
}

TEST(ZipArchive, ZeroEntries_EmptyCatalogAndOneReport) {
    // An archive without entries still has its 22-byte end record, which sets it apart from the
    // stream of 0 bytes below.
    const auto stream = MemoryOf(BuildZip({}));
    zip::TAbZipArchive archive(*stream, "none.zip");
    std::vector<int> reports;
    archive.OnArchiveProgress = [&](zip::TAbObject&, uint8_t progress, bool&) {
        reports.push_back(progress);
    };
    archive.Load();
    EXPECT_EQ(archive.Count(), 0);
    // No item is read, so this is the closing report alone, and no percentage of zero items has to
    // be worked out.
    EXPECT_EQ(reports, std::vector<int>{100});

    // An empty stream: nothing at all, no error.
    const auto empty = MemoryOf("");
    zip::TAbZipArchive nothing(*empty, "empty.zip");
    // The handler moved on the next line still refers to this vector, so the report of the first
    // archive has to be cleared for the check on the second.
    reports.clear();
    nothing.OnArchiveProgress = std::move(archive.OnArchiveProgress);
    nothing.Load();
    EXPECT_EQ(nothing.Count(), 0);
    EXPECT_TRUE(reports.empty());
    // An empty stream counts as a new archive with nothing in it, not as a damaged one, so the
    // status is asIdle and not asInvalid.
    EXPECT_EQ(nothing.Status(), zip::asIdle);
}

TEST(ZipArchive, AbortWhileLoading_InvalidAndUserAbort) {
    const auto stream = MemoryOf(BuildZip(ThreeEntries()));
    zip::TAbZipArchive archive(*stream, "abort.zip");
    int loads = 0;
    // The flag is set at the first report, which comes after the first item has been added. That
    // is why the count below is 1 and not 0.
    archive.OnArchiveProgress = [](zip::TAbObject&, uint8_t, bool& abort) { abort = true; };
    archive.OnLoad = [&](zip::TAbObject&) { ++loads; };
    try {
        archive.Load();
        ADD_FAILURE() << "no exception";
    } catch (const zip::EAbUserAbort& e) {
        EXPECT_EQ(e.ErrorCode(), 9);
        EXPECT_STREQ(e.what(), "Process aborted by user");
    }
    // OnLoad is called once even for a load that is aborted, so a handler must not take the call
    // as proof of a complete catalog.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(archive.Status(), zip::asInvalid);
    EXPECT_EQ(archive.Count(), 1);
    // The item that was read stays in the list, but the asInvalid status makes CheckValid refuse
    // the archive.
    EXPECT_THROW(archive.CheckValid(), zip::EAbNoArchive);
}

TEST(ZipArchive, ExecutableStub_StubSizeIsFirstLocalHeader) {
    const std::string stub = "MZ" + std::string(4094, '\x90');
    TempFolder folder;
    WriteFile(folder / "setup.exe", BuildZip(ThreeEntries(), {}, stub));
    const auto archive = LoadZip(folder / "setup.exe");
    // Opened from a path, the archive has its own stream, unlike the ones in the other tests that
    // are built on a MemoryOf stream.
    EXPECT_TRUE(archive->OwnsStream());
    EXPECT_TRUE(archive->IsExecutable());
    EXPECT_EQ(archive->StubSize(), stub.size());
    EXPECT_EQ(archive->Count(), 3);
    // The offsets in this archive count the 4096 bytes of stub, so the first item's offset and the
    // stub size are the same number.
    EXPECT_EQ(archive->Items(0).RelativeOffset(), static_cast<int64_t>(stub.size()));
}

TEST(ZipArchive, NotAZip_InvalidStatusAndZipInvalid) {
    const auto stream = MemoryOf(std::string(5000, 'n'));
    zip::TAbZipArchive archive(*stream, "no.zip");
    try {
        archive.Load();
        ADD_FAILURE() << "no exception";
    } catch (const zip::EAbZipInvalid& e) {
        EXPECT_EQ(e.ErrorCode(), 24);
        EXPECT_STREQ(e.what(), "Invalid file - not a PKZip file");
    }
    // The status is set as well as the exception thrown, so a caller that catches the error can
    // still see that the archive is unusable.
    EXPECT_EQ(archive.Status(), zip::asInvalid);
}

TEST(ZipArchive, SpannedSetFromForeignStream_BadSpanStream) {
    // The last part of a split set: its items lie in the earlier part.
    const std::vector<std::string> parts = catalog_test::BuildSplitZip(ThreeEntries(), 256);
    // With a single part, parts.back() would be the whole archive and would load without trouble,
    // so the test would check nothing.
    ASSERT_GE(parts.size(), 2u);
    const auto stream = MemoryOf(parts.back());
    zip::TAbZipArchive archive(*stream, "span.zip");
    // A stream handed in from outside gives the archive no file from which to reach the earlier
    // parts, so it has to refuse the set.
    EXPECT_THROW(archive.Load(), zip::EAbZipBadSpanStream);
}

// An end record that names disk 1 in a file that holds the whole archive (some writers count
// disks from 1): read as one file, as other readers do, since every item is found in it.
TEST(ZipArchive, DiskOneInAOneFileArchive_ReadAsOneFile) {
    // Offset 4 of the end record is the number of this disk and offset 6 the disk on which the
    // directory starts. The first round changes the former, the second both.
    for (const int field : {4, 6}) {
        SCOPED_TRACE(field == 4 ? "disk 1" : "disk 1 and directory disk 1");
        std::string bytes = BuildZip(ThreeEntries());
        for (int at = 4; at <= field; at += 2) {
            bytes[bytes.size() - 22 + static_cast<std::size_t>(at)] = 1;
        }
        const auto stream = MemoryOf(bytes);
        zip::TAbZipArchive archive(*stream, "one.zip");
        archive.Load();
        EXPECT_EQ(archive.Count(), 3);
        EXPECT_FALSE(archive.Spanned());
    }
}

// The folder is checked when it is set, so a bad one shows up here and not at the first
// extraction.
TEST(ZipArchive, BaseDirectory_NormalisedAndChecked) {
    const auto stream = MemoryOf(BuildZip({}));
    zip::TAbZipArchive archive(*stream, "base.zip");
    EXPECT_FALSE(archive.BaseDirectory().empty());  // the executable's folder
    TempFolder folder;
#ifdef _WIN32
    // The trailing backslash has to be taken off, so that the stored form equals the plain path.
    archive.SetBaseDirectory(folder.Path() + "\\");
    EXPECT_EQ(archive.BaseDirectory(), folder.Path());
#else
    archive.SetBaseDirectory(folder.Path());
    EXPECT_EQ(archive.BaseDirectory(), folder.Path());
#endif
    // An empty string is accepted as it is and not looked up as a folder.
    archive.SetBaseDirectory("");
    EXPECT_EQ(archive.BaseDirectory(), "");
    EXPECT_THROW(archive.SetBaseDirectory(folder / "missing"), zip::EAbNoSuchDirectory);
    // A refused folder leaves the earlier value in place. The check has to come before the
    // assignment to keep this true.
    EXPECT_EQ(archive.BaseDirectory(), "");
}

TEST(ZipArchive, ExtractSlots_EmptySlotRaisesNoExtraction) {
    const auto stream = MemoryOf(BuildZip(ThreeEntries()));
    zip::TAbZipArchive archive(*stream, "slots.zip");
    archive.Load();
    // One output stream for all calls, so that the helper can check by address that it gets the
    // caller's own stream.
    rtl::TMemoryStream out;
    EXPECT_THROW(archive.ExtractItemAt(0, "x"), zip::EAbZipNoExtraction);
    EXPECT_THROW(archive.ExtractItemToStreamAt(0, out), zip::EAbZipNoExtraction);
    std::string seen;
    archive.ExtractToStreamHelper = [&](zip::TAbObject& sender, zip::TAbArchiveItem& item,
                                        rtl::TStream& target) {
        EXPECT_EQ(&sender, &archive);
        EXPECT_EQ(&target, &out);
        seen = item.FileName();
    };
    archive.ExtractItemToStreamAt(1, out);
    EXPECT_EQ(seen, "Sub/Info.txt");
    // The helper is set by now, so the error comes from the index: three items end at 2. An index
    // out of range must not reach the helper.
    EXPECT_THROW(archive.ExtractItemToStreamAt(3, out), zip::EListError);
}

// --- Zip64 ---------------------------------------------------------------------------------

// One stored entry whose central header says FFFFFFFF for both sizes and the offset, with the
// real values in a Zip64 sub-field (the claimed uncompressed size, the 4 bytes of data it
// really has), then a Zip64 end record and locator; the end record holds FFFF / FFFFFFFF
// everywhere. No 4 GiB of data is needed: the catalog never reads it. `prefix` goes before
// the archive and its offsets do not count it.
std::string BuildZip64(uint64_t claimed_size, std::string zip64_extra_override = "<none>",
                       uint32_t locator_disks = 1, const std::string& prefix = {}) {
    const std::string name = "big.bin";
    // The local header also says all ones but has no extra field, so the real sizes stand in the
    // central directory alone. Header, name and data take 30 + 7 + 4 = 41 bytes. Version 45 stands
    // for 4.5, the first with Zip64.
    std::string file = Le32(0x04034B50) + Le16(45) + Le16(0) + Le16(0) + Le16(0x6000) +
                       Le16(0x5822) + Le32(0x12345678) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) +
                       Le16(static_cast<uint32_t>(name.size())) + Le16(0) + name + "data";
    const std::string extra = zip64_extra_override != "<none>"
                                  ? zip64_extra_override
                                  : Le16(1) + Le16(24) + Le64(claimed_size) + Le64(4) + Le64(0);
    // Taken before the directory is appended, when the file ends where the directory will start:
    // at 41.
    const auto directory_offset = static_cast<uint32_t>(file.size());
    const std::string directory =
        Le32(0x02014B50) + Le16(0x032D) + Le16(45) + Le16(0) + Le16(0) + Le16(0x6000) +
        Le16(0x5822) + Le32(0x12345678) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) +
        Le16(static_cast<uint32_t>(name.size())) + Le16(static_cast<uint32_t>(extra.size())) +
        Le16(0) + Le16(0) + Le16(0) + Le32(0x81A40000u) + Le32(0xFFFFFFFF) + name + extra;
    file += directory;
    // The directory is 46 + 7 + 28 = 81 bytes long, so with the default extra field the Zip64
    // record starts at 41 + 81 = 122.
    const auto record_offset = static_cast<uint64_t>(file.size());
    // The size field holds 44 because it leaves out the signature and itself: 56 - 12. The two
    // counts are the entries on this disk and in total, and tests that change a byte by offset
    // rely on this layout.
    file += Le32(0x06064B50) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(1) +
            Le64(1) + Le64(directory.size()) + Le64(directory_offset);
    file += Le32(0x07064B50) + Le32(0) + Le64(record_offset) + Le32(locator_disks);
    file += Le32(0x06054B50) + Le16(0xFFFF) + Le16(0xFFFF) + Le16(0xFFFF) + Le16(0xFFFF) +
            Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) + Le16(0);
    // The prefix is added last, after the offsets have been written, and that is what leaves them
    // too small by its length.
    return prefix + file;
}

TEST(ZipArchive, Zip64_HeaderSaysAllOnes_SubfieldGivesFiveGiB) {
    constexpr uint64_t kFiveGiB = 5ull << 30;
    TempFolder folder;
    const std::string path = folder / "zip64.zip";
    WriteFile(path, BuildZip64(kFiveGiB));
    const auto archive = LoadZip(path);
    ASSERT_EQ(archive->Count(), 1);
    const zip::TAbZipItem& item = archive->Items(0);
    EXPECT_EQ(item.UncompressedSize(), static_cast<int64_t>(kFiveGiB));
    EXPECT_EQ(item.CompressedSize(), 4);
    EXPECT_EQ(item.RelativeOffset(), 0);
    // ItemInfo() keeps the 32-bit values as the header has them, while the item's own getters give
    // the ones from the Zip64 sub-field. Code that needs real sizes has to use the latter.
    EXPECT_EQ(item.ItemInfo().UncompressedSize(), 0xFFFFFFFFu);
    EXPECT_EQ(item.ItemInfo().RelativeOffset(), 0xFFFFFFFFu);
    EXPECT_EQ(archive->Info().TotalEntries(), 1);
    // The end record says FFFF for the disk, so this 0 shows that the number was taken from the
    // Zip64 structures.
    EXPECT_EQ(archive->Info().DiskNumber(), 0u);
    EXPECT_FALSE(archive->Spanned());

    // The cross-check comes last, so the checks above have run even where python3 is not
    // installed.
    if (!catalog_test::HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("python3")
                                       << ": no cross-check of the hand-made Zip64 archive";
    }
    // Python's zipfile reads the same sizes from it.
    EXPECT_TRUE(catalog_test::RunPython(
        folder.Path(),
        "import zipfile, sys\n"
        "i = zipfile.ZipFile('zip64.zip').infolist()[0]\n"
        "sys.exit(0 if (i.file_size, i.compress_size, i.header_offset) == (5 << 30, 4, 0) "
        "else 1)\n"));
}

// A Zip64 end record whose directory size has its top bit set (2^63 and more: negative as a
// signed 64-bit value) is untrusted like any other size: the catalog is read or refused, with
// no arithmetic overflow on the way. The bytes are fuzz_catalog's finding as it made them (a
// 32-bit end record with real directory values, a Zip64 one claiming 0x8000000000000033); the
// asan preset aborts on the overflow it caused.
TEST(ZipArchive, Zip64DirectorySizePast2To63_NoOverflow) {
    static const char kFound[] =
        "\x50\x4B\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x65\x67\x04\xE3\x64\x00\x00\x00"
        "\x64\x00"
        "\x00\x00\x04\x00\x00\x00\x74\x65\x73\x74\x31\x32\x33\x34\x35\x36\x37\x38\x39\x30\x20\x31"
        "\x32\x33"
        "\x34\x35\x36\x37\x38\x39\x30\x20\x31\x32\x33\x34\x35\x36\x37\x38\x39\x30\x0D\x0A\x31\x32"
        "\x33\x34"
        "\x35\x36\x37\x38\x39\x30\x20\x31\x32\x33\x34\x35\x36\x37\x38\x39\x30\x20\x31\x32\x33\x34"
        "\x35\x36"
        "\x37\x38\x39\x30\x0D\x0A\x31\x32\x33\x34\x35\x36\x37\x38\x39\x30\x20\x31\x32\x33\x34\x35"
        "\x36\x37"
        "\x38\x39\x30\x20\x31\x32\x33\x34\x35\x36\x37\x88\x1D\x24\x00\x50\x61\x00\x00\x38\x39\x30"
        "\x50\x4B"
        "\x01\x02\x14\x00\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x65\x67\x04\xE3\x64\x01\x00\x00"
        "\x64\x00"
        "\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x74\x65"
        "\x73\x74"
        "\x50\x4B\x06\x06\x2C\x00\x00\x00\x00\x00\x00\x00\x2D\x00\x2D\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00"
        "\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x33\x00\x00\x00\x00\x00"
        "\x00\x80"
        "\x86\x00\x00\x00\x00\x00\x00\x00\x50\x4B\x06\x07\x00\x00\x00\x00\xB8\x00\x00\x00\x00\x00"
        "\x00\x00"
        "\x01\x00\x00\x00\x50\x4B\x05\x06\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x32\x00\x00\x00\x86\x00"
        "\x00\x00"
        "\x00\x00";
    TempFolder folder;
    const std::string path = folder / "found.zip";
    // The data contains zero bytes, so its length has to come from the array and not from a search
    // for a terminator. The 1 taken off is the zero the compiler adds to the literal.
    WriteFile(path, std::string(kFound, sizeof kFound - 1));
    try {
        const auto archive = LoadZip(path);
        // Either outcome is accepted. What counts is that the load ends by returning or by one of
        // the two exception families below, and anything else fails the test.
        EXPECT_GE(archive->Count(), 0);
    } catch (const zip::EAbException&) {
        // Refused as not a ZIP archive: as good an answer as reading it.
    } catch (const rtl::EStreamError&) {
        // A record running past the data.
    }
}

// The locator is looked for only in the 20 bytes before the end record, where the format puts
// it: one further back is not found, and the end record's FFFF disk fields then leave nothing
// to read (Python's zipfile refuses these files too).
TEST(ZipArchive, Zip64Locator_OnlyRightBeforeTheEndRecord) {
    const std::string good = BuildZip64(5ull << 30);
    // The archive has no comment, so its end record is the last 22 bytes and the locator takes up
    // the 20 before it.
    const std::size_t end_record = good.size() - 22;
    // A gap of 1 is the smallest miss, 20 fills the locator's place completely with other bytes,
    // and 65536 is more than an archive comment can span.
    for (std::size_t gap : {std::size_t{1}, std::size_t{20}, std::size_t{65536}}) {
        SCOPED_TRACE("gap of " + std::to_string(gap) + " bytes");
        const std::string bytes =
            good.substr(0, end_record) + std::string(gap, 'g') + good.substr(end_record);
        const auto stream = MemoryOf(bytes);
        zip::TAbZipArchive archive(*stream, "gap.zip");
        EXPECT_THROW(archive.Load(), zip::EAbZipInvalid);
        EXPECT_EQ(archive.Count(), 0);
    }
}

// A locator that counts 0 disks means the one disk (writers leave the field 0; Python reads
// such files too), not a set whose end record lies on disk FFFFFFFF.
TEST(ZipArchive, Zip64LocatorOfZeroDisks_OneFileArchive) {
    TempFolder folder;
    WriteFile(folder / "zero.zip", BuildZip64(5ull << 30, "<none>", 0));
    const auto archive = LoadZip(folder / "zero.zip");
    ASSERT_EQ(archive->Count(), 1);
    // Working out the last disk as the count minus 1 would wrap from 0 to FFFFFFFF in 32 bits, so
    // a count of 0 has to be handled before the subtraction.
    EXPECT_EQ(archive->Info().DiskNumber(), 0u);
    EXPECT_FALSE(archive->Spanned());
    EXPECT_EQ(archive->Items(0).UncompressedSize(), static_cast<int64_t>(5ull << 30));
    if (!catalog_test::HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool)
            << catalog_test::MissingTool("python3") << ": no cross-check";
    }
    EXPECT_TRUE(catalog_test::RunPython(
        folder.Path(),
        "import zipfile, sys\n"
        "i = zipfile.ZipFile('zero.zip').infolist()[0]\n"
        "sys.exit(0 if (i.file_size, i.header_offset) == (5 << 30, 0) else 1)\n"));
}

// Bytes before a Zip64 archive that its offsets (the locator's too) do not count: the Zip64
// end record lies just before the locator, the directory just before that record, and every
// offset moves by the difference, as Python's zipfile reads it.
TEST(ZipArchive, Zip64WithBytesBefore_ShiftFromTheZip64EndRecord) {
    TempFolder folder;
    const std::string junk = "14 bytes junk.";
    WriteFile(folder / "shifted.zip", BuildZip64(5ull << 30, "<none>", 1, junk));
    const auto archive = LoadZip(folder / "shifted.zip");
    ASSERT_EQ(archive->Count(), 1);
    // The locator lies at 14 + 122 + 56 = 192, so the record before it starts at 192 - 56 = 136,
    // while the locator says 122. The difference of 14 is the shift, and the item's stored offset
    // 0 becomes 14.
    EXPECT_EQ(archive->OffsetShift(), static_cast<int64_t>(junk.size()));
    EXPECT_EQ(archive->Items(0).RelativeOffset(), static_cast<int64_t>(junk.size()));
    EXPECT_EQ(archive->Items(0).UncompressedSize(), static_cast<int64_t>(5ull << 30));
    if (!catalog_test::HavePython()) {
        SETUP_SKIP_MISSING(kLinuxTool)
            << catalog_test::MissingTool("python3") << ": no cross-check";
    }
    EXPECT_TRUE(catalog_test::RunPython(
        folder.Path(),
        "import zipfile, sys\n"
        "i = zipfile.ZipFile('shifted.zip').infolist()[0]\n"
        "sys.exit(0 if (i.file_size, i.header_offset) == (5 << 30, 14) else 1)\n"));
}

TEST(ZipArchive, Log_StartLineItemLinesAndCreateError) {
    TempFolder folder;
    const auto stream = MemoryOf(BuildZip(ThreeEntries()));
    {
        // The inner scope destroys this archive before the log is read back, so nothing written
        // can still be held by it.
        zip::TAbZipArchive archive(*stream, "logged.zip");
        archive.Load();
        archive.SetLogFile(folder / "log.txt");
        archive.SetLogging(true);
        // With no handler set the answer is yes, and the item is logged as part of this call.
        EXPECT_TRUE(archive.DoConfirmProcessItem(archive.Items(1), zip::ptExtract));
        archive.OnConfirmProcessItem = [](zip::TAbObject&, zip::TAbArchiveItem&,
                                          zip::TAbProcessType, bool& confirm) { confirm = false; };
        // A refused item must leave no line, which the search for "data.bin" below confirms.
        EXPECT_FALSE(archive.DoConfirmProcessItem(archive.Items(2), zip::ptExtract));
        archive.SetLogging(false);
        archive.OnConfirmProcessItem = nullptr;
        // Confirmed, but with logging switched off, so "Info.txt" must not get a line of its own.
        EXPECT_TRUE(archive.DoConfirmProcessItem(archive.Items(0), zip::ptExtract));
    }
    const std::string log = catalog_test::ReadFile(folder / "log.txt");
    const std::size_t first_end = log.find("\r\n");
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_EQ(log.rfind("logged.zip logging ", 0), 0u);
    // The second line starts after the two bytes of the line break, and the text compared is 12 +
    // 1 + 9 + 1 = 23 characters long. What follows on the line is left open.
    EXPECT_EQ(log.compare(first_end + 2, 23, "Sub/Info.txt extracted "), 0);
    EXPECT_EQ(log.find("data.bin"), std::string::npos);
    // The line for "Sub/Info.txt" contains this text too, starting 6 bytes after first_end.
    // Searching from 30 bytes after it skips that match, so a hit could come from a later line
    // alone.
    EXPECT_EQ(log.find("Info.txt extracted", first_end + 30), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");

    zip::TAbZipArchive archive(*stream, "logged.zip");
    // Setting the name does not touch the disk. The missing folder shows when logging is switched
    // on and the file has to be created, which is why this line is outside the try block.
    archive.SetLogFile(catalog_test::JoinPath(folder / "missing-folder", "log.txt"));
    try {
        archive.SetLogging(true);
        ADD_FAILURE() << "no exception";
    } catch (const zip::EAbException& e) {
        EXPECT_STREQ(e.what(), "Error creating Log File");
    }
}

// --- corruption ----------------------------------------------------------------------------

enum class TError { kNone, kZipInvalid, kReadError };

// Turns a load into a value that tables can compare. An exception of another type is not caught
// here and fails the calling test.
TError LoadOutcome(const std::string& bytes, int* count = nullptr) {
    const auto stream = MemoryOf(bytes);
    zip::TAbZipArchive archive(*stream, "corrupt.zip");
    TError result = TError::kNone;
    try {
        archive.Load();
    } catch (const zip::EAbZipInvalid&) {
        result = TError::kZipInvalid;
    } catch (const rtl::EReadError&) {
        result = TError::kReadError;
    }
    // Read after the exception has been handled, so the count covers the items that were loaded
    // before the error.
    if (count != nullptr) {
        *count = archive.Count();
    }
    return result;
}

TEST(ZipArchive, OneByteChanged_GivesItsError) {
    TLayout layout;
    const std::string good = BuildZip(ThreeEntries(), {}, {}, &layout);
    // The unchanged archive must load, or an error in the rows below could have another cause than
    // the changed byte.
    ASSERT_EQ(LoadOutcome(good), TError::kNone);
    const uint32_t end = layout.end_record_offset;
    const uint32_t last_central = layout.central_offsets[2];
    struct TCase {
        const char* what;
        std::size_t offset;
        char value;
        TError expected;
        int items_read;
    };
    // The last column is the number of items kept when the error strikes. An entry whose name,
    // extra field or comment runs past the end is not added, so such a fault in the third entry
    // leaves 2. Lengths are hit in their high byte: 0x10 there adds 4096.
    const TCase cases[] = {
        {"central header signature of entry 0", layout.central_offsets[0], 'X', TError::kZipInvalid,
         0},
        {"central header signature of entry 2", last_central + 3, 9, TError::kZipInvalid, 2},
        {"end record signature", end, 'X', TError::kZipInvalid, 0},
        {"total entries one too many: reads into the end record", end + 10, 4, TError::kReadError,
         3},
        {"total entries far too many", end + 11, 0x70, TError::kReadError, 3},
        {"directory offset one too far", end + 16, static_cast<char>(layout.directory_offset + 1),
         TError::kZipInvalid, 0},
        {"directory offset beyond the file", end + 18, 0x7F, TError::kReadError, 0},
        {"name length of the last entry runs past the end", last_central + 29, 0x10,
         TError::kReadError, 2},
        {"extra length of the last entry runs past the end", last_central + 31, 0x10,
         TError::kReadError, 2},
        {"comment length of the last entry runs past the end", last_central + 33, 0x10,
         TError::kReadError, 2},
        {"entry count FFFF without a Zip64 locator: taken as it is, as Python does; the 4th "
         "header runs into the end record",
         end + 10, static_cast<char>(0xFF), TError::kReadError, 3},
        {"local header signature: not read while loading", 0, 'X', TError::kNone, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a fresh copy, so changes do not add up.
        std::string bytes = good;
        // One byte is written, so the row that moves the directory offset by one relies on its low
        // byte not being FF, where the addition would have to carry.
        bytes[c.offset] = c.value;
        // This row needs both bytes of the count, as FF in the low one alone would mean 255. It is
        // recognised by the "FFFF" in its description, so that text must stay there and appear in
        // no other row.
        if (std::string(c.what).find("FFFF") != std::string::npos) {
            bytes[c.offset + 1] = static_cast<char>(0xFF);
        }
        // A value no load can give, so a count that was never filled in would be noticed.
        int count = -1;
        EXPECT_EQ(LoadOutcome(bytes, &count), c.expected);
        EXPECT_EQ(count, c.items_read);
    }
}

TEST(ZipArchive, Zip64Corruptions_GiveTheirErrors) {
    const std::string good = BuildZip64(5ull << 30);
    ASSERT_EQ(LoadOutcome(good), TError::kNone);
    // Counted from the end: 22 bytes of end record, 20 of locator, then 56 of Zip64 record. For
    // this archive of 220 bytes that gives 178 and 122.
    const std::size_t locator = good.size() - 22 - 20;
    const std::size_t record = locator - 56;
    struct TCase {
        const char* what;
        std::string bytes;
        TError expected;
    };
    std::string no_locator = good;
    // Without its signature the locator does not count, and the FFFF values in the end record are
    // then left with nothing to replace them.
    no_locator[locator + 1] = 'Q';
    std::string bad_record = good;
    bad_record[record + 2] = 'Q';
    std::string record_offset_past_end = good;
    // The record's offset is the 8-byte field at 8 in the locator, so 14 is its seventh byte: 0x10
    // there adds 2^52.
    record_offset_past_end[locator + 14] = 0x10;
    // The header asks for three values with its all-ones fields, but the sub-field has room for
    // one. The 7 serves as the uncompressed size, and the read of the next value runs out of data.
    std::string short_subfield = BuildZip64(1, Le16(1) + Le16(8) + Le64(7));
    std::string huge_count = good;
    // The total count is the field at 32, and byte 5 of it is worth 2^40, so 0x40 gives 2^46.
    // Memory must not be set aside from this number. The loop has to fail on its own at the second
    // header.
    huge_count[record + 32 + 5] = 0x40;  // 2^46 entries in a file of 200 bytes
    const TCase cases[] = {
        {"locator signature missing", no_locator, TError::kZipInvalid},
        {"Zip64 end record signature wrong", bad_record, TError::kZipInvalid},
        {"Zip64 end record offset beyond the file", record_offset_past_end, TError::kReadError},
        {"Zip64 sub-field shorter than the fields asked for", short_subfield, TError::kReadError},
        {"hostile entry count: nothing reserved, the 2nd header read is the Zip64 record",
         huge_count, TError::kZipInvalid},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadOutcome(c.bytes), c.expected);
    }
}

TEST(ZipArchive, TruncatedCentralDirectory_ReadErrorKeepsItemsRead) {
    TLayout layout;
    const std::string good = BuildZip(ThreeEntries(), {}, {}, &layout);
    // Cut the directory inside its last entry, keeping the end record (which still says 3).
    const std::string cut =
        good.substr(0, layout.central_offsets[2] + 10) + good.substr(layout.end_record_offset);
    const auto stream = MemoryOf(cut);
    zip::TAbZipArchive archive(*stream, "cut.zip");
    EXPECT_THROW(archive.Load(), rtl::EReadError);
    EXPECT_EQ(archive.Count(), 2);
    // Running out of data leaves the archive asIdle with the items read so far, whereas an abort
    // or a file that is no ZIP leaves it asInvalid.
    EXPECT_EQ(archive.Status(), zip::asIdle);
}

TEST(ZipArchive, EveryTruncation_FailsCleanly) {
    const std::string good = BuildZip(ThreeEntries(), "comment");
    const std::string good64 = BuildZip64(5ull << 30);
    for (const std::string* bytes : {&good, &good64}) {
        // The full length is left out, since that file is whole and would load.
        for (std::size_t length = 0; length < bytes->size(); ++length) {
            SCOPED_TRACE("length " + std::to_string(length));
            const TError outcome = LoadOutcome(bytes->substr(0, length));
            // Without its end the file has no valid end record; a few lengths keep a record
            // that points outside what is left.
            // A cut archive comment is read as far as it goes, as other readers do.
            const bool comment_cut = bytes == &good && length >= good.size() - 7;
            // Success is allowed in two cases: nothing at all, which loads as an empty archive,
            // and a cut comment. An exception that LoadOutcome does not know ends the test as a
            // failure.
            EXPECT_TRUE(outcome == TError::kZipInvalid || outcome == TError::kReadError ||
                        (length == 0 && outcome == TError::kNone) ||
                        (comment_cut && outcome == TError::kNone));
        }
    }
}

}  // namespace
