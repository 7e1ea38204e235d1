// The appended-payload search, the payload copy and the window stream. The search is checked
// against std::string::find on the same bytes (an oracle independent of the block reading),
// with markers placed across the 1 MiB block boundaries, next to zero bytes, at the last
// positions of the file, and in files shorter than a window.
#include "zip/payload.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "setupkit_test_util.h"

namespace {

using setupkit_test::ReadFile;
using setupkit_test::TempFolder;

constexpr int64_t kMiB = 1024 * 1024;

const std::string& Marker() {
    static const std::string marker(zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes);
    return marker;
}

std::unique_ptr<rtl::TMemoryStream> StreamOf(const std::string& bytes) {
    auto stream = std::make_unique<rtl::TMemoryStream>();
    stream->WriteBuffer(bytes.data(), bytes.size());
    stream->SetPosition(0);
    return stream;
}

int64_t Search(const std::string& bytes) {
    auto stream = StreamOf(bytes);
    return zip::FindAppendedPayload(*stream);
}

// The reference: windows at 0 .. size - 16 that equal the marker; start after the second.
int64_t Reference(const std::string& bytes) {
    if (bytes.size() < 16) {
        return -1;
    }
    const std::string_view searched(bytes.data(), bytes.size() - 1);
    const std::size_t first = searched.find(Marker());
    if (first == std::string::npos) {
        return -1;
    }
    const std::size_t second = searched.find(Marker(), first + 1);
    return second == std::string::npos ? -1 : static_cast<int64_t>(second + Marker().size());
}

// Deterministic filler without the marker's first byte, so only planted markers match.
std::string Filler(std::size_t bytes) {
    std::string data(bytes, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
        if (c == ';') {
            c = ':';
        }
    }
    return data;
}

std::string Planted(std::size_t size, const std::vector<std::size_t>& positions) {
    std::string data = Filler(size);
    for (const std::size_t at : positions) {
        data.replace(at, Marker().size(), Marker());
    }
    return data;
}

TEST(Payload, MarkerText_IsTheInstallersMarker) { EXPECT_EQ(Marker(), ";!@InstallEnd@!"); }

TEST(Payload, ExecutableWithAppendedZip_StartsAfterSecondMarker) {
    // The program's own data holds the marker once; the payload follows the appended one.
    const std::string program = "MZ" + Filler(5000) + Marker() + '\0' + Filler(3000);
    const std::string payload = "PK\x03\x04 rest of the archive";
    const std::string file = program + Marker() + payload;
    EXPECT_EQ(Search(file), static_cast<int64_t>(program.size() + Marker().size()));
}

TEST(Payload, FewerThanTwoMarkers_None) {
    EXPECT_EQ(Search(Filler(100000)), -1);
    EXPECT_EQ(Search(Filler(1000) + Marker() + Filler(1000)), -1);
}

TEST(Payload, ShortFiles_None) {
    // A file of 16 bytes holds a single window; two markers need at least 31 bytes.
    for (std::size_t size = 0; size <= 16; ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Search(Planted(
                      size, size >= 15 ? std::vector<std::size_t>{0} : std::vector<std::size_t>{})),
                  -1);
    }
}

TEST(Payload, LastByteOfFile_NeverInAWindow) {
    const std::string head = Marker() + "xy";
    // The second marker ends at the last byte: no second match.
    EXPECT_EQ(Search(head + Marker()), -1);
    // One byte later it ends before the last byte: the payload is that one byte.
    EXPECT_EQ(Search(head + Marker() + "Z"), static_cast<int64_t>(head.size() + 15));
}

TEST(Payload, ZeroBytes_EndTheComparedText) {
    struct TCase {
        const char* why;
        std::string bytes;
        int64_t expected;
    };
    const std::string broken = std::string(";!@Inst\0llEnd@!", 15);
    const std::string cut = std::string(";!@InstallEnd@\0", 15);
    const std::vector<TCase> cases = {
        {"a zero inside the second candidate", Marker() + "ab" + broken + "tail", -1},
        {"a zero as the candidate's last byte", Marker() + "ab" + cut + "tail", -1},
        {"zeros around a whole marker",
         Marker() + std::string(3, '\0') + Marker() + std::string(2, '\0') + "tail",
         static_cast<int64_t>(15 + 3 + 15)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Search(c.bytes), c.expected);
        EXPECT_EQ(Reference(c.bytes), c.expected);
    }
}

TEST(Payload, MarkersAcrossBlockBoundaries_FoundWhole) {
    // Each block reads 1 MiB of fresh bytes behind the 14 carried over from the previous
    // one, so the block boundaries lie at whole MiB.
    struct TCase {
        std::size_t size;
        std::size_t first;
        std::size_t second;
    };
    const std::size_t b1 = kMiB;      // end of the first block
    const std::size_t b2 = 2 * kMiB;  // end of the second block
    const std::vector<TCase> cases = {
        {3 * kMiB, 100, b1 - 15},    // ends exactly at the boundary
        {3 * kMiB, 100, b1 - 14},    // first byte of the carried bytes
        {3 * kMiB, 100, b1 - 7},     // cut in the middle
        {3 * kMiB, 100, b1 - 1},     // only its first byte before the boundary
        {3 * kMiB, 100, b1},         // starts the next block's fresh bytes
        {3 * kMiB, b1 - 8, b2 - 3},  // both cut, in consecutive blocks
        {3 * kMiB, b2 - 14, b2 + 1},
        {b1 + 1, 10, b1 - 15},  // the file's last window is the block's last
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.first << " " << c.second);
        const std::string bytes = Planted(c.size, {c.first, c.second});
        ASSERT_EQ(Reference(bytes), static_cast<int64_t>(c.second + 15));
        EXPECT_EQ(Search(bytes), Reference(bytes));
    }
}

TEST(Payload, ThirdMarker_Ignored) {
    const std::string bytes = Planted(50000, {10, 20000, 30000});
    EXPECT_EQ(Search(bytes), 20015);
}

TEST(Payload, Search_RestoresThePosition) {
    auto stream = StreamOf(Planted(4000, {0, 2000}));
    stream->SetPosition(1234);
    EXPECT_EQ(zip::FindAppendedPayload(*stream), 2015);
    EXPECT_EQ(stream->Position(), 1234);
}

TEST(OffsetStream, Window_ReadsSeeksAndRefusesWrites) {
    const std::string bytes = "0123456789abcdef";
    auto source = StreamOf(bytes);
    zip::TAbOffsetStream window(*source, 4, 12);
    EXPECT_EQ(window.Size(), 8);
    char buffer[16] = {};
    EXPECT_EQ(window.Read(buffer, sizeof buffer), 8u);
    EXPECT_EQ(std::string(buffer, 8), "456789ab");
    EXPECT_EQ(window.Read(buffer, 1), 0u);
    EXPECT_EQ(window.Seek(-3, rtl::TSeekOrigin::soEnd), 5);
    window.ReadBuffer(buffer, 3);
    EXPECT_EQ(std::string(buffer, 3), "9ab");
    EXPECT_EQ(window.Seek(100, rtl::TSeekOrigin::soBeginning), 100);
    EXPECT_EQ(window.Read(buffer, 4), 0u);
    EXPECT_THROW(window.Seek(-1, rtl::TSeekOrigin::soBeginning), rtl::EStreamError);
    EXPECT_THROW(window.Seek(INT64_MAX, rtl::TSeekOrigin::soCurrent), rtl::EStreamError);
    EXPECT_THROW(window.WriteBuffer("x", 1), rtl::EWriteError);
    EXPECT_THROW(window.SetSize(3), rtl::EStreamError);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(source->Memory()), 16));
}

TEST(OffsetStream, DefaultEnd_IsTheSourceEnd) {
    auto source = StreamOf("headPKtail");
    zip::TAbOffsetStream window(*source, 4);
    std::string all(static_cast<std::size_t>(window.Size()), '\0');
    window.ReadBuffer(all.data(), all.size());
    EXPECT_EQ(all, "PKtail");
}

TEST(OffsetStream, RangeOutsideSource_Refused) {
    auto source = StreamOf("0123456789");
    EXPECT_THROW(zip::TAbOffsetStream(*source, -1), rtl::EStreamError);
    EXPECT_THROW(zip::TAbOffsetStream(*source, 11), rtl::EStreamError);
    EXPECT_THROW(zip::TAbOffsetStream(*source, 5, 4), rtl::EStreamError);
    EXPECT_THROW(zip::TAbOffsetStream(*source, 0, 11), rtl::EStreamError);
    EXPECT_NO_THROW(zip::TAbOffsetStream(*source, 10));
}

}  // namespace
