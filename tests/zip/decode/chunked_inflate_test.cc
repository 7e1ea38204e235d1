// Inflate by chunks: the CRC-32 combination against zlib's, the chunk table's checks (a valid
// table, Zip64-sized ones, and a list of damaged ones that are ignored), chunks made by zlib
// inflated apart on several runners and batch sizes, and items written by the archive writer,
// in clear and encrypted, decoded by chunks as they are decoded serially; damaged data, a
// damaged table and a stop request.
#include "zip/decode/chunked_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_common.h"
#include "gtest/gtest.h"
#include "rtl/callback.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/inflate.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"
#include "zip/writer/packer.h"
#include "zip/writer/records.h"

namespace {

using test_common::TempFolder;

// Runners: every task on a thread of its own; one after the other; one after the other from
// the last (a task that depended on an earlier one of its round would see it undone).
void ThreadRunner(std::vector<rtl::TCallback<void()>>& tasks) {
    std::vector<std::thread> threads;
    for (auto& task : tasks) {
        // Each thread holds a reference into `tasks`, which stays valid because the vector is not
        // changed and every thread is joined before the return. An exception leaving a task here
        // would call std::terminate, so the tests with bad data work only if the tasks keep their
        // errors until the runner has returned.
        threads.emplace_back([&task] { task(); });
    }
    // Callers use the tasks' results as soon as the runner returns, so it has to wait for all of
    // them.
    for (auto& thread : threads) {
        thread.join();
    }
}
void SerialRunner(std::vector<rtl::TCallback<void()>>& tasks) {
    for (auto& task : tasks) {
        task();
    }
}
void ReverseRunner(std::vector<rtl::TCallback<void()>>& tasks) {
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        (*it)();
    }
}

// A runner with the name shown in failure traces. `run` is a plain function pointer, passed to
// InflateChunks directly and called from the workspace's run_tasks in the pipeline test.
struct TRunner {
    const char* name;
    void (*run)(std::vector<rtl::TCallback<void()>>& tasks);
};
const std::vector<TRunner>& Runners() {
    static const std::vector<TRunner> runners = {
        {"threads", ThreadRunner}, {"serial", SerialRunner}, {"reverse", ReverseRunner}};
    return runners;
}

// The complete checksum, starting from zlib's initial value 0, so an empty string gives 0. The
// size is cast to uInt, which limits this helper to strings below 4 GiB.
uint32_t ZlibCrc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(ChunkedInflateCrc, Combine_MatchesZlib) {
    const std::string a = test_common::Pattern(1000, 1);
    const std::string b = test_common::Pattern(70000, 2);
    // The length passed is that of the second part: the first checksum has to be moved past b's
    // 70,000 bytes before the two can be joined.
    EXPECT_EQ(zip::Crc32Combine(ZlibCrc(a), ZlibCrc(b), b.size()), ZlibCrc(a + b));
    // Joining an empty part (checksum 0, length 0) must leave the first checksum as it is.
    EXPECT_EQ(zip::Crc32Combine(ZlibCrc(a), ZlibCrc(""), 0), ZlibCrc(a));
    for (const uint64_t length : {1ull, 255ull, 1ull << 20}) {
        SCOPED_TRACE(length);
        // Combining is arithmetic on two checksums and a length, so the checksums need not belong
        // to real data. The lengths have one bit set, eight low bits set, and a single high bit
        // set.
        EXPECT_EQ(zip::Crc32Combine(0x12345678u, 0x9ABCDEF0u, length),
                  static_cast<uint32_t>(
                      crc32_combine(0x12345678u, 0x9ABCDEF0u, static_cast<z_off_t>(length))));
    }
    // Beyond 4 GiB (zlib's lengths are 32-bit in some builds): a, then 5 GiB of zeros, joined
    // by zlib 1 MiB at a time, and by one combination.
    const uint32_t block = ZlibCrc(std::string(1 << 20, '\0'));
    uint32_t joined = ZlibCrc(a);
    // Starts as the checksum of one block already, which is why the loop skips its first step: 1 +
    // 5,119 blocks make the same 5,120 MiB that `joined` appends to a.
    uint32_t all_zeros = block;
    for (int i = 0; i < 5 * 1024; ++i) {
        joined = static_cast<uint32_t>(crc32_combine(joined, block, 1 << 20));
        if (i > 0) {
            all_zeros = static_cast<uint32_t>(crc32_combine(all_zeros, block, 1 << 20));
        }
    }
    // 5 GiB does not fit in 32 bits. A length cut to 32 bits would be 1 GiB and give another
    // checksum.
    EXPECT_EQ(zip::Crc32Combine(ZlibCrc(a), all_zeros, 5ull << 30), joined);
}

// The sub-field's data (without ID and size) for `chunk_bytes` and `sizes`.
std::vector<uint8_t> TableData(uint32_t chunk_bytes, const std::vector<uint32_t>& sizes) {
    std::vector<uint8_t> field = zip::ChunkTableField(chunk_bytes, sizes);
    // The ID and the size before the data take two bytes each, as in every ZIP extra field.
    // ParseChunkTable expects the data alone.
    return {field.begin() + 4, field.end()};
}

TEST(ChunkTable, Valid_OffsetsAddUp_Zip64Sizes) {
    // 2,001 bytes in chunks of 1,000 need three chunks, the last of one byte. The compressed sizes
    // 10 + 20 + 5 make the 35 passed as the item's compressed size.
    const std::vector<uint8_t> data = TableData(1000, {10, 20, 5});
    const auto table = zip::ParseChunkTable(data.data(), data.size(), 35, 2001);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->chunk_bytes, 1000u);
    // There is one offset more than there are chunks. Chunk i lies between offsets[i] and
    // offsets[i + 1], and the last entry is the whole compressed size.
    EXPECT_EQ(table->offsets, (std::vector<uint64_t>{0, 10, 30, 35}));

    // 5 GiB + 1 of content in 1 MiB chunks: 5121 chunks whose compressed sizes pass 4 GiB.
    constexpr uint64_t kContent = (5ull << 30) + 1;
    // 5,120 full chunks and one for the last byte. The table's data takes 9 + 4 * 5,121 = 20,493
    // bytes, which still fits the 16-bit size of an extra field.
    std::vector<uint32_t> sizes(5121, 1u << 20);
    sizes.back() = 3;
    const std::vector<uint8_t> big = TableData(1u << 20, sizes);
    const uint64_t compressed = 5120ull * (1u << 20) + 3;
    const auto big_table =
        zip::ParseChunkTable(big.data(), big.size(), static_cast<int64_t>(compressed), kContent);
    ASSERT_TRUE(big_table);
    EXPECT_EQ(big_table->Count(), 5121u);
    // The last chunk starts at exactly 5 GiB, so offsets summed in 32 bits would have wrapped to 1
    // GiB here.
    EXPECT_EQ(big_table->offsets[5120], 5120ull << 20);
    EXPECT_EQ(big_table->offsets.back(), compressed);
}

TEST(ChunkTable, Damaged_Ignored) {
    // A good table (3 chunks of 1000, the last of 1; 35 compressed bytes) and one change each.
    const std::vector<uint8_t> good = TableData(1000, {10, 20, 5});
    // One way to spoil the good table. The default sizes are those the good table fits, so a case
    // that changes only the field is rejected for that change and not for its sizes.
    struct TCase {
        const char* why;
        std::function<void(std::vector<uint8_t>&)> damage;
        int64_t compressed = 35;
        int64_t uncompressed = 2001;
    };
    // Writes a little-endian 32-bit value in place. In the field's data the version is at 0, the
    // chunk size at 1, the count at 5, and the compressed sizes follow from 9, four bytes each.
    const auto put32 = [](std::vector<uint8_t>& d, std::size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) {
            d[at + b] = static_cast<uint8_t>(v >> (8 * b));
        }
    };
    // Several cases keep the other checks satisfied so that one alone can reject them. The chunk
    // of no bytes has sizes 0 + 30 + 5, still 35; the oversized one has 3,010 + 20 + 5 = 3,035 and
    // passes that as the compressed size. Content of 3,001 bytes would need four chunks and 2,000
    // only two, against the three listed. A count of 0xFFFFFFFF times four bytes overflows 32
    // bits, so a length check done in 32 bits would work with a wrapped value.
    const std::vector<TCase> cases = {
        {"unknown version", [](auto& d) { d[0] = 2; }},
        {"chunk size 0", [&](auto& d) { put32(d, 1, 0); }},
        {"chunk size too large", [&](auto& d) { put32(d, 1, zip::kMaxChunkBytes + 1); }},
        {"count too large for the field", [&](auto& d) { put32(d, 5, 4); }},
        {"count far too large", [&](auto& d) { put32(d, 5, 0xFFFFFFFFu); }},
        {"count 0", [&](auto& d) { put32(d, 5, 0); }},
        {"truncated field", [](auto& d) { d.pop_back(); }},
        {"field longer than its count", [](auto& d) { d.push_back(0); }},
        {"only the head", [](auto& d) { d.resize(zip::kAbChunkTableHeadBytes); }},
        {"sizes do not add up", [&](auto& d) { put32(d, 9, 11); }},
        {"a chunk of no bytes", [&](auto& d) { put32(d, 9, 0), put32(d, 13, 30); }},
        {"a chunk larger than Deflate makes of 1000 bytes", [&](auto& d) { put32(d, 9, 3010); },
         3035},
        {"count does not cover the content", [](auto&) {}, 35, 3001},
        {"count more than the content needs", [](auto&) {}, 35, 2000},
        {"compressed size differs", [](auto&) {}, 36, 2001},
        {"no compressed bytes", [](auto&) {}, 0, 2001},
        {"negative sizes", [](auto&) {}, -35, -2001},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        // Every case starts from a fresh copy, so damage does not build up from one case to the
        // next.
        std::vector<uint8_t> data = good;
        c.damage(data);
        EXPECT_FALSE(zip::ParseChunkTable(data.data(), data.size(), c.compressed, c.uncompressed));
    }
    // Every cut of a good field, read from a buffer of exactly that size (ASan sees overreads).
    for (std::size_t size = 0; size < good.size(); ++size) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(zip::ParseChunkTable(cut.data(), cut.size(), 35, 2001)) << size;
    }
    // An item without the sub-field has no data at all: a null pointer with size 0 must give no
    // table and must not be read.
    EXPECT_FALSE(zip::ParseChunkTable(nullptr, 0, 35, 2001));
}

// `content` deflated by zlib in independent chunks of `chunk_bytes`: each from a fresh stream,
// ending with Z_SYNC_FLUSH (the last with Z_FINISH). Appends the chunks' sizes to `sizes`.
// The content deflated by zlib in chunks that end at `cuts` (ascending, the last the content's
// size): every chunk but the last ends with a sync flush, the last with a final block.
std::string ZlibChunksAt(const std::string& content, const std::vector<std::size_t>& cuts,
                         std::vector<uint32_t>& sizes) {
    std::string out;
    std::size_t at = 0;
    // Each turn compresses the bytes from `at` up to `cut` with a stream of its own, so no match
    // reaches back into an earlier chunk and each can be inflated without the others. A cut equal
    // to the content's size marks the last chunk.
    for (const std::size_t cut : cuts) {
        const std::size_t n = cut - at;
        const bool last = cut == content.size();
        z_stream stream{};
        // Window bits of -15 select raw Deflate with a 32 KiB window, without the zlib header and
        // trailer, which is the form ZIP stores.
        EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // The whole chunk has to come out of a single deflate call. The extra 64 bytes leave room
        // for the empty stored block that a sync flush adds to the compressed data.
        std::string piece(deflateBound(&stream, static_cast<uLong>(n)) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + at));
        stream.avail_in = static_cast<uInt>(n);
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(piece.size());
        // A sync flush ends on a byte boundary without a final block, so the pieces joined
        // together still form one valid Deflate stream. It returns Z_OK, while Z_FINISH returns
        // Z_STREAM_END once everything has been written.
        EXPECT_EQ(deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        piece.resize(stream.total_out);
        // zlib returns Z_DATA_ERROR when a stream is closed before Z_FINISH, as all chunks but the
        // last are, so the result tells nothing here.
        deflateEnd(&stream);
        // Sizes are appended in chunk order, the order the table needs. The caller passes an empty
        // vector.
        sizes.push_back(static_cast<uint32_t>(piece.size()));
        out += piece;
        at = cut;
    }
    return out;
}

std::string ZlibChunks(const std::string& content, std::size_t chunk_bytes,
                       std::vector<uint32_t>& sizes) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < content.size(); at += chunk_bytes) {
        // The last cut is clamped to the content's size, which ZlibChunksAt relies on to find the
        // final chunk: 8,193 bytes in chunks of 8,192 give the cuts 8,192 and 8,193.
        cuts.push_back(std::min(at + chunk_bytes, content.size()));
    }
    return ZlibChunksAt(content, cuts, sizes);
}

// Reads `data` in pieces of at most 100,000 bytes, as a stream would.
zip::TAbChunkInput InputOf(const std::string& data, std::size_t& position,
                           bool read_on_task = false) {
    zip::TAbChunkInput input;
    input.read_on_task = read_on_task;
    // Both captures are references, so the data and the position must outlive the returned input.
    // The position moves without a lock, so calls must come one after another, also when they are
    // made on a task.
    input.read = [&data, &position](uint8_t* buffer, std::size_t count) {
        // A call may return less than was asked for, and returns 0 at the end of the data, so the
        // reader has to loop until it has a whole chunk.
        const std::size_t n = std::min({count, data.size() - position, std::size_t{100000}});
        std::copy_n(data.data() + position, n, buffer);
        position += n;
        return n;
    };
    return input;
}

TEST(ChunkedInflate, ZlibChunks_AnyRunnerAndBatch_TheContent) {
    const std::string text = test_common::Words(3000, 3);
    struct TCase {
        const char* what;
        std::string content;
        std::size_t chunk_bytes;
    };
    // The seven-chunk case has 139,877 bytes: six full chunks and one of 19,877. The mixed case
    // has 110,000 bytes, also seven chunks, and the change from noise to text at 50,000 falls
    // inside the fourth, which starts at 49,152.
    const std::vector<TCase> cases = {
        {"one chunk", text.substr(0, 5000), 8192},
        {"one chunk exactly full", text.substr(0, 8192), 8192},
        {"two chunks, the last of one byte", text.substr(0, 8193), 8192},
        {"seven chunks, last short", text.substr(0, 7 * 20000 - 123), 20000},
        {"noise and text", test_common::Pattern(50000, 4) + text.substr(0, 60000), 16384},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> sizes;
        const std::string deflated = ZlibChunks(c.content, c.chunk_bytes, sizes);
        const std::vector<uint8_t> data = TableData(static_cast<uint32_t>(c.chunk_bytes), sizes);
        const auto table =
            zip::ParseChunkTable(data.data(), data.size(), static_cast<int64_t>(deflated.size()),
                                 static_cast<int64_t>(c.content.size()));
        ASSERT_TRUE(table);
        for (const TRunner& runner : Runners()) {
            // Seven chunks are not a multiple of 2 or 3, so these batches leave a shorter last
            // round, and 16 is more than any case has chunks.
            for (const std::size_t batch : {1u, 2u, 3u, 16u}) {
                for (const bool read_on_task : {false, true}) {
                    SCOPED_TRACE(std::string(runner.name) + ", batch " + std::to_string(batch) +
                                 (read_on_task ? ", read on a task" : ""));
                    std::size_t position = 0;
                    rtl::TMemoryStream target;
                    std::vector<int64_t> progress;
                    const uint32_t crc = zip::InflateChunks(
                        *table, static_cast<int64_t>(c.content.size()),
                        InputOf(deflated, position, read_on_task), target, runner.run,
                        [&](int64_t done) { progress.push_back(done); }, batch);
                    EXPECT_EQ(crc, ZlibCrc(c.content));
                    // The size is asserted first because std::equal reads as many bytes from the
                    // target as the content has, and a shorter target would be read past its end.
                    ASSERT_EQ(target.Size(), static_cast<int64_t>(c.content.size()));
                    EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(),
                                           reinterpret_cast<const char*>(target.Memory())));
                    ASSERT_FALSE(progress.empty());
                    EXPECT_EQ(progress.back(), static_cast<int64_t>(c.content.size()));
                    // Progress counts decoded bytes and may repeat a value but not go back,
                    // whatever order the tasks ran in. It has to end at the full size.
                    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
                }
            }
        }
    }
}

// Chunks that decode to more or less than their share (the table's chunk size): each decodes
// into a buffer of exactly its share, so one byte more is EAbZipSizeExceeded, one less
// EAbZipSizeShort, whichever chunk it is and however the tasks run.
TEST(ChunkedInflate, ChunkLongerOrShorterThanItsShare_SizeExceededOrShort) {
    const std::string content = test_common::Words(3000, 7).substr(0, 30000);
    struct TCase {
        const char* what;
        std::vector<std::size_t> cuts;
        bool longer;  // a chunk decodes to more than its share
    };
    // The content is 30,000 bytes and the table claims 10,000 for each chunk. Moving one cut
    // changes two neighbours in opposite ways: the cuts 10,001, 20,000 and 30,000 give chunks of
    // 10,001, 9,999 and 10,000 bytes.
    const std::vector<TCase> cases = {
        {"the first chunk one byte longer", {10001, 20000, 30000}, true},
        {"the first chunk one byte shorter", {9999, 20000, 30000}, false},
        {"the middle chunk 3,000 bytes longer", {10000, 23000, 30000}, true},
        {"the middle chunk one byte shorter", {10000, 19999, 30000}, false},
        {"the first chunk holds two shares", {20000, 25000, 30000}, true},
    };
    for (const TCase& c : cases) {
        std::vector<uint32_t> sizes;
        const std::string deflated = ZlibChunksAt(content, c.cuts, sizes);
        const std::vector<uint8_t> data = TableData(10000, sizes);
        const auto table =
            zip::ParseChunkTable(data.data(), data.size(), static_cast<int64_t>(deflated.size()),
                                 static_cast<int64_t>(content.size()));
        // The table itself passes all its checks: three chunks for 30,000 bytes, with compressed
        // sizes that add up. The wrong share shows only when a chunk is inflated.
        ASSERT_TRUE(table);
        for (const TRunner& runner : Runners()) {
            SCOPED_TRACE(std::string(c.what) + ", " + runner.name);
            std::size_t position = 0;
            rtl::TMemoryStream target;
            const auto inflate = [&] {
                zip::InflateChunks(*table, static_cast<int64_t>(content.size()),
                                   InputOf(deflated, position), target, runner.run, nullptr, 2);
            };
            // In the first case, chunk 0 is too long and chunk 1 too short, and a batch of 2 puts
            // both in one round. The expected error is the one of the earlier chunk, even with the
            // reverse runner, which runs chunk 1 first.
            if (c.longer) {
                EXPECT_THROW(inflate(), zip::EAbZipSizeExceeded);
            } else {
                EXPECT_THROW(inflate(), zip::EAbZipSizeShort);
            }
        }
    }
}

TEST(ChunkedInflate, TableThatDoesNotFitTheData_DataError) {
    const std::string content = test_common::Words(3000, 5).substr(0, 4 * 10000);
    std::vector<uint32_t> sizes;
    std::string deflated = ZlibChunks(content, 10000, sizes);
    struct TCase {
        const char* what;
        std::function<void(std::vector<uint32_t>&, std::string&)> damage;
    };
    // The moved boundaries add to one size what they take from the next, so the sum stays the same
    // and the table still parses. Chunk 1 then gets the first byte of chunk 2, or loses its own
    // last byte to it.
    const std::vector<TCase> cases = {
        {"a boundary one byte late", [](auto& s, auto&) { ++s[1], --s[2]; }},
        {"a boundary one byte early", [](auto& s, auto&) { --s[1], ++s[2]; }},
        {"a byte of chunk 2 changed", [&](auto&, auto& d) { d[sizes[0] + sizes[1] + 7] ^= 0x55; }},
        {"the data ends early", [](auto&, auto& d) { d.resize(d.size() - 9); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> s = sizes;
        std::string d = deflated;
        c.damage(s, d);
        const std::vector<uint8_t> data = TableData(10000, s);
        // The compressed size comes from the table and not from the data's length. When the data
        // is cut by 9 bytes the table therefore remains valid, and the shortage appears only while
        // reading.
        uint64_t sum = 0;
        for (const uint32_t size : s) {
            sum += size;
        }
        const auto table =
            zip::ParseChunkTable(data.data(), data.size(), static_cast<int64_t>(sum), 40000);
        ASSERT_TRUE(table);
        std::size_t position = 0;
        rtl::TMemoryStream target;
        uint32_t crc = 0;
        bool failed = false;
        // Damage may show in three ways: as an inflate error, as a size mismatch, or as a checksum
        // that differs from the content's. Any other exception fails the test.
        try {
            crc = zip::InflateChunks(*table, 40000, InputOf(d, position), target, ThreadRunner,
                                     nullptr, 2);
        } catch (const zip::EAbInflateError&) {
            failed = true;
        } catch (const zip::EAbZipSizeMismatch&) {
            failed = true;
        }
        // A changed byte may still decode: then the CRC-32 tells.
        EXPECT_TRUE(failed || crc != ZlibCrc(content));
    }
}

// --- items written by the archive writer -------------------------------------------------

struct TPacked {
    std::string bytes;
    // The original contents, at the same index as the items in the archive.
    std::vector<std::string> contents;
};

TPacked Pack(const std::string& password) {
    constexpr std::size_t kMiB = 1 << 20;
    // substr shortens without an error, so the text must hold at least 9 MiB for the chunk counts
    // noted below to be true.
    const std::string text = test_common::Words(200000, 6);
    TPacked packed;
    packed.contents = {
        text.substr(0, 4 * kMiB),                                      // 4 chunks, all full
        text.substr(0, 4 * kMiB + 1),                                  // the last of one byte
        test_common::Pattern(kMiB / 2, 7) + text.substr(0, 9 * kMiB),  // 10, last short
        text.substr(0, 3 * kMiB),                                      // no table
    };
    std::vector<zip::TZipSource> sources;
    for (std::size_t i = 0; i < packed.contents.size(); ++i) {
        zip::TZipSource source;
        source.stored_name = "item" + std::to_string(i);
        source.content = packed.contents[i];
        source.size_bytes = static_cast<int64_t>(source.content.size());
        // A fixed time read as UTC gives the same DOS date on every machine, whatever its time
        // zone.
        source.dos_date_time = zip::DosDateTimeOf(1700000000, zip::TDosClock::dcUtc);
        sources.push_back(source);
    }
    zip::TZipPackOptions options;
    options.password = password;
    options.header_seed = 1;
    rtl::TMemoryStream target;
    zip::PackArchive(target, sources, options);
    packed.bytes.assign(reinterpret_cast<const char*>(target.Memory()),
                        static_cast<std::size_t>(target.Size()));
    return packed;
}

const TPacked& Packed(bool encrypted) {
    // Both archives are built at the first call, whichever is asked for, and then shared by the
    // tests. They are const, so a test that damages bytes has to work on a copy.
    static const TPacked clear = Pack("");
    static const TPacked secret = Pack("pw");
    return encrypted ? secret : clear;
}

// An archive over a copy of packed bytes.
class TOpenArchive {
  public:
    TOpenArchive(const std::string& bytes, bool encrypted) {
        stream_.Write(bytes.data(), bytes.size());
        // Writing leaves the position at the end, so the stream is rewound before the archive is
        // built over it.
        stream_.SetPosition(0);
        archive_ = std::make_unique<zip::TAbZipArchive>(stream_, "chunks.zip");
        if (encrypted) {
            archive_->SetPassword("pw");
        }
        archive_->Load();
    }
    zip::TAbZipArchive& operator*() { return *archive_; }
    zip::TAbZipArchive* operator->() { return archive_.get(); }

  private:
    // Declared before archive_, so it is destroyed after it: the archive is built over this
    // stream.
    rtl::TMemoryStream stream_;
    std::unique_ptr<zip::TAbZipArchive> archive_;
};

// Decodes one item into memory and returns its bytes. The workspace chooses the path: with
// run_tasks set, an item with a valid chunk table is inflated by chunks, otherwise serially.
std::string Decode(zip::TAbZipArchive& archive, int index, zip::TAbDecodeWorkspace& workspace) {
    zip::TAbZipItem& item = archive.Items(index);
    const std::unique_ptr<rtl::TStream> input = zip::OpenItemData(archive, item);
    rtl::TMemoryStream target;
    zip::DecodeItemData(archive, item, *input, target, &workspace, zip::cmRaise);
    return {reinterpret_cast<const char*>(target.Memory()),
            static_cast<std::size_t>(target.Size())};
}

TEST(ChunkedInflatePipeline, WriterItems_ByChunksAsSerially) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "in clear");
        const TPacked& packed = Packed(encrypted);
        TOpenArchive archive(packed.bytes, encrypted);
        for (int i = 0; i < static_cast<int>(packed.contents.size()); ++i) {
            SCOPED_TRACE("item " + std::to_string(i));
            zip::TAbDecodeWorkspace serial;
            // Comparing inside EXPECT_TRUE keeps megabytes of content out of the output when the
            // test fails.
            EXPECT_TRUE(Decode(*archive, i, serial) == packed.contents[i]);
            for (const TRunner& runner : Runners()) {
                SCOPED_TRACE(runner.name);
                zip::TAbDecodeWorkspace workspace;
                // Counts the rounds handed to the runner. The content would also be right after a
                // serial decode, so this count is what shows that the chunk path was taken.
                int runs = 0;
                workspace.run_tasks = [&](std::vector<rtl::TCallback<void()>>& tasks) {
                    ++runs;
                    runner.run(tasks);
                };
                workspace.chunk_batch = 3;
                std::vector<int> progress;
                archive->OnProgress = [&](uint8_t percent, bool&) { progress.push_back(percent); };
                EXPECT_TRUE(Decode(*archive, i, workspace) == packed.contents[i]);
                // The callback refers to `progress`, which ends with this turn of the loop, while
                // the archive lives on.
                archive->OnProgress = nullptr;
                const bool has_table = i < 3;
                // Checks both directions: items 0 to 2 must use the runner, and item 3, which has
                // no table, must not.
                EXPECT_EQ(runs > 0, has_table);
                if (has_table) {
                    ASSERT_FALSE(progress.empty());
                    EXPECT_EQ(progress.back(), 100);
                }
            }
        }
    }
}

// Offset of the `n`th occurrence of the chunk table's ID bytes in `bytes` (local header of the
// first item with one is the first, its central header comes later).
std::size_t TableAt(const std::string& bytes, int n) {
    // The pattern is the ID, low byte first, the 16-bit data size, and the version. The size
    // counts exactly four chunk sizes, so the tables of the longer items do not match. Built from
    // a list of characters, the string keeps its zero byte.
    const std::string id = {static_cast<char>(zip::kAbChunkTableSubfieldID & 0xFF),
                            static_cast<char>(zip::kAbChunkTableSubfieldID >> 8),
                            static_cast<char>(zip::kAbChunkTableHeadBytes + 4 * 4), 0,
                            static_cast<char>(zip::kAbChunkTableVersion)};
    std::size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        // `n` counts from 0, and each further search starts one byte after the previous match so
        // that it does not find the same one again.
        at = bytes.find(id, i == 0 ? 0 : at + 1);
        EXPECT_NE(at, std::string::npos);
    }
    return at;
}

TEST(ChunkedInflatePipeline, DamagedCentralTable_SerialDecode) {
    // Item 0 has 4 chunks: its table appears in the local header, then in the central one.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "in clear");
        std::string bytes = Packed(encrypted).bytes;
        const std::size_t central = TableAt(bytes, 1);
        // The offset skips 4 bytes of ID and size, then 9 bytes of version, chunk size and count.
        // Flipping the lowest bit changes the first size by exactly one.
        bytes[central + 4 + 9] ^= 0x01;  // the first chunk's size: the sizes no longer add up
        TOpenArchive archive(bytes, encrypted);
        zip::TAbDecodeWorkspace workspace;
        int runs = 0;
        workspace.run_tasks = [&](std::vector<rtl::TCallback<void()>>& tasks) {
            ++runs;
            ThreadRunner(tasks);
        };
        EXPECT_TRUE(Decode(*archive, 0, workspace) == Packed(encrypted).contents[0]);
        // The local header's table is still intact, so no round at all shows that the central copy
        // decides, and that a damaged one leads to a serial decode and not to an error.
        EXPECT_EQ(runs, 0);
    }
}

TEST(ChunkedInflatePipeline, DamagedChunkOrStop_FileRemoved) {
    TempFolder folder;
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "in clear");
        // A byte in the middle of item 2's data (of 10 chunks).
        std::string bytes = Packed(encrypted).bytes;
        // Opened only to look up where item 2 lies. It has its own copy of the bytes, so the
        // change made below does not reach it.
        TOpenArchive probe(bytes, encrypted);
        const zip::TAbZipItem& item = probe->Items(2);
        // The offset is that of the local header, and 100 is a rough allowance for its length. It
        // need not be exact, since half of the compressed size leads far into the data either way.
        const auto middle =
            static_cast<std::size_t>(item.RelativeOffset() + 100 + item.CompressedSize() / 2);
        bytes[middle] = static_cast<char>(bytes[middle] ^ 0x5A);
        struct TCase {
            const char* what;
            // A reference, to avoid copying the archive for each case. Both strings it may refer
            // to outlive the loop.
            const std::string& archive_bytes;
            bool stop;
        };
        const std::string& good = Packed(encrypted).bytes;
        for (const TCase& c : {TCase{"damaged chunk", bytes, false}, TCase{"stop", good, true}}) {
            SCOPED_TRACE(c.what);
            TOpenArchive archive(c.archive_bytes, encrypted);
            zip::TAbDecodeWorkspace workspace;
            workspace.run_tasks = ThreadRunner;
            workspace.chunk_batch = 2;
            int calls = 0;
            // With `stop` false nothing is counted and abort stays false. Otherwise it is set at
            // the second call alone, after work has begun, and later calls would clear it again,
            // so a single request must be enough.
            archive->OnProgress = [&](uint8_t, bool& abort) { abort = c.stop && ++calls == 2; };
            const std::string name = folder / "out.bin";
            bool failed = false;
            try {
                zip::ExtractItemToFile(*archive, archive->Items(2), name, &workspace);
            } catch (const zip::EAbUserAbort&) {
                // Each handler accepts its exception only in the case it belongs to: an abort
                // reported for damaged data, or a data error for a stop, leaves `failed` false and
                // fails the test.
                failed = c.stop;
            } catch (const zip::EAbZipBadCRC&) {
                failed = !c.stop;
            } catch (const zip::EAbInflateError&) {
                failed = !c.stop;
            } catch (const zip::EAbZipSizeMismatch&) {
                failed = !c.stop;
            }
            EXPECT_TRUE(failed);
            // An extraction that fails midway must leave no partial file. The name is the same in
            // every case, so a file left behind by one would also be seen by the next if that one
            // did not remove it.
            EXPECT_FALSE(rtl::FileExists(name));
        }
    }
}

}  // namespace
