// Faults during the installation run: an item whose target stops taking bytes (an I/O error,
// a full disk), whose payload bytes cannot be read, whose content is damaged, or whose folder
// turns read-only. The item is in the failed list, its partial file is gone, the file it was
// to replace is kept byte for byte (and kept out of the journal, so a removal leaves it), and
// every other item is installed; unattended, the run ends with exit code 4 and no success.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/installation.h"
#include "app/program.h"
#include "app/switches.h"
#include "common/fault_streams.h"
#include "gtest/gtest.h"
#include "main_window.h"
#include "payload_zip.h"
#include "rtl/files.h"
#include "zip/decode/pipeline.h"
#include "zip/unzipper.h"

namespace {

using app_test::TZipEntry;
using test_common::TBadSectorStream;
using test_common::TFailingFile;
using Names = std::vector<std::string>;

// 300 KiB leaves room for faults that begin at 150 and 200 KiB, so part of the item has already
// been handled when they strike.
constexpr std::size_t kBigBytes = 300 * 1024;

// The order matters: a.txt comes before the item that fails and c.txt after it, so the run has to
// carry on past the failure. The pattern's size and seed must match the other Pattern(kBigBytes,
// 5) calls here, which search for these bytes in the archive.
std::vector<TZipEntry> Payload() {
    return {{"Info.txt", "Title=Sample Synth\r\nWin64=s64.exe\r\nWin32=s.exe\r\n"},
            {"a.txt", "new a"},
            {"sub/big.bin", test_common::Pattern(kBigBytes, 5)},
            {"c.txt", "new c"}};
}

enum class TFault { kWriteRaises, kDiskFills, kPayloadUnreadable, kDamagedContent };

// Makes "sub/big.bin" of `archive` fail as `fault` says (the file side through the decoder
// slot; an unreadable payload through a twin archive over a stream with a bad range).
class TFaultInjection {
  public:
    // Replaces the archive's ExtractHelper, except for kDamagedContent, which PayloadBytes has
    // already put into the bytes. The object must stay alive until the extraction ends, because in
    // the unreadable case the helper refers to the twin archive it owns.
    TFaultInjection(zip::TAbZipArchive& archive, const std::string& payload, TFault fault) {
        if (fault == TFault::kWriteRaises || fault == TFault::kDiskFills) {
            const auto kind = fault == TFault::kWriteRaises ? TFailingFile::TKind::kRaises
                                                            : TFailingFile::TKind::kDiskFull;
            // The target accepts 204800 of the 307200 bytes first, so a partial output exists that
            // has to be cleaned up.
            archive.ExtractHelper =
                test_common::FailingItemExtractHelper("sub/big.bin", 200 * 1024, kind);
        } else if (fault == TFault::kPayloadUnreadable) {
            // The twin gets its own in-memory copy of the payload, so the file the unzipper opened
            // stays fully readable.
            stream_.WriteBuffer(payload.data(), payload.size());
            stream_.SetPosition(0);
            twin_ = std::make_unique<zip::TAbZipArchive>(stream_, "twin.zip");
            // Loading comes before the bad range is set, so the twin's list of items is read
            // without a fault and only the later extraction can meet one.
            twin_->Load();
            // The payload is a stored zip, so the item's content stands in it uncompressed and can
            // be found by plain search.
            const std::size_t content = payload.find(test_common::Pattern(kBigBytes, 5));
            // The range starts 153600 bytes into the content and ends 512 bytes later, well inside
            // the 307200 bytes of big.bin. The other items do not touch it.
            stream_.bad_from = static_cast<int64_t>(content) + 150 * 1024;
            stream_.bad_to = stream_.bad_from + 512;
            zip::TAbZipArchive& twin = *twin_;
            // The helper serves every item of the archive, not just big.bin. The item passed in
            // belongs to the other archive, so its counterpart is looked up in the twin by file
            // name.
            archive.ExtractHelper = [&twin](zip::TAbObject&, zip::TAbArchiveItem& item,
                                            const std::string& use_name) {
                zip::ExtractItemToFile(twin, twin.Items(twin.FindItem(item.FileName())), use_name);
            };
        }
    }

  private:
    TBadSectorStream stream_;
    // Declared after stream_, so it is destroyed first and does not outlive the stream it reads.
    std::unique_ptr<zip::TAbZipArchive> twin_;
};

// The payload with `fault` applied to its bytes (damaged content: one byte of big.bin).
std::string PayloadBytes(TFault fault) {
    std::string bytes = app_test::StoredZip(Payload());
    if (fault == TFault::kDamagedContent) {
        // One flipped bit, 1000 bytes into the content, leaves the length and the zip structure as
        // they were. The item reads without an error, and only a check of the content against its
        // recorded checksum can notice.
        bytes[bytes.find(test_common::Pattern(kBigBytes, 5)) + 1000] ^= 0x01;
    }
    return bytes;
}

// The installation test loops over this list, so a new fault needs an entry here as well as a text
// in FaultName.
const TFault kFaults[] = {TFault::kWriteRaises, TFault::kDiskFills, TFault::kPayloadUnreadable,
                          TFault::kDamagedContent};

const char* FaultName(TFault fault) {
    switch (fault) {
        case TFault::kWriteRaises:
            return "the target raises an I/O error after 200 KiB";
        case TFault::kDiskFills:
            return "the disk fills up after 200 KiB";
        case TFault::kPayloadUnreadable:
            return "the payload cannot be read after 150 KiB of the item";
        case TFault::kDamagedContent:
            return "one byte of the stored content changed";
    }
    return "";
}

class InstallFaultTest : public testing::Test {
  protected:
    // Builds paths with backslashes, the form the installer takes and writes to the journal.
    // FsPath turns them into host paths for direct file access.
    std::string Dest(const std::string& relative) const { return folder_ + "\\" + relative; }
    std::string Read(const std::string& relative) const {
        return test_common::ReadFile(rtl_test::Utf8Of(rtl_test::FsPath(Dest(relative))));
    }
    // Lists files and folders alike, relative to the destination and with forward slashes on all
    // platforms, so a leftover temporary file would show up as an extra name.
    Names Tree() const {
        Names names;
        const std::filesystem::path root = rtl_test::FsPath(folder_);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::u8string name = entry.path().lexically_relative(root).generic_u8string();
            names.emplace_back(name.begin(), name.end());
        }
        // Directory iteration has no specified order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A fresh destination holding the two files the payload replaces.
    void PrepareDestination() {
        folder_ = target_ / "dest";
        ASSERT_TRUE(rtl::ForceDirectories(folder_ + "\\sub"));
        test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(Dest("sub\\big.bin"))),
                               "the old big.bin");
        test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(Dest("c.txt"))), "old c");
    }

    rtl_test::TempFolder target_;
    // The payload is kept in a folder of its own, so Setup.dat does not appear in Tree().
    rtl_test::TempFolder store_;
    std::string folder_;
};

TEST_F(InstallFaultTest, FaultInAnItem_FailedListedOldFileKeptOthersInstalled) {
    for (const TFault fault : kFaults) {
        SCOPED_TRACE(FaultName(fault));
        PrepareDestination();
        const std::string payload = PayloadBytes(fault);
        const std::string payload_name = store_ / "Setup.dat";
        test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(payload_name)), payload);
        zip::TAbUnZipper unzipper;
        unzipper.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
        unzipper.SetFileName(payload_name);
        // Set up after SetFileName, on the archive the unzipper works with, and kept in scope
        // through ExtractPayload because the helper may refer to it.
        const TFaultInjection injection(*unzipper.ZipArchive(), payload, fault);
        app::TInstallJournal journal;
        Names events;
        const app::TExtractionReport report = app::ExtractPayload(
            unzipper, folder_, false, [] { return false; }, journal,
            [&events](const std::string& item, const std::string& failure) {
                events.push_back(item + (failure.empty() ? "" : " FAILED"));
            });

        EXPECT_EQ(report.failed_items, Names{"sub/big.bin"});
        EXPECT_FALSE(report.aborted);
        // The callback gets an empty failure text for an installed item. Info.txt is neither
        // reported nor written to the destination.
        EXPECT_EQ(events, (Names{"a.txt", "sub/big.bin FAILED", "c.txt"}));
        EXPECT_EQ(Tree(), (Names{"a.txt", "c.txt", "sub", "sub/big.bin"}))
            << "no partial or temporary file";
        EXPECT_EQ(Read("sub\\big.bin"), "the old big.bin");
        EXPECT_EQ(Read("a.txt"), "new a");
        EXPECT_EQ(Read("c.txt"), "new c");
        // a.txt did not exist before and counts as created, while c.txt did and counts as
        // replaced.
        EXPECT_EQ(journal.created_files, Names{Dest("a.txt")});
        EXPECT_EQ(journal.replaced_files, Names{Dest("c.txt")})
            << "the old big.bin was not written: a removal must leave it";

        app::RemoveInstallation(folder_, journal);
        // Removal deletes replaced files too and does not bring back the old c.txt. The folder sub
        // stays because the old big.bin is still in it.
        EXPECT_EQ(Tree(), (Names{"sub", "sub/big.bin"}));
        // The next fault must start without leftovers from this one.
        std::filesystem::remove_all(rtl_test::FsPath(folder_));
    }
}

// Files stored read-only, hidden or system install again over an earlier installation, and
// the removal of an unfinished installation deletes them too (Windows deletes no read-only
// file as it is).
TEST_F(InstallFaultTest, ProtectedItems_InstallTwiceThenRemoved) {
    // Called once, outside the loop, so that the second round installs over the protected files of
    // the first.
    PrepareDestination();
    const std::string payload_name = store_ / "Setup.dat";
    for (const char* content : {"first", "second"}) {
        SCOPED_TRACE(content);
        // The last number of an entry is its stored attributes; 0x07 combines the low bits 1, 2
        // and 4 of the other three.
        test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(payload_name)),
                               app_test::StoredZip({{"Info.txt", "Title=S\r\n"},
                                                    {"ro.txt", content, -1, false, 0, 0x21},
                                                    {"hidden.txt", content, -1, false, 0, 0x22},
                                                    {"system.txt", content, -1, false, 0, 0x24},
                                                    {"all.txt", content, -1, false, 0, 0x07}}));
        zip::TAbUnZipper unzipper;
        unzipper.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
        unzipper.SetFileName(payload_name);
        app::TInstallJournal journal;
        const app::TExtractionReport report = app::ExtractPayload(
            unzipper, folder_, false, [] { return false; }, journal);
        EXPECT_EQ(report.failed_items, Names{});
        for (const char* name : {"ro.txt", "hidden.txt", "system.txt", "all.txt"}) {
            EXPECT_EQ(Read(name), content) << name;
        }
        EXPECT_NE(rtl::FileGetAttr(Dest("ro.txt")) & rtl::faReadOnly, 0);
        // Compared as strings, since comparing the pointers would not compare the text. In the
        // second round all four files already exist, so the fresh journal holds them as replaced,
        // and that journal alone is enough to remove them.
        if (std::string(content) == "second") {
            EXPECT_EQ(journal.replaced_files.size(), 4u);
            app::RemoveInstallation(folder_, journal);
            EXPECT_EQ(Tree(), (Names{"c.txt", "sub", "sub/big.bin"}));
        }
    }
}

class UnattendedFaultTest : public app_test::PayloadWindowTest {};

TEST_F(UnattendedFaultTest, FaultInAnItem_ExitCode4NoSuccess) {
    for (const TFault fault : {TFault::kDiskFills, TFault::kPayloadUnreadable}) {
        SCOPED_TRACE(FaultName(fault));
        const std::string payload = PayloadBytes(fault);
        test_common::WriteFile(Fs(BesideProgram("Setup.dat")), payload);
        const std::string log = BesideProgram("setup.log");
        arguments_ = {"/S", "/D=" + Destination(), "/LOG=" + log};
        app::TfrmMain& form = Open();
        const TFaultInjection injection(*form.UnZipper->ZipArchive(), payload, fault);
        EXPECT_EQ(app::RunMainWindow(*application_, form), app::kExitFailed);
        EXPECT_FALSE(form.InstallDone);
        const std::string text = test_common::ReadFile(Fs(log));
        EXPECT_NE(text.find("failed: sub/big.bin: "), std::string::npos) << text;
        EXPECT_NE(text.find("installed: c.txt"), std::string::npos) << text;
        EXPECT_TRUE(os_.registry.empty()) << "no entry in the installed programs";
        EXPECT_FALSE(rtl::FileExists(Destination() + "\\sub\\big.bin"));
    }
}

#ifndef _WIN32
// The folder of the later items turns read-only after the first item; checked with the
// permissions binding root as well.
TEST_F(InstallFaultTest, FolderTurnsReadOnlyMidRun_LaterItemsThereFail) {
    test_common::TPermissionsBind bind;
    ASSERT_TRUE(bind.Ok()) << "root's CAP_DAC_OVERRIDE could not be lowered";
    PrepareDestination();
    const std::string payload_name = store_ / "Setup.dat";
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(payload_name)),
                           app_test::StoredZip({{"Info.txt", "Title=S\r\n"},
                                                {"sub/a.txt", "new a"},
                                                {"sub/big.bin", "new big"},
                                                {"d.txt", "new d"}}));
    zip::TAbUnZipper unzipper;
    unzipper.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
    // One item after another: a worker may have written a later item's temporary part in the
    // folder before it turned read-only, and then nothing can remove it.
    unzipper.SetThreads(1);
    unzipper.SetFileName(payload_name);
    const std::string sub = rtl::NativePath(Dest("sub"));
    unzipper.OnArchiveProgress = [&sub](zip::TAbObject&, uint8_t progress, bool&) {
        if (progress == 50) {  // after sub/a.txt
            ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
        }
    };
    app::TInstallJournal journal;
    const app::TExtractionReport report = app::ExtractPayload(
        unzipper, folder_, false, [] { return false; }, journal);
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(report.failed_items, Names{"sub/big.bin"});
    EXPECT_EQ(Tree(), (Names{"c.txt", "d.txt", "sub", "sub/a.txt", "sub/big.bin"}));
    EXPECT_EQ(Read("sub\\big.bin"), "the old big.bin");
    EXPECT_EQ(Read("d.txt"), "new d");
}
#endif

}  // namespace
