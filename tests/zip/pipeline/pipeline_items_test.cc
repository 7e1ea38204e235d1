// The pipeline on archives assembled byte by byte, each with one lie or oddity at a known
// place: sizes that are zero, short or huge, unknown methods and versions, a wrong local
// signature, a wrong CRC-32, directory entries, aborts, and what a file extraction leaves
// behind (content, time, attributes, or nothing at all).
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../catalog/catalog_test_util.h"
#include "gtest/gtest.h"
#include "pipeline_test_util.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "zip/decode/inflate.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace {

using pipeline_test::BuildArchive;
using pipeline_test::StoredItem;
using pipeline_test::TCrcSink;
using pipeline_test::TItemSpec;
using pipeline_test::TMemoryArchive;

const std::string kContent = "Hello, ZIP!\r\n";

std::string Text(rtl::TMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()),
                       static_cast<std::size_t>(stream.Size()));
}

TEST(ItemPipeline, StoredItem_ToStreamAndToFile) {
    std::vector<uint32_t> offsets;
    TMemoryArchive memory(
        BuildArchive({StoredItem("a.txt", "first"), StoredItem("b.txt", kContent)}, &offsets));
    rtl::TMemoryStream out;
    out.WriteBuffer("<<", 2);
    memory.Archive().ExtractItemToStreamAt(1, out);
    EXPECT_EQ(Text(out), "<<" + kContent);  // from the stream's position on

    catalog_test::TempFolder folder;
    const std::string name = folder / "b.txt";
    memory.Archive().ExtractItemAt(1, name);
    EXPECT_EQ(catalog_test::ReadFile(name), kContent);
    uint32_t dos = 0;
    rtl::TFileData data;
    ASSERT_TRUE(rtl::QueryFileData(name, data));
    ASSERT_TRUE(rtl::FileTimeToLocalDos(data.last_write_time, dos));
    EXPECT_EQ(dos, 0x58226000u);  // the item's DOS date and time
}

TEST(ItemPipeline, Attributes_AreSetFromTheCatalog) {
    TItemSpec item = StoredItem("ro.txt", kContent);
    item.external_attributes = rtl::faReadOnly;
    TMemoryArchive memory(BuildArchive({item}));
    catalog_test::TempFolder folder;
    const std::string name = folder / "ro.txt";
    memory.Archive().ExtractItemAt(0, name);
    const int32_t attributes = rtl::FileGetAttr(name);
    EXPECT_NE(attributes & rtl::faReadOnly, 0);
    rtl::FileSetAttr(name, attributes & ~rtl::faReadOnly);  // so that the folder can go
}

// An impossible DOS date fails when the time is set, after the file was written: the error
// reaches the caller and the file stays.
TEST(ItemPipeline, ImpossibleDate_RaisesAfterTheFileIsComplete) {
    TItemSpec item = StoredItem("a.txt", kContent);
    item.date = 0x5800;  // day 0 of month 0
    TMemoryArchive memory(BuildArchive({item}));
    catalog_test::TempFolder folder;
    const std::string name = folder / "a.txt";
    EXPECT_THROW(memory.Archive().ExtractItemAt(0, name), rtl::EConvertError);
    EXPECT_EQ(catalog_test::ReadFile(name), kContent);
}

// An item declared empty is decoded like any other: a truly empty one gives an empty file,
// while data behind a declared size of 0 fails it with the size mismatch and leaves no file.
TEST(ItemPipeline, ZeroSize_DecodedAndTheDeclaredSizeEnforced) {
    const std::string kExceeded =
        "Cannot extract file - size mismatch (more data than its declared size)";
    struct TCase {
        const char* why;
        TItemSpec item;
        std::string failure;  // empty: extracted
    };
    TItemSpec garbage = StoredItem("empty.txt", "garbage");
    garbage.uncompressed = 0;
    TItemSpec deflated = garbage;
    deflated.method = 8;
    deflated.stored = std::string("\x4b\x4c\x4a\x06\x00", 5);  // "abc" in a final fixed block
    deflated.compressed = deflated.stored.size();
    TItemSpec empty_deflate = StoredItem("empty.txt", "");
    empty_deflate.method = 8;
    empty_deflate.stored = std::string("\x03\x00", 2);  // an empty final fixed block
    empty_deflate.compressed = 2;
    TItemSpec no_bytes = StoredItem("empty.txt", "");
    no_bytes.method = 8;
    const std::vector<TCase> cases = {
        {"stored data behind a size of 0", garbage, kExceeded},
        {"Deflate data behind a size of 0", deflated, kExceeded},
        {"an empty stored item", StoredItem("empty.txt", ""), ""},
        {"an empty Deflate stream", empty_deflate, ""},
        {"a Deflate item of no bytes at all", no_bytes, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        TMemoryArchive memory(BuildArchive({c.item}));
        rtl::TMemoryStream out;
        std::string failure;
        try {
            memory.Archive().ExtractItemToStreamAt(0, out);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(out.Size(), 0);
        catalog_test::TempFolder folder;
        failure.clear();
        try {
            memory.Archive().ExtractItemAt(0, folder / "empty.txt");
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(rtl::FileExists(folder / "empty.txt"), c.failure.empty());
    }
}

// A local header that disagrees with its central header (method, CRC-32 or a size) fails the
// item before anything is decoded or written: readers that follow the other header would see
// other contents. Under flag bit 3 the local CRC-32 and sizes are not compared (they belong
// to the data descriptor), and a Zip64 local header is read through its sub-field.
TEST(ItemPipeline, LocalHeaderDisagrees_TheItemFails) {
    const std::string kMismatch = zip::AbMessage(zip::TAbMessageId::abziplocalheadermismatchs);
    struct TCase {
        const char* why;
        std::function<void(TItemSpec&)> change;
        std::string failure;  // empty: extracted
    };
    const std::vector<TCase> cases = {
        {"the same headers", [](TItemSpec&) {}, ""},
        {"another CRC-32", [](TItemSpec& i) { i.local_crc = i.crc ^ 0x80; }, kMismatch},
        {"another compressed size", [](TItemSpec& i) { i.local_compressed = 3; }, kMismatch},
        {"another uncompressed size", [](TItemSpec& i) { i.local_uncompressed = 99; }, kMismatch},
        {"another method", [](TItemSpec& i) { i.local_method = 8; }, kMismatch},
        {"bit 3 with zeros in the local header",
         [](TItemSpec& i) {
             i.flags = 8;
             i.local_crc = 0;
             i.local_compressed = 0;
             i.local_uncompressed = 0;
         },
         ""},
        {"bit 3 with another method",
         [](TItemSpec& i) {
             i.flags = 8;
             i.local_method = 8;
         },
         kMismatch},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        TItemSpec item = StoredItem("a.txt", kContent);
        c.change(item);
        TMemoryArchive memory(BuildArchive({item}));
        catalog_test::TempFolder folder;
        const std::string name = folder / "a.txt";
        std::string failure;
        try {
            memory.Archive().ExtractItemAt(0, name);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(rtl::FileExists(name), c.failure.empty());
        if (c.failure.empty()) {
            EXPECT_EQ(catalog_test::ReadFile(name), kContent);
        }
    }
}

// A directory entry creates its folder (with missing parents) and never reads or asks.
TEST(ItemPipeline, DirectoryItem_CreatesTheFolderWithoutReading) {
    TItemSpec item = StoredItem("dir/", "");
    item.flags = 1;                     // "encrypted"
    item.local_signature = 0xDEADBEEF;  // and its local header is not even one
    item.external_attributes = rtl::faDirectory;
    TMemoryArchive memory(BuildArchive({item}));
    memory.Archive().OnNeedPassword = [](zip::TAbObject&, std::string&) {
        ADD_FAILURE() << "asked for a password";
    };
    catalog_test::TempFolder folder;
    // The extraction layer hands over paths with "\" (the POSIX file layer maps them).
    std::string name = folder / "a/b/dir";
    std::replace(name.begin(), name.end(), '/', '\\');
    memory.Archive().ExtractItemAt(0, name);
    EXPECT_TRUE(rtl::DirectoryExists(name));
    EXPECT_TRUE(memory.Stream().read_positions.empty());
}

// Failures of the item: the exception (its class and message), and no file left behind.
TEST(ItemPipeline, BadItems_RaiseAndLeaveNoFile) {
    struct TCase {
        const char* why;
        TItemSpec item;
        const char* message;
    };
    const auto with = [](auto change) {
        TItemSpec item = StoredItem("a.txt", kContent);
        change(item);
        return item;
    };
    const char* const kReadError = "Stream read error";
    const char* const kInvalidMethod = "Cannot extract file - unsupported compression method";
    const char* const kShort =
        "Cannot extract file - size mismatch (data ends before its declared size)";
    std::vector<TCase> cases = {
        {"stored data shorter than the catalog says",
         with([](TItemSpec& i) { i.uncompressed = 1000; }), kShort},
        {"compressed size cuts the stored data", with([](TItemSpec& i) { i.compressed = 5; }),
         kShort},
        {"uncompressed size beyond anything memory could hold: short, no allocation",
         with([](TItemSpec& i) { i.uncompressed = uint64_t{1} << 62; }), kShort},
        {"encrypted, data shorter than the encryption header", with([](TItemSpec& i) {
             i.flags = 1;
             i.stored = "12345";
             i.compressed = 5;
         }),
         kReadError},
        {"wrong CRC-32", with([](TItemSpec& i) { i.crc ^= 1; }), nullptr},
        {"version needed 6.4", with([](TItemSpec& i) { i.version_needed = 64; }), nullptr},
        {"wrong local header signature", with([](TItemSpec& i) { i.local_signature = 0x02014B50; }),
         nullptr},
        {"corrupt Deflate data", with([](TItemSpec& i) { i.method = 8; }), nullptr},
    };
    // The high byte counts: 0x0108 is no Deflate, 0x0100 no stored item.
    for (const int method : {7, 10, 11, 13, 14, 19, 95, 96, 97, 98, 99, 255, 0x0100, 0x0108}) {
        cases.push_back({"method not decoded here",
                         with([method](TItemSpec& i) { i.method = static_cast<uint16_t>(method); }),
                         kInvalidMethod});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.why) + " (method " + std::to_string(c.item.method) + ")");
        TMemoryArchive memory(BuildArchive({c.item}));
        memory.Archive().SetPassword("x");
        catalog_test::TempFolder folder;
        const std::string name = folder / "a.txt";
        std::string message;
        try {
            memory.Archive().ExtractItemAt(0, name);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            message = e.what();
        }
        if (c.message != nullptr) {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_FALSE(rtl::FileExists(name));
        EXPECT_EQ(memory.Archive().Status(), zip::asIdle);
    }
}

TEST(ItemPipeline, ErrorClasses_OfTheCatalogLies) {
    const auto extract = [](TItemSpec item) {
        TMemoryArchive memory(BuildArchive({item}));
        TCrcSink sink;
        memory.Archive().ExtractItemToStreamAt(0, sink);
    };
    TItemSpec item = StoredItem("a.txt", kContent);
    item.crc ^= 1;
    EXPECT_THROW(extract(item), zip::EAbZipBadCRC);
    item = StoredItem("a.txt", kContent);
    item.version_needed = 0x0340;  // Unix host byte, 6.4
    EXPECT_THROW(extract(item), zip::EAbZipVersion);
    item.version_needed = 0xFF3F;  // only the low byte counts: 6.3
    EXPECT_NO_THROW(extract(item));
    item = StoredItem("a.txt", kContent);
    item.local_signature = 0x02014B50;
    EXPECT_THROW(extract(item), zip::EAbZipInvalid);
    item = StoredItem("a.txt", kContent);
    item.method = 8;
    EXPECT_THROW(extract(item), zip::EAbInflateError);
    item = StoredItem("a.txt", kContent);
    item.uncompressed = 1000;
    EXPECT_THROW(extract(item), zip::EAbZipSizeShort);
    item = StoredItem("a.txt", kContent);
    item.uncompressed = kContent.size() - 1;
    EXPECT_THROW(extract(item), zip::EAbZipSizeExceeded);
}

// A compressed size that reaches past the end of the file reaches into the central directory
// first: the catalog is refused when it is loaded, before any item is decoded.
TEST(ItemPipeline, CompressedSizeBeyondTheFile_RefusedWithTheCatalog) {
    // "abc" as one fixed-Huffman block (RFC 1951 3.2.6): 4b 4c 4a 06 00.
    TItemSpec item = StoredItem("a.txt", "abc");
    item.stored = std::string("\x4b\x4c\x4a\x06\x00", 5);
    item.method = 8;
    item.compressed = uint64_t{1} << 40;
    EXPECT_THROW(TMemoryArchive memory(BuildArchive({item})), zip::EAbZipInvalid);
    item.compressed = 5;
    TMemoryArchive memory(BuildArchive({item}));
    rtl::TMemoryStream out;
    memory.Archive().ExtractItemToStreamAt(0, out);
    EXPECT_EQ(Text(out), "abc");
}

// A CRC-32 mismatch with a failure handler attached is reported there for a stream, whose
// output stays; a file extraction and a test raise it instead, and the file is gone.
TEST(ItemPipeline, CrcMismatch_ReportedForAStream_RaisedForAFileAndATest) {
    TItemSpec item = StoredItem("a.txt", kContent);
    item.crc ^= 0x80000000;
    TMemoryArchive memory(BuildArchive({item}));
    int reports = 0;
    memory.Archive().OnProcessItemFailure = [&](zip::TAbObject& sender, zip::TAbArchiveItem& it,
                                                zip::TAbProcessType type,
                                                zip::TAbErrorClass error_class, int32_t code) {
        ++reports;
        EXPECT_EQ(&sender, &memory.Archive());
        EXPECT_EQ(&it, &memory.Item(0));
        EXPECT_EQ(type, zip::ptExtract);
        EXPECT_EQ(error_class, zip::ecKorvane);
        EXPECT_EQ(code, 19);
    };
    rtl::TMemoryStream out;
    memory.Archive().ExtractItemToStreamAt(0, out);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(Text(out), kContent);
    catalog_test::TempFolder folder;
    EXPECT_THROW(memory.Archive().ExtractItemAt(0, folder / "a.txt"), zip::EAbZipBadCRC);
    EXPECT_FALSE(rtl::FileExists(folder / "a.txt"));
    EXPECT_THROW(memory.Archive().TestHelper(memory.Archive(), memory.Item(0)), zip::EAbZipBadCRC);
    EXPECT_EQ(reports, 1);
}

TEST(ItemPipeline, Progress_OfA1000ByteStoredItem_IsOneCallWith100) {
    TMemoryArchive memory(BuildArchive({StoredItem("a.bin", std::string(1000, 'z'))}));
    std::vector<uint8_t> calls;
    memory.Archive().OnProgress = [&calls](uint8_t progress, bool&) { calls.push_back(progress); };
    TCrcSink sink;
    memory.Archive().ExtractItemToStreamAt(0, sink);
    EXPECT_EQ(calls, std::vector<uint8_t>{100});
}

// Stored items move in 128 KiB pieces: 300 KiB give three reports.
TEST(ItemPipeline, Progress_OfALargeStoredItem_FollowsThePieces) {
    TMemoryArchive memory(BuildArchive({StoredItem("a.bin", std::string(300 * 1024, 'z'))}));
    std::vector<uint8_t> calls;
    memory.Archive().OnProgress = [&calls](uint8_t progress, bool&) { calls.push_back(progress); };
    TCrcSink sink;
    memory.Archive().ExtractItemToStreamAt(0, sink);
    EXPECT_EQ(calls, (std::vector<uint8_t>{42, 85, 100}));
}

TEST(ItemPipeline, AbortDuringFileExtraction_DeletesTheFileAndInvalidatesTheArchive) {
    TMemoryArchive memory(BuildArchive({StoredItem("a.bin", std::string(300 * 1024, 'z'))}));
    memory.Archive().OnProgress = [](uint8_t progress, bool& abort) { abort = progress > 50; };
    catalog_test::TempFolder folder;
    const std::string name = folder / "a.bin";
    EXPECT_THROW(memory.Archive().ExtractItemAt(0, name), zip::EAbUserAbort);
    EXPECT_FALSE(rtl::FileExists(name));
    EXPECT_EQ(memory.Archive().Status(), zip::asInvalid);
}

// Into a stream an abort leaves the archive as it was and the stream as the bytes left it.
TEST(ItemPipeline, AbortDuringStreamExtraction_KeepsTheArchiveValid) {
    TMemoryArchive memory(BuildArchive({StoredItem("a.bin", std::string(300 * 1024, 'z'))}));
    memory.Archive().OnProgress = [](uint8_t progress, bool& abort) { abort = progress > 50; };
    rtl::TMemoryStream out;
    EXPECT_THROW(memory.Archive().ExtractItemToStreamAt(0, out), zip::EAbUserAbort);
    EXPECT_EQ(out.Size(), 256 * 1024);
    EXPECT_EQ(memory.Archive().Status(), zip::asIdle);
}

// An existing file is replaced; one that cannot be created raises the create error.
TEST(ItemPipeline, TargetFile_IsReplacedOrRefused) {
    TMemoryArchive memory(BuildArchive({StoredItem("a.txt", kContent)}));
    catalog_test::TempFolder folder;
    const std::string name = folder / "a.txt";
    catalog_test::WriteFile(name, std::string(100, 'o'));
    memory.Archive().ExtractItemAt(0, name);
    EXPECT_EQ(catalog_test::ReadFile(name), kContent);
    EXPECT_THROW(memory.Archive().ExtractItemAt(0, folder / "missing/a.txt"), rtl::EFCreateError);
}

// A link at the name is replaced by the file, never followed, also when it leads nowhere:
// the content cannot land outside the folder through it.
TEST(ItemPipeline, LinkAtTheName_IsReplacedNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    TMemoryArchive memory(BuildArchive({StoredItem("a.txt", kContent)}));
    catalog_test::TempFolder folder;
    catalog_test::TempFolder outside;
    for (const std::string& target : {outside / "new.txt", outside / "old.txt"}) {
        SCOPED_TRACE(target);
        if (target == outside / "old.txt") {
            catalog_test::WriteFile(target, "old");
        }
        const std::string name = folder / "a.txt";
        rtl::RemoveFile(name);
        ASSERT_EQ(symlink(rtl::NativePath(target).c_str(), rtl::NativePath(name).c_str()), 0);
        memory.Archive().ExtractItemAt(0, name);
        struct stat info {};
        ASSERT_EQ(lstat(rtl::NativePath(name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(catalog_test::ReadFile(name), kContent);
    }
    EXPECT_FALSE(rtl::FileExists(outside / "new.txt"));
    EXPECT_EQ(catalog_test::ReadFile(outside / "old.txt"), "old");
#endif
}

TEST(ItemPipeline, Slots_CheckTheirArguments) {
    TMemoryArchive memory(BuildArchive({StoredItem("a.txt", kContent)}));
    zip::TAbZipArchive& archive = memory.Archive();
    EXPECT_THROW(zip::ExtractItemToStream(archive, memory.Item(0), nullptr), zip::EAbBadStream);

    struct TOtherObject : zip::TAbObject {};
    TOtherObject other;
    TCrcSink sink;
    catalog_test::TempFolder folder;
    try {
        zip::ExtractItemToStream(other, memory.Item(0), &sink);
        ADD_FAILURE() << "no exception";
    } catch (const rtl::EInvalidCast& e) {
        EXPECT_STREQ(e.what(), "Invalid type cast");
    }
    EXPECT_THROW(zip::ExtractItemToFile(other, memory.Item(0), folder / "a.txt"),
                 rtl::EInvalidCast);
    EXPECT_THROW(zip::TestItem(other, memory.Item(0)), rtl::EInvalidCast);
    zip::TAbArchiveItem item;  // not a ZIP item
    EXPECT_THROW(zip::ExtractItemToStream(archive, item, &sink), rtl::EInvalidCast);
    EXPECT_FALSE(rtl::FileExists(folder / "a.txt"));
}

TEST(ItemPipeline, InstallItemDecoders_FillsTheThreeSlots) {
    const std::string bytes = BuildArchive({StoredItem("a.txt", kContent)});
    rtl::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), bytes.size());
    zip::TAbZipArchive archive(stream, "memory.zip");
    archive.Load();
    EXPECT_FALSE(archive.ExtractHelper || archive.ExtractToStreamHelper || archive.TestHelper);
    zip::InstallItemDecoders(archive);
    ASSERT_TRUE(archive.ExtractHelper && archive.ExtractToStreamHelper && archive.TestHelper);
    rtl::TMemoryStream out;
    archive.ExtractToStreamHelper(archive, archive.Items(0), out);
    EXPECT_EQ(Text(out), kContent);
    archive.TestHelper(archive, archive.Items(0));
}

// An archive file's stream as the file stream would be: not in memory, so the archive reads
// items through its read-ahead. Counts the reads that reach it.
class TCountingSource : public rtl::TStream {
  public:
    explicit TCountingSource(const std::string& bytes) {
        bytes_.WriteBuffer(bytes.data(), bytes.size());
        bytes_.SetPosition(0);
    }
    std::size_t Read(void* buffer, std::size_t count) override {
        ++reads;
        return bytes_.Read(buffer, count);
    }
    std::size_t Write(const void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        return bytes_.Seek(offset, origin);
    }
    int reads = 0;

  private:
    rtl::TMemoryStream bytes_;
};

TEST(ItemPipeline, ManySmallItems_AreReadInBlocksInAnyOrder) {
    // 300 items whose headers and data lie in one read-ahead block: decoding them, in catalog
    // order and backwards, gives every content and reads the file a few times in all.
    std::vector<TItemSpec> items;
    for (int i = 0; i < 300; ++i) {
        items.push_back(
            StoredItem("f" + std::to_string(i) + ".txt",
                       std::string(static_cast<std::size_t>(i % 97), 'a') + std::to_string(i)));
    }
    const std::string bytes = BuildArchive(items);
    TCountingSource source(bytes);
    zip::TAbZipArchive archive(source, "counted.zip");
    archive.Load();
    zip::InstallItemDecoders(archive);
    source.reads = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < 300; ++n) {
            const int i = pass == 0 ? n : 299 - n;
            rtl::TMemoryStream out;
            archive.ExtractItemToStreamAt(i, out);
            ASSERT_EQ(Text(out),
                      std::string(static_cast<std::size_t>(i % 97), 'a') + std::to_string(i));
        }
    }
    EXPECT_LE(source.reads, 2);
    EXPECT_LT(bytes.size(), rtl::TReadAheadStream::kDefaultBlockBytes);
}

}  // namespace
