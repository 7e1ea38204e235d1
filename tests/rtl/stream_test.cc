// Tests of the stream base (exact reads and writes, block copy) and the memory stream:
// short reads and writes through a scripted stream, copy pieces, seek rules, the zero-filled
// gap after a write past the end, and loading and saving; the read-ahead view against a
// model.
#include "rtl/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "common/recording_stream.h"
#include "gtest/gtest.h"
#include "rtl/exceptions.h"
#include "rtl/positioned_read.h"
#include "temp_folder.h"

namespace {

using rtl::TMemoryStream;
using rtl::TSeekOrigin;

// A stream over `bytes` that hands out at most `max_piece` bytes per Read or Write and takes
// no more than `capacity` bytes in all; it records the count of every call.
class PieceStream : public rtl::TStream {
  public:
    // A test that only reads passes a capacity of 0, so a stray Write would take nothing; a test
    // that only writes passes empty `bytes`, so a Read would return 0.
    PieceStream(std::vector<uint8_t> bytes, std::size_t max_piece, std::size_t capacity)
        : bytes_(std::move(bytes)), max_piece_(max_piece), capacity_(capacity) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        reads.push_back(count);
        // The subtraction cannot wrap: Read advances by no more than what is left and Seek clamps,
        // so `position_` stays within `bytes_`. Ten bytes with a limit of 3 come out as 3, 3, 3
        // and 1, then 0 at the end.
        const std::size_t n = std::min({count, max_piece_, bytes_.size() - position_});
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    std::size_t Write(const void* buffer, std::size_t count) override {
        writes.push_back(count);
        // `written` never grows past the capacity, so the rest cannot wrap either. With a limit of
        // 4 and a capacity of 10, a 10-byte write is taken as 4, 4 and 2; from then on each call
        // takes 0.
        const std::size_t n = std::min({count, max_piece_, capacity_ - written.size()});
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        // Written bytes go to their own vector whatever the position is, so they are not read back
        // and do not move `position_`.
        written.insert(written.end(), bytes, bytes + n);
        return n;
    }
    // Out-of-range targets are clamped to the nearest end instead of refused, unlike the memory
    // stream's seek. Read relies on this clamp.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent
                                 ? static_cast<int64_t>(position_)
                                 : static_cast<int64_t>(bytes_.size());
        position_ = static_cast<std::size_t>(
            std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(bytes_.size())));
        return static_cast<int64_t>(position_);
    }

    // Holds the counts asked for, not the counts returned, so a test can see how a caller splits
    // its work.
    std::vector<std::size_t> reads;
    std::vector<std::size_t> writes;
    std::vector<uint8_t> written;

  private:
    std::vector<uint8_t> bytes_;
    std::size_t position_ = 0;
    std::size_t max_piece_;
    std::size_t capacity_;
};

// The term `i * 7` alone repeats every 256 bytes; `i / 251` shifts it, so that a block copied to
// the wrong offset shows up. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 after the cast. A
// shorter sequence is always the start of a longer one.
std::vector<uint8_t> Sequence(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// Copies from the stream's memory directly, so the result does not depend on the position and
// leaves it alone.
std::vector<uint8_t> Contents(TMemoryStream& stream) {
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

TEST(Stream, ReadBuffer_LoopsOverShortReadsAndFailsAtTheEnd) {
    PieceStream source(Sequence(10), 3, 0);
    std::vector<uint8_t> buffer(10);
    source.ReadBuffer(buffer.data(), 10);
    EXPECT_EQ(buffer, Sequence(10));

    // From 4, six bytes are left: a request for 7 gets 3, then 3, then 0, and that 0 must end the
    // loop with an error.
    source.SetPosition(4);
    // The exception is caught by hand, since EXPECT_THROW would check the type but not the
    // message.
    try {
        source.ReadBuffer(buffer.data(), 7);  // one byte more than is left
        FAIL() << "no exception";
    } catch (const rtl::EReadError& error) {
        EXPECT_STREQ(error.what(), "Stream read error");
    }
}

TEST(Stream, WriteBuffer_LoopsOverShortWritesAndFailsWhenNothingIsTaken) {
    PieceStream target({}, 4, 10);
    const std::vector<uint8_t> bytes = Sequence(10);
    target.WriteBuffer(bytes.data(), 10);
    EXPECT_EQ(target.written, bytes);

    try {
        // The first write used up the capacity, so this one is offered 1 byte and 0 are taken. A
        // loop that merely retried would never end.
        target.WriteBuffer(bytes.data(), 1);
        FAIL() << "no exception";
    } catch (const rtl::EWriteError& error) {
        EXPECT_STREQ(error.what(), "Stream write error");
    }
}

TEST(Stream, ErrorFamily_ReadAndWriteErrorsAreFilerErrors) {
    // EXPECT_THROW catches by reference to the named type, so a derived class passes too; each
    // line therefore checks one step of the inheritance that callers' handlers depend on.
    EXPECT_THROW(throw rtl::EReadError(), rtl::EFilerError);
    EXPECT_THROW(throw rtl::EWriteError(), rtl::EStreamError);
    EXPECT_THROW(throw rtl::EFOpenError("x", 2), rtl::EStreamError);
    EXPECT_THROW(throw rtl::EFCreateError("x", 2), rtl::Exception);
    EXPECT_THROW(throw rtl::EConvertError("x"), std::exception);
}

TEST(Stream, CopyFrom_MovesPiecesOfAtMost128KiB) {
    const std::size_t size = 2 * rtl::kCopyBlockBytes + 1000;
    // The piece limit equals the whole size, so the source never cuts a read short and the
    // recorded counts come from CopyFrom alone.
    PieceStream source(Sequence(size), size, 0);
    TMemoryStream target;
    EXPECT_EQ(target.CopyFrom(source, static_cast<int64_t>(size)), static_cast<int64_t>(size));
    EXPECT_EQ(Contents(target), Sequence(size));
    const std::vector<std::size_t> expected = {rtl::kCopyBlockBytes, rtl::kCopyBlockBytes, 1000};
    // Comparing the whole list also shows that no further read follows the last 1000 bytes.
    EXPECT_EQ(source.reads, expected);
}

TEST(Stream, CopyFrom_ShortSourceRaisesReadError) {
    TMemoryStream source;
    const std::vector<uint8_t> bytes = Sequence(100);
    source.WriteBuffer(bytes.data(), bytes.size());
    // Leaves 60 of the 100 bytes, so the request for 61 is just one too many.
    source.SetPosition(40);
    TMemoryStream target;
    EXPECT_THROW(target.CopyFrom(source, 61), rtl::EReadError);
    // A negative count is an error of its own; only 0 has the special meaning of the whole source.
    EXPECT_THROW(target.CopyFrom(source, -1), rtl::EStreamError);
}

TEST(Stream, CopyFrom_ZeroCopiesTheWholeSourceFromItsStart) {
    TMemoryStream source;
    const std::vector<uint8_t> bytes = Sequence(300);
    source.WriteBuffer(bytes.data(), bytes.size());  // the position is now at the end
    TMemoryStream target;
    // Without a rewind this would copy nothing, as the source stands at 300.
    EXPECT_EQ(target.CopyFrom(source, 0), 300);
    EXPECT_EQ(Contents(target), bytes);

    TMemoryStream empty;
    // For an empty source "everything" is 0 bytes, which must not count as a short read.
    EXPECT_EQ(target.CopyFrom(empty, 0), 0);
}

// The seek arithmetic of the streams that keep their own position (memory, offset window,
// sliding window).
TEST(SeekTarget, CountsFromEachOriginAndRefusesBeforeStartAndOverflow) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct TCase {
        int64_t offset;
        TSeekOrigin origin;
        int64_t position;
        int64_t size;
        // An empty optional means the seek is refused, either for a target below 0 or for one that
        // does not fit in 64 bits.
        std::optional<int64_t> expected;
    };
    // The position is 7 and the size 10 throughout. From the position, -8 gives -1 and is refused;
    // kMax - 7 lands exactly on kMax, while kMax - 6 would overflow by one. The unknown origin 9
    // counts from the beginning: 4 stays 4, where the position would give 11 and the end 14.
    const TCase cases[] = {
        {5, TSeekOrigin::soBeginning, 7, 10, 5},
        {-2, TSeekOrigin::soCurrent, 7, 10, 5},
        {-10, TSeekOrigin::soEnd, 7, 10, 0},
        {3, TSeekOrigin::soEnd, 7, 10, 13},  // past the end is the stream's to refuse
        {-1, TSeekOrigin::soBeginning, 7, 10, std::nullopt},
        {-8, TSeekOrigin::soCurrent, 7, 10, std::nullopt},
        {kMax, TSeekOrigin::soBeginning, 7, 10, kMax},
        {kMax - 6, TSeekOrigin::soCurrent, 7, 10, std::nullopt},
        {kMax - 7, TSeekOrigin::soCurrent, 7, 10, kMax},
        {4, static_cast<TSeekOrigin>(9), 7, 10, 4},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(rtl::SeekTarget(c.offset, c.origin, c.position, c.size), c.expected)
            << c.offset << " from origin " << static_cast<int>(c.origin);
    }
}

TEST(MemoryStream, Seek_MovesFreelyPastTheEndButNeverBeforeTheStart) {
    TMemoryStream stream;
    const std::vector<uint8_t> bytes = Sequence(20);
    stream.WriteBuffer(bytes.data(), bytes.size());
    EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soEnd), 15);
    EXPECT_EQ(stream.Seek(3, TSeekOrigin::soCurrent), 18);
    // Standing past the end is allowed and does not grow the stream: a read there yields 0 bytes
    // and the size stays 20.
    EXPECT_EQ(stream.Seek(100, TSeekOrigin::soBeginning), 100);
    uint8_t byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0u);
    EXPECT_EQ(stream.Size(), 20);

    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), rtl::EStreamError);
    // 20 - 21 is -1, the first target before the start.
    EXPECT_THROW(stream.Seek(-21, TSeekOrigin::soEnd), rtl::EStreamError);
    EXPECT_EQ(stream.Position(), 100);  // a refused seek leaves the position
}

TEST(MemoryStream, Write_PastTheEndFillsTheGapWithZeros) {
    TMemoryStream stream;
    stream.WriteBuffer("ab", 2);
    // Moving to 6 leaves the size at 2; it is the next write that creates bytes 2 to 5 as zeros.
    stream.SetPosition(6);
    stream.WriteBuffer("cd", 2);
    const std::vector<uint8_t> expected = {'a', 'b', 0, 0, 0, 0, 'c', 'd'};
    EXPECT_EQ(Contents(stream), expected);
    EXPECT_EQ(stream.Position(), 8);

    // Overwrite in the middle keeps the size.
    stream.SetPosition(1);
    stream.WriteBuffer("XY", 2);
    EXPECT_EQ(stream.Size(), 8);
    EXPECT_EQ(stream.Memory()[2], 'Y');
}

TEST(MemoryStream, SetSize_TruncatesExtendsWithZerosAndPullsThePositionBack) {
    TMemoryStream stream;
    const std::vector<uint8_t> bytes = Sequence(50);
    stream.WriteBuffer(bytes.data(), bytes.size());
    // The position was 50, past the new end, so it is pulled back to 10; growing again later does
    // not move it.
    stream.SetSize(10);
    EXPECT_EQ(stream.Size(), 10);
    EXPECT_EQ(stream.Position(), 10);
    stream.SetSize(30);
    EXPECT_EQ(stream.Position(), 10);
    const std::vector<uint8_t> contents = Contents(stream);
    EXPECT_TRUE(std::equal(contents.begin(), contents.begin() + 10, bytes.begin()));
    // The regrown part must not show the bytes cut off before: byte 10 was 70 and has to be 0 now.
    EXPECT_TRUE(
        std::all_of(contents.begin() + 10, contents.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_THROW(stream.SetSize(-1), rtl::EStreamError);

    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(MemoryStream, ManySmallWrites_KeepEveryByte) {
    TMemoryStream stream;
    const std::vector<uint8_t> bytes = Sequence(1 << 20);
    // The size is not a multiple of 3: 349,525 full writes are followed by one of a single byte.
    // The buffer has to grow many times without losing what it holds.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        stream.WriteBuffer(bytes.data() + i, std::min<std::size_t>(3, bytes.size() - i));
    }
    EXPECT_EQ(Contents(stream), bytes);
}

TEST(MemoryStream, SaveToFileAndLoadFromFile_RoundTrip) {
    rtl_test::TempFolder folder;
    TMemoryStream stream;
    // Three whole blocks and a remainder, so that saving and loading both cross block borders and
    // end on a partial block.
    const std::vector<uint8_t> bytes = Sequence(rtl::kCopyBlockBytes * 3 + 17);
    stream.WriteBuffer(bytes.data(), bytes.size());
    stream.SaveToFile(folder / "saved.bin");
    // The size is asked of the standard library, so the saved file is checked apart from rtl's own
    // reading.
    EXPECT_EQ(std::filesystem::file_size(rtl_test::FsPath(folder / "saved.bin")), bytes.size());

    TMemoryStream loaded;
    // Loading must replace these bytes, not append to them or write after them.
    loaded.WriteBuffer("old contents", 12);
    loaded.LoadFromFile(folder / "saved.bin");
    EXPECT_EQ(loaded.Position(), 0);
    EXPECT_EQ(Contents(loaded), bytes);

    EXPECT_THROW(loaded.LoadFromFile(folder / "missing.bin"), rtl::EFOpenError);
    // Saving does not create missing folders.
    EXPECT_THROW(stream.SaveToFile(folder / "no-such-folder\\x.bin"), rtl::EFCreateError);
}

TEST(MemoryStream, LoadFromStream_ReadsTheSourceFromItsStart) {
    TMemoryStream source;
    source.WriteBuffer("hello", 5);
    TMemoryStream copy;
    // The source stands at 5, after its last byte, so a load from the current position would find
    // nothing.
    copy.LoadFromStream(source);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), 5), "hello");

    TMemoryStream target;
    target.WriteBuffer("12", 2);
    // Saving writes at the target's current position, here 2, so the "12" already there is kept.
    copy.SaveToStream(target);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 7), "12hello");
}

// What each stream answers to the queries that callers ask instead of testing classes: itself
// for its own kinds, null for the others; reads at an offset give the bytes Read gives (and
// leave a memory stream's position alone; a file's may move on Windows). A derived memory stream
// that records its reads answers null for positioned reads (they would bypass its Read), but stays
// a memory stream.
TEST(StreamQueries, EachStreamAnswersForItsOwnKindsOnly) {
    rtl_test::TempFolder folder;
    const std::vector<uint8_t> bytes = Sequence(1000);
    TMemoryStream memory;
    memory.WriteBuffer(bytes.data(), bytes.size());
    memory.SaveToFile(folder / "file.bin");
    rtl::TFileStream file(folder / "file.bin", rtl::fmOpenRead | rtl::fmShareDenyNone);
    rtl::TReadAheadStream read_ahead(memory);
    test_common::TRecordingStream recording;
    recording.WriteBuffer(bytes.data(), bytes.size());
    rtl::TPositionedReadStream positioned(memory, memory.Size());
    const struct {
        const char* name;
        rtl::TStream& stream;
        // The three pointers are the exact answers expected, compared by address; null means the
        // stream must decline. The memory stream answers two of the queries at once.
        rtl::TPositionedSource* positioned;
        rtl::TFileStream* file;
        TMemoryStream* memory;
    } cases[] = {
        {"memory", memory, &memory, nullptr, &memory},
        {"file", file, &file, &file, nullptr},
        {"read-ahead view", read_ahead, nullptr, nullptr, nullptr},
        {"derived memory stream", recording, nullptr, nullptr, &recording},
        {"positioned reader", positioned, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stream.PositionedSource(), c.positioned);
        EXPECT_EQ(c.stream.AsFileStream(), c.file);
        EXPECT_EQ(c.stream.AsMemoryStream(), c.memory);
        EXPECT_EQ(c.stream.CipherReader(), nullptr);
        if (c.positioned != nullptr) {
            // A position away from both 0 and the offsets read below, so that a ReadAt that moved
            // the memory stream would be noticed.
            c.stream.SetPosition(3);
            uint8_t got[10] = {};
            // The last 10 of the 1000 bytes; a read that starts right at the end, at 1000, returns
            // 0 instead of failing.
            ASSERT_EQ(c.positioned->ReadAt(990, got, sizeof got), 10u);
            EXPECT_TRUE(std::equal(got, got + 10, bytes.begin() + 990));
            EXPECT_EQ(c.positioned->ReadAt(1000, got, sizeof got), 0u);
            if (c.memory != nullptr) {
                EXPECT_EQ(c.stream.Position(), 3);
            }
        }
    }
}

// --- TReadAheadStream -------------------------------------------------------------------

TEST(ReadAheadStream, AgreesWithItsSourceOverRandomReadsAndSeeks) {
    // A model (the bytes read straight from a memory stream) against the view, for several
    // block sizes, over reads smaller and larger than a block, seeks from every origin, past
    // the end and back.
    const std::vector<uint8_t> bytes = Sequence(10000);
    // From a block of one byte, smaller than nearly every read, to one that holds the whole
    // 10,000-byte source at once.
    for (std::size_t block : {1u, 7u, 512u, 4096u, 20000u}) {
        SCOPED_TRACE("block " + std::to_string(block));
        TMemoryStream model;
        model.WriteBuffer(bytes.data(), bytes.size());
        model.SetPosition(0);
        TMemoryStream source;
        source.WriteBuffer(bytes.data(), bytes.size());
        // Set before the view is made: the view starts where its source stands, not at 0.
        source.SetPosition(123);
        rtl::TReadAheadStream view(source, block);
        model.SetPosition(123);
        EXPECT_EQ(view.Position(), 123);
        // A fixed seed makes failures repeatable, and since it restarts for each block size, all
        // sizes go through the same steps. It must not be 0, because the shifts and XORs below
        // would then yield 0 forever.
        uint32_t state = 2463534242u;
        const auto next = [&state](uint32_t range) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state % range;
        };
        for (int step = 0; step < 2000; ++step) {
            if (next(3) == 0) {
                const auto origin = static_cast<TSeekOrigin>(next(3));
                // Offsets run from -4000 to 7999, so targets fall before the start, inside the
                // data and past the end.
                const int64_t offset = static_cast<int64_t>(next(12000)) - 4000;
                int64_t expected = -1;
                try {
                    expected = model.Seek(offset, origin);
                } catch (const rtl::EStreamError&) {
                    // The model decides what is refused. Neither position may change then, or the
                    // next relative seek would differ between the two.
                    EXPECT_THROW(view.Seek(offset, origin), rtl::EStreamError);
                    continue;
                }
                ASSERT_EQ(view.Seek(offset, origin), expected);
            } else {
                // About a third of the reads ask for up to 29,999 bytes, more than the largest
                // block; the others stay below 300 and may be 0.
                const std::size_t count = next(3) == 0 ? next(30000) : next(300);
                std::vector<uint8_t> want(count);
                std::vector<uint8_t> got(count);
                const std::size_t want_n = model.Read(want.data(), count);
                ASSERT_EQ(view.Read(got.data(), count), want_n);
                // Only the first `want_n` bytes are compared; a read cut short at the end leaves
                // the rest of the buffers unspecified for this test.
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + want_n, got.begin()));
                ASSERT_EQ(view.Position(), model.Position());
            }
        }
        EXPECT_EQ(view.Size(), 10000);
        EXPECT_THROW(view.Write("x", 1), rtl::EWriteError);
    }
}

TEST(ReadAheadStream, SmallReadsAndMovesInsideABlockCostOneSourceRead) {
    test_common::TRecordingStream source;
    const std::vector<uint8_t> bytes = Sequence(100000);
    source.WriteBuffer(bytes.data(), bytes.size());
    source.SetPosition(0);
    // Clears the move counted for the rewind just above, so that only the view's own moves are
    // left to count.
    source.moves = 0;
    rtl::TReadAheadStream view(source, 65536);
    uint8_t piece[30];
    // Every piece ends within the first 65,536 bytes, the furthest at 64,030, and some steps go
    // backwards; one fill must serve them all.
    for (int64_t at : {0, 30, 1000, 500, 64000, 12}) {
        view.SetPosition(at);
        view.ReadBuffer(piece, sizeof piece);
        EXPECT_EQ(piece[0], bytes[static_cast<std::size_t>(at)]);
    }
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(source.moves, 0);  // it stood at the start already
    // A read past the block refills it once; a long read with nothing buffered goes straight.
    view.SetPosition(65530);
    view.ReadBuffer(piece, sizeof piece);
    EXPECT_EQ(source.reads, 2);  // the block's last 6 bytes, then the next block
    std::vector<uint8_t> rest(70000);
    // The block now held starts at 65,536, so nothing at 30,000 is buffered. The 70,000 bytes
    // asked for exceed a block and end exactly at the source's end, so a single source read can
    // deliver them.
    view.SetPosition(30000);
    EXPECT_EQ(view.Read(rest.data(), rest.size()), 70000u);
    EXPECT_EQ(source.reads, 3);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + 30000));
}

TEST(ReadAheadStream, DiscardReadsTheSourceAgain) {
    TMemoryStream source;
    source.WriteBuffer("abcdef", 6);
    source.SetPosition(0);
    // The block is larger than the source, so the first small read can take in all 6 bytes.
    rtl::TReadAheadStream view(source, 16);
    char got[3] = {};
    view.ReadBuffer(got, 3);
    source.SetPosition(0);
    // Changes the source behind the view's back and leaves it standing at 6. After Discard the
    // view therefore has to move the source back itself before it can read "ABC".
    source.WriteBuffer("ABCDEF", 6);
    view.SetPosition(0);
    view.ReadBuffer(got, 3);
    EXPECT_EQ(std::string(got, 3), "abc");  // held bytes
    view.Discard();
    view.SetPosition(0);
    view.ReadBuffer(got, 3);
    EXPECT_EQ(std::string(got, 3), "ABC");
}

}  // namespace
