// The archive writer below setupkit: DOS times (clamped to what ZIP can hold, UTC for
// SOURCE_DATE_EPOCH), the same archive bytes whatever the number of compressing threads, and
// the Zip64 records that only an archive over 4 GiB needs (local header offsets and a central
// directory beyond 4 GiB), written into a sparse file so that our reader, Info-ZIP unzip, 7z
// and Python read a 4 GiB archive that costs no disk.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/test_common.h"
#include "gtest/gtest.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/pipeline.h"
#include "zip/util/abutils.h"
#include "zip/writer/packer.h"
#include "zip/writer/records.h"

namespace {

using test_common::HaveTool;
using test_common::MissingTool;
using test_common::TempFolder;

struct TDosFields {
    int year, month, day, hour, minute, second;
};

TDosFields Fields(uint32_t dos) {
    return {static_cast<int>(dos >> 25) + 1980, static_cast<int>(dos >> 21 & 15),
            static_cast<int>(dos >> 16 & 31),   static_cast<int>(dos >> 11 & 31),
            static_cast<int>(dos >> 5 & 63),    static_cast<int>(dos & 31) * 2};
}

TEST(ZipWriterDosTime, UtcSeconds_ClampedToTheZipRange) {
    struct TCase {
        int64_t seconds;
        TDosFields expected;
        const char* why;
    };
    const TCase cases[] = {
        {1700000000, {2023, 11, 14, 22, 13, 20}, "an ordinary time"},
        {1700000001, {2023, 11, 14, 22, 13, 20}, "odd seconds round down"},
        {315532800, {1980, 1, 1, 0, 0, 0}, "the first DOS second"},
        {315532799, {1980, 1, 1, 0, 0, 0}, "1979 clamps up"},
        {0, {1980, 1, 1, 0, 0, 0}, "1970 clamps up"},
        {-86400 * 365LL * 100, {1980, 1, 1, 0, 0, 0}, "before 1970 clamps up"},
        {4354819198, {2107, 12, 31, 23, 59, 58}, "the last DOS second"},
        {4354819200, {2107, 12, 31, 23, 59, 58}, "2108 clamps down"},
        {INT64_MAX, {2107, 12, 31, 23, 59, 58}, "far future clamps down"},
        {951782400, {2000, 2, 29, 0, 0, 0}, "a leap day"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        const TDosFields got = Fields(zip::DosDateTimeOf(c.seconds, zip::TDosClock::dcUtc));
        EXPECT_EQ(got.year, c.expected.year);
        EXPECT_EQ(got.month, c.expected.month);
        EXPECT_EQ(got.day, c.expected.day);
        EXPECT_EQ(got.hour, c.expected.hour);
        EXPECT_EQ(got.minute, c.expected.minute);
        EXPECT_EQ(got.second, c.expected.second);
    }
    // Local time differs from UTC by whole minutes at most, so the date stays plausible.
    const TDosFields local = Fields(zip::DosDateTimeOf(1700000000, zip::TDosClock::dcLocal));
    EXPECT_EQ(local.year, 2023);
    EXPECT_EQ(local.month, 11);
}

// The bytes PackArchive writes for `sources` with `threads` compressing threads.
std::string PackedBytes(const std::vector<zip::TZipSource>& sources, unsigned threads,
                        const std::string& password) {
    zip::TZipPackOptions options;
    options.threads = threads;
    options.password = password;
    options.header_seed = 20240229;  // encryption headers from the input, not from chance
    rtl::TMemoryStream target;
    const zip::TZipPackResult result = zip::PackArchive(target, sources, options);
    EXPECT_GT(result.deflated_items, 0u);
    EXPECT_GT(result.stored_items, 0u);  // the incompressible items
    EXPECT_EQ(result.archive_bytes, static_cast<uint64_t>(target.Size()));
    return {reinterpret_cast<const char*>(target.Memory()),
            static_cast<std::size_t>(target.Size())};
}

// Many items of several sizes, in memory and in files: empty, a byte, text, incompressible
// bytes, sizes either side of the writer's 1 MiB chunk, and items of several chunks (text, noise
// and the two mixed, so that some chunks shrink and some do not; one large enough for a chunk
// table, whose local header is written again at its end). Packed with 1, 2 and 8
// threads, in clear and encrypted, the archives are the same byte for byte; the one-thread
// archive reads back to the input.
TEST(ZipWriterPack, SameBytesWhateverTheNumberOfThreads) {
    TempFolder folder;
    constexpr std::size_t kChunk = 1 << 20;
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"empty.txt", ""},
        {"one.bin", "x"},
        {"words.txt", test_common::Words(40, 1)},
        {"noise.bin", test_common::Pattern(70000, 2)},
        {"chunk less one.txt", test_common::Words(20000, 3).substr(0, kChunk - 1)},
        {"chunk.bin", test_common::Pattern(kChunk, 4)},
        {"chunk plus one.txt", test_common::Words(20000, 5).substr(0, kChunk + 1)},
        {"sub/three chunks.txt", test_common::Words(40000, 6)},
        {"sub/noise 1.5 MiB.bin", test_common::Pattern(kChunk * 3 / 2, 7)},
        {"sub/mixed.bin", test_common::Pattern(kChunk / 2, 8) + test_common::Words(20000, 9) +
                              test_common::Pattern(12345, 10)},
        {"sub/chunk table.bin", test_common::Words(90000, 11).substr(0, 4 * kChunk + 999) +
                                    test_common::Pattern(kChunk / 3, 12)},
    };
    const uint32_t time = zip::DosDateTimeOf(1700000000, zip::TDosClock::dcUtc);
    std::vector<zip::TZipSource> sources;
    zip::TZipSource sub;
    sub.stored_name = "sub/";
    sub.is_folder = true;
    sub.dos_date_time = time;
    sources.push_back(sub);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const auto& [name, bytes] = contents[i];
        zip::TZipSource source;
        source.stored_name = name;
        source.size_bytes = static_cast<int64_t>(bytes.size());
        source.dos_date_time = time - static_cast<uint32_t>(i);  // seconds 20 down to 2
        if (i % 2 == 0) {
            source.file_name = folder / name;
            test_common::WriteFile(source.file_name, bytes);
        } else {
            source.content = bytes;
        }
        sources.push_back(source);
    }
    ASSERT_GT(contents[7].second.size(), 2 * kChunk);

    for (const std::string password : {"", "s3cret"}) {
        SCOPED_TRACE(password.empty() ? "in clear" : "encrypted");
        const std::string one = PackedBytes(sources, 1, password);
        for (const unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const std::string many = PackedBytes(sources, threads, password);
            ASSERT_EQ(many.size(), one.size());
            const auto [one_at, many_at] = std::mismatch(one.begin(), one.end(), many.begin());
            EXPECT_TRUE(one_at == one.end()) << "first difference at byte " << one_at - one.begin();
        }

        rtl::TMemoryStream archive_bytes;
        archive_bytes.Write(one.data(), one.size());
        archive_bytes.Seek(0, rtl::TSeekOrigin::soBeginning);
        zip::TAbZipArchive archive(archive_bytes, "pack.zip");
        archive.SetPassword(password);
        archive.Load();
        zip::InstallItemDecoders(archive);
        ASSERT_EQ(archive.Count(), static_cast<int>(sources.size()));
        EXPECT_TRUE(archive.Items(0).IsDirectory());
        for (const auto& [name, bytes] : contents) {
            SCOPED_TRACE(name);
            rtl::TMemoryStream content;
            archive.ExtractToStream(name, content);
            const std::string got(reinterpret_cast<const char*>(content.Memory()),
                                  static_cast<std::size_t>(content.Size()));
            EXPECT_TRUE(got == bytes) << got.size() << " bytes read back of " << bytes.size();
        }
    }
}

// A file stream that turns writes from one block of zeros into holes (a seek), so a test can
// write an archive of more than 4 GiB that occupies a few kilobytes.
class TSparseFileStream : public rtl::TFileStream {
  public:
    TSparseFileStream(const std::string& file_name, const std::vector<uint8_t>& zeros)
        : rtl::TFileStream(file_name, rtl::fmCreate), zeros_(zeros) {}
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (buffer == zeros_.data() && count <= zeros_.size()) {
            Seek(static_cast<int64_t>(count), rtl::TSeekOrigin::soCurrent);
            return count;
        }
        return rtl::TFileStream::Write(buffer, count);
    }

  private:
    const std::vector<uint8_t>& zeros_;
};

// An archive of a stored file of 4 GiB + 100 zeros, then a small file and a folder whose
// local headers lie beyond 4 GiB, then the central directory beyond 4 GiB: Zip64 fields for
// the sizes of the first, the offsets of the others, and the Zip64 end record. The readers
// (ours, then unzip, 7z, Python) list it and read the small file; none reads the 4 GiB of zeros.
TEST(ZipWriterRecords, OffsetsBeyond4GiB_Zip64ReadByOursUnzip7zAndPython) {
    TempFolder folder;
    const std::string name = folder / "big.zip";
    constexpr uint64_t kBigBytes = (4ull << 30) + 100;
    std::vector<uint8_t> zeros(1 << 20, 0);
    // The CRC-32 of the zeros: that of one block, combined (zlib) for the rest.
    const uLong block_crc = crc32(0, zeros.data(), static_cast<uInt>(zeros.size()));
    uLong big_crc = crc32(0, zeros.data(), static_cast<uInt>(kBigBytes % zeros.size()));
    for (uint64_t i = 0; i < kBigBytes / zeros.size(); ++i) {
        big_crc = crc32_combine(big_crc, block_crc, static_cast<z_off_t>(zeros.size()));
    }
    {
        TSparseFileStream file(name, zeros);
        zip::TZipRecordWriter writer(file);
        const uint32_t time = zip::DosDateTimeOf(1700000000, zip::TDosClock::dcUtc);

        zip::TZipEntryRecord big;
        big.name = "big.bin";
        big.flags = zip::kZipFlagUtf8;
        big.dos_date_time = time;
        big.crc32 = static_cast<uint32_t>(big_crc);
        big.compressed_bytes = big.uncompressed_bytes = kBigBytes;
        big.external_attributes = 0x20;
        writer.WriteLocalHeader(big);
        EXPECT_TRUE(big.local_zip64);
        for (uint64_t done = 0; done < kBigBytes; done += zeros.size()) {
            writer.WriteData(zeros.data(), static_cast<std::size_t>(
                                               std::min<uint64_t>(zeros.size(), kBigBytes - done)));
        }
        writer.AddCentralRecord(big);

        const std::string text = "after four gibibytes\n";
        zip::TZipEntryRecord small;
        small.name = "after.txt";
        small.flags = zip::kZipFlagUtf8;
        small.dos_date_time = time;
        small.crc32 = zip::Crc32OfBytes(text);
        small.compressed_bytes = small.uncompressed_bytes = text.size();
        small.external_attributes = 0x20;
        writer.WriteLocalHeader(small);
        EXPECT_FALSE(small.local_zip64);
        EXPECT_GT(small.local_offset, kBigBytes);
        writer.WriteData(text.data(), text.size());
        writer.AddCentralRecord(small);

        zip::TZipEntryRecord dir;
        dir.name = "dir/";
        dir.flags = zip::kZipFlagUtf8;
        dir.dos_date_time = time;
        dir.external_attributes = 0x10;
        writer.WriteLocalHeader(dir);
        writer.AddCentralRecord(dir);
        const uint64_t archive_bytes = writer.Finish();
        EXPECT_EQ(archive_bytes, static_cast<uint64_t>(file.Size()));
    }
    ASSERT_GT(std::filesystem::file_size(test_common::FsPath(name)), 4ull << 30);
    {
        // Our own reader, as the installer opens it.
        rtl::TFileStream file(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        zip::TAbZipArchive archive(file, "big.zip");
        archive.Load();
        zip::InstallItemDecoders(archive);
        ASSERT_EQ(archive.Count(), 3);
        EXPECT_EQ(archive.Items(0).UncompressedSize(), static_cast<int64_t>(kBigBytes));
        EXPECT_GT(archive.Items(1).RelativeOffset(), static_cast<int64_t>(kBigBytes));
        EXPECT_TRUE(archive.Items(2).IsDirectory());
        rtl::TMemoryStream content;
        archive.ExtractToStream("after.txt", content);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.Memory()),
                              static_cast<std::size_t>(content.Size())),
                  "after four gibibytes\n");
    }
    for (const char* tool : {"unzip -v", "7z i", "python3 -c 'import zipfile'"}) {
        if (!HaveTool(tool)) {
#ifdef _WIN32
            GTEST_SKIP() << MissingTool(tool);
#else
            FAIL() << MissingTool(tool) << " (scripts/test installs it)";
#endif
        }
    }
    // The item behind 4 GiB, read through the Zip64 offsets (not the 4 GiB of zeros).
    const std::string text = "after four gibibytes";
    EXPECT_TRUE(test_common::RunIn(folder.Path(), "unzip -l big.zip | grep -q ' big.bin$'"));
    EXPECT_TRUE(
        test_common::RunIn(folder.Path(), "unzip -p big.zip after.txt | grep -qx '" + text + "'"));
    EXPECT_TRUE(
        test_common::RunIn(folder.Path(), "7z e -so big.zip after.txt | grep -qx '" + text + "'"));
    EXPECT_TRUE(test_common::RunIn(
        folder.Path(),
        "python3 -c \"import zipfile\n"
        "z = zipfile.ZipFile('big.zip')\n"
        "names = [(i.filename, i.file_size, i.header_offset) for i in z.infolist()]\n"
        "assert [n for n, _, _ in names] == ['big.bin', 'after.txt', 'dir/'], names\n"
        "assert names[0][1] == 4 * 2**30 + 100 and names[1][2] > 2**32, names\n"
        "assert z.read('after.txt') == b'after four gibibytes\\n'\n"
        "assert z.getinfo('after.txt').date_time == (2023, 11, 14, 22, 13, 20)\""));
}

}  // namespace
