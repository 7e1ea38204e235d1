// TAbUnzipHelper on hand-made streams written from the ZIP application note's descriptions of
// shrinking, reducing and imploding (codes, follower sets, tree descriptions and canonical
// Shannon-Fano codes), and TabSlidingWindowStream's chunking, read-back range and messages.
// The corrupt-data limits (follower counts above 32, surplus tree runs, codes wider than 13
// bits, endless code walks) are checked to end inside the tables.
#include "zip/decode/unzip_helper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../decode/bit_writer.h"
#include "gtest/gtest.h"
#include "legacy_test_util.h"
#include "rtl/exceptions.h"
#include "zip/errors.h"

namespace {

using legacy_test::TRecordingStream;
using zip::TabSlidingWindowStream;
using zip::TAbUnzipHelper;
using zip::testing::TBitWriter;

// Checks the expander and its sliding window against streams built bit by bit and outputs worked
// out by hand. Small encoders for each method produce the compressed bytes; Expand and ExpandInto
// run them through a new TAbUnzipHelper, with its settings made before Execute, into an output
// stream that can also record the sizes and positions of its writes. The first groups compare the
// text; the later ones look at those records, at exceptions, and at TabSlidingWindowStream driven
// directly.
struct TSettings {
    uint8_t method = 1;
    // Where reduce and implode stop; shrink goes on to the end of its input.
    int32_t size = 0;
    uint8_t dictionary_size = 0;
    uint8_t tree_count = 0;
};

// Expands `data` into `out` (which may already hold bytes) with the settings.
void ExpandInto(const std::string& data, const TSettings& settings, rtl::TStream& out) {
    rtl::TMemoryStream in;
    in.WriteBuffer(data.data(), data.size());
    in.SetPosition(0);
    TAbUnzipHelper helper(in, out);
    helper.SetCompressionMethod(settings.method);
    helper.SetUncompressedSize(settings.size);
    helper.SetDictionarySize(settings.dictionary_size);
    helper.SetShannonFanoTreeCount(settings.tree_count);
    helper.Execute();
}

std::string Expand(const std::string& data, const TSettings& settings) {
    TRecordingStream out;
    ExpandInto(data, settings, out);
    return out.Text();
}

std::string Bytes(std::initializer_list<int> values) {
    // Built byte by byte so that zeros and values above 127 can stand in the stream.
    std::string bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// --- Shrink --------------------------------------------------------------------------------

struct TCode {
    uint32_t value;
    // Must match the width the decoder has reached: 9 at first, one more after each pair 256, 1.
    int bits;
};

std::string ShrinkCodes(const std::vector<TCode>& codes) {
    TBitWriter writer;
    for (const TCode& code : codes) {
        writer.Bits(code.value, code.bits);
    }
    return writer.ByteString();
}

TEST(Unshrink, Expand_LiteralsDefinedCodesAndCodeNotYetDefined) {
    // a, b (257 = ab), 257 (258 = ba), c (259 = abc), 260: not defined yet, so the previous
    // string plus its first character ("cc").
    const std::string data = ShrinkCodes({{'a', 9}, {'b', 9}, {257, 9}, {'c', 9}, {260, 9}});
    // The codes give a, b, ab, c and cc. 260 becomes cc only after it has been used, which is the
    // case under test.
    EXPECT_EQ(Expand(data, {.method = 1, .size = 7}), "ababccc");
}

TEST(Unshrink, PartialClear_FreesCodesThatAreNoPrefix) {
    // 257 = ab, 258 = ba, 259 = abc. The clear keeps 257 (prefix of 259) and frees 258 and
    // 259; the next new code is 258 (cd), then 259 (da).
    const std::string data = ShrinkCodes({{'a', 9},
                                          {'b', 9},
                                          {257, 9},
                                          {'c', 9},
                                          {256, 9},
                                          {2, 9},
                                          {'d', 9},
                                          {257, 9},
                                          {258, 9},
                                          {259, 9}});
    // The pieces are a, b, ab, c, d, ab, cd, da. Without the clear, 258 and 259 would still read
    // ba and abc. That 258 is cd also shows that c stays the previous code across the control
    // pair.
    EXPECT_EQ(Expand(data, {.method = 1, .size = 12}), "ababcdabcdda");
}

TEST(Unshrink, ControlCode1_WidensCodesFromTheNextCodeOn) {
    // The pair 256, 1 is itself sent in 9 bits and defines no code, so 257 is still the ab made by
    // the first two.
    const std::string data =
        ShrinkCodes({{'a', 9}, {'b', 9}, {256, 9}, {1, 9}, {257, 10}, {'c', 10}});
    EXPECT_EQ(Expand(data, {.method = 1, .size = 5}), "ababc");
}

TEST(Unshrink, Limits_EndEarlyInsideTheTables) {
    struct TCase {
        const char* why;
        std::vector<TCode> codes;
        std::string expected;
    };
    // The width starts at 9, so four widenings reach 13 and a fifth asks for 14. In the third case
    // 300 comes out as its low byte, 300 - 256 = 44, the comma; 301 then falls back on 300, which
    // is undefined too, so the walk stays there until its limit.
    const std::vector<TCase> cases = {
        {"13-bit codes are the widest",
         {{'a', 9},
          {256, 9},
          {1, 9},
          {256, 10},
          {1, 10},
          {256, 11},
          {1, 11},
          {256, 12},
          {1, 12},
          {'b', 13}},
         "ab"},
        {"a fifth widening asks for 14-bit codes: corrupt, the expansion ends",
         {{'a', 9},
          {256, 9},
          {1, 9},
          {256, 10},
          {1, 10},
          {256, 11},
          {1, 11},
          {256, 12},
          {1, 12},
          {256, 13},
          {1, 13},
          {'b', 14}},
         "a"},
        {"an undefined first code, then a walk that never reaches a literal",
         {{300, 9}, {301, 9}, {'x', 9}},
         ","},
        {"unknown control sub-codes are ignored", {{'a', 9}, {256, 9}, {7, 9}, {'b', 9}}, "ab"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        // Two bytes are asked for in each case; an early end shows as shorter output, not as an
        // exception.
        EXPECT_EQ(Expand(ShrinkCodes(c.codes), {.method = 1, .size = 2}), c.expected);
    }
}

TEST(Unshrink, Stop_RunsUntilTheInputEndsNotAtTheSize) {
    // Cut to 3 bytes, these 27 bits keep 24: two whole codes and 6 bits of the third.
    const std::string data = ShrinkCodes({{'a', 9}, {'b', 9}, {'c', 9}});
    EXPECT_EQ(Expand(data, {.method = 1, .size = 1}), "abc");
    // A code cut short by the end of the input is not used.
    EXPECT_EQ(Expand(data.substr(0, 3), {.method = 1, .size = 3}), "ab");
    EXPECT_EQ(Expand("", {.method = 1, .size = 3}), "");
}

// --- Reduce --------------------------------------------------------------------------------

// Encodes `symbols` (the byte stream after DLE coding) through follower sets, as a reducing
// compressor would: the sets for characters 255 down to 0, then each symbol by the set of
// the previous one.
std::string ReduceStream(const std::map<int, std::string>& sets, const std::string& symbols) {
    TBitWriter writer;
    // The decoder reads the sets in this same falling order. A set may hold at most 63 followers,
    // the largest 6-bit count.
    for (int ch = 255; ch >= 0; --ch) {
        const auto found = sets.find(ch);
        const std::string set = found == sets.end() ? std::string() : found->second;
        writer.Bits(static_cast<uint32_t>(set.size()), 6);
        for (const char follower : set) {
            writer.Bits(static_cast<uint8_t>(follower), 8);
        }
    }
    // The decoder takes 0 as the character before the first one.
    int last = 0;
    for (const char symbol : symbols) {
        const auto ch = static_cast<uint8_t>(symbol);
        const auto found = sets.find(last);
        const std::string set = found == sets.end() ? std::string() : found->second;
        const std::size_t index = set.find(static_cast<char>(ch));
        // An empty set has no flag bit; otherwise 1 announces a full character and 0 an index into
        // the set.
        if (set.empty()) {
            writer.Bits(ch, 8);
        } else if (index == std::string::npos) {
            writer.Bits(1, 1);
            writer.Bits(ch, 8);
        } else {
            // Must be the decoder's width rule: at least 1 bit, and 3 bits for 5 followers.
            int bits = 1;
            while ((std::size_t{1} << bits) < set.size()) {
                ++bits;
            }
            writer.Bits(0, 1);
            writer.Bits(static_cast<uint32_t>(index), bits);
        }
        // The escape byte 144 and the bytes after it count as predecessors too, not only text.
        last = ch;
    }
    return writer.ByteString();
}

TEST(Unreduce, Expand_CopiesLiteralsAndDle) {
    const std::string text = legacy_test::SampleText(600, 7);
    struct TCase {
        const char* why;
        uint8_t method;
        std::string symbols;
        std::string expected;
    };
    // In the first case V = 1 with 3 after it means length 1 + 3 = 4 and distance 3 + 1 = 4. The
    // 386 bytes of the fifth are one z and a copy of 385 at distance 1; the 29 of the sixth are 1
    // + 15 + 10 + 3.
    std::vector<TCase> cases = {
        {"copy of 4 at distance 4", 2, "abcd" + Bytes({144, 0x01, 3}), "abcdabcd"},
        {"DLE followed by 0 is a literal 144", 2, "a" + Bytes({144, 0}) + "b",
         "a" + Bytes({144}) + "b"},
        {"a copy before the start gives zeros", 2, Bytes({144, 0x02, 9}), std::string(5, '\0')},
        {"a copy partly before the start", 2, "xy" + Bytes({144, 0x01, 3}),
         "xy" + std::string(2, '\0') + "xy"},
        {"factor 1: length 0x7F reads one more byte, 0x7F + 255 + 3 in all", 2,
         "z" + Bytes({144, 0x7F, 255, 0}), std::string(386, 'z')},
        {"factor 4: length 0x0F reads one more byte", 5, "z" + Bytes({144, 0x0F, 10, 0}),
         std::string(29, 'z')},
    };
    // Each factor splits V differently: distance 300 is D = 1 above the byte 43.
    for (int factor = 1; factor <= 4; ++factor) {
        // V is 0x82, 0x42, 0x22 and 0x12 for factors 1 to 4. The low bits give length 2 + 3 = 5
        // and the distance is 256 + 43 + 1 = 300, so the copy starts at byte 300 of the 600.
        const int v = (1 << (8 - factor)) | 2;
        cases.push_back({"distance 300 at each factor", static_cast<uint8_t>(factor + 1),
                         text + Bytes({144, v, 43}), text + text.substr(300, 5)});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.why) + ", method " + std::to_string(c.method));
        // Without sets the stream is 192 zero bytes (256 counts of 6 bits) and then one byte per
        // symbol.
        const std::string data = ReduceStream({}, c.symbols);
        EXPECT_EQ(
            Expand(data, {.method = c.method, .size = static_cast<int32_t>(c.expected.size())}),
            c.expected);
    }
}

TEST(Unreduce, FollowerSets_CodeCharactersByTheirPredecessor) {
    // After 0 (the start) 'a' is follower 0 of 1 (a 1-bit index); after 'a', 'b' and 'c' are
    // followers (1 bit); after 'c', 'a' is follower 4 of 5 (3 bits); 'd' after 'a' is no
    // follower and is sent in full.
    const std::map<int, std::string> sets = {{0, "a"}, {'a', "bc"}, {'c', "xyzwa"}};
    // b has no set, so the c after it is sent in 8 bits without a flag.
    const std::string symbols = "abcacad";
    EXPECT_EQ(Expand(ReduceStream(sets, symbols), {.method = 3, .size = 7}), symbols);
}

TEST(Unreduce, Limits_FollowerCountAbove32StaysInsideTheSet) {
    // A 6-bit count can say 63; the index (6 bits) then reaches follower 62.
    std::string set;
    for (int i = 0; i < 63; ++i) {
        set.push_back(static_cast<char>(100 + i));
    }
    // 162 is follower 62, as 100 + 62; the 100 after it meets an empty set and is sent in full.
    const std::string symbols = Bytes({162, 100});
    EXPECT_EQ(Expand(ReduceStream({{0, set}}, symbols), {.method = 2, .size = 2}),
              Bytes({162, 100}));
}

TEST(Unreduce, Stop_AtTheSizeOrTheEndOfTheInput) {
    // The characters start at byte 192, after the empty sets, one byte each, so the cuts below
    // count from there.
    const std::string data = ReduceStream({}, "abcdef");
    EXPECT_EQ(Expand(data, {.method = 2, .size = 3}), "abc");
    // Cut inside the fourth character: three whole characters come out.
    EXPECT_EQ(Expand(data.substr(0, 192 + 3), {.method = 2, .size = 6}), "abc");
    // The follower sets alone, or less.
    EXPECT_EQ(Expand(data.substr(0, 100), {.method = 2, .size = 6}), "");
}

// --- Implode -------------------------------------------------------------------------------

// Imploded streams with uniform trees: 256 literals of 8 bits, 64 lengths and 64 distances of
// 6 bits. With equal lengths the application note's code assignment gives value v the code
// (count - 1 - v), sent most significant bit first.
class TImplodeWriter {
  public:
    // `surplus_length_runs`: the length tree's description goes on for 64 more entries
    // (of bit length 1), beyond the 64 the tree has.
    TImplodeWriter(bool large_dictionary, bool literal_tree, bool surplus_length_runs = false)
        : dictionary_bits_(large_dictionary ? 7 : 6),
          literal_tree_(literal_tree),
          minimum_(literal_tree ? 3 : 2) {
        // The descriptions come first in the stream, in the order the decoder reads them: literals
        // if present, lengths, distances.
        if (literal_tree_) {
            UniformTree(256, 8);
        }
        UniformTree(64, 6, surplus_length_runs ? 64 : 0);
        UniformTree(64, 6);
    }
    // A tree description: `count` entries of `bit_length` in runs of 16, then `surplus`
    // entries of bit length 1.
    void UniformTree(int count, int bit_length, int surplus = 0) {
        // The leading byte is the number of runs less 1, so count and surplus must be multiples of
        // 16. 256 entries of 8 bits become 15 and sixteen bytes 0xF7; 64 of 6 bits become 3 and
        // four bytes 0xF5.
        writer_.Bits(static_cast<uint32_t>((count + surplus) / 16 - 1), 8);
        for (int i = 0; i < count / 16; ++i) {
            writer_.Bits(static_cast<uint32_t>(0xF0 | (bit_length - 1)), 8);
        }
        for (int i = 0; i < surplus / 16; ++i) {
            // Sixteen entries of bit length 1. The decoder has to read these runs to stay in step,
            // yet leave them out of the tree.
            writer_.Bits(0xF0, 8);
        }
    }
    void Literal(uint8_t value) {
        writer_.Bits(1, 1);
        if (literal_tree_) {
            // Tree codes go out most significant bit first through Code, plain fields least
            // significant first through Bits. The literal a (97) is sent as code 158.
            writer_.Code(255U - value, 8);
        } else {
            writer_.Bits(value, 8);
        }
    }
    void Literals(const std::string& text) {
        for (const char c : text) {
            Literal(static_cast<uint8_t>(c));
        }
    }
    // The distance counts back from 1, and the length must be at least minimum_ or the unsigned
    // subtraction wraps. With 7 low bits distance 200 is 199 = 1 * 128 + 71: 71 in plain bits,
    // then code 62. Six upper bits limit the distance to 4096, or 8192 with the large dictionary.
    void Copy(uint32_t distance, uint32_t length) {
        writer_.Bits(0, 1);
        const uint32_t d = distance - 1;
        writer_.Bits(d & ((1U << dictionary_bits_) - 1), dictionary_bits_);
        writer_.Code(63U - (d >> dictionary_bits_), 6);
        const uint32_t l = length - minimum_;
        // Value 63 has code 0 and announces 8 more bits, so the longest copy is minimum_ + 63 +
        // 255.
        if (l >= 63) {
            writer_.Code(0, 6);
            writer_.Bits(l - 63, 8);
        } else {
            writer_.Code(63U - l, 6);
        }
    }
    std::string Bytes() const { return writer_.ByteString(); }

  private:
    TBitWriter writer_;
    int dictionary_bits_;
    bool literal_tree_;
    uint32_t minimum_;
};

TEST(Unimplode, Expand_TreesDictionariesAndMatchLengths) {
    const std::string text = legacy_test::SampleText(300, 11);
    struct TCase {
        const char* why;
        bool large_dictionary;
        bool literal_tree;
        std::string expected;
        std::string data;
    };
    std::vector<TCase> cases;
    {
        TImplodeWriter w(false, false);
        w.Literals("ab");
        w.Copy(2, 2);
        cases.push_back(
            {"2 trees: 8-bit literals, minimum match 2", false, false, "abab", w.Bytes()});
    }
    {
        TImplodeWriter w(false, true);
        w.Literals("abc");
        w.Copy(3, 3);
        cases.push_back(
            {"3 trees: literal tree, minimum match 3", false, true, "abcabc", w.Bytes()});
    }
    for (const bool literal_tree : {false, true}) {
        TImplodeWriter w(true, literal_tree);
        w.Literals(text);
        w.Copy(200, 10);
        cases.push_back({"8 KiB dictionary: 7 low distance bits", true, literal_tree,
                         text + text.substr(100, 10), w.Bytes()});
    }
    for (const bool literal_tree : {false, true}) {
        const uint32_t minimum = literal_tree ? 3 : 2;
        TImplodeWriter w(false, literal_tree);
        w.Literals("q");
        // The length value is 83: 63 through the tree and 20 in the extra bits. Distance 1 repeats
        // the q.
        w.Copy(1, minimum + 63 + 20);
        cases.push_back({"length value 63 adds the next 8 bits", false, literal_tree,
                         std::string(1 + minimum + 63 + 20, 'q'), w.Bytes()});
    }
    {
        TImplodeWriter w(false, false);
        // The four zeros from before the start count as output. With x that makes 5 bytes, so
        // distance 3 then reads two of the zeros and the x.
        w.Copy(5, 4);
        w.Literals("x");
        w.Copy(3, 3);
        cases.push_back({"copies before the start give zeros", false, false,
                         std::string(4, '\0') + "x" + std::string(2, '\0') + "x", w.Bytes()});
    }
    {
        TImplodeWriter w(false, false, /*surplus_length_runs=*/true);
        w.Literals("ab");
        w.Copy(2, 2);
        cases.push_back(
            {"a length tree described with 64 entries too many", false, false, "abab", w.Bytes()});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The size equals the expected length, which is what ends these expansions; spare bits in
        // the last byte are not decoded.
        const TSettings settings = {
            .method = 6,
            .size = static_cast<int32_t>(c.expected.size()),
            .dictionary_size = static_cast<uint8_t>(c.large_dictionary ? 2 : 1),
            .tree_count = static_cast<uint8_t>(c.literal_tree ? 3 : 2)};
        EXPECT_EQ(Expand(c.data, settings), c.expected);
    }
}

TEST(Unimplode, Stop_AtTheSizeOrTheEndOfTheInput) {
    TImplodeWriter w(false, true);
    w.Literals("abcdef");
    // 27 bytes of trees (17, 5 and 5), then six literals of 9 bits in 7 bytes. Without the last
    // byte 48 bits remain, five literals and 3 bits; 10 bytes end inside the literal tree.
    const std::string data = w.Bytes();
    const TSettings settings = {.method = 6, .size = 3, .dictionary_size = 1, .tree_count = 3};
    EXPECT_EQ(Expand(data, settings), "abc");
    TSettings whole = settings;
    whole.size = 6;
    EXPECT_EQ(Expand(data.substr(0, data.size() - 1), whole), "abcde");
    EXPECT_EQ(Expand(data.substr(0, 10), whole), "");
}

// --- The helper ------------------------------------------------------------------------------

TEST(UnzipHelper, Execute_MethodOutside1To6_RaisesInvalidMethod) {
    for (const int method : {0, 7, 8, 12, 255}) {
        SCOPED_TRACE(method);
        rtl::TMemoryStream in;
        rtl::TMemoryStream out;
        TAbUnzipHelper helper(in, out);
        helper.SetCompressionMethod(static_cast<uint8_t>(method));
        helper.SetUncompressedSize(10);
        try {
            helper.Execute();
            ADD_FAILURE() << "no exception";
        } catch (const zip::EAbZipInvalidMethod& e) {
            EXPECT_EQ(e.ErrorCode(), 2);
            EXPECT_STREQ(e.what(), zip::AbMessage(zip::TAbMessageId::abunknowncompressionmethods));
        }
    }
    rtl::TMemoryStream in;
    rtl::TMemoryStream out;
    // A new helper is set to method 8, which the loop above shows to be refused, so the method has
    // to be set before Execute.
    EXPECT_EQ(TAbUnzipHelper(in, out).CompressionMethod(), 8);
}

TEST(UnzipHelper, Output_Methods2To6StartAtPosition0_Method1AtThePosition) {
    // Bytes already in the output show where the expansion lands: its text replaces some of them
    // and the rest must stay.
    const std::string held(20, 'X');
    {
        TRecordingStream out;
        // The position is now 20, yet the text is expected at 0.
        out.WriteBuffer(held.data(), held.size());
        ExpandInto(ReduceStream({}, "abc"), {.method = 2, .size = 3}, out);
        EXPECT_EQ(out.Text(), "abc" + held.substr(3));
    }
    {
        TImplodeWriter w(false, false);
        w.Literals("abc");
        TRecordingStream out;
        out.WriteBuffer(held.data(), held.size());
        ExpandInto(w.Bytes(), {.method = 6, .size = 3, .dictionary_size = 1, .tree_count = 2}, out);
        EXPECT_EQ(out.Text(), "abc" + held.substr(3));
    }
    {
        TRecordingStream out;
        out.WriteBuffer(held.data(), held.size());
        out.SetPosition(5);
        ExpandInto(ShrinkCodes({{'a', 9}, {'b', 9}}), {.method = 1, .size = 2}, out);
        EXPECT_EQ(out.Text(), held.substr(0, 5) + "ab" + held.substr(7));
    }
}

TEST(UnzipHelper, Output_Shrink_PassesOn32KiBPiecesAndTheRestAtTheSize) {
    // 40,000 literal codes: one piece of 32 KiB, then the rest when the size is reached.
    std::vector<TCode> codes(40000, TCode{'s', 9});
    TRecordingStream out;
    ExpandInto(ShrinkCodes(codes), {.method = 1, .size = 40000}, out);
    EXPECT_EQ(out.writes, (std::vector<std::size_t>{32768, 40000 - 32768}));
    EXPECT_EQ(out.Text(), std::string(40000, 's'));
}

TEST(UnzipHelper, Output_Windowed_ArrivesIn8KiBChunksEachAfterASeek) {
    // The text is plain ASCII and holds no 144, so its bytes serve as the symbols as they are.
    const std::string text = legacy_test::SampleText(50000, 3);
    TRecordingStream out;
    ExpandInto(ReduceStream({}, text), {.method = 4, .size = 50000}, out);
    EXPECT_EQ(out.Text(), text);
    // Six chunks of 8,192 are 49,152 bytes and a seventh holds 848. The loop indexes seeks one
    // ahead of writes, hence the assertions.
    ASSERT_EQ(out.writes.size(), 7U);
    ASSERT_EQ(out.seeks.size(), 8U);  // the first one is the window's start at 0
    for (std::size_t i = 0; i < out.writes.size(); ++i) {
        EXPECT_EQ(out.seeks[i + 1], static_cast<int64_t>(i) * 8192);
        EXPECT_EQ(out.writes[i], i + 1 < out.writes.size() ? 8192U : 50000U - 6 * 8192);
    }
}

TEST(UnzipHelper, Execute_InputError_HandsOnWhatWasProducedThenRaises) {
    // Empty follower sets (192 bytes), then one 8-bit literal per byte: the first 4 KiB
    // block holds 3,904 of them; the second read of the input fails.
    const std::string text = legacy_test::SampleText(8000, 5);
    // The stream checks its limit only when a read starts, so the first 4096 bytes arrive whole
    // and the second read raises.
    legacy_test::TPieceStream in(ReduceStream({}, text), 4096, 4096);
    TRecordingStream out;
    TAbUnzipHelper helper(in, out);
    helper.SetCompressionMethod(2);
    helper.SetUncompressedSize(8000);
    EXPECT_THROW(helper.Execute(), rtl::EReadError);
    // Compared while helper still exists: the text has to be out by the time Execute raises, not
    // at the helper's destruction.
    EXPECT_EQ(out.Text(), text.substr(0, 4096 - 192));
}

// --- TabSlidingWindowStream ----------------------------------------------------------------

std::string ExceptionText(const std::function<void()>& action) {
    try {
        action();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return "no exception";
}

TEST(SlidingWindow, Write_KeepsTheLast32KiBAndPassesOlderChunksOn) {
    const std::string data = legacy_test::SampleBinary(61234, 9);
    TRecordingStream out;
    {
        // The inner scope ends the window before the text is compared, since the last bytes leave
        // it only then.
        TabSlidingWindowStream window(out);
        EXPECT_EQ(window.Write(data.data(), 40000), 32768U);  // at most 32 KiB per call
        window.WriteBuffer(data.data() + 32768, 40000 - 32768);
        EXPECT_TRUE(out.writes.empty());  // 40,000 bytes: still all held
        window.WriteBuffer(data.data() + 40000, data.size() - 40000);
        // Three chunks out leave 61,234 - 24,576 = 36,658 bytes held: four full chunks and 3,890
        // bytes, which makes eight writes in all.
        EXPECT_EQ(out.writes.size(), 3U);
        EXPECT_EQ(window.Size(), 61234);
        // The destruction writes chunks 0 to 4.
    }
    EXPECT_EQ(out.Text(), data);
    // The first 0 is the window's start, the second the seek before chunk 0.
    EXPECT_EQ(out.seeks,
              (std::vector<int64_t>{0, 0, 8192, 16384, 24576, 32768, 40960, 49152, 57344}));
    EXPECT_EQ(out.writes, (std::vector<std::size_t>{8192, 8192, 8192, 8192, 8192, 8192, 8192,
                                                    61234 - 7 * 8192}));
}

TEST(SlidingWindow, Read_FromTheBufferOffsetToTheSize) {
    const std::string data = legacy_test::SampleBinary(61234, 10);
    rtl::TMemoryStream out;
    TabSlidingWindowStream window(out);
    window.WriteBuffer(data.data(), data.size());
    // Seven shifts: chunk 0 starts at 7 * 8192 - 32768.
    const int64_t buffer_offset = 24576;
    EXPECT_EQ(window.Seek(buffer_offset, rtl::TSeekOrigin::soBeginning), buffer_offset);
    std::string got(40000, '\0');
    // A read gives at most 32 KiB, so the 36,658 bytes held take two calls: 32,768 and 3,890. The
    // third finds the end.
    EXPECT_EQ(window.Read(got.data(), got.size()), 32768U);
    EXPECT_EQ(got.substr(0, 32768), data.substr(buffer_offset, 32768));
    EXPECT_EQ(window.Position(), buffer_offset + 32768);
    EXPECT_EQ(window.Read(got.data(), got.size()), 61234U - 57344);
    EXPECT_EQ(window.Read(got.data(), got.size()), 0U);
    EXPECT_EQ(window.Seek(-1, rtl::TSeekOrigin::soEnd), 61233);
    EXPECT_EQ(window.ByteAt(61233), static_cast<uint8_t>(data[61233]));
    EXPECT_EQ(window.ByteAt(buffer_offset), static_cast<uint8_t>(data[buffer_offset]));
    EXPECT_EQ(window.Position(), 61233);  // ByteAt leaves the read point alone
    // Before the first 32 KiB, everything from position 0 is readable.
    rtl::TMemoryStream small_out;
    TabSlidingWindowStream small(small_out);
    small.WriteBuffer("hello", 5);
    small.SetPosition(1);
    char two[2];
    EXPECT_EQ(small.Read(two, 2), 2U);
    EXPECT_EQ(std::string(two, 2), "el");
}

TEST(SlidingWindow, Errors_HaveTheirMessages) {
    const std::string data = legacy_test::SampleBinary(61234, 12);
    rtl::TMemoryStream out;
    TabSlidingWindowStream window(out);
    window.WriteBuffer(data.data(), data.size());
    // One below the lowest held position, 24,576.
    EXPECT_EQ(ExceptionText([&] { window.Seek(24575, rtl::TSeekOrigin::soBeginning); }),
              "TabSlidingWindowStream.Seek: invalid new position");
    EXPECT_EQ(ExceptionText([&] { window.Seek(1, rtl::TSeekOrigin::soEnd); }),
              "TabSlidingWindowStream.Seek: invalid new position");
    // ByteAt reports a position outside the window with the message of Seek.
    EXPECT_EQ(ExceptionText([&] { window.ByteAt(100); }),
              "TabSlidingWindowStream.Seek: invalid new position");
    EXPECT_EQ(ExceptionText([&] { window.Seek(0, static_cast<rtl::TSeekOrigin>(7)); }),
              "TabSlidingWindowStream.Seek: invalid origin");
    // Writing is refused unless the position is at the end; this moves it away.
    window.SetPosition(30000);
    EXPECT_EQ(ExceptionText([&] { window.Write("x", 1); }),
              "TabSlidingWindowStream.Write: Not at end of stream");

    TRecordingStream refuses_seeks;
    refuses_seeks.fail_seek = true;
    TabSlidingWindowStream seek_window(refuses_seeks);
    seek_window.WriteBuffer("abc", 3);
    // Three bytes are held, so WriteOut has a chunk to place and meets the refused seek.
    EXPECT_EQ(ExceptionText([&] { seek_window.WriteOut(); }),
              "TabSlidingWindowStream.bsWriteChunk: seek failed");

    TRecordingStream short_writes;
    short_writes.short_writes = true;
    TabSlidingWindowStream write_window(short_writes);
    write_window.WriteBuffer("abc", 3);
    // The stream reports fewer bytes than it was given, and the window treats a short count as an
    // error.
    EXPECT_EQ(ExceptionText([&] { write_window.WriteOut(); }),
              "TabSlidingWindowStream.bsWriteChunk: write failed");
}

}  // namespace
