// The installer's extraction over the engine's item outcomes: every written item goes into
// the journal (with the folders its placement made), every refused or failed one into the
// report and the item events with its reason, a skipped one nowhere; a damaged item leaves no
// file, a folder that cannot be made fails its item only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/installation.h"
#include "gtest/gtest.h"
#include "payload_zip.h"
#include "rtl/files.h"
#include "rtl/temp_folder.h"
#include "zip/outcome.h"
#include "zip/unzipper.h"

namespace {

using app_test::TZipEntry;
using Names = std::vector<std::string>;

class ExtractOutcome : public testing::Test {
  protected:
    std::string Dest(const std::string& relative) const { return folder_ + "\\" + relative; }
    std::string Read(const std::string& relative) const {
        return test_common::ReadFile(rtl_test::Utf8Of(rtl_test::FsPath(Dest(relative))));
    }
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(rtl_test::FsPath(Dest(relative)));
    }
    void Open(const std::vector<TZipEntry>& entries) {
        folder_ = target_ / "dest";
        ASSERT_TRUE(rtl::ForceDirectories(folder_));
        const std::string payload_name = store_ / "Setup.dat";
        test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(payload_name)),
                               app_test::StoredZip(entries));
        unzipper_.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
        unzipper_.SetFileName(payload_name);
    }
    app::TExtractionReport Run() {
        return app::ExtractPayload(
            unzipper_, folder_, false, [] { return false; }, journal_,
            [this](const std::string& item, const std::string& failure) {
                events_.push_back(item + (failure.empty() ? "" : ": " + failure));
            });
    }

    rtl_test::TempFolder target_;
    rtl_test::TempFolder store_;
    std::string folder_;
    zip::TAbUnZipper unzipper_;
    app::TInstallJournal journal_;
    Names events_;
};

TEST_F(ExtractOutcome, EveryKind_JournalReportAndEvents) {
    TZipEntry damaged{"bad.txt", "damaged content"};
    damaged.damaged = true;
    Open({{"Info.txt", "Title=Demo\r\n"},
          {"a.txt", "a"},
          {"sub/x.txt", "x"},
          {"skip.txt", "skipped"},
          {"../evil.txt", "evil"},
          {"", "no name"},
          {"a|b.txt", "pipe"},
          damaged,
          {"old.txt", "new old"},
          {std::string(300, 'f') + "/f.txt", "folder too long"},
          {"last.txt", "last"}});
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(Dest("old.txt"))), "old");
    // A handler of the caller's stays attached and may refuse an item: it is skipped.
    unzipper_.OnConfirmProcessItem = [](zip::TAbObject&, zip::TAbArchiveItem& item,
                                        zip::TAbProcessType,
                                        bool& confirm) { confirm = item.FileName() != "skip.txt"; };
    const app::TExtractionReport report = Run();

    const std::string too_long = std::string(300, 'f') + "/f.txt";
    EXPECT_EQ(report.failed_items, (Names{"../evil.txt", "", "a|b.txt", "bad.txt", too_long}));
    EXPECT_FALSE(report.aborted);
    ASSERT_EQ(events_.size(), 9u);
    EXPECT_EQ(events_[0], "a.txt");
    EXPECT_EQ(events_[1], "sub/x.txt");
    EXPECT_EQ(events_[2], "../evil.txt: its stored path would leave the destination folder");
    EXPECT_EQ(events_[3], ": its name is empty");
    EXPECT_EQ(events_[4], "a|b.txt: its name holds a character Windows does not allow");
    EXPECT_EQ(events_[5], "bad.txt: Failed CRC Check");
    EXPECT_EQ(events_[6], "old.txt");
    EXPECT_EQ(events_[7].rfind(too_long + ": ", 0), 0u) << events_[7];
    EXPECT_EQ(events_[8], "last.txt");

    EXPECT_EQ(journal_.created_files, (Names{Dest("a.txt"), Dest("sub\\x.txt"), Dest("last.txt")}));
    EXPECT_EQ(journal_.replaced_files, Names{Dest("old.txt")});
    EXPECT_EQ(journal_.created_folders, Names{Dest("sub")});
    EXPECT_TRUE(journal_.set_aside.empty());
    EXPECT_EQ(report.installed_bytes, 1u + 1u + 7u + 4u);
    EXPECT_EQ(Read("old.txt"), "new old");
    EXPECT_FALSE(Exists("bad.txt")) << "a damaged item leaves no file";
    EXPECT_FALSE(Exists("skip.txt"));
    EXPECT_FALSE(Exists("Info.txt"));
    EXPECT_FALSE(std::filesystem::exists(rtl_test::FsPath(target_ / "evil.txt")));

    // The removal of the unfinished installation takes exactly what the journal holds.
    app::RemoveInstallation(folder_, journal_);
    EXPECT_FALSE(Exists("sub"));
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_FALSE(Exists("old.txt")) << "a file the run wrote is removed";
}

// A damaged item that was to replace a file leaves that file byte for byte.
TEST_F(ExtractOutcome, DamagedItem_TheFileItWasToReplaceStays) {
    TZipEntry damaged{"sub/app.exe", "damaged content"};
    damaged.damaged = true;
    Open({damaged, {"next.txt", "next"}});
    ASSERT_TRUE(rtl::ForceDirectories(Dest("sub")));
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(Dest("sub\\app.exe"))), "old app");
    const app::TExtractionReport report = Run();
    EXPECT_EQ(report.failed_items, Names{"sub/app.exe"});
    EXPECT_EQ(Read("sub\\app.exe"), "old app");
    EXPECT_EQ(journal_.replaced_files, Names{});
    EXPECT_EQ(journal_.created_files, Names{Dest("next.txt")});
    EXPECT_EQ(journal_.created_folders, Names{}) << "sub existed";
}

}  // namespace
