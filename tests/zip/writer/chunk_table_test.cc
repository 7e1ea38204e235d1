// The chunk table of large Deflate items: which items get one, that it lists chunks that zlib
// inflates apart (each from an empty window, the slice of the input it stands for), that both
// headers carry the same table, and that unzip, 7z, Python and bsdtar skip it and read the
// items byte for byte, in clear and encrypted.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "gtest/gtest.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/byte_order.h"
#include "zip/catalog_records.h"
#include "zip/writer/packer.h"
#include "zip/writer/records.h"

namespace {

using test_common::HaveTool;
using test_common::MissingTool;
using test_common::TempFolder;

constexpr std::size_t kChunk = 1 << 20;

// The table as written: chunk size and each chunk's compressed size.
struct TTable {
    uint32_t chunk_bytes = 0;
    std::vector<uint32_t> sizes;
};

bool ReadTable(const zip::TAbExtraField& field, TTable& table) {
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    if (!field.Get(zip::kAbChunkTableSubfieldID, data, size)) {
        return false;
    }
    EXPECT_GE(size, zip::kAbChunkTableHeadBytes);
    EXPECT_EQ(data[0], zip::kAbChunkTableVersion);
    table.chunk_bytes = zip::Get32(data + 1);
    const uint32_t count = zip::Get32(data + 5);
    EXPECT_EQ(size, zip::kAbChunkTableHeadBytes + zip::kAbChunkTableEntryBytes * count);
    for (uint32_t i = 0; i < count; ++i) {
        table.sizes.push_back(zip::Get32(data + zip::kAbChunkTableHeadBytes + 4 * i));
    }
    return true;
}

// Inflates one chunk with zlib from an empty window. A chunk that is not the item's last ends
// on a byte boundary with no final block: the two bytes 03 00 (a final fixed-Huffman block of
// only its end code) complete it into a stream.
std::string InflateChunk(const uint8_t* data, std::size_t size, bool last) {
    std::vector<uint8_t> input(data, data + size);
    if (!last) {
        input.insert(input.end(), {0x03, 0x00});
    }
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    std::string out(2 * kChunk, '\0');
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "the chunk holds bytes beyond its stream";
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

struct TItem {
    std::string name;
    std::string bytes;
    bool table;  // expected to get a chunk table
};

TEST(ZipWriterChunkTable, LargeDeflateItems_IndependentChunks_ReadByOtherTools) {
    TempFolder folder;
    const std::string text = test_common::Words(150000, 21);
    ASSERT_GT(text.size(), 6 * kChunk);
    const std::vector<TItem> items = {
        {"five chunks last short.txt", text.substr(0, 4 * kChunk + 12345), true},
        {"four chunks.bin",
         test_common::Pattern(kChunk / 2, 22) + text.substr(0, 3 * kChunk + kChunk / 2), true},
        {"below 4 MiB.txt", text.substr(0, 4 * kChunk - 1), false},
        {"noise stored.bin", test_common::Pattern(4 * kChunk + 1, 23), false},
        {"small.txt", text.substr(0, 5000), false},
    };
    std::vector<zip::TZipSource> sources;
    for (const TItem& item : items) {
        zip::TZipSource source;
        source.stored_name = item.name;
        source.file_name = folder / item.name;
        source.size_bytes = static_cast<int64_t>(item.bytes.size());
        source.dos_date_time = zip::DosDateTimeOf(1700000000, zip::TDosClock::dcUtc);
        test_common::WriteFile(source.file_name, item.bytes);
        sources.push_back(source);
    }
    for (const std::string password : {"", "s3cret"}) {
        SCOPED_TRACE(password.empty() ? "in clear" : "encrypted");
        zip::TZipPackOptions options;
        options.password = password;
        options.header_seed = 7;
        options.threads = 3;
        const std::string zip_name = password.empty() ? "clear.zip" : "encrypted.zip";
        {
            rtl::TFileStream target(folder / zip_name, rtl::fmCreate);
            zip::PackArchive(target, sources, options);
        }
        rtl::TFileStream file(folder / zip_name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        zip::TAbZipArchive archive(file, zip_name);
        archive.Load();
        ASSERT_EQ(archive.Count(), static_cast<int>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) {
            const TItem& item = items[i];
            SCOPED_TRACE(item.name);
            const zip::TAbZipItem& entry = archive.Items(static_cast<int>(i));
            TTable table;
            ASSERT_EQ(ReadTable(entry.ExtraField(), table), item.table);
            file.SetPosition(entry.RelativeOffset());
            zip::TAbZipLocalFileHeader local;
            local.LoadFromStream(file);
            TTable local_table;
            ASSERT_EQ(ReadTable(local.ExtraField(), local_table), item.table);
            if (!item.table) {
                continue;
            }
            EXPECT_EQ(local_table.sizes, table.sizes);
            EXPECT_EQ(table.chunk_bytes, kChunk);
            ASSERT_EQ(table.sizes.size(), (item.bytes.size() + kChunk - 1) / kChunk);
            const int64_t header_bytes = password.empty() ? 0 : 12;
            int64_t sum = 0;
            for (const uint32_t size : table.sizes) {
                sum += size;
            }
            EXPECT_EQ(sum, entry.CompressedSize() - header_bytes);
            if (!password.empty()) {
                continue;  // the chunks themselves are checked in clear
            }
            // The data follows the local header where the file stands now.
            std::vector<uint8_t> data(static_cast<std::size_t>(sum));
            file.ReadBuffer(data.data(), data.size());
            std::size_t at = 0;
            for (std::size_t c = 0; c < table.sizes.size(); ++c) {
                SCOPED_TRACE("chunk " + std::to_string(c));
                const bool last = c + 1 == table.sizes.size();
                const std::string got = InflateChunk(data.data() + at, table.sizes[c], last);
                EXPECT_TRUE(got == item.bytes.substr(c * kChunk, kChunk));
                at += table.sizes[c];
            }
        }
    }

    for (const char* tool :
         {"unzip -v", "7z i", "python3 -c 'import zipfile'", "bsdtar --version"}) {
        if (!HaveTool(tool)) {
#ifdef _WIN32
            GTEST_SKIP() << MissingTool(tool);
#else
            FAIL() << MissingTool(tool) << " (scripts/test installs it)";
#endif
        }
    }
    for (const TItem& item : items) {
        SCOPED_TRACE(item.name);
        const std::string name = "'" + item.name + "'";
        for (const std::string& command : {
                 "unzip -p clear.zip " + name + " | cmp - " + name,
                 "unzip -p -P s3cret encrypted.zip " + name + " | cmp - " + name,
                 "7z e -so clear.zip " + name + " | cmp - " + name,
                 "7z e -so -ps3cret encrypted.zip " + name + " | cmp - " + name,
                 "bsdtar -xOf clear.zip " + name + " | cmp - " + name,
                 "bsdtar --passphrase s3cret -xOf encrypted.zip " + name + " | cmp - " + name,
                 "python3 -c \"import sys, zipfile\n"
                 "assert zipfile.ZipFile('clear.zip').read(sys.argv[1]) == "
                 "open(sys.argv[1], 'rb').read()\" " +
                     name,
             }) {
            EXPECT_TRUE(test_common::RunIn(folder.Path(), command)) << command;
        }
    }
    // Python decrypts in Python: one item of a table, encrypted, is enough.
    EXPECT_TRUE(test_common::RunIn(folder.Path(),
                                   "python3 -c \"import zipfile\n"
                                   "z = zipfile.ZipFile('encrypted.zip')\n"
                                   "n = 'four chunks.bin'\n"
                                   "assert z.read(n, pwd=b's3cret') == open(n, 'rb').read()\""));
}

}  // namespace
