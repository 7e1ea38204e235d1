// The writer's chunk Deflate and its pipeline: chunks compressed apart join into one stream
// that zlib (the control) inflates to the input, whatever the data and wherever a chunk's last
// bit falls; and the archive is the same byte for byte whatever the number of threads.
#include "zip/writer/deflater.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "gtest/gtest.h"
#include "rtl/stream.h"
#include "zip/writer/packer.h"

namespace {

using test_common::Pattern;
using test_common::Words;

// Inflates the raw stream `deflated` with zlib; the stream must end exactly at its last byte.
std::string ZlibInflate(const std::vector<uint8_t>& deflated, std::size_t expected_size) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out(expected_size + 1, '\0');
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Compresses `input` in chunks of `chunk_bytes` (each with up to 32 KiB of history) and joins
// them, as the writer does.
std::vector<uint8_t> DeflateInChunks(const std::string& input, std::size_t chunk_bytes, int level) {
    zip::TChunkDeflater deflater(level);
    std::vector<uint8_t> joined;
    std::vector<uint8_t> out;
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    std::size_t offset = 0;
    do {
        const std::size_t count = std::min(chunk_bytes, input.size() - offset);
        const std::size_t history = std::min<std::size_t>(offset, 32768);
        deflater.Run(data + offset, count, history, offset + count == input.size(), out);
        joined.insert(joined.end(), out.begin(), out.end());
        offset += count;
    } while (offset < input.size());
    return joined;
}

TEST(ChunkDeflater, JoinedChunksInflateToTheInput_Table) {
    // Text, noise (stored blocks), runs and their mixtures, cut so that chunk ends fall on
    // many different bits of their last byte (the sync marker then needs a byte of its own or
    // not).
    const std::string text = Words(4000, 1);
    const std::string noise = Pattern(150000, 2);
    const std::string mixed = Words(700, 3) + Pattern(40000, 4) + std::string(70000, 'a') +
                              Words(900, 5) + Pattern(1000, 6);
    struct Case {
        const char* name;
        const std::string& input;
    };
    const Case inputs[] = {{"text", text}, {"noise", noise}, {"mixed", mixed}};
    const std::size_t chunk_sizes[] = {1, 777, 4096, 30011, 65536 + 3, 1 << 20};
    const int levels[] = {1, 6, 9};
    for (const Case& c : inputs) {
        for (const std::size_t chunk : chunk_sizes) {
            for (const int level : levels) {
                if (chunk == 1 && c.input.size() > 20000) {
                    continue;  // one call per byte: the short prefix below covers it
                }
                SCOPED_TRACE(testing::Message()
                             << c.name << " in chunks of " << chunk << ", level " << level);
                EXPECT_TRUE(ZlibInflate(DeflateInChunks(c.input, chunk, level), c.input.size()) ==
                            c.input);
            }
        }
        SCOPED_TRACE(testing::Message() << c.name << ": 3,000 chunks of one byte");
        const std::string prefix = c.input.substr(0, 3000);
        EXPECT_TRUE(ZlibInflate(DeflateInChunks(prefix, 1, 9), prefix.size()) == prefix);
    }
}

TEST(ZipPack, SameArchive_WhateverTheThreads) {
    // Items of several chunks (streamed), of one chunk, empty, stored and folders.
    std::vector<zip::TZipSource> sources;
    const auto add = [&sources](const std::string& name, std::string content) {
        zip::TZipSource source;
        source.stored_name = name;
        source.is_folder = !name.empty() && name.back() == '/';
        source.size_bytes = static_cast<int64_t>(content.size());
        source.content = std::move(content);
        source.dos_date_time = 0x5A210000u;
        sources.push_back(std::move(source));
    };
    add("docs/", "");
    add("docs/big.txt", Words(60000, 7));  // about 3 MiB: four chunks
    add("docs/small.txt", Words(50, 8));
    add("empty.bin", "");
    add("noise.bin", Pattern(2500000, 9));  // stored again after three chunks
    add("mixed.bin", Pattern(700000, 10) + Words(20000, 11));
    std::vector<std::vector<uint8_t>> archives;
    for (const unsigned threads : {1u, 2u, 7u}) {
        zip::TZipPackOptions options;
        options.password = "secret";
        options.header_seed = 42;
        options.threads = threads;
        rtl::TMemoryStream target;
        zip::PackArchive(target, sources, options);
        archives.emplace_back(target.Memory(), target.Memory() + target.Size());
    }
    EXPECT_EQ(archives[0], archives[1]) << "1 and 2 threads";
    EXPECT_EQ(archives[0], archives[2]) << "1 and 7 threads";
}

}  // namespace
