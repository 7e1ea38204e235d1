// Tests of the outcome contract: every item an extraction or test run looks at is settled
// with exactly one outcome (written, skipped, refused, failed; tested in a test run) in
// catalog order, after its other events; folders that cannot be made fail only their item;
// a CRC-32 mismatch leaves no file; the writer keeps a replaced file when told to.
#include "zip/outcome.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "extract_test_util.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "zip/decode/pipeline.h"
#include "zip/file_writer.h"
#include "zip/unzipper.h"

namespace {

using catalog_test::JoinPath;
using catalog_test::ReadFile;
using catalog_test::TempFolder;
using catalog_test::TEntry;
using catalog_test::WriteFile;
using extract_test::ListTree;
using Lines = std::vector<std::string>;

// A path the engine made ("\" between its parts) as the test's own helpers write it.
std::string Slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
Lines Slashed(Lines paths) {
    for (std::string& path : paths) {
        path = Slashed(path);
    }
    return paths;
}

// Offsets of the CRC-32 field in a central and a local header (ZIP application note 4.3.12,
// 4.3.7).
constexpr std::size_t kCentralCrc = 16;
constexpr std::size_t kLocalCrc = 14;

// The outcomes of a run on a component, and every event as a line in firing order.
struct TRecorder {
    std::vector<zip::TAbItemOutcome> outcomes;
    Lines events;
    std::string refuse;  // a stored name OnConfirmProcessItem refuses

    void Attach(zip::TAbUnZipper& unzipper) {
        unzipper.OnConfirmProcessItem = [this](zip::TAbObject&, zip::TAbArchiveItem& item,
                                               zip::TAbProcessType, bool& confirm) {
            events.push_back("confirm " + item.FileName());
            confirm = item.FileName() != refuse;
        };
        unzipper.OnProcessItemFailure = [this](zip::TAbObject&, zip::TAbArchiveItem& item,
                                               zip::TAbProcessType, zip::TAbErrorClass,
                                               int32_t code) {
            events.push_back("failure " + item.FileName() + " " + std::to_string(code));
        };
        unzipper.OnItemOutcome = [this, &unzipper](zip::TAbObject& sender,
                                                   const zip::TAbItemOutcome& outcome) {
            EXPECT_EQ(&sender, &unzipper);
            events.push_back("outcome " + outcome.stored_name);
            outcomes.push_back(outcome);
        };
        unzipper.OnArchiveProgress = [this](zip::TAbObject&, uint8_t progress, bool&) {
            events.push_back("progress " + std::to_string(progress));
        };
    }
};

std::string Zip(const std::vector<TEntry>& entries, const std::vector<int>& damaged = {}) {
    catalog_test::TLayout layout;
    std::string bytes = catalog_test::BuildZip(extract_test::Writable(entries), {}, {}, &layout);
    for (const int index : damaged) {
        // In both headers, so that the data fail their check rather than the headers theirs.
        bytes[layout.central_offsets[static_cast<std::size_t>(index)] + kCentralCrc] ^= 0x01;
        bytes[layout.local_offsets[static_cast<std::size_t>(index)] + kLocalCrc] ^= 0x01;
    }
    return bytes;
}

class ItemOutcome : public testing::Test {
  protected:
    // Opens `bytes` with both extraction options and dest_ as the base directory.
    zip::TAbUnZipper& Open(const std::string& bytes) {
        const std::string name = store_ / "a.zip";
        WriteFile(name, bytes);
        unzipper_.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
        unzipper_.SetFileName(name);
        unzipper_.SetBaseDirectory(dest_.Path());
        recorder_.Attach(unzipper_);
        return unzipper_;
    }
    std::string Dest(const std::string& relative) const { return JoinPath(dest_.Path(), relative); }

    TempFolder dest_;
    TempFolder store_;
    zip::TAbUnZipper unzipper_;
    TRecorder recorder_;
};

TEST_F(ItemOutcome, EveryKind_OneOutcomePerItemInCatalogOrder) {
    WriteFile(Dest("old.txt"), "old");
    WriteFile(Dest("blocker"), "a file");
    ASSERT_TRUE(rtl::ForceDirectories(Dest("dir.txt")));
    struct TCase {
        const char* name;
        zip::TAbOutcomeKind kind;
        zip::TAbRefusal refusal;
    };
    const TCase cases[] = {
        {"sub/deep/new.txt", zip::okWritten, zip::rfNone},
        {"old.txt", zip::okWritten, zip::rfNone},
        {"skip.txt", zip::okSkipped, zip::rfNone},
        {"../evil.txt", zip::okRefused, zip::rfLeavesFolder},
        {"", zip::okRefused, zip::rfEmptyName},
        {"a?b.txt", zip::okRefused, zip::rfForbiddenCharacter},
        {"a<b>.txt", zip::okRefused, zip::rfForbiddenCharacter},
        {"q\"x\".txt", zip::okRefused, zip::rfForbiddenCharacter},
        {"blocker/x.txt", zip::okRefused, zip::rfFileInTheWay},
        {"dir.txt", zip::okRefused, zip::rfFolderInTheWay},
        {"bad.txt", zip::okFailed, zip::rfNone},
        {"last.txt", zip::okWritten, zip::rfNone},
    };
    std::vector<TEntry> entries;
    for (const TCase& c : cases) {
        entries.emplace_back(c.name, std::string("new ") + c.name);
    }
    recorder_.refuse = "skip.txt";
    Open(Zip(entries, {10})).ExtractFilesExcluding("*.*", "");

    ASSERT_EQ(recorder_.outcomes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        const zip::TAbItemOutcome& outcome = recorder_.outcomes[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome.index, static_cast<int>(i));
        EXPECT_EQ(outcome.stored_name, c.name);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.refusal, c.refusal);
        EXPECT_EQ(outcome.message.empty(), c.kind == zip::okWritten || c.kind == zip::okSkipped)
            << outcome.message;
        if (c.kind == zip::okRefused) {
            EXPECT_EQ(outcome.message, zip::RefusalText(c.refusal));
        }
    }
    const zip::TAbItemOutcome& made = recorder_.outcomes[0];
    EXPECT_EQ(Slashed(made.output_path), Slashed(Dest("sub/deep/new.txt")));
    EXPECT_EQ(ReadFile(Dest("sub/deep/new.txt")), "new sub/deep/new.txt");
    EXPECT_FALSE(made.replaced);
    EXPECT_EQ(Slashed(made.created_folders), Slashed(Lines{Dest("sub"), Dest("sub/deep")}))
        << "outermost first";
    EXPECT_TRUE(recorder_.outcomes[1].replaced);
    EXPECT_TRUE(recorder_.outcomes[1].kept_file.empty()) << "replaced files are not kept";
    EXPECT_EQ(ReadFile(Dest("old.txt")), "new old.txt");
    const zip::TAbItemOutcome& bad = recorder_.outcomes[10];
    EXPECT_EQ(bad.error_class, zip::ecKorvane);
    EXPECT_EQ(bad.error_code, 19);
    EXPECT_EQ(bad.message, "Failed CRC Check");
    EXPECT_EQ(ListTree(dest_.Path()), (Lines{"blocker", "dir.txt/", "last.txt", "old.txt", "sub/",
                                             "sub/deep/", "sub/deep/new.txt"}))
        << "no damaged, refused or temporary file";

    // The failure event comes before the outcome, the outcome before the progress report;
    // a refused item has no failure event.
    const auto at = [this](const std::string& line) {
        return std::find(recorder_.events.begin(), recorder_.events.end(), line) -
               recorder_.events.begin();
    };
    EXPECT_LT(at("confirm bad.txt"), at("failure bad.txt 19"));
    EXPECT_LT(at("failure bad.txt 19"), at("outcome bad.txt"));
    EXPECT_EQ(at("outcome bad.txt") + 1, at("progress " + std::to_string(11 * 100 / 12)));
    EXPECT_EQ(std::count_if(recorder_.events.begin(), recorder_.events.end(),
                            [](const std::string& line) { return line.rfind("failure", 0) == 0; }),
              1);
}

// A folder that cannot be made (a component longer than any system allows) fails that item
// with the system's reason; the items after it are extracted.
TEST_F(ItemOutcome, FolderThatCannotBeMade_FailsThatItemOnly) {
    const std::string long_folder(300, 'x');
    Open(Zip({{"a.txt", "a"}, {long_folder + "/f.txt", "f"}, {"b.txt", "b"}}))
        .ExtractFilesExcluding("*.*", "");
    ASSERT_EQ(recorder_.outcomes.size(), 3u);
    EXPECT_EQ(recorder_.outcomes[0].kind, zip::okWritten);
    const zip::TAbItemOutcome& failed = recorder_.outcomes[1];
    EXPECT_EQ(failed.kind, zip::okFailed);
    EXPECT_EQ(failed.error_class, zip::ecInOutError);
    EXPECT_FALSE(failed.message.empty());
    EXPECT_TRUE(failed.created_folders.empty());
    EXPECT_EQ(recorder_.outcomes[2].kind, zip::okWritten);
    EXPECT_EQ(ListTree(dest_.Path()), (Lines{"a.txt", "b.txt"}));
}

// With KeepReplacedFiles the old file stays under the aside name its outcome gives, in its
// own folder; without, nothing but the new file is left.
TEST_F(ItemOutcome, KeepReplacedFiles_TheOldBytesAreInTheAsideFile) {
    ASSERT_TRUE(rtl::ForceDirectories(Dest("sub")));
    WriteFile(Dest("sub/a.txt"), "old bytes");
    unzipper_.SetKeepReplacedFiles(true);
    Open(Zip({{"sub/a.txt", "new bytes"}})).ExtractFilesExcluding("*.*", "");
    ASSERT_EQ(recorder_.outcomes.size(), 1u);
    const zip::TAbItemOutcome& outcome = recorder_.outcomes[0];
    EXPECT_EQ(outcome.kind, zip::okWritten);
    EXPECT_TRUE(outcome.replaced);
    ASSERT_FALSE(outcome.kept_file.empty());
    const std::string kept = Slashed(outcome.kept_file);
    EXPECT_EQ(kept.substr(0, kept.find_last_of('/')), Slashed(Dest("sub"))) << "in its folder";
    EXPECT_EQ(ReadFile(kept), "old bytes");
    EXPECT_EQ(ReadFile(Dest("sub/a.txt")), "new bytes");
    EXPECT_EQ(ListTree(dest_.Path()).size(), 3u);  // sub/, sub/a.txt and the aside file

    rtl::RemoveFile(kept);
    recorder_.outcomes.clear();
    unzipper_.SetKeepReplacedFiles(false);
    unzipper_.ExtractFilesExcluding("*.*", "");
    ASSERT_EQ(recorder_.outcomes.size(), 1u);
    EXPECT_TRUE(recorder_.outcomes[0].replaced);
    EXPECT_TRUE(recorder_.outcomes[0].kept_file.empty());
    EXPECT_EQ(ListTree(dest_.Path()), (Lines{"sub/", "sub/a.txt"}));
}

// A link or junction inside the destination is never written, made or replaced through,
// whether it leads to a folder, a file or nowhere: such items are refused and the run goes on.
TEST_F(ItemOutcome, LinkInsideTheDestination_RefusedNothingHappensOutside) {
    TempFolder outside;
    WriteFile(JoinPath(outside.Path(), "victim.txt"), "outside");
    std::error_code error;
    std::filesystem::create_directory_symlink(test_common::FsPath(outside.Path()),
                                              test_common::FsPath(Dest("dirlink")), error);
    if (!error) {
        std::filesystem::create_symlink(test_common::FsPath(JoinPath(outside.Path(), "victim.txt")),
                                        test_common::FsPath(Dest("filelink.txt")), error);
    }
    if (!error) {
        std::filesystem::create_symlink(test_common::FsPath(JoinPath(outside.Path(), "none")),
                                        test_common::FsPath(Dest("dangling.txt")), error);
    }
    if (error) {
        // Wine 8 cannot make links; tests/e2e/update-rollback makes them from Linux there.
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    Open(Zip({{"dirlink/victim.txt", "overwritten"},
              {"dirlink/new/deep.txt", "made outside"},
              {"dirlink/", ""},
              {"filelink.txt", "overwritten"},
              {"dangling.txt", "made outside"},
              {"ok/fine.txt", "fine"}}))
        .ExtractFilesExcluding("*.*", "");
    ASSERT_EQ(recorder_.outcomes.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(recorder_.outcomes[i].stored_name);
        EXPECT_EQ(recorder_.outcomes[i].kind, zip::okRefused);
        EXPECT_EQ(recorder_.outcomes[i].refusal, zip::rfThroughLink);
    }
    EXPECT_EQ(recorder_.outcomes[5].kind, zip::okWritten);
    EXPECT_EQ(ListTree(outside.Path()), Lines{"victim.txt"});
    EXPECT_EQ(ReadFile(JoinPath(outside.Path(), "victim.txt")), "outside");
    EXPECT_EQ(ReadFile(Dest("ok/fine.txt")), "fine");
}

// The test run settles every item too: sound items and folders tested, a damaged one failed.
// A file entry whose path another file entry before it already has, the same or differing
// only in case (ASCII, Latin-1, Greek, Cyrillic), would overwrite it on Windows: the later
// ones are refused as a name clash and the run goes on; the first one is written. Folder
// entries that repeat clash with nothing.
TEST_F(ItemOutcome, SameNameOrOnlyCaseDiffers_LaterOnesRefused) {
    struct TCase {
        const char* name;
        zip::TAbOutcomeKind kind;
    };
    const TCase cases[] = {
        {"a.txt", zip::okWritten},
        {"a.txt", zip::okRefused},
        {"A.TXT", zip::okRefused},
        {"docs/", zip::okWritten},
        {"DOCS/", zip::okWritten},
        {"docs/Caf\xC3\xA9.txt", zip::okWritten},
        {"DOCS/CAF\xC3\x89.TXT", zip::okRefused},
        {"\xCE\xB1\xCE\xB2.txt", zip::okWritten},  // Greek small alpha beta
        {"\xCE\x91\xCE\x92.txt", zip::okRefused},  // capital
        {"\xD0\xB6.txt", zip::okWritten},          // Cyrillic small zhe
        {"\xD0\x96.txt", zip::okRefused},          // capital
        {"\xC5\x82.txt", zip::okWritten},          // Latin small l with stroke
        {"\xC5\x81.txt", zip::okRefused},          // capital
        {"b.txt", zip::okWritten},
        {"docs\\b.txt", zip::okWritten},  // the same path as docs/b.txt below...
        {"docs/B.txt", zip::okRefused},   // ...with "/" and in another case
    };
    std::vector<TEntry> entries;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        entries.emplace_back(cases[i].name, "item " + std::to_string(i));
    }
    Open(Zip(entries)).ExtractFilesExcluding("*.*", "");
    ASSERT_EQ(recorder_.outcomes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const zip::TAbItemOutcome& outcome = recorder_.outcomes[i];
        EXPECT_EQ(outcome.kind, cases[i].kind);
        EXPECT_EQ(outcome.refusal,
                  cases[i].kind == zip::okRefused ? zip::rfNameClash : zip::rfNone);
        if (cases[i].kind == zip::okRefused) {
            EXPECT_EQ(outcome.message, zip::RefusalText(zip::rfNameClash));
        }
    }
    EXPECT_EQ(ReadFile(Dest("a.txt")), "item 0") << "the first one is kept";
    EXPECT_EQ(ReadFile(Dest("docs/Caf\xC3\xA9.txt")), "item 5");
    EXPECT_EQ(ReadFile(Dest("b.txt")), "item 13");
    EXPECT_EQ(ReadFile(Dest("docs/b.txt")), "item 14");
}

TEST_F(ItemOutcome, TestRun_TestedOrFailed) {
    zip::TAbUnZipper& unzipper =
        Open(Zip({{"a.txt", "a"}, {"d/", ""}, {"bad.txt", "bad"}, {"c.txt", "c"}}, {2}));
    unzipper.Archive()->OnItemOutcome = [this](zip::TAbObject&,
                                               const zip::TAbItemOutcome& outcome) {
        recorder_.outcomes.push_back(outcome);
    };
    unzipper.Archive()->TestFilesExcluding("*.*", "");
    ASSERT_EQ(recorder_.outcomes.size(), 4u);
    const zip::TAbOutcomeKind expected[] = {zip::okTested, zip::okTested, zip::okFailed,
                                            zip::okTested};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder_.outcomes[i].kind, expected[i]);
    }
    EXPECT_EQ(recorder_.outcomes[2].error_code, 19);
    EXPECT_EQ(ListTree(dest_.Path()), Lines{}) << "a test writes nothing";
}

TEST(FileWriter, MakeFolders_ExistingLevelsAreNoFailureAFileIsInTheWay) {
    TempFolder root;
    zip::TAbFileWriter writer;
    Lines created;
    EXPECT_EQ(writer.MakeFolders(root / "x/y", created), zip::rfNone);
    EXPECT_EQ(created, (Lines{root / "x", root / "x/y"}));
    created.clear();
    writer.ForgetFolders();
    EXPECT_EQ(writer.MakeFolders(root / "x/y/z", created), zip::rfNone);
    EXPECT_EQ(created, Lines{root / "x/y/z"}) << "existing levels are not made again";
    WriteFile(root / "x/f", "a file");
    created.clear();
    EXPECT_EQ(writer.MakeFolders(root / "x/f/g", created), zip::rfFileInTheWay);
    EXPECT_TRUE(created.empty());
}

}  // namespace
