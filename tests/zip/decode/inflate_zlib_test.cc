// zlib as the control: raw Deflate streams made by zlib at every level and strategy, with
// several window and memory sizes, over random, repetitive, text and executable data, decode
// byte for byte; the CRC-32 result, the pieces written and the final source position are
// checked against zlib's crc32 and the compressed length. A workspace reused across streams
// and the no-checksum option change nothing else. InflateToBuffer decodes the same streams
// into buffers of exactly their size and larger, never stores past the buffer, stops at its
// end with kOutputFull, and fails on damaged streams exactly as Inflate does.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "gtest/gtest.h"
#include "inflate_model.h"
#include "zip/decode/inflate.h"
#include "zip_fixture.h"

namespace zip::testing {
namespace {

std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& data, int level, int strategy,
                                 int window_bits, int mem_level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t R(std::mt19937& rng) { return static_cast<uint32_t>(rng()); }

uint32_t ZlibCrc(const std::vector<uint8_t>& data) {
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<uint8_t>(R(rng));
    }
    return v;
}

// Words from a small vocabulary with line breaks: compresses like prose.
std::vector<uint8_t> TextBytes(std::size_t n, uint32_t seed) {
    static const char* const kWords[] = {"the",     "archive", "installer", "window", "folder",
                                         "plug-in", "stream",  "deflate",   "of",     "and",
                                         "to",      "a",       "Setup",     "data",   "item"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const std::string w = kWords[R(rng) % 15];
        v.insert(v.end(), w.begin(), w.end());
        v.push_back(R(rng) % 11 == 0 ? '\n' : ' ');
    }
    v.resize(n);
    return v;
}

// Runs of bytes and repeats of earlier stretches, far and near.
std::vector<uint8_t> RepetitiveBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const uint32_t kind = R(rng) % 3;
        if (kind == 0 || v.size() < 300) {
            v.insert(v.end(), 1 + R(rng) % 300, static_cast<uint8_t>(R(rng)));
        } else {
            const std::size_t len = 3 + R(rng) % 400;
            const std::size_t from = R(rng) % v.size();
            for (std::size_t i = 0; i < len; ++i) {
                v.push_back(v[from + i % (v.size() - from)]);
            }
        }
    }
    v.resize(n);
    return v;
}

// A stretch of a real executable (the test binary itself when it can be read).
std::vector<uint8_t> BinaryBytes(std::size_t n) {
    std::vector<uint8_t> exe = ReadFileBytes("/proc/self/exe");
    if (exe.size() < n) {
        return RepetitiveBytes(n, 99);
    }
    return std::vector<uint8_t>(exe.begin(), exe.begin() + static_cast<std::ptrdiff_t>(n));
}

void ExpectDecodes(const std::vector<uint8_t>& data, const std::vector<uint8_t>& compressed) {
    std::vector<uint8_t> with_tail = compressed;
    with_tail.insert(with_tail.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x55});
    const TInflateOutcome got = RealInflate(with_tail, false);
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.output.size(), data.size());
    ASSERT_TRUE(got.output == data) << "output differs";
    EXPECT_EQ(got.crc, ZlibCrc(data));
    EXPECT_EQ(got.consumed, static_cast<int64_t>(compressed.size()));
    for (std::size_t i = 0; i + 1 < got.writes.size(); ++i) {
        ASSERT_EQ(got.writes[i], 32768u) << "write " << i;
    }
}

TEST(InflateZlib, DecodesEveryLevelAndStrategy_OverMixedData) {
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> inputs = {
        {"random", RandomBytes(150000, 1)},
        {"text", TextBytes(300000, 2)},
        {"repetitive", RepetitiveBytes(400000, 3)},
        {"binary", BinaryBytes(300000)},
    };
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const auto& [name, data] : inputs) {
        for (int level = 0; level <= 9; ++level) {
            for (const int strategy : strategies) {
                SCOPED_TRACE(std::string(name) + " level " + std::to_string(level) + " strategy " +
                             std::to_string(strategy));
                ExpectDecodes(data, ZlibDeflate(data, level, strategy, 15, 8));
            }
        }
    }
}

TEST(InflateZlib, DecodesSmallWindowsAndMemoryLevels) {
    const std::vector<uint8_t> data = RepetitiveBytes(200000, 7);
    for (int window_bits = 9; window_bits <= 15; ++window_bits) {
        for (const int mem_level : {1, 5, 9}) {
            SCOPED_TRACE("window " + std::to_string(window_bits) + " memLevel " +
                         std::to_string(mem_level));
            ExpectDecodes(data, ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY, window_bits, mem_level));
            ExpectDecodes(data, ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY, window_bits, mem_level));
        }
    }
}

// Sizes around the 32 KiB pieces and the 64 KiB flush threshold, and compressed lengths
// that leave 1 to 3 bytes for the last refill of the 16 KiB input buffer.
TEST(InflateZlib, DecodesSizesAroundBoundaries) {
    const std::vector<uint8_t> text = TextBytes(200000, 11);
    const std::vector<uint8_t> random = RandomBytes(200000, 12);
    for (const std::size_t n :
         {0u,     1u,     2u,     3u,     4u,     5u,      100u,    16379u, 16380u,
          16381u, 16382u, 16383u, 16384u, 32767u, 32768u,  32769u,  65535u, 65536u,
          65537u, 65794u, 98303u, 98304u, 98305u, 131072u, 163840u, 200000u}) {
        for (const int level : {0, 1, 6, 9}) {
            SCOPED_TRACE("size " + std::to_string(n) + " level " + std::to_string(level));
            const std::vector<uint8_t> a(text.begin(),
                                         text.begin() + static_cast<std::ptrdiff_t>(n));
            const std::vector<uint8_t> b(random.begin(),
                                         random.begin() + static_cast<std::ptrdiff_t>(n));
            ExpectDecodes(a, ZlibDeflate(a, level, Z_DEFAULT_STRATEGY, 15, 8));
            ExpectDecodes(b, ZlibDeflate(b, level, Z_DEFAULT_STRATEGY, 15, 8));
        }
    }
}

TEST(InflateZlib, WritesIn32KiBPiecesAsTheWindowSlides) {
    // 100,000 bytes: the window reaches 64 KiB and slides twice; the rest leaves at the end.
    const std::vector<uint8_t> data = TextBytes(100000, 5);
    const TInflateOutcome got = RealInflate(ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY, 15, 8), false);
    EXPECT_EQ(got.writes, (std::vector<std::size_t>{32768, 32768, 100000 - 65536}));
}

// The plain model of the classic design agrees with the real decoder on zlib's streams, cut
// short and with bits flipped: same output, pieces, message and bytes consumed.
TEST(InflateZlib, AgreesWithThePlainModel_OnDamagedStreams) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = R(rng) % 70000;
        std::vector<uint8_t> data =
            round % 2 == 0 ? TextBytes(n, R(rng)) : RepetitiveBytes(n, R(rng));
        std::vector<uint8_t> stream =
            ZlibDeflate(data, static_cast<int>(R(rng) % 10),
                        round % 5 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY, 15, 8);
        switch (round % 4) {
            case 0:
                break;
            case 1:
                stream.resize(R(rng) % (stream.size() + 1));
                break;
            default:
                for (int k = 0; k < 1 + static_cast<int>(R(rng) % 4) && !stream.empty(); ++k) {
                    stream[R(rng) % stream.size()] ^= static_cast<uint8_t>(1u << (R(rng) % 8));
                }
                break;
        }
        const bool deflate64 = round % 3 == 0;
        SCOPED_TRACE("round " + std::to_string(round));
        const TInflateOutcome model = ModelInflate(stream, deflate64);
        const TInflateOutcome real = RealInflate(stream, deflate64);
        ASSERT_EQ(real.error, model.error);
        ASSERT_EQ(real.writes, model.writes);
        ASSERT_TRUE(real.output == model.output);
        ASSERT_EQ(real.consumed, model.consumed);
        ASSERT_EQ(real.crc, model.crc);
    }
}

// Streams decoded one after another with one workspace: each leaves history, tables and
// input bytes behind for the next. `expected` is the output of a good stream (its CRC-32 is
// zlib's), empty for a corrupt one.
struct WorkspaceCase {
    const char* name;
    std::vector<uint8_t> stream;
    bool deflate64;
    std::vector<uint8_t> expected;
    bool corrupt;
};

std::vector<WorkspaceCase> WorkspaceCases() {
    std::vector<WorkspaceCase> cases;
    const std::vector<uint8_t> text = TextBytes(300000, 21);
    cases.push_back(
        {"Deflate, level 9", ZlibDeflate(text, 9, Z_DEFAULT_STRATEGY, 15, 8), false, text, false});
    {
        // Deflate64: a copy of 65,538 bytes from 65,536 back, after 100,000 literals.
        TBitWriter w;
        w.Header(true, 1);
        std::vector<uint8_t> out(100000);
        std::mt19937 rng(22);
        for (auto& b : out) {
            b = static_cast<uint8_t>(R(rng));
            w.FixedSymbol(b);
        }
        w.FixedSymbol(285).Bits(65535, 16).FixedDistance(31).Bits(16383, 14).FixedSymbol(256);
        for (std::size_t i = 0; i < 65538; ++i) {
            out.push_back(out[out.size() - 65536]);
        }
        cases.push_back({"Deflate64, distance 65,536", w.Bytes(), true, out, false});
    }
    const std::vector<uint8_t> random = RandomBytes(70000, 23);
    cases.push_back(
        {"stored blocks", ZlibDeflate(random, 0, Z_DEFAULT_STRATEGY, 15, 8), false, random, false});
    {
        // Two literals, then a copy from 30,000 back: the workspace holds older bytes there,
        // but they are not this stream's.
        TBitWriter w;
        w.Header(true, 1).FixedSymbol('a').FixedSymbol('b');
        w.FixedSymbol(257).FixedDistance(29).Bits(30000 - 24577, 13).FixedSymbol(256);
        cases.push_back({"distance before this stream's output", w.Bytes(), false, {}, true});
    }
    std::vector<uint8_t> cut = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, 15, 8);
    cut.resize(cut.size() / 2);
    cases.push_back({"Deflate cut in half", cut, false, {}, true});
    const std::vector<uint8_t> repetitive = RepetitiveBytes(200000, 24);
    cases.push_back({"Deflate after the failures",
                     ZlibDeflate(repetitive, 6, Z_DEFAULT_STRATEGY, 15, 8), false, repetitive,
                     false});
    return cases;
}

void ExpectSameOutcome(const TInflateOutcome& got, const TInflateOutcome& fresh) {
    EXPECT_EQ(got.error, fresh.error);
    EXPECT_EQ(got.writes, fresh.writes);
    EXPECT_TRUE(got.output == fresh.output) << "output differs from a call without workspace";
    EXPECT_EQ(got.consumed, fresh.consumed);
}

TEST(InflateWorkspace, ReusedAcrossStreams_DecodesAsFreshCalls) {
    TAbInflateWorkspace workspace;
    for (int round = 0; round < 2; ++round) {
        for (const WorkspaceCase& c : WorkspaceCases()) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const TInflateOutcome got = RealInflate(c.stream, c.deflate64, &workspace);
            ExpectSameOutcome(got, RealInflate(c.stream, c.deflate64));
            if (c.corrupt) {
                EXPECT_NE(got.error, "");
            } else {
                EXPECT_EQ(got.error, "");
                EXPECT_TRUE(got.output == c.expected) << "output differs from the input";
                EXPECT_EQ(got.crc, ZlibCrc(c.expected));
            }
        }
    }
}

TEST(InflateWorkspace, NoChecksumOption_Returns0AndTheSameBytes) {
    TAbInflateWorkspace workspace;
    for (const WorkspaceCase& c : WorkspaceCases()) {
        SCOPED_TRACE(c.name);
        const TInflateOutcome fresh = RealInflate(c.stream, c.deflate64);
        for (TAbInflateWorkspace* w : {static_cast<TAbInflateWorkspace*>(nullptr), &workspace}) {
            const TInflateOutcome got = RealInflate(c.stream, c.deflate64, w, kAbNoChecksumOption);
            ExpectSameOutcome(got, fresh);
            EXPECT_EQ(got.crc, 0u);
        }
    }
}

// --- InflateToBuffer ------------------------------------------------------------------------

bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Sizes around the fast loop's room (the longest copy, 258, and the 48 bytes of slack), the
// 32 KiB steps of the CRC-32 and the input buffer, in buffers of exactly the output's size
// and a few bytes and a block larger; at level 0 (stored blocks), 1, 6, 9 and fixed codes.
TEST(InflateToBuffer, DecodesZlibStreams_InBuffersOfTheirSizeAndLarger) {
    const std::vector<uint8_t> text = TextBytes(200000, 31);
    const std::vector<uint8_t> repetitive = RepetitiveBytes(200000, 32);
    const std::vector<uint8_t> random = RandomBytes(200000, 33);
    TAbInflateWorkspace workspace;
    for (const std::size_t n : {0u, 1u, 3u, 100u, 305u, 306u, 307u, 600u, 16384u, 32767u, 32768u,
                                32769u, 65536u, 65843u, 100000u, 200000u}) {
        for (const std::vector<uint8_t>* source : {&text, &repetitive, &random}) {
            const std::vector<uint8_t> data(source->begin(),
                                            source->begin() + static_cast<std::ptrdiff_t>(n));
            for (const int level : {0, 1, 6, 9, -1}) {
                const std::vector<uint8_t> stream =
                    level < 0 ? ZlibDeflate(data, 6, Z_FIXED, 15, 8)
                              : ZlibDeflate(data, level, Z_DEFAULT_STRATEGY, 15, 8);
                std::vector<uint8_t> with_tail = stream;
                with_tail.insert(with_tail.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x55});
                for (const std::size_t extra : {0u, 7u, 20000u}) {
                    SCOPED_TRACE("size " + std::to_string(n) + ", level " + std::to_string(level) +
                                 ", data " + std::to_string(source - &text) + ", buffer +" +
                                 std::to_string(extra));
                    const TBufferOutcome got = BufferInflate(with_tail, n + extra, false,
                                                             extra == 7 ? &workspace : nullptr);
                    ASSERT_EQ(got.error, "");
                    ASSERT_EQ(got.size, n);
                    ASSERT_TRUE(StartsWith(got.buffer, data)) << "output differs";
                    EXPECT_EQ(got.crc, ZlibCrc(data));
                    EXPECT_EQ(got.consumed, static_cast<int64_t>(stream.size()));
                    EXPECT_TRUE(got.guard_intact) << "stored past the buffer";
                }
            }
        }
    }
}

// A stream that decodes to more than the buffer: kOutputFull, nothing stored past the
// buffer, and what was decoded (at least all but the last symbol's bytes) is the data.
// `last_symbol` is the most bytes one symbol adds: a copy (258, 65,538 in Deflate64) or a
// stored piece (16,384).
TEST(InflateToBuffer, OutputLongerThanTheBuffer_FailsAtItsEnd) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<uint8_t> stream;
        bool deflate64;
        std::size_t last_symbol;
    };
    std::vector<Case> cases;
    const std::vector<uint8_t> text = TextBytes(100000, 41);
    cases.push_back(
        {"text, level 6", text, ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, 15, 8), false, 258});
    const std::vector<uint8_t> runs(100000, 'x');
    cases.push_back({"one byte repeated, level 9", runs,
                     ZlibDeflate(runs, 9, Z_DEFAULT_STRATEGY, 15, 8), false, 258});
    const std::vector<uint8_t> random = RandomBytes(100000, 42);
    cases.push_back(
        {"stored blocks", random, ZlibDeflate(random, 0, Z_DEFAULT_STRATEGY, 15, 8), false, 16384});
    {
        // Deflate64: 70,000 literals, then a copy of 65,538 bytes from 65,536 back.
        TBitWriter w;
        w.Header(true, 1);
        std::vector<uint8_t> out(70000);
        std::mt19937 rng(43);
        for (auto& b : out) {
            b = static_cast<uint8_t>(R(rng));
            w.FixedSymbol(b);
        }
        w.FixedSymbol(285).Bits(65535, 16).FixedDistance(31).Bits(16383, 14).FixedSymbol(256);
        for (std::size_t i = 0; i < 65538; ++i) {
            out.push_back(out[out.size() - 65536]);
        }
        cases.push_back({"Deflate64, a copy of 65,538 bytes", out, w.Bytes(), true, 65538});
    }
    const std::string full_message = std::string(AbInflateMessage(TAbInflateCause::kOutputFull));
    for (const Case& c : cases) {
        for (const std::size_t capacity :
             {std::size_t{0}, std::size_t{1}, std::size_t{300}, c.data.size() / 2,
              c.data.size() - 300, c.data.size() - 1}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer of " + std::to_string(capacity));
            const TBufferOutcome got = BufferInflate(c.stream, capacity, c.deflate64);
            EXPECT_NE(got.error.find(full_message), std::string::npos) << got.error;
            EXPECT_TRUE(got.guard_intact) << "stored past the buffer";
            const std::size_t decoded = capacity > c.last_symbol ? capacity - c.last_symbol : 0;
            EXPECT_TRUE(std::equal(c.data.begin(),
                                   c.data.begin() + static_cast<std::ptrdiff_t>(decoded),
                                   got.buffer.begin()))
                << "the bytes decoded before the end differ";
        }
        SCOPED_TRACE(std::string(c.name) + ", buffer of its size");
        const TBufferOutcome exact = BufferInflate(c.stream, c.data.size(), c.deflate64);
        EXPECT_EQ(exact.error, "");
        EXPECT_TRUE(exact.buffer == c.data);
    }
}

// Damaged streams (cut short, bits flipped) fail in InflateToBuffer with Inflate's message and
// source position, and the buffer starts with everything Inflate wrote; intact ones give
// Inflate's output and CRC-32, also without the checksum.
TEST(InflateToBuffer, DamagedStreams_FailAsInflateDoes) {
    std::mt19937 rng(2027);
    TAbInflateWorkspace workspace;
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = R(rng) % 70000;
        std::vector<uint8_t> data =
            round % 2 == 0 ? TextBytes(n, R(rng)) : RepetitiveBytes(n, R(rng));
        std::vector<uint8_t> stream =
            ZlibDeflate(data, static_cast<int>(R(rng) % 10),
                        round % 5 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY, 15, 8);
        switch (round % 4) {
            case 0:
                break;
            case 1:
                stream.resize(R(rng) % (stream.size() + 1));
                break;
            default:
                for (int k = 0; k < 1 + static_cast<int>(R(rng) % 4) && !stream.empty(); ++k) {
                    stream[R(rng) % stream.size()] ^= static_cast<uint8_t>(1u << (R(rng) % 8));
                }
                break;
        }
        const bool deflate64 = round % 3 == 0;
        const uint32_t options = round % 7 == 0 ? kAbNoChecksumOption : 0;
        SCOPED_TRACE("round " + std::to_string(round));
        const TInflateOutcome expected = RealInflate(stream, deflate64, nullptr, options);
        // A buffer of exactly the bytes Inflate produced, or a little or a block more.
        const std::size_t capacity = expected.output.size() + (round % 3 == 0   ? 0
                                                               : round % 3 == 1 ? 5
                                                                                : 1000);
        const TBufferOutcome got = BufferInflate(stream, capacity, deflate64,
                                                 round % 2 == 0 ? &workspace : nullptr, options);
        const std::string stored_cut = AbInflateMessage(TAbInflateCause::kNoMoreDataReadBuffer);
        if (expected.error.find(stored_cut) != std::string::npos &&
            got.error.find(AbInflateMessage(TAbInflateCause::kOutputFull)) != std::string::npos) {
            // A stored piece cut short whose length passes the end of the buffer: the room is
            // checked before the piece is read (see InflateToBuffer).
            EXPECT_LT(capacity, expected.output.size() + 16384);
            continue;
        }
        ASSERT_EQ(got.error, expected.error);
        ASSERT_EQ(got.consumed, expected.consumed);
        ASSERT_TRUE(StartsWith(got.buffer, expected.output)) << "output differs";
        if (expected.error.empty()) {
            EXPECT_EQ(got.size, expected.output.size());
            EXPECT_EQ(got.crc, expected.crc);
        }
        EXPECT_TRUE(got.guard_intact);
    }
}

}  // namespace
}  // namespace zip::testing
