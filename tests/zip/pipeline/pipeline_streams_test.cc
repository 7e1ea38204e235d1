// The two wrappers of the item pipeline on their own: the subset stream's window (reads cut
// at its end, seeks clamped to it, sizes from the catalog that overflow or are negative) and
// the output wrapper's CRC-32, write-through and whole-percentage progress.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pipeline_test_util.h"
#include "rtl/stream.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace {

using pipeline_test::TRecordingStream;
using rtl::TSeekOrigin;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// 30 bytes "ABC...", positioned at 5.
void Fill(TRecordingStream& stream) {
    // The characters run past 'Z' into the ASCII signs after it. The tests compare contents only
    // between 'F' at offset 5 and 'O' at offset 14.
    std::string bytes;
    for (int i = 0; i < 30; ++i) {
        bytes.push_back(static_cast<char>('A' + i));
    }
    stream.WriteBuffer(bytes.data(), bytes.size());
    stream.SetPosition(5);
    // Writing and positioning the stream may count as moves, so the count restarts here and later
    // shows what the wrapper did.
    stream.moves = 0;
}

// Makes a single Read of `ask` bytes and cuts the string to the count returned. It does not loop,
// so a short read shows in the length of the result.
std::string ReadAll(rtl::TStream& stream, std::size_t ask) {
    std::string out(ask, '\0');
    out.resize(stream.Read(out.data(), ask));
    return out;
}

TEST(UnzipSubsetStream, Read_StopsAtTheEndOfTheWindow) {
    TRecordingStream stream;
    Fill(stream);
    zip::TAbUnzipSubsetStream subset(stream, 10);
    EXPECT_EQ(subset.StartPos(), 5);
    EXPECT_EQ(subset.EndPos(), 15);
    // The window covers offsets 5 to 14, "FGHIJKLMNO". Four bytes leave the cursor at 9, so the
    // request for 100 gets the remaining six, and a read at the end yields zero bytes rather than
    // an error.
    EXPECT_EQ(ReadAll(subset, 4), "FGHI");
    EXPECT_EQ(ReadAll(subset, 100), "JKLMNO");
    EXPECT_EQ(ReadAll(subset, 100), "");
    EXPECT_EQ(subset.CurPos(), 15);
    EXPECT_EQ(stream.Position(), 15);  // nothing beyond the window was taken
    EXPECT_EQ(stream.moves, 0);
}

TEST(UnzipSubsetStream, WindowPastTheEndOfTheData_ReadsShort) {
    TRecordingStream stream;
    Fill(stream);
    zip::TAbUnzipSubsetStream subset(stream, 1000);
    // The window ends at 1005 but the data at 30, so 30 - 5 = 25 bytes come back. The cursor has
    // to advance by the bytes received, not by those asked for, or CurPos below would not be 30.
    EXPECT_EQ(ReadAll(subset, 2000).size(), 25u);
    EXPECT_EQ(ReadAll(subset, 10), "");
    EXPECT_EQ(subset.CurPos(), 30);
}

// Catalog sizes are untrusted: nothing may overflow and the invariant Start <= Cur <= End holds.
TEST(UnzipSubsetStream, UntrustedSizes_KeepTheWindowOrdered) {
    struct TCase {
        int64_t size;
        int64_t end;
        const char* why;
    };
    // The window starts at 5 in each case. kMax - 5 is the largest size whose sum with 5 still
    // fits; a size of zero or less must leave the end at the start.
    const TCase cases[] = {
        {kMax, kMax, "start + size would overflow: the end saturates"},
        {kMax - 5, kMax, "exactly the largest position"},
        {-1, 5, "a negative size gives an empty window"},
        {kMin, 5, "the most negative size too"},
        {0, 5, "empty"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        TRecordingStream stream;
        Fill(stream);
        zip::TAbUnzipSubsetStream subset(stream, c.size);
        EXPECT_EQ(subset.EndPos(), c.end);
        // Seek answers relative to the window, so its start is 0 here although it is offset 5 of
        // the stream.
        EXPECT_EQ(subset.Seek(0, TSeekOrigin::soBeginning), 0);
        EXPECT_LE(subset.StartPos(), subset.CurPos());
        EXPECT_LE(subset.CurPos(), subset.EndPos());
        // An end of 5 marks the empty windows. The other two end far beyond the data, so the read
        // is limited by the 25 bytes left in the stream.
        if (c.end == 5) {
            EXPECT_EQ(ReadAll(subset, 10), "");
        } else {
            EXPECT_EQ(ReadAll(subset, 100).size(), 25u);
        }
    }
}

// The extreme offsets check the arithmetic as well as the clamp: kMax added to the current
// position 3 does not fit in 64 bits, yet the answer has to be 10. From the end, -7 gives 10 - 7 =
// 3, the position already held, so no move is expected.
TEST(UnzipSubsetStream, Seek_ClampsToTheWindowAndMovesTheStreamOnlyOnChange) {
    struct TCase {
        int64_t offset;
        TSeekOrigin origin;
        int64_t result;  // position in the window
        bool moves;      // whether the wrapped stream is repositioned (from 3)
    };
    // Window of 10 at 5; every case starts at window position 3.
    const TCase cases[] = {
        {4, TSeekOrigin::soBeginning, 4, true},    {3, TSeekOrigin::soBeginning, 3, false},
        {-100, TSeekOrigin::soBeginning, 0, true}, {100, TSeekOrigin::soBeginning, 10, true},
        {0, TSeekOrigin::soCurrent, 3, false},     {-3, TSeekOrigin::soCurrent, 0, true},
        {-4, TSeekOrigin::soCurrent, 0, true},     {kMax, TSeekOrigin::soCurrent, 10, true},
        {kMin, TSeekOrigin::soCurrent, 0, true},   {0, TSeekOrigin::soEnd, 10, true},
        {-7, TSeekOrigin::soEnd, 3, false},        {5, TSeekOrigin::soEnd, 10, true},
        {kMin, TSeekOrigin::soEnd, 0, true},       {kMax, TSeekOrigin::soBeginning, 10, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " +
                     std::to_string(static_cast<int>(c.origin)));
        TRecordingStream stream;
        Fill(stream);
        zip::TAbUnzipSubsetStream subset(stream, 10);
        ASSERT_EQ(subset.Seek(3, TSeekOrigin::soBeginning), 3);
        // The seek to 3 took the stream from 5 to 8; dropping it from the count leaves just the
        // seek under test.
        stream.moves = 0;
        EXPECT_EQ(subset.Seek(c.offset, c.origin), c.result);
        // CurPos is an offset in the wrapped stream, while Seek returns one in the window. A
        // result of 10 is therefore offset 15, one past the last readable byte.
        EXPECT_EQ(subset.CurPos(), 5 + c.result);
        EXPECT_EQ(stream.moves, c.moves ? 1 : 0);
        EXPECT_EQ(stream.Position(), 5 + c.result);
    }
}

TEST(UnzipSubsetStream, SizeIsTheCompressedSize_AndWriteIsRefused) {
    TRecordingStream stream;
    Fill(stream);
    zip::TAbUnzipSubsetStream subset(stream, 12);
    EXPECT_EQ(subset.Size(), 12);
    // Position is relative to the window as well: 0 here, although the stream stands at 5.
    EXPECT_EQ(subset.Position(), 0);
    try {
        subset.Write("x", 1);
        FAIL() << "no exception";
    } catch (const zip::EAbException& e) {
        EXPECT_STREQ(e.what(), "TAbUnzipSubsetStream.Write not supported");
    }
}

TEST(UnzipOutputStream, WritesThrough_WithTheCrcOfEverything) {
    rtl::TMemoryStream target;
    zip::TAbUnzipOutputStream output(target);
    const std::string a = "The quick brown fox ";
    const std::string b = "jumps over the lazy dog";
    // Two writes show that the checksum is carried from one to the next: 20 and 23 bytes must give
    // the same CRC-32 as the 43 bytes in one piece.
    output.WriteBuffer(a.data(), a.size());
    output.WriteBuffer(b.data(), b.size());
    EXPECT_EQ(output.CRC32(), 0x414FA339u);  // the published CRC-32 of the sentence
    EXPECT_EQ(output.BytesWritten(), static_cast<int64_t>(a.size() + b.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()),
                          static_cast<std::size_t>(target.Size())),
              a + b);
    EXPECT_EQ(output.Position(), target.Position());  // seeks go to the target
    EXPECT_EQ(output.Seek(3, TSeekOrigin::soBeginning), 3);
    EXPECT_EQ(target.Position(), 3);
    char byte = 0;
    try {
        output.Read(&byte, 1);
        FAIL() << "no exception";
    } catch (const zip::EAbException& e) {
        EXPECT_STREQ(e.what(), "TAbUnzipOutputStream.Read not supported");
    }
}

// Whatever the pieces, each whole percentage is reported at most once, in rising order, and
// the last report is 100.
TEST(UnzipOutputStream, Progress_OncePerWholePercentage) {
    struct TCase {
        int64_t total;
        std::size_t piece;
        std::vector<uint8_t> calls;  // empty: only checked for order and count
    };
    const TCase cases[] = {
        {1000, 1000, {100}}, {1000, 400, {40, 80, 100}}, {1000, 1, {}},
        {100000, 7, {}},     {3, 1, {33, 66, 100}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " in pieces of " + std::to_string(c.piece));
        pipeline_test::TCrcSink target;
        zip::TAbUnzipOutputStream output(target);
        // The percentage is taken against this total, so it has to be set before the first write.
        output.SetUncompressedSize(c.total);
        std::vector<uint8_t> calls;
        output.OnProgress = [&calls](uint8_t progress, bool& /*abort*/) {
            calls.push_back(progress);
        };
        const std::string piece(c.piece, 'x');
        for (int64_t done = 0; done < c.total; done += static_cast<int64_t>(c.piece)) {
            // The last piece is cut to what is left, so that the sum is exactly the total: 1000 in
            // pieces of 400 is written as 400, 400 and 200, which gives 40, 80 and 100.
            const auto count = static_cast<std::size_t>(std::min<int64_t>(c.total - done, c.piece));
            output.WriteBuffer(piece.data(), count);
        }
        if (!c.calls.empty()) {
            EXPECT_EQ(calls, c.calls);
        }
        // An ASSERT, because back() on an empty vector below would be undefined.
        ASSERT_FALSE(calls.empty());
        // Writing 1000 bytes singly passes through each percentage from 1 to 100, and the first
        // nine writes are still at 0. If all hundred are reported, an extra report of 0 would
        // break this bound.
        EXPECT_LE(calls.size(), 100u);
        EXPECT_EQ(calls.back(), 100);
        for (std::size_t i = 1; i < calls.size(); ++i) {
            EXPECT_LT(calls[i - 1], calls[i]);
        }
        EXPECT_EQ(output.LastProgress(), 100);
    }
}

// The size limit: a write that would pass it hands on the bytes up to it, then raises; every
// later write raises before handing on anything. The CRC-32 covers what was handed on.
TEST(UnzipOutputStream, SizeLimit_BytesUpToItThenTheSizeError) {
    rtl::TMemoryStream target;
    zip::TAbUnzipOutputStream output(target);
    output.SetSizeLimit(10);
    output.WriteBuffer("0123456", 7);
    // Seven bytes are already through, so three of these six ("789") still fit under the limit of
    // 10 and reach the target before the exception.
    EXPECT_THROW(output.WriteBuffer("789abc", 6), zip::EAbZipSizeExceeded);
    EXPECT_THROW(output.WriteBuffer("d", 1), zip::EAbZipSizeExceeded);
    EXPECT_EQ(output.BytesWritten(), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()),
                          static_cast<std::size_t>(target.Size())),
              "0123456789");
    EXPECT_EQ(output.CRC32(), zip::Crc32OfBytes("0123456789"));
    // A second wrapper over the same target starts with its own count and limit, so the ten bytes
    // written through the first do not matter to it.
    zip::TAbUnzipOutputStream negative(target);
    negative.SetSizeLimit(-5);  // a Zip64 size beyond the signed range
    // A negative limit must act as a limit already reached, not as no limit: the first byte raises
    // and none is counted.
    EXPECT_THROW(negative.WriteBuffer("x", 1), zip::EAbZipSizeExceeded);
    EXPECT_EQ(negative.BytesWritten(), 0);
}

TEST(UnzipOutputStream, AbortAnswer_RaisesAfterTheBytesWereWritten) {
    rtl::TMemoryStream target;
    zip::TAbUnzipOutputStream output(target);
    output.SetUncompressedSize(100);
    // The first write reaches 30 percent and lets the work go on. The second reaches 60, where the
    // callback sets `abort`.
    output.OnProgress = [](uint8_t progress, bool& abort) { abort = progress >= 50; };
    const std::string bytes(30, 'x');
    output.WriteBuffer(bytes.data(), bytes.size());
    EXPECT_THROW(output.WriteBuffer(bytes.data(), bytes.size()), zip::EAbUserAbort);
    EXPECT_EQ(target.Size(), 60);
    EXPECT_EQ(output.BytesWritten(), 60);
    // The percentage that led to the abort is recorded before the exception leaves the write.
    EXPECT_EQ(output.LastProgress(), 60);
}

}  // namespace
