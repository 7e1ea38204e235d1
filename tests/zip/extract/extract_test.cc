// Tests of the extraction layer of TAbArchive: the order and count of its events, the mask
// lists, output paths with and without restored folders, folder entries, extraction into
// streams, the two ways of aborting, and archives whose stored names try to leave the
// destination. Items are decoded by the real item decoders; a wrapper around the file slot
// records which output paths reach it.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "extract_test_util.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"

namespace {

using catalog_test::JoinPath;
using catalog_test::ReadFile;
using catalog_test::TempFolder;
using extract_test::ListTree;
using extract_test::TEntry;
using extract_test::TEventLog;
using Lines = std::vector<std::string>;
using zip::eoCreateDirs;
using zip::eoRestorePath;

// Each test opens one or more archives through Open or OpenBytes, runs an extraction, then
// compares the log lines with the tree below dest_. The archive file lives in store_ so that it
// never shows up in a listing of sandbox_. Members are destroyed in reverse order, so archive_
// goes before the two folders it works in.
class ExtractTest : public ::testing::Test {
  protected:
    // kEmpty leaves the extraction slots without decoders and without the recording wrapper, so
    // such a run logs no "write" lines.
    enum class Slots { kDecoders, kEmpty };

    void SetUp() override {
        dest_ = sandbox_ / "dest";
        ASSERT_TRUE(rtl::CreateDir(dest_));
    }

    // Loads the archive of `entries` with BaseDirectory dest_, the given options and the
    // event log attached. With kDecoders, "write OUT" lines (OUT relative to dest_, with "/")
    // record every output path handed to the file slot.
    zip::TAbZipArchive& Open(const std::vector<TEntry>& entries,
                             zip::TAbExtractOptions options = {eoCreateDirs, eoRestorePath},
                             Slots slots = Slots::kDecoders) {
        return OpenBytes(catalog_test::BuildZip(extract_test::Writable(entries)), options, slots);
    }

    // Takes finished bytes, so a test can patch a header before loading. The file name is the same
    // on each call, and assigning archive_ destroys the former archive: a reference from an
    // earlier call is dead after the next one.
    zip::TAbZipArchive& OpenBytes(const std::string& bytes, zip::TAbExtractOptions options,
                                  Slots slots = Slots::kDecoders) {
        const std::string file_name = store_ / "a.zip";
        catalog_test::WriteFile(file_name, bytes);
        archive_ = catalog_test::LoadZip(file_name);
        archive_->SetBaseDirectory(dest_);
        archive_->SetExtractOptions(options);
        if (slots == Slots::kDecoders) {
            // The decoders have to be installed before the slot is moved out below; otherwise the
            // wrapper would hold an empty function and calling it would throw.
            zip::InstallItemDecoders(*archive_);
            auto decoder = std::move(archive_->ExtractHelper);
            archive_->ExtractHelper = [this, decoder = std::move(decoder)](
                                          zip::TAbObject& sender, zip::TAbArchiveItem& item,
                                          const std::string& use_name) {
                // Cuts off dest_ and the one separator after it: with dest_ "/t/dest" (7
                // characters), "/t/dest/a.txt" is cut at 8 and leaves "a.txt". This relies on
                // use_name lying below dest_.
                std::string relative = use_name.substr(dest_.size() + 1);
                for (char& c : relative) {
                    c = c == '\\' ? '/' : c;
                }
                // Logged before decoding, so the line is there even when the decoder throws, as it
                // does for the aborted item in ItemProgressAbort.
                log_.lines.push_back("write " + relative);
                decoder(sender, item, use_name);
            };
        }
        // The handlers read the log's fields when they fire, not when they are attached, so tests
        // may set refuse or abort_item after Open. Anything a test wants to change in the handlers
        // themselves has to come after this call.
        log_.Attach(*archive_);
        return *archive_;
    }

    std::string Dest(const std::string& relative) const { return JoinPath(dest_, relative); }

    TempFolder sandbox_;  // holds dest_ and nothing else
    TempFolder store_;    // holds the archive
    std::string dest_;
    std::unique_ptr<zip::TAbZipArchive> archive_;
    TEventLog log_;
};

// Without items there is not even the closing "progress 100" that ends a normal run with items.
TEST_F(ExtractTest, NoEvent_EmptyCatalog) {
    zip::TAbZipArchive& archive = Open({});
    archive.ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(log_.lines, Lines{});
}

// Progress after index i of n is (i + 1) * 100 / n, here 25, 50, 75 and 100 for four items, and
// excluded or refused items count like the others. The second "progress 100" marks the end of the
// run.
TEST_F(ExtractTest, ProgressAfterEveryIndex_ExtractedOrNot) {
    zip::TAbZipArchive& archive =
        Open({{"a.txt", "A"}, {"b.txt", "B"}, {"sub/c.txt", "C"}, {"d.txt", "D"}});
    log_.refuse = {"sub/c.txt"};
    archive.ExtractFilesExcluding("*.*", "b.txt");

    // b.txt is excluded (no event); sub/c.txt is refused: no path work, folder or failure.
    EXPECT_EQ(log_.lines, (Lines{"confirm a.txt", "write a.txt", "item a.txt 100", "progress 25",
                                 "progress 50", "confirm sub/c.txt", "progress 75", "confirm d.txt",
                                 "write d.txt", "item d.txt 100", "progress 100", "progress 100"}));
    EXPECT_EQ(ListTree(dest_), (Lines{"a.txt", "d.txt"}));
    // After the run the current item stays on the last index; it is not cleared.
    EXPECT_EQ(archive.CurrentItem(), &archive.Items(3));
}

// The report of 50 comes after the second of four items, so b.txt is complete when the abort is
// answered and c.txt is never started. This abort leaves the archive idle, unlike the abort inside
// an item tested next.
TEST_F(ExtractTest, ArchiveProgressAbort_EndsRunAfterCompleteItem) {
    zip::TAbZipArchive& archive =
        Open({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d.txt", "D"}});
    log_.abort_at_progress = 50;
    EXPECT_THROW(archive.ExtractFilesExcluding("*.*", ""), zip::EAbUserAbort);
    EXPECT_EQ(ListTree(dest_), (Lines{"a.txt", "b.txt"}));
    EXPECT_EQ(log_.lines.back(), "progress 50");

    // The archive stays usable.
    EXPECT_EQ(archive.Status(), zip::asIdle);
    // The log would still answer Abort at 50, but extraction into a stream reports item progress
    // only, so nothing stops it. The one byte is the "D" of d.txt.
    rtl::TMemoryStream out;
    archive.ExtractToStream("d.txt", out);
    EXPECT_EQ(out.Size(), 1);
}

// An abort inside an item does not leave the run at once: it is reported as that item's failure
// and makes the archive invalid. What ends the run is whatever comes next: an abort answered to
// the archive progress, the validity check before the next item, or simply the end when no item is
// left to extract.
TEST_F(ExtractTest, ItemProgressAbort_ReportedThenRunEndsByItsRule) {
    struct Case {
        const char* what;
        const char* exclusions;
        // With three items, 66 is the report after the second (2 * 100 / 3, rounded down). -1
        // never equals a progress value, which is unsigned, so that handler does not abort.
        int abort_at_progress;  // answer of the report after the aborted item's index
        const char* outcome;    // "user abort", "no archive" or "normal"
        Lines tail;             // lines after the aborted item's failure
    };
    const Case cases[] = {
        {"installer: both handlers answer the quit flag", "", 66, "user abort", {"progress 66"}},
        {"next item fails CheckValid", "", -1, "no archive", {"progress 66"}},
        {"no further item to extract",
         "c.txt",
         -1,
         "normal",
         {"progress 66", "progress 100", "progress 100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigns into the same object, so the address the handlers capture stays the same; it
        // clears both the lines and the answers of the previous row.
        log_ = TEventLog();
        zip::TAbZipArchive& archive = Open({{"a.txt", "A"}, {"b.txt", "BB"}, {"c.txt", "C"}});
        log_.abort_item = "b.txt";
        log_.abort_at_progress = c.abort_at_progress;
        // Turns the three possible endings into text that can be compared with the row. An
        // exception of another type passes through and fails the test.
        const std::string outcome = [&]() -> std::string {
            try {
                archive.ExtractFilesExcluding("*.*", c.exclusions);
                return "normal";
            } catch (const zip::EAbUserAbort&) {
                return "user abort";
            } catch (const zip::EAbNoArchive&) {
                return "no archive";
            }
        }();
        EXPECT_EQ(outcome, c.outcome);
        // The part common to all rows. In "failure b.txt 0 9" the 0 is ecKorvane and the 9 is the
        // code of EAbUserAbort.
        Lines expected = {"confirm a.txt", "write a.txt", "item a.txt 100", "progress 33",
                          "confirm b.txt", "write b.txt", "item b.txt 100", "failure b.txt 0 9"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(log_.lines, expected);
        // The partly written file is gone and the archive refuses further work.
        EXPECT_EQ(ListTree(dest_), Lines{"a.txt"});
        EXPECT_EQ(archive.Status(), zip::asInvalid);
        rtl::TMemoryStream out;
        EXPECT_THROW(archive.ExtractToStream("a.txt", out), zip::EAbNoArchive);
        // Only extraction is refused: the catalog can still be searched, and c.txt keeps its index
        // 2.
        EXPECT_EQ(archive.FindItem("c.txt"), 2);
        archive_.reset();
        // The next row needs an empty destination; a leftover a.txt would raise the overwrite
        // question and add a line to the log.
        ASSERT_TRUE(rtl::RemoveFile(Dest("a.txt")));
    }
}

// Calls the matcher directly, without extracting. A mask without a folder is compared with the
// last component, so "uninstall.exe" finds "bin/Uninstall.exe"; one with a folder is compared with
// the stored path. ASCII case and the kind of separator do not matter, blanks around a mask are
// trimmed, and an empty mask matches nothing.
TEST_F(ExtractTest, MaskList_MatchesByLastComponentUnlessMaskHasFolder) {
    zip::TAbZipArchive& archive = Open({{"Info.txt", ""},
                                        {"bin/Uninstall.exe", ""},
                                        {"app.exe", ""},
                                        {"docs/INFO.TXT", ""},
                                        {"readme.txt", ""},
                                        {"data/", ""}});
    const Lines all = {"Info.txt",      "bin/Uninstall.exe", "app.exe",
                       "docs/INFO.TXT", "readme.txt",        "data/"};
    struct Case {
        const char* mask_list;
        Lines matches;
    };
    // "*.*" also takes names without a dot, such as "data/". The expected names are the stored
    // ones in catalog order, since the loop below walks the indexes upwards.
    const Case cases[] = {
        {"info.txt;uninstall.exe", {"Info.txt", "bin/Uninstall.exe", "docs/INFO.TXT"}},
        {" info.txt ; readme.txt ", {"Info.txt", "docs/INFO.TXT", "readme.txt"}},
        {"\tapp.exe\r\n;", {"app.exe"}},
        {"", {}},
        {";", {}},
        {" ; ", {}},
        {"?pp.exe", {"app.exe"}},
        {"docs/*.txt", {"docs/INFO.TXT"}},
        {"DOCS\\*", {"docs/INFO.TXT"}},
        {"c:\\docs\\info.txt", {"docs/INFO.TXT"}},           // the drive is dropped
        {"\\\\srv\\share\\docs\\*.txt", {"docs/INFO.TXT"}},  // so is a server and share
        {"data", {"data/"}},                                 // one trailing "/" removed
        {"*.*", all},
        {"*", all},
        {"nothing.txt;*.dll", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mask list '") + c.mask_list + "'");
        Lines matches;
        for (int i = 0; i < archive.Count(); ++i) {
            if (archive.MatchesMaskList(archive.Items(i), c.mask_list)) {
                matches.push_back(archive.Items(i).FileName());
            }
        }
        EXPECT_EQ(matches, c.matches);
    }
}

// The bare mask "uninstall.exe" also excludes the copy in bin, and since no other item needs that
// folder, bin is not created either.
TEST_F(ExtractTest, Exclusions_InstallerListLeavesOnlyTheApplication) {
    zip::TAbZipArchive& archive =
        Open({{"Info.txt", "Title=X"}, {"bin/Uninstall.exe", "MZ"}, {"app.exe", "MZ"}});
    archive.ExtractFilesExcluding("*.*", "info.txt;uninstall.exe");
    EXPECT_EQ(ListTree(dest_), Lines{"app.exe"});
}

// Without eoRestorePath both entries map to x.txt: the first is written, the second finds the file
// there and asks. The row decides whether the content ends up as "second", stays "first", or lands
// in y.txt beside it.
TEST_F(ExtractTest, RestorePathOff_FlattensAndAsksBeforeOverwriting) {
    struct Case {
        const char* what;
        bool refuse;
        const char* rename;
        Lines tree;
        const char* x_content;
    };
    const Case cases[] = {
        {"no answer: overwritten", false, "", {"x.txt"}, "second"},
        {"refused", true, "", {"x.txt"}, "first"},
        {"renamed by the handler", false, "y.txt", {"x.txt", "y.txt"}, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_ = TEventLog();
        zip::TAbZipArchive& archive =
            Open({{"a/x.txt", "first"}, {"b/x.txt", "second"}}, {eoCreateDirs});
        log_.refuse_overwrite = c.refuse;
        log_.overwrite_rename = c.rename;
        // Has to follow Open, which attaches the recording handler. With no handler the file is
        // overwritten without a question.
        if (c.rename[0] == '\0' && !c.refuse) {
            archive.OnConfirmOverwrite = nullptr;  // the default answer
        }
        archive.ExtractFilesExcluding("*.*", "");
        // The question is asked once, for the second entry. With the handler removed nothing can
        // log it, so the expected count is 0.
        EXPECT_EQ(std::count(log_.lines.begin(), log_.lines.end(), "overwrite x.txt"),
                  archive.OnConfirmOverwrite ? 1 : 0);
        EXPECT_EQ(ListTree(dest_), c.tree);
        EXPECT_EQ(ReadFile(Dest("x.txt")), c.x_content);
        if (c.rename[0] != '\0') {
            EXPECT_EQ(ReadFile(Dest("y.txt")), "second");
        }
        // Leaves dest_ empty for the next row, where an existing x.txt would make the first entry
        // ask as well.
        for (const std::string& file : c.tree) {
            ASSERT_TRUE(rtl::RemoveFile(Dest(file)));
        }
    }
}

// Without eoCreateDirs the entry is dropped before the confirmation; with eoCreateDirs alone it is
// confirmed and then skipped. Only both options take it to the file slot, and there the path has
// no trailing "/": the log says "write data" where the listing says "data/". The single item still
// gives both reports of 100.
TEST_F(ExtractTest, FolderEntries_CreatedOnlyWithBothOptions) {
    struct Case {
        const char* what;
        zip::TAbExtractOptions options;
        Lines lines;
        Lines tree;
    };
    const Case cases[] = {
        {"no options: not even confirmed", {}, {"progress 100", "progress 100"}, {}},
        {"restore path only", {eoRestorePath}, {"progress 100", "progress 100"}, {}},
        {"create dirs only: confirmed, then skipped",
         {eoCreateDirs},
         {"confirm data/", "progress 100", "progress 100"},
         {}},
        {"both",
         {eoCreateDirs, eoRestorePath},
         {"confirm data/", "write data", "progress 100", "progress 100"},
         {"data/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_ = TEventLog();
        zip::TAbZipArchive& archive = Open({{"data/", ""}}, c.options);
        archive.ExtractFilesExcluding("*.*", "");
        EXPECT_EQ(log_.lines, c.lines);
        EXPECT_EQ(ListTree(dest_), c.tree);
        if (!c.tree.empty()) {
            // An existing folder raises no overwrite question.
            log_.lines.clear();
            // The same archive runs again over the folder it has just made; the lines must be the
            // same as the first time, with no "overwrite" among them.
            archive.ExtractFilesExcluding("*.*", "");
            EXPECT_EQ(log_.lines, c.lines);
            ASSERT_TRUE(rtl::RemoveDir(Dest("data")));
        }
    }
}

TEST_F(ExtractTest, MissingFolderWithoutCreateDirs_EndsRun) {
    zip::TAbZipArchive& archive =
        Open({{"a.txt", "A"}, {"sub/b.txt", "B"}, {"c.txt", "C"}}, {eoRestorePath});
    EXPECT_THROW(archive.ExtractFilesExcluding("*.*", ""), zip::EAbNoSuchDirectory);
    EXPECT_EQ(ListTree(dest_), Lines{"a.txt"});
}

// The same error takes two ways. In a run it goes to the failure event, here class 0 (ecKorvane)
// and code 3 (EAbZipNoExtraction), and the next item follows; with a stream there is one item
// only, and the exception reaches the caller.
TEST_F(ExtractTest, EmptySlots_ItemFailureInRunRaisedForStream) {
    zip::TAbZipArchive& archive =
        Open({{"a.txt", "A"}, {"b.txt", "B"}}, {eoCreateDirs, eoRestorePath}, Slots::kEmpty);
    archive.ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(log_.lines,
              (Lines{"confirm a.txt", "failure a.txt 0 3", "progress 50", "confirm b.txt",
                     "failure b.txt 0 3", "progress 100", "progress 100"}));
    rtl::TMemoryStream out;
    EXPECT_THROW(archive.ExtractToStream("a.txt", out), zip::EAbZipNoExtraction);
}

TEST_F(ExtractTest, ExtractToStream_AppendsAtPositionAndIgnoresUnknownNames) {
    zip::TAbZipArchive& archive = Open({{"Info.txt", "Title=X"}, {"other.txt", "O"}});
    rtl::TMemoryStream out;
    // Leaves the stream at position 10, so whatever is extracted later has to land behind these
    // bytes and must not replace them.
    out.WriteBuffer("0123456789", 10);

    // An unknown name is neither an error nor an event: the call returns and the stream stays as
    // it was.
    archive.ExtractToStream("missing.txt", out);
    EXPECT_EQ(log_.lines, Lines{});
    EXPECT_EQ(out.Size(), 10);

    // A refusal ends the call after the confirmation, again without an exception or a byte
    // written.
    log_.refuse = {"other.txt"};
    archive.ExtractToStream("other.txt", out);
    EXPECT_EQ(out.Size(), 10);

    archive.ExtractToStream("INFO.TXT", out);  // ASCII case ignored
    EXPECT_EQ(log_.lines, (Lines{"confirm other.txt", "confirm Info.txt", "item Info.txt 100"}));
    std::string bytes(static_cast<std::size_t>(out.Size()), '\0');
    // Writing has left the position at the end, so it goes back to 0 before all 17 bytes, 10
    // digits and the 7 of "Title=X", are read.
    out.SetPosition(0);
    out.ReadBuffer(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, "0123456789Title=X");
    EXPECT_EQ(ListTree(dest_), Lines{});
}

// The date is needed only after the content has been written, so a bad one cannot stop the
// decoding: "item a.txt 100" comes first and the failure follows, with class 6 (ecOther) and code
// 0. The file stays in place and the run goes on to b.txt.
TEST_F(ExtractTest, InvalidDosDate_FileWrittenThenReportedAsOther) {
    catalog_test::TLayout layout;
    std::string bytes = catalog_test::BuildZip(
        extract_test::Writable({{"a.txt", "content"}, {"b.txt", "B"}}), {}, {}, &layout);
    // Date word of the first central header (offset 14) set to 0: month 0 is no date.
    bytes[layout.central_offsets[0] + 14] = '\0';
    // The date is a two-byte word, so both bytes are cleared. The CRC covers the item's data and
    // not this header, which is why the content still decodes.
    bytes[layout.central_offsets[0] + 15] = '\0';
    OpenBytes(bytes, {eoCreateDirs, eoRestorePath}).ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(log_.lines, (Lines{"confirm a.txt", "write a.txt", "item a.txt 100",
                                 "failure a.txt 6 0", "progress 50", "confirm b.txt", "write b.txt",
                                 "item b.txt 100", "progress 100", "progress 100"}));
    EXPECT_EQ(ReadFile(Dest("a.txt")), "content");
}

// Stored names that must never reach the file slot: they leave the destination, or Windows
// would take them for another file (a device, a name it trims), or they hold control bytes.
const char* const kHostileNames[] = {
    "../evil1.txt",
    "a/../../evil2.txt",
    "..\\evil3.txt",
    "c:/evil4.txt",
    "d:evil5.txt",
    "\\\\server\\share\\evil6.txt",
    "//server/share/evil7.txt",
    "a.txt:stream",
    "sub/..",
    "..",
    ".",
    "./dot.txt",
    "...",
    "a.",
    "b ",
    "dir./x.txt",
    "dir /x.txt",
    "con",
    "CON.txt",
    "nul.tar.gz",
    "Aux/x.txt",
    "x/com1",
    "lpt9.log",
    "COM0.txt",
    "prn .txt",
    "COM\xC2\xB9.txt",
    "lpt\xC2\xB3",
    "conin$",
    "CONOUT$.log",
    "tab\there.txt",
    "bell\x07.txt",
};

// Mixes hostile names with harmless ones that look alike, such as com10.txt, lpt.txt and a..b.txt,
// to show that the check neither misses nor overreaches. A leading separator is dropped, so
// "/abs.txt" is extracted as abs.txt below dest_.
TEST_F(ExtractTest, HostileNames_SkippedAndNeighboursExtracted) {
    std::vector<TEntry> entries = {
        {"ok.txt", "ok"},       {"/abs.txt", "abs"},  {"\\abs2.txt", "abs2"}, {"/etc/x", "x"},
        {"console.txt", "c"},   {"com10.txt", "c10"}, {"lpt.txt", "l"},       {"nul_.txt", "n"},
        {"con-x/y.txt", "y"},   {"a..b.txt", "ab"},   {".hidden", "h"},       {"Case.txt", "first"},
        {"CASE.TXT", "second"},
    };
    for (const char* name : kHostileNames) {
        entries.emplace_back(name, "evil");
    }
    // The explicit length 12 keeps the zero byte and the text after it; built from a plain C
    // string the name would end at "nul".
    entries.emplace_back(std::string("nul\0byte.txt", 12), "evil");

    struct Case {
        const char* what;
        zip::TAbExtractOptions options;
        Lines tree;
    };
    // One file on every system: the second name, differing only in case, is refused as a name
    // clash (on Windows it would overwrite the first).
    const Lines cases_names = {"Case.txt"};
    Lines restored = {".hidden", "a..b.txt",    "abs.txt",     "abs2.txt", "com10.txt",
                      "con-x/",  "con-x/y.txt", "console.txt", "etc/",     "etc/x",
                      "lpt.txt", "nul_.txt",    "ok.txt"};
    // With folders dropped only the last component counts: etc/x becomes x and con-x/y.txt becomes
    // y.txt, and no folder lines appear.
    Lines flat = {".hidden", "a..b.txt", "abs.txt", "abs2.txt", "com10.txt", "console.txt",
                  "lpt.txt", "nul_.txt", "ok.txt",  "x",        "y.txt"};
    restored.insert(restored.end(), cases_names.begin(), cases_names.end());
    flat.insert(flat.end(), cases_names.begin(), cases_names.end());
    // ListTree returns its names sorted, so the expected lists need the same order after the
    // insertion; in byte order "Case.txt" comes before the lower-case names.
    std::sort(restored.begin(), restored.end());
    std::sort(flat.begin(), flat.end());
    const Case cases[] = {
        {"folders restored", {eoCreateDirs, eoRestorePath}, restored},
        {"folders dropped", {eoCreateDirs}, flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_ = TEventLog();
        zip::TAbZipArchive& archive = Open(entries, c.options);
        ASSERT_EQ(archive.Count(), static_cast<int>(entries.size()));
        archive.ExtractFilesExcluding("*.*", "");

        EXPECT_EQ(ListTree(sandbox_.Path()).front(), "dest/");
        // The sandbox may hold dest_ and its expected content, nothing more. A file that climbed
        // one level, as "../evil1.txt" would, adds an entry here that the listing of dest_ alone
        // could not show.
        EXPECT_EQ(ListTree(sandbox_.Path()).size(), c.tree.size() + 1);
        EXPECT_EQ(ListTree(dest_), c.tree);
        int writes = 0;
        for (const std::string& line : log_.lines) {
            // rfind with position 0 tests for a prefix. Refused names must be passed over
            // silently, without a failure event.
            EXPECT_NE(line.rfind("failure", 0), 0u) << line;
            if (line.rfind("write ", 0) == 0) {
                EXPECT_EQ(line.find("evil"), std::string::npos) << line;
                ++writes;
            }
        }
        // Of the 13 harmless entries CASE.TXT is refused as a clash, which leaves 12. The count
        // also covers hostile names without "evil" in them, such as "con", which the search above
        // cannot see.
        EXPECT_EQ(writes, 12);
        // The clash is settled in favour of the earlier entry, so its content must be intact.
        EXPECT_EQ(ReadFile(Dest("Case.txt")), "first");
        EXPECT_EQ(ReadFile(Dest(c.options.Contains(eoRestorePath) ? "etc/x" : "x")), "x");
        EXPECT_EQ(ReadFile(Dest("abs.txt")), "abs");
        archive_.reset();
        // The second row extracts mostly the same names, so it has to start from an empty dest_.
        ASSERT_TRUE(rtl::DeleteDirectoryContents(dest_));
    }
}

}  // namespace
