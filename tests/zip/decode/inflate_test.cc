// Inflate: streams assembled bit by bit for what no encoder here emits (Deflate64 length
// 285, distances of 64 KiB after several slides, HDIST 32), one crafted stream per message of
// the failure table, the edge cases of the classic design (pieces written, source position),
// Deflate64 fixtures checked against MANIFEST.tsv, and archives made by 7-Zip at test time.
#include "zip/decode/inflate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "common/test_common.h"
#include "gtest/gtest.h"
#include "inflate_model.h"
#include "rtl/stream.h"
#include "zip/decode/inflate_internal.h"
#include "zip/errors.h"
#include "zip_fixture.h"

namespace zip::testing {
namespace {

std::string Failure(TAbInflateCause cause) {
    return "Korvane inflate error, possibly a corrupted compressed stream. (Internal cause: " +
           std::string(AbInflateMessage(cause)) + ")";
}

// Decodes with the real decoder and checks that the plain model agrees on everything.
TInflateOutcome Decode(const std::vector<uint8_t>& stream, bool deflate64) {
    const TInflateOutcome real = RealInflate(stream, deflate64);
    const TInflateOutcome model = ModelInflate(stream, deflate64);
    EXPECT_EQ(real.error, model.error);
    EXPECT_EQ(real.writes, model.writes);
    EXPECT_TRUE(real.output == model.output) << "output differs from the model";
    EXPECT_EQ(real.consumed, model.consumed);
    return real;
}

std::vector<uint8_t> Repeat(uint8_t value, std::size_t n) { return std::vector<uint8_t>(n, value); }

// Pseudo-random literals (fixed codes) followed by nothing: returns the bytes written.
std::vector<uint8_t> WriteRandomLiterals(TBitWriter& w, std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        b = static_cast<uint8_t>(rng());
        w.FixedSymbol(b);
    }
    return out;
}

void AppendCopy(std::vector<uint8_t>& out, std::size_t length, std::size_t distance) {
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(out[out.size() - distance]);
    }
}

// --- the classic edge cases ----------------------------------------------------------------

TEST(Inflate, EmptyFixedBlock_ProducesNothing) {
    const TInflateOutcome got = Decode({0x03, 0x00}, false);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.output.empty());
    EXPECT_TRUE(got.writes.empty());
    EXPECT_EQ(got.crc, 0u);
    EXPECT_EQ(got.consumed, 2);
}

TEST(Inflate, EmptyStoredBlock_ProducesNothing) {
    const TInflateOutcome got = Decode({0x01, 0x00, 0x00, 0xFF, 0xFF}, false);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.output.empty());
    EXPECT_EQ(got.consumed, 5);
}

TEST(Inflate, StoredBlockOf100000Bytes_LeavesInTwo32KiBPiecesAndTheRest) {
    std::vector<uint8_t> data(100000);
    std::mt19937 rng(3);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    // One stored block holds at most 65,535 bytes: a non-final block and a final one.
    TBitWriter w;
    w.Header(false, 0).AlignToByte();
    const std::size_t first = 65535;
    for (const std::size_t len : {first, data.size() - first}) {
        if (len != first) {
            w.Header(true, 0).AlignToByte();
        }
        w.Byte(static_cast<uint8_t>(len)).Byte(static_cast<uint8_t>(len >> 8));
        w.Byte(static_cast<uint8_t>(~len)).Byte(static_cast<uint8_t>(~len >> 8));
        const std::size_t from = len == first ? 0 : first;
        for (std::size_t i = 0; i < len; ++i) {
            w.Byte(data[from + i]);
        }
    }
    const TInflateOutcome got = Decode(w.Bytes(), false);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.output == data);
    EXPECT_EQ(got.writes, (std::vector<std::size_t>{32768, 32768, 100000 - 65536}));
    EXPECT_EQ(got.crc, Crc32(data));
}

TEST(Inflate, StoredBlockFillingTheWindowExactly_LeavesInOneFinalPiece) {
    // A buffer copy stops at the threshold without sliding; the final write-out then takes
    // all 65,536 bytes at once.
    TBitWriter w;
    w.Header(false, 0).AlignToByte().Byte(0xFF).Byte(0xFF).Byte(0x00).Byte(0x00);
    for (int i = 0; i < 65535; ++i) {
        w.Byte(static_cast<uint8_t>(i));
    }
    w.Header(true, 1).FixedSymbol('z').FixedSymbol(256);
    const TInflateOutcome no_slide = Decode(
        [] {
            TBitWriter v;
            v.Header(false, 0).AlignToByte().Byte(0xFF).Byte(0xFF).Byte(0).Byte(0);
            for (int i = 0; i < 65535; ++i) {
                v.Byte(static_cast<uint8_t>(i));
            }
            v.Header(true, 0).AlignToByte().Byte(1).Byte(0).Byte(0xFE).Byte(0xFF).Byte('y');
            return v.Bytes();
        }(),
        false);
    EXPECT_EQ(no_slide.writes, (std::vector<std::size_t>{65536}));
    // A literal after it slides at once.
    const TInflateOutcome got = Decode(w.Bytes(), false);
    EXPECT_EQ(got.writes, (std::vector<std::size_t>{32768, 32768}));
}

TEST(Inflate, CopyWithDistance1Length10_RepeatsTheLastByte) {
    TBitWriter w;
    w.Header(true, 1).FixedSymbol('x').FixedSymbol('q');
    w.FixedSymbol(264).FixedDistance(0);  // length 10, distance 1
    w.FixedSymbol(256);
    const TInflateOutcome got = Decode(w.Bytes(), false);
    EXPECT_EQ(got.error, "");
    std::vector<uint8_t> expected = {'x', 'q'};
    expected.insert(expected.end(), 10, 'q');
    EXPECT_TRUE(got.output == expected);
}

TEST(Inflate, Length285_Is258InDeflateAnd3Plus16ExtraBitsInDeflate64) {
    for (const bool deflate64 : {false, true}) {
        SCOPED_TRACE(deflate64 ? "Deflate64" : "Deflate");
        TBitWriter w;
        w.Header(true, 1).FixedSymbol('A');
        w.FixedSymbol(285);
        if (deflate64) {
            w.Bits(65535, 16);  // 3 + 65535 = 65,538
        }
        w.FixedDistance(0).FixedSymbol(256);
        const TInflateOutcome got = Decode(w.Bytes(), deflate64);
        EXPECT_EQ(got.error, "");
        EXPECT_TRUE(got.output == Repeat('A', deflate64 ? 1 + 65538 : 1 + 258));
    }
}

TEST(Inflate, Deflate64LongLengthsInARow_KeepTheWindowBounded) {
    // Each copy of 65,538 bytes adds more than a slide removes; the decoder slides ahead of
    // a copy that would not fit. Output and pieces as in the model.
    TBitWriter w;
    w.Header(true, 1).FixedSymbol('B');
    for (int i = 0; i < 40; ++i) {
        w.FixedSymbol(285).Bits(65535, 16).FixedDistance(0);
    }
    w.FixedSymbol(256);
    const TInflateOutcome got = Decode(w.Bytes(), true);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.output == Repeat('B', 1 + 40 * 65538));
}

TEST(Inflate, DistanceCodes30And31_Reach64KiBBackAfterSeveralSlides_InDeflate64) {
    TBitWriter w;
    w.Header(true, 1);
    std::vector<uint8_t> expected = WriteRandomLiterals(w, 300000, 17);
    // length 258 (symbol 284 with 31), distance 65,536 (symbol 31 with 16,383)
    w.FixedSymbol(284).Bits(31, 5).FixedDistance(31).Bits(16383, 14);
    AppendCopy(expected, 258, 65536);
    // length 3, distance 32,769 (symbol 30 with 0)
    w.FixedSymbol(257).FixedDistance(30).Bits(0, 14);
    AppendCopy(expected, 3, 32769);
    // length 65,538 from 49,153 back (symbol 31 with 0): an overlapping long copy
    w.FixedSymbol(285).Bits(65535, 16).FixedDistance(31).Bits(0, 14);
    AppendCopy(expected, 65538, 49153);
    w.FixedSymbol(256);
    const TInflateOutcome got = Decode(w.Bytes(), true);
    EXPECT_EQ(got.error, "");
    EXPECT_GE(got.writes.size(), 8u);
    EXPECT_TRUE(got.output == expected);
    EXPECT_EQ(got.crc, Crc32(expected));
}

// A dynamic block whose distance code covers 32 symbols: literal 'A' (1 bit), end of block
// and symbol 285 (2 bits each); distance symbols 0 and 31 (1 bit each).
std::vector<uint8_t> Hdist32Stream() {
    std::vector<uint8_t> lit(286, 0);
    lit['A'] = 1;
    lit[256] = 2;
    lit[285] = 2;
    std::vector<uint8_t> dist(32, 0);
    dist[0] = 1;
    dist[31] = 1;
    const auto lit_codes = CanonicalCodes(lit);
    const auto dist_codes = CanonicalCodes(dist);
    TBitWriter w;
    w.Header(true, 2).DynamicHeader(286, 32).CodeLengths(lit).CodeLengths(dist);
    w.Code(lit_codes['A'], 1);
    w.Code(lit_codes[285], 2).Bits(100, 16).Code(dist_codes[0], 1);  // 103 times 'A'
    w.Code(lit_codes[256], 2);
    return w.Bytes();
}

TEST(Inflate, Hdist32_IsAcceptedInDeflate64AndRefusedInDeflate) {
    const TInflateOutcome d64 = Decode(Hdist32Stream(), true);
    EXPECT_EQ(d64.error, "");
    EXPECT_TRUE(d64.output == Repeat('A', 104));
    const TInflateOutcome deflate = Decode(Hdist32Stream(), false);
    EXPECT_EQ(deflate.error, Failure(TAbInflateCause::kTooManyDistanceCodes));
}

TEST(Inflate, StreamFollowedByOtherBytes_LeavesSourceOnTheFirstByteAfterIt) {
    // Final fixed block "hi" + end of block is 3 + 8 + 8 + 7 = 26 bits: 4 bytes.
    TBitWriter w;
    w.Header(true, 1).FixedSymbol('h').FixedSymbol('i').FixedSymbol(256);
    std::vector<uint8_t> stream = w.Bytes();
    ASSERT_EQ(stream.size(), 4u);
    for (std::size_t tail = 0; tail < 40; ++tail) {
        SCOPED_TRACE("tail " + std::to_string(tail));
        std::vector<uint8_t> with_tail = stream;
        with_tail.insert(with_tail.end(), tail, 0x5A);
        const TInflateOutcome got = Decode(with_tail, false);
        EXPECT_EQ(got.consumed, 4);
        EXPECT_TRUE(got.output == (std::vector<uint8_t>{'h', 'i'}));
    }
}

TEST(Inflate, SourceStartingMidStream_IsReadFromItsPosition) {
    rtl::TMemoryStream source;
    const uint8_t bytes[] = {0xAA, 0xBB, 0x03, 0x00, 0xCC};
    source.Write(bytes, sizeof bytes);
    source.SetPosition(2);
    rtl::TMemoryStream dest;
    EXPECT_EQ(Inflate(source, dest, nullptr), 0u);
    EXPECT_EQ(source.Position(), 4);
    EXPECT_EQ(dest.Size(), 0);
}

// --- the failure table ---------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<uint8_t> stream;
    bool deflate64;
    TAbInflateCause cause;
};

std::vector<FailureCase> FailureCases() {
    std::vector<FailureCase> cases;
    cases.push_back({"block type 3", {0x07}, false, TAbInflateCause::kInvalidBlockType});
    cases.push_back({"stored NLEN",
                     {0x01, 0x05, 0x00, 0xFA, 0xFE},
                     false,
                     TAbInflateCause::kStoredLengthMismatch});
    {
        TBitWriter w;
        w.Header(true, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4);  // HLIT 287
        cases.push_back({"HLIT 287", w.Bytes(), false, TAbInflateCause::kTooManyLiteralCodes});
    }
    {
        TBitWriter w;
        w.Header(true, 2).Bits(0, 5).Bits(30, 5).Bits(0, 4);  // HDIST 31
        cases.push_back({"HDIST 31", w.Bytes(), false, TAbInflateCause::kTooManyDistanceCodes});
    }
    {
        // Every code-length symbol has 5 bits: codes 19 to 31 are unused.
        TBitWriter w;
        w.Header(true, 2).DynamicHeader(257, 1).CodeLengthSymbol(8).CodeLengthSymbol(31);
        cases.push_back(
            {"code-length code unused", w.Bytes(), false, TAbInflateCause::kCodeLengthSymbol});
    }
    {
        TBitWriter w;
        w.Header(true, 1).FixedSymbol('a').FixedSymbol(286);
        cases.push_back({"length symbol 286", w.Bytes(), false, TAbInflateCause::kLengthSymbol});
    }
    {
        TBitWriter w;
        w.Header(true, 1).FixedSymbol('a').FixedSymbol(287);
        cases.push_back(
            {"length symbol 287 (Deflate64)", w.Bytes(), true, TAbInflateCause::kLengthSymbol});
    }
    for (const int symbol : {30, 31}) {
        TBitWriter w;
        w.Header(true, 1).FixedSymbol('a').FixedSymbol(257).FixedDistance(symbol);
        cases.push_back({"distance symbol 30/31 in Deflate", w.Bytes(), false,
                         TAbInflateCause::kDistanceSymbol});
    }
    cases.push_back({"empty input", {}, false, TAbInflateCause::kNoMoreDataReadBit});
    {
        // A non-final block that ends one bit before the end of the second word: the next
        // header's first bit is there, its type is not. 3 + 8 + 5 * 9 + 7 = 63 bits.
        TBitWriter w;
        w.Header(false, 1).FixedSymbol('A');
        for (int i = 0; i < 5; ++i) {
            w.FixedSymbol(200);
        }
        w.FixedSymbol(256);
        cases.push_back({"header cut after its first bit", w.Bytes(), false,
                         TAbInflateCause::kNoMoreDataReadBits});
    }
    {
        // A literal code runs past the last (zero-completed) word: 3 + 8 + 8 + 9 = 28 bits,
        // then the first 4 bits of 'A' (0111 0001). The bits peeked past the end are zero,
        // so the literal 0111 0000 ('@') is added before its code cannot be discarded.
        TBitWriter w;
        w.Header(false, 1).FixedSymbol('a').FixedSymbol('b').FixedSymbol(200).Code(0x7, 4);
        cases.push_back(
            {"literal code cut", w.Bytes(), false, TAbInflateCause::kNoMoreDataDiscardBits});
    }
    {
        std::vector<uint8_t> s = {0x00, 100, 0, 155, 255};
        s.insert(s.end(), 50, 0x11);
        cases.push_back({"stored block cut", s, false, TAbInflateCause::kNoMoreDataReadBuffer});
    }
    {
        // Deflate64 has no distance symbol check; an unused distance code still fails.
        std::vector<uint8_t> lit(258, 0);
        lit['A'] = 1;
        lit[256] = 2;
        lit[257] = 2;
        std::vector<uint8_t> dist(1, 1);  // one distance code of 1 bit: code 1 is unused
        const auto lc = CanonicalCodes(lit);
        TBitWriter w;
        w.Header(true, 2).DynamicHeader(258, 1).CodeLengths(lit).CodeLengths(dist);
        w.Code(lc['A'], 1).Code(lc[257], 2).Bits(1, 1);
        cases.push_back({"unused distance code (Deflate64)", w.Bytes(), true,
                         TAbInflateCause::kDistance64Symbol});
        cases.push_back(
            {"unused distance code (Deflate)", w.Bytes(), false, TAbInflateCause::kDistanceSymbol});
    }
    {
        TBitWriter w;
        w.Header(true, 1).FixedSymbol('a').FixedSymbol(257).FixedDistance(1);  // distance 2
        cases.push_back(
            {"distance before the output", w.Bytes(), false, TAbInflateCause::kDistanceTooFar});
    }
    {
        TBitWriter w;
        w.Header(true, 2).DynamicHeader(257, 1).CodeLengthSymbol(16).Bits(0, 2);
        cases.push_back(
            {"repeat 16 first", w.Bytes(), false, TAbInflateCause::kRepeatWithoutLength});
    }
    {
        // 257 + 1 lengths; two runs of 138 zeros pass the end.
        TBitWriter w;
        w.Header(true, 2).DynamicHeader(257, 1).CodeLengthSymbol(18).Bits(127, 7);
        w.CodeLengthSymbol(18).Bits(127, 7);
        cases.push_back({"repeat past the end", w.Bytes(), false, TAbInflateCause::kRepeatPastEnd});
    }
    {
        // The literal/length code leaves 'x' unused: a code that no symbol fills.
        std::vector<uint8_t> lit(257, 0);
        lit['A'] = 2;
        lit[256] = 2;
        const auto lc = CanonicalCodes(lit);
        TBitWriter w;
        w.Header(true, 2).DynamicHeader(257, 1).CodeLengths(lit).CodeLengths({0});
        w.Code(lc['A'], 2).Code(3, 2);
        cases.push_back(
            {"unused literal/length code", w.Bytes(), false, TAbInflateCause::kLengthSymbol});
    }
    return cases;
}

TEST(Inflate, CorruptStreams_RaiseTheMessageOfTheirCheck) {
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        const TInflateOutcome got = Decode(c.stream, c.deflate64);
        EXPECT_EQ(got.error, Failure(c.cause));
    }
}

// Inputs the fuzz targets found (the first byte selects Deflate64, as in fuzz/), decoded
// as the model does.
TEST(Inflate, FuzzerFindings_DecodeLikeTheModel) {
    struct Finding {
        const char* what;
        std::vector<uint8_t> input;
        TAbInflateCause cause;
    };
    const Finding findings[] = {
        {"empty Deflate64 stream (the model once copied from a null pointer)",
         {0x63},
         TAbInflateCause::kNoMoreDataReadBit},
        {"over-subscribed literal code of at most 11 bits (literal pairs were made from "
         "replicas a later symbol had overwritten)",
         {
             0x01, 0x05, 0xC1, 0x4D, 0x48, 0xF2, 0x00, 0x00, 0x00, 0xD0, 0x4E, 0x98, 0xDC, 0x70,
             0x36, 0x28, 0x47, 0xB3, 0x41, 0x39, 0x2A, 0xE0, 0x40, 0x15, 0xA4, 0xBD, 0x52, 0xFC,
             0x7A, 0x38, 0x50, 0x05, 0x69, 0x2E, 0x14, 0x1F, 0x00, 0xBF, 0x5E, 0x33, 0x21, 0x75,
             0xCC, 0x8F, 0xDF, 0x02, 0x8F, 0x91, 0x59, 0xED, 0x9E, 0xA8, 0x9A, 0xEB, 0x32, 0x3F,
             0x15, 0x56, 0x8F, 0xD2, 0xBE, 0xE6, 0xB1, 0x01, 0xB8, 0x98, 0xAE, 0x29, 0x38, 0x79,
             0x00, 0x00, 0x20, 0x60, 0x00, 0x00, 0x2F, 0x06, 0x1A, 0x46, 0xA2, 0xFB, 0xD6, 0x3E,
             0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E,
             0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x3E,
             0x3E, 0x3E, 0x3E, 0x3E, 0x24, 0xD9, 0x45, 0xE7, 0x7A, 0xDD, 0xDF, 0xF1, 0x62, 0xDE,
             0x99, 0xAC, 0x20, 0x00, 0x8B, 0x1D, 0xD8, 0x0E, 0x2D, 0x52, 0x05, 0x5D, 0xA6, 0x2F,
             0xE1, 0x28, 0x69, 0x41, 0xF7, 0x7F,
         },
         TAbInflateCause::kNoMoreDataDiscardBits},
    };
    for (const Finding& f : findings) {
        SCOPED_TRACE(f.what);
        const std::vector<uint8_t> stream(f.input.begin() + 1, f.input.end());
        const TInflateOutcome got = Decode(stream, (f.input[0] & 1) != 0);
        EXPECT_EQ(got.error, Failure(f.cause));
    }
}

TEST(Inflate, FailedDecoding_WritesWhatWasDecodedAndRewindsTheSource) {
    // 70,000 literals then an invalid symbol: one slide happened; the rest is written out.
    TBitWriter w;
    w.Header(true, 1);
    const std::vector<uint8_t> literals = WriteRandomLiterals(w, 70000, 5);
    w.FixedSymbol(286);
    const std::size_t bits_before_error = w.BitCount() - 8;
    std::vector<uint8_t> stream = w.Bytes();
    stream.insert(stream.end(), 100, 0xEE);
    const TInflateOutcome got = Decode(stream, false);
    EXPECT_EQ(got.error, Failure(TAbInflateCause::kLengthSymbol));
    EXPECT_TRUE(got.output == literals);
    EXPECT_EQ(got.writes, (std::vector<std::size_t>{32768, 70000 - 32768}));
    EXPECT_EQ(got.consumed, static_cast<int64_t>((bits_before_error + 7) / 8));
}

TEST(Inflate, StreamCutInsideANonFinalBlock_Fails) {
    TBitWriter w;
    w.Header(false, 1);
    WriteRandomLiterals(w, 20000, 9);
    w.FixedSymbol(256).Header(true, 1).FixedSymbol('z').FixedSymbol('z').FixedSymbol(256);
    const std::vector<uint8_t> full = w.Bytes();
    int no_more_data = 0;
    for (std::size_t cut = 6; cut < 200; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        const std::vector<uint8_t> part(full.begin(),
                                        full.end() - static_cast<std::ptrdiff_t>(cut));
        const TInflateOutcome got = Decode(part, false);
        EXPECT_NE(got.error, "");
        no_more_data += got.error.find("no more compressed data in stream") != std::string::npos;
    }
    // Past the end the bits read as zero, and seven zero bits are the fixed end-of-block
    // code, so most cuts end the block and then run out reading the next header.
    EXPECT_GT(no_more_data, 150);
}

// Guards that no stream reaches: the bit counts are constants of the decoder, and decode
// tables built from code lengths never hold a code-length entry without a length.
TEST(Inflate, BitInputGuards_RaiseTheirMessages) {
    rtl::TMemoryStream source;
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    source.Write(bytes, sizeof bytes);
    source.SetPosition(0);
    TAbDfInBitStream bits(source);
    const auto message_of = [](auto&& call) {
        try {
            call();
        } catch (const EAbInternalInflateError& e) {
            return e.Message();
        }
        return std::string("no error");
    };
    EXPECT_EQ(message_of([&] { bits.ReadBits(0); }),
              AbInflateMessage(TAbInflateCause::kReadBitsCount));
    EXPECT_EQ(message_of([&] { bits.ReadBits(17); }),
              AbInflateMessage(TAbInflateCause::kReadBitsCount));
    EXPECT_EQ(message_of([&] { bits.DiscardMoreBits(33); }),
              AbInflateMessage(TAbInflateCause::kDiscardBitsCount));
    EXPECT_EQ(message_of([&] { bits.DiscardMoreBits(0); }),
              AbInflateMessage(TAbInflateCause::kDiscardBitsCount));
    EXPECT_EQ(bits.ReadBits(16), 0x0201u);
    EXPECT_EQ(bits.PeekBits(32), 0x06050403u);

    uint32_t table[TAbDfDecodeHuffmanTree::kCodeLengthEntries];
    TAbDfDecodeHuffmanTree tree(19, 7, TAbDfTreeKind::kCodeLengths, false, table);
    std::fill(std::begin(table), std::end(table), entry::Make(5, 0, 0, 0));  // no length
    uint8_t lengths[318];
    EXPECT_EQ(message_of([&] { ReadLitDistCodeLengths(bits, tree, lengths, 258); }),
              AbInflateMessage(TAbInflateCause::kCodeLengthOutOfRange));
}

TEST(Inflate, ErrorOfTheDestination_PassesUnchangedAndIsNotRepeated) {
    class FullStream : public rtl::TStream {
      public:
        int writes = 0;
        std::size_t Read(void*, std::size_t) override { return 0; }
        std::size_t Write(const void*, std::size_t) override {
            ++writes;
            return 0;
        }
        int64_t Seek(int64_t, rtl::TSeekOrigin) override { return 0; }
    };
    TBitWriter w;
    w.Header(true, 1).FixedSymbol('a').FixedSymbol(256);
    rtl::TMemoryStream source;
    source.Write(w.Bytes().data(), w.Bytes().size());
    source.SetPosition(0);
    FullStream dest;
    EXPECT_THROW(Inflate(source, dest, nullptr), rtl::EWriteError);
    EXPECT_EQ(dest.writes, 1);
    EXPECT_EQ(source.Position(), static_cast<int64_t>(w.Bytes().size()));
}

// A destination that keeps every write and raises after its second one, as the item
// pipeline's output stream does when the progress handler aborts: the bytes of that write
// are taken, then the abort comes.
class AbortAfterSecondWriteStream : public rtl::TStream {
  public:
    std::vector<uint8_t> data;
    std::vector<std::size_t> writes;
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        data.insert(data.end(), p, p + count);
        writes.push_back(count);
        if (writes.size() == 2) {
            throw EAbUserAbort();
        }
        return count;
    }
    int64_t Seek(int64_t, rtl::TSeekOrigin) override { return 0; }
};

// The classic order: a literal is added, the window slides, then the literal's code is
// discarded; a copy is added after its distance was discarded. When the write of the second
// slide raises, the abort passes unchanged, nothing more is written (so every byte arrives
// once: the two pieces, in order) and the source stands after the bits discarded.
TEST(Inflate, DestinationRaisingInASlide_IsNotWrittenAgain) {
    for (const bool by_copy : {false, true}) {
        SCOPED_TRACE(by_copy ? "slide after a copy" : "slide after a literal");
        // The second slide falls due when the output reaches 98,304 bytes (32 KiB written,
        // 64 KiB unwritten).
        constexpr std::size_t kSecondSlideAt = 98304;
        TBitWriter w;
        w.Header(true, 1);
        const std::size_t literal_count = by_copy ? kSecondSlideAt - 100 : kSecondSlideAt + 5000;
        const std::vector<uint8_t> literals = WriteRandomLiterals(w, literal_count, 21);
        std::size_t bits_used = 3;
        for (std::size_t i = 0; i < std::min(literal_count, kSecondSlideAt - 1); ++i) {
            bits_used += literals[i] < 144 ? 8 : 9;
        }
        if (by_copy) {
            w.FixedSymbol(284).Bits(31, 5).FixedDistance(0);  // 258 bytes, distance 1
            bits_used += 8 + 5 + 5;
        }
        w.FixedSymbol(256);
        rtl::TMemoryStream source;
        source.Write(w.Bytes().data(), w.Bytes().size());
        source.SetPosition(0);
        AbortAfterSecondWriteStream dest;
        EXPECT_THROW(Inflate(source, dest, nullptr), EAbUserAbort);
        EXPECT_EQ(dest.writes, (std::vector<std::size_t>{32768, 32768}));
        EXPECT_TRUE(std::equal(dest.data.begin(), dest.data.end(), literals.begin()));
        EXPECT_EQ(source.Position(), static_cast<int64_t>((bits_used + 7) / 8));
    }
}

// A source whose second read raises (after 16,384 bytes): the error passes unchanged, and
// what was decoded before it is written out. The first read holds whole literals while at
// least 14 bits (the longest fixed code with a length's extra bits) are left: the decoder
// asks for more input only then, as the classic design does.
TEST(Inflate, SourceRaising_WritesWhatWasDecoded) {
    class FailingSource : public rtl::TMemoryStream {
      public:
        rtl::TPositionedSource* PositionedSource() override { return nullptr; }
        std::size_t Read(void* buffer, std::size_t count) override {
            if (++reads_ == 2) {
                throw rtl::EReadError();
            }
            return rtl::TMemoryStream::Read(buffer, count);
        }

      private:
        int reads_ = 0;
    };
    TBitWriter w;
    w.Header(true, 1);
    const std::vector<uint8_t> literals = WriteRandomLiterals(w, 40000, 8);
    w.FixedSymbol(256);
    FailingSource source;
    source.Write(w.Bytes().data(), w.Bytes().size());
    source.SetPosition(0);
    constexpr std::size_t kFirstReadBits = 16384 * 8;
    std::size_t bits_used = 3;
    std::size_t decoded = 0;
    while (kFirstReadBits - bits_used >= 14) {
        bits_used += literals[decoded++] < 144 ? 8 : 9;
    }
    rtl::TMemoryStream dest;
    EXPECT_THROW(Inflate(source, dest, nullptr), rtl::EReadError);
    ASSERT_EQ(dest.Size(), static_cast<int64_t>(decoded));
    EXPECT_EQ(std::memcmp(dest.Memory(), literals.data(), decoded), 0);
    EXPECT_EQ(source.Position(), static_cast<int64_t>((bits_used + 7) / 8));
}

// Over-subscribed code lengths (corrupt data) decode as the classic single table does:
// later symbols take the slots of earlier ones.
TEST(Inflate, OverSubscribedCodes_DecodeLikeTheSingleTable) {
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        // Longest codes of up to 15 bits, or at most 11 (one table level, literal pairs).
        const uint32_t longest = round % 3 == 0 ? 11 : 15;
        std::vector<uint8_t> lit(257 + rng() % 30, 0);
        for (auto& l : lit) {
            l = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : 1 + rng() % longest);
        }
        std::vector<uint8_t> dist(1 + rng() % 30, 0);
        for (auto& l : dist) {
            l = static_cast<uint8_t>(rng() % 16);
        }
        TBitWriter w;
        w.Header(true, 2).DynamicHeader(static_cast<int>(lit.size()),
                                        static_cast<int>(dist.size()));
        w.CodeLengths(lit).CodeLengths(dist);
        for (int i = 0; i < 400; ++i) {
            w.Bits(static_cast<uint32_t>(rng()), 16);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        Decode(w.Bytes(), round % 2 == 0);
    }
}

// --- fixtures ------------------------------------------------------------------------------

struct ManifestRow {
    uint32_t crc;
    uint64_t size;
};

// MANIFEST.tsv rows of one file, by raw entry name.
std::map<std::string, ManifestRow> ManifestOf(const std::string& file) {
    std::map<std::string, ManifestRow> rows;
    const auto path = FixturePath("MANIFEST.tsv");
    if (!path) {
        return rows;
    }
    std::ifstream in(*path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) {
            f.push_back(cell);
        }
        if (f.size() < 7 || f[0] != file) {
            continue;
        }
        std::string name = f[1];
        if (name.rfind("hex:", 0) == 0) {
            std::string raw;
            for (std::size_t i = 4; i + 1 < name.size(); i += 2) {
                raw.push_back(static_cast<char>(std::stoi(name.substr(i, 2), nullptr, 16)));
            }
            name = raw;
        }
        rows[name] = {static_cast<uint32_t>(std::stoul(f[4], nullptr, 16)), std::stoull(f[6])};
    }
    return rows;
}

TEST(InflateFixtures, Deflate64AndDeflateItems_MatchTheManifest) {
    const char* const files[] = {
        "real/commons-lorem-ipsum-deflate64.zip", "real/sharpcompress-Zip.deflate64.zip",
        "real/sharpcompress-Zip.deflate.zip",     "real/commons-COMPRESS-380.zip",
        "real/commons-COMPRESS-380-dd.zip",       "real/commons-COMPRESS-380-readbeyondmemory.zip",
        "generated/gen-deflate64-7z.zip",         "generated/gen-deflate64-len285-handmade.zip",
        "generated/gen-deflate-infozip-pipe.zip",
    };
    if (!FixturePath("MANIFEST.tsv")) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES does not point at the shared fixtures";
    }
    int decoded = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const auto path = FixturePath(file);
        ASSERT_TRUE(path.has_value());
        const std::vector<uint8_t> bytes = ReadFileBytes(*path);
        const auto manifest = ManifestOf(file);
        const auto entries = ReadZipEntries(bytes);
        ASSERT_FALSE(entries.empty());
        for (const TZipEntry& e : entries) {
            if (e.method != 8 && e.method != 9) {
                continue;
            }
            SCOPED_TRACE(e.name);
            ASSERT_EQ(manifest.count(e.name), 1u);
            const ManifestRow& row = manifest.at(e.name);
            std::vector<uint8_t> data = EntryData(bytes, e);
            const std::size_t compressed = data.size();
            data.insert(data.end(), 16, 0xA5);  // whatever follows in the archive
            const TInflateOutcome got = Decode(data, e.method == 9);
            EXPECT_EQ(got.error, "");
            EXPECT_EQ(got.output.size(), row.size);
            EXPECT_EQ(Crc32(got.output), row.crc);
            EXPECT_EQ(got.crc, row.crc);
            EXPECT_EQ(got.consumed, static_cast<int64_t>(compressed));
            ++decoded;
        }
    }
    EXPECT_EQ(decoded, 19);
}

TEST(InflateFixtures, ArchivesMadeBy7ZipWithDeflate64_Decode) {
    if (!HaveProgram("7z")) {
        SETUP_SKIP_MISSING(kLinuxTool) << "7z is not installed";
    }
    const std::string dir = MakeTempFolder();
    ASSERT_FALSE(dir.empty());
    // Text with repeats 40-60 KiB apart (beyond Deflate's window), random bytes, zeros.
    std::mt19937 rng(5);
    std::vector<uint8_t> far(400000);
    for (std::size_t i = 0; i < far.size(); ++i) {
        far[i] = i >= 50000 && rng() % 8 != 0 ? far[i - 40000 - (i / 1000) % 20000]
                                              : static_cast<uint8_t>('a' + rng() % 26);
    }
    std::vector<uint8_t> noise(100000);
    for (auto& b : noise) {
        b = static_cast<uint8_t>(rng());
    }
    const std::map<std::string, std::vector<uint8_t>> files = {
        {"far.txt", far}, {"noise.bin", noise}, {"zeros.bin", std::vector<uint8_t>(300000, 0)}};
    for (const auto& [name, content] : files) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
    }
    for (const char* level : {"-mx=1", "-mx=5", "-mx=9"}) {
        SCOPED_TRACE(level);
        const std::string archive = dir + "/out" + level + ".zip";
        ASSERT_TRUE(RunCommand("cd " + dir + " && 7z a -tzip -mm=Deflate64 " + level + " '" +
                               archive + "' far.txt noise.bin zeros.bin >/dev/null"));
        const std::vector<uint8_t> bytes = ReadFileBytes(archive);
        const auto entries = ReadZipEntries(bytes);
        ASSERT_EQ(entries.size(), 3u);
        for (const TZipEntry& e : entries) {
            SCOPED_TRACE(e.name);
            if (e.method == 0) {  // 7-Zip stores what does not compress
                EXPECT_TRUE(EntryData(bytes, e) == files.at(e.name));
                continue;
            }
            EXPECT_EQ(e.method, 9);
            const TInflateOutcome got = Decode(EntryData(bytes, e), e.method == 9);
            EXPECT_EQ(got.error, "");
            EXPECT_TRUE(got.output == files.at(e.name));
        }
    }
    RunCommand("rm -rf '" + dir + "'");
}

}  // namespace
}  // namespace zip::testing
