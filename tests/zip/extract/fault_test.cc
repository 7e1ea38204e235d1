// Faults while items are written: a target that refuses bytes in the middle of an item (an
// I/O error, a disk that fills up), a payload whose bytes cannot be read in the middle of an
// item, damaged content, and a folder that turns read-only during the run. Each must fail
// only its own item, reported through OnProcessItemFailure, leave no partial or temporary
// file, keep the file the item was to replace byte for byte, and let every other item be
// extracted. Read-only and hidden items must install twice into the same folder.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/fault_streams.h"
#include "extract_test_util.h"
#include "gtest/gtest.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"

namespace {

using catalog_test::JoinPath;
using catalog_test::Pattern;
using catalog_test::ReadFile;
using catalog_test::TempFolder;
using catalog_test::WriteFile;
using extract_test::ListTree;
using extract_test::TEntry;
using test_common::TBadSectorStream;
using test_common::TFailingFile;
using Lines = std::vector<std::string>;

constexpr std::size_t kBigBytes = 300 * 1024;  // three pieces of the stored copy

std::vector<TEntry> ThreeItems() {
    return {{"a.txt", "new a"}, {"sub/big.bin", Pattern(kBigBytes, 3)}, {"c.txt", "new c"}};
}

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dest_ = sandbox_ / "dest";
        ASSERT_TRUE(rtl::ForceDirectories(JoinPath(dest_, "sub")));
        // What the run is to replace.
        WriteFile(Dest("sub/big.bin"), "the old big.bin");
        WriteFile(Dest("c.txt"), "old c");
    }

    // Loads `bytes` from a stream the test keeps, with the decoders, BaseDirectory dest_ and
    // a failure handler that records "NAME: MESSAGE" (the exception at hand).
    zip::TAbZipArchive& Open(const std::string& bytes) {
        stream_.WriteBuffer(bytes.data(), bytes.size());
        stream_.SetPosition(0);
        archive_ = std::make_unique<zip::TAbZipArchive>(stream_, "payload.zip");
        archive_->Load();
        archive_->SetBaseDirectory(dest_);
        archive_->SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
        zip::InstallItemDecoders(*archive_);
        archive_->OnProcessItemFailure = [this](zip::TAbObject&, zip::TAbArchiveItem& item,
                                                zip::TAbProcessType, zip::TAbErrorClass, int32_t) {
            std::string message = "CRC";
            if (std::exception_ptr error = std::current_exception()) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    message = e.what();
                }
            }
            failures_.push_back(item.FileName() + ": " + message);
        };
        return *archive_;
    }

    std::string Dest(const std::string& relative) const { return JoinPath(dest_, relative); }

    TempFolder sandbox_;
    std::string dest_;
    TBadSectorStream stream_;
    std::unique_ptr<zip::TAbZipArchive> archive_;
    Lines failures_;
};

TEST_F(FaultTest, FaultInAnItem_FailsOnlyItAndKeepsTheOldFile) {
    enum class TFault { kWriteRaises, kDiskFills, kPayloadUnreadable, kDamagedContent };
    struct TCase {
        const char* what;
        TFault fault;
        const char* message;  // the start of the reported message
    };
    const TCase cases[] = {
        {"the target raises an I/O error after 200 KiB", TFault::kWriteRaises, ""},
        {"the disk fills up after 200 KiB", TFault::kDiskFills, "Stream write error"},
        // A read that delivers nothing is the end of the item's data, before its declared size.
        {"the payload cannot be read after 150 KiB of the item", TFault::kPayloadUnreadable,
         "Cannot extract file - size mismatch (data ends before its declared size)"},
        {"one byte of the stored content changed", TFault::kDamagedContent, "Failed CRC Check"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        failures_.clear();
        stream_.Clear();
        stream_.bad_from = stream_.bad_to = -1;
        std::string bytes = catalog_test::BuildZip(extract_test::Writable(ThreeItems()));
        const std::size_t content = bytes.find(Pattern(kBigBytes, 3));
        ASSERT_NE(content, std::string::npos);
        if (c.fault == TFault::kDamagedContent) {
            bytes[content + 1000] ^= 0x01;
        }
        zip::TAbZipArchive& archive = Open(bytes);
        if (c.fault == TFault::kPayloadUnreadable) {
            stream_.bad_from = static_cast<int64_t>(content) + 150 * 1024;
            stream_.bad_to = stream_.bad_from + 512;
        }
        if (c.fault == TFault::kWriteRaises || c.fault == TFault::kDiskFills) {
            const auto kind = c.fault == TFault::kWriteRaises ? TFailingFile::TKind::kRaises
                                                              : TFailingFile::TKind::kDiskFull;
            archive.ExtractHelper =
                test_common::FailingItemExtractHelper("sub/big.bin", 200 * 1024, kind);
        }
        archive.ExtractFilesExcluding("*.*", "");

        ASSERT_EQ(failures_.size(), 1u);
        EXPECT_EQ(failures_[0].rfind(std::string("sub/big.bin: ") + c.message, 0), 0u)
            << failures_[0];
        EXPECT_EQ(ListTree(dest_), (Lines{"a.txt", "c.txt", "sub/", "sub/big.bin"}))
            << "no partial or temporary file";
        EXPECT_EQ(ReadFile(Dest("sub/big.bin")), "the old big.bin");
        EXPECT_EQ(ReadFile(Dest("a.txt")), "new a");
        EXPECT_EQ(ReadFile(Dest("c.txt")), "new c") << "the item after the fault";
        EXPECT_EQ(archive.Status(), zip::asIdle);
        archive_.reset();
    }
}

// Without an old file a fault leaves nothing, damaged content (a CRC-32 mismatch) included.
TEST_F(FaultTest, FaultInANewItem_LeavesNoFile) {
    rtl::RemoveFile(Dest("sub/big.bin"));
    std::string bytes = catalog_test::BuildZip(extract_test::Writable(ThreeItems()));
    zip::TAbZipArchive& archive = Open(bytes);
    archive.ExtractHelper =
        test_common::FailingItemExtractHelper("sub/big.bin", 1000, TFailingFile::TKind::kDiskFull);
    archive.ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(failures_, Lines{"sub/big.bin: Stream write error"});
    EXPECT_EQ(ListTree(dest_), (Lines{"a.txt", "c.txt", "sub/"}));
    archive_.reset();
    stream_.Clear();

    const std::size_t content = bytes.find(Pattern(kBigBytes, 3));
    bytes[content + 1000] ^= 0x01;
    failures_.clear();
    Open(bytes).ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(failures_, Lines{"sub/big.bin: Failed CRC Check"});
    EXPECT_EQ(ListTree(dest_), (Lines{"a.txt", "c.txt", "sub/"}));
}

// Items stored read-only, hidden and system install again over their own earlier copies
// (Windows refuses to replace a read-only file as it is, and to create over a hidden or
// system one), and get their attributes again.
TEST_F(FaultTest, ProtectedItems_InstallTwiceIntoTheSameFolder) {
    struct TItem {
        const char* name;
        uint32_t attributes;  // DOS attributes as stored by a Windows tool
    };
    const TItem items[] = {
        {"ro.txt", rtl::faReadOnly | rtl::faArchive},
        {"hidden.txt", rtl::faHidden | rtl::faArchive},
        {"system.txt", rtl::faSysFile | rtl::faArchive},
        {"all.txt", rtl::faReadOnly | rtl::faHidden | rtl::faSysFile},
    };
#ifdef _WIN32
    const int32_t kKept = rtl::faReadOnly | rtl::faHidden | rtl::faSysFile;
#else
    const int32_t kKept = rtl::faReadOnly;  // the only one the POSIX stand-in holds
#endif
    for (const char* content : {"first", "second"}) {
        SCOPED_TRACE(content);
        std::vector<TEntry> entries;
        for (const TItem& item : items) {
            TEntry entry(item.name, std::string(content) + " " + item.name);
            entry.made_by = 0x0014;  // MS-DOS: the low byte holds the attributes
            entry.external_attributes = item.attributes;
            entries.push_back(entry);
        }
        failures_.clear();
        stream_.Clear();
        Open(catalog_test::BuildZip(entries)).ExtractFilesExcluding("*.*", "");
        EXPECT_EQ(failures_, Lines{});
        for (const TItem& item : items) {
            SCOPED_TRACE(item.name);
            EXPECT_EQ(ReadFile(Dest(item.name)), std::string(content) + " " + item.name);
            EXPECT_EQ(rtl::FileGetAttr(Dest(item.name)) & kKept,
                      static_cast<int32_t>(item.attributes) & kKept);
        }
        archive_.reset();
    }
    EXPECT_EQ(ListTree(dest_), (Lines{"all.txt", "c.txt", "hidden.txt", "ro.txt", "sub/",
                                      "sub/big.bin", "system.txt"}));
}

#ifndef _WIN32
// The folder of the later items turns read-only after the first item (checked with the
// permissions binding root as well): those items fail when their file cannot be made, the
// file one of them was to replace stays, and an item outside that folder still goes in.
TEST_F(FaultTest, FolderTurnsReadOnlyMidRun_LaterItemsThereFail) {
    test_common::TPermissionsBind bind;
    ASSERT_TRUE(bind.Ok()) << "root's CAP_DAC_OVERRIDE could not be lowered";
    WriteFile(Dest("sub/c.txt"), "old sub/c");
    zip::TAbZipArchive& archive =
        Open(catalog_test::BuildZip(extract_test::Writable({{"sub/a.txt", "new a"},
                                                            {"sub/big.bin", "new big"},
                                                            {"sub/c.txt", "new c"},
                                                            {"d.txt", "new d"}})));
    // One item after another: a worker may have written a later item's temporary part in the
    // folder before it turned read-only, and then nothing can remove it.
    archive.SetThreads(1);
    const std::string sub = rtl::NativePath(Dest("sub"));
    archive.OnArchiveProgress = [&sub](zip::TAbObject&, uint8_t progress, bool&) {
        if (progress == 25) {
            ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
        }
    };
    archive.ExtractFilesExcluding("*.*", "");
    chmod(sub.c_str(), 0755);

    ASSERT_EQ(failures_.size(), 2u);
    EXPECT_EQ(failures_[0].rfind("sub/big.bin: Unable to create file", 0), 0u) << failures_[0];
    EXPECT_NE(failures_[0].find("big.bin"), std::string::npos);
    EXPECT_EQ(failures_[1].rfind("sub/c.txt: Unable to create file", 0), 0u) << failures_[1];
    EXPECT_EQ(ListTree(dest_),
              (Lines{"c.txt", "d.txt", "sub/", "sub/a.txt", "sub/big.bin", "sub/c.txt"}));
    EXPECT_EQ(ReadFile(Dest("sub/a.txt")), "new a");
    EXPECT_EQ(ReadFile(Dest("sub/big.bin")), "the old big.bin");
    EXPECT_EQ(ReadFile(Dest("sub/c.txt")), "old sub/c");
    EXPECT_EQ(ReadFile(Dest("d.txt")), "new d");
}
#endif

}  // namespace
