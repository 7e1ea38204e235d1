// Catalog entries whose data overlap another entry's or the central directory: the
// overlapping-entry "zip bombs" (many entries pointing at one local header, or local headers
// quoted inside another entry's data) are refused when the catalog is loaded, and so is data
// that runs into the central directory; archives whose entries merely lie in another order
// than their directory lists them still load. Each bad archive is a good one changed at a
// documented offset, and Info-ZIP unzip (which refuses such bombs too) is the oracle.
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "gtest/gtest.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/errors.h"

namespace {

using catalog_test::BuildZip;
using catalog_test::Le16;
using catalog_test::Le32;
using catalog_test::TEntry;
using catalog_test::TLayout;

// Central header fields (ZIP application note 4.3.12).
constexpr std::size_t kCompressedSizeField = 20;
constexpr std::size_t kDiskNumberField = 34;
constexpr std::size_t kOffsetField = 42;

std::vector<TEntry> Entries() {
    return {TEntry("a.txt", catalog_test::Pattern(300, 1)), TEntry("empty.txt", ""),
            TEntry("dir/", ""), TEntry("b.bin", catalog_test::Pattern(1000, 2))};
}

// The message Load raised (empty when it loaded) and the archive's status afterwards.
struct TOutcome {
    std::string message;
    zip::TAbArchiveStatus status;
};
TOutcome Load(const std::string& bytes) {
    rtl::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), bytes.size());
    zip::TAbZipArchive archive(stream, "overlap.zip");
    std::string message;
    try {
        archive.Load();
    } catch (const zip::EAbZipInvalid& e) {
        EXPECT_EQ(e.ErrorCode(), 24);
        message = e.what();
    }
    return {message, archive.Status()};
}

void Put(std::string& bytes, std::size_t at, const std::string& value) {
    bytes.replace(at, value.size(), value);
}

const char* const kOverlap = "Invalid file - items overlap each other (possible zip bomb)";
const char* const kInDirectory = "Invalid file - item data overlaps the central directory";

TEST(OverlappingItems, Table_RefusedWhenLoadedOrLoads) {
    TLayout layout;
    const std::vector<TEntry> entries = Entries();
    const std::string good = BuildZip(entries, {}, {}, &layout);
    const auto central = [&layout](int index, std::size_t field) {
        return layout.central_offsets[static_cast<std::size_t>(index)] + field;
    };
    struct TCase {
        const char* why;
        std::string bytes;
        const char* message;  // empty: loads
    };
    std::vector<TCase> cases;
    cases.push_back({"good archive", good, ""});
    {
        // Entry 3 points at entry 0's local header: two entries, one header.
        std::string bytes = good;
        Put(bytes, central(3, kOffsetField), Le32(layout.local_offsets[0]));
        cases.push_back({"two entries point at one local header", bytes, kOverlap});
    }
    {
        // Every entry points at entry 3's header: the classic overlapped bomb.
        std::string bytes = good;
        for (int i = 0; i < 3; ++i) {
            Put(bytes, central(i, kOffsetField), Le32(layout.local_offsets[3]));
        }
        cases.push_back({"every entry points at the last header", bytes, kOverlap});
    }
    {
        // The same, with the entries on "different disks" of a one-file archive, which is read
        // whole whatever disk an entry names.
        std::string bytes = good;
        Put(bytes, central(3, kOffsetField), Le32(layout.local_offsets[0]));
        Put(bytes, central(3, kDiskNumberField), Le16(1));
        cases.push_back({"one header, different disk numbers", bytes, kOverlap});
    }
    {
        // Entry 0's compressed size reaches entry 1's header: 30 + size > the next offset.
        std::string bytes = good;
        Put(bytes, central(0, kCompressedSizeField),
            Le32(layout.local_offsets[1] - layout.local_offsets[0] - 30 + 1));
        cases.push_back({"compressed size runs into the next header", bytes, kOverlap});
    }
    {
        // Exactly up to the next header (the name's bytes counted as data): still apart.
        std::string bytes = good;
        Put(bytes, central(0, kCompressedSizeField),
            Le32(layout.local_offsets[1] - layout.local_offsets[0] - 30));
        cases.push_back({"compressed size ends at the next header", bytes, ""});
    }
    {
        // The last entry's data runs into the central directory.
        std::string bytes = good;
        Put(bytes, central(3, kCompressedSizeField),
            Le32(layout.directory_offset - layout.local_offsets[3] - 30 + 1));
        cases.push_back({"last entry's data reaches into the directory", bytes, kInDirectory});
    }
    {
        // An entry whose local header would lie inside the directory.
        std::string bytes = good;
        Put(bytes, central(1, kOffsetField), Le32(layout.directory_offset + 4));
        cases.push_back({"local header inside the directory", bytes, kInDirectory});
    }
    {
        // A compressed size of 4 GiB - 1 from the last offset: reaches past the file.
        std::string bytes = good;
        Put(bytes, central(3, kCompressedSizeField), Le32(0xFFFFFFFE));
        cases.push_back({"compressed size past the end of the file", bytes, kInDirectory});
    }
    {
        // The directory lists the entries in reverse order of their data: nothing overlaps.
        std::string directory;
        for (int i = 3; i >= 0; --i) {
            const std::size_t from = layout.central_offsets[static_cast<std::size_t>(i)];
            const std::size_t to = i == 3 ? layout.end_record_offset
                                          : layout.central_offsets[static_cast<std::size_t>(i) + 1];
            directory += good.substr(from, to - from);
        }
        std::string bytes = good;
        Put(bytes, layout.directory_offset, directory);
        cases.push_back({"directory in reverse order of the data", bytes, ""});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        const TOutcome outcome = Load(c.bytes);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.status, *c.message == '\0' ? zip::asIdle : zip::asInvalid);
    }
}

// The quoted-overlap bomb: entry a's stored data hold entry b's whole local header and data,
// and b's central entry points at that quoted header, so every byte of b is also a's. With
// many such levels a few kilobytes expand to gigabytes; one level shows the fault.
std::string QuotedOverlap(bool point_into_quote) {
    const TEntry b("b.txt", catalog_test::Pattern(500, 3));
    TLayout b_layout;
    const std::string b_alone = BuildZip({b}, {}, {}, &b_layout);
    const std::string b_local = b_alone.substr(0, b_layout.directory_offset);
    const TEntry a("a.txt", b_local);
    TLayout layout;
    std::string bytes = BuildZip({a, b}, {}, {}, &layout);
    if (point_into_quote) {
        // b's central offset: the quoted header, 30 + 5 bytes into a's local header.
        Put(bytes, layout.central_offsets[1] + kOffsetField,
            Le32(layout.local_offsets[0] + 30 + static_cast<uint32_t>(a.name.size())));
    }
    return bytes;
}

TEST(OverlappingItems, QuotedLocalHeader_Refused) {
    EXPECT_EQ(Load(QuotedOverlap(false)).message, "");  // b points at its own header
    const TOutcome outcome = Load(QuotedOverlap(true));
    EXPECT_EQ(outcome.message, kOverlap);
    EXPECT_EQ(outcome.status, zip::asInvalid);
}

// Info-ZIP unzip refuses the same bombs (its exit status above 1; 1 is a warning) and tests
// the same archives good when nothing overlaps.
TEST(OverlappingItems, UnzipAgrees) {
    if (!catalog_test::HaveTool("unzip -v")) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("unzip");
    }
    TLayout layout;
    const std::string good = BuildZip(Entries(), {}, {}, &layout);
    std::string one_header = good;
    Put(one_header, layout.central_offsets[3] + kOffsetField, Le32(layout.local_offsets[0]));
    const struct {
        const char* name;
        std::string bytes;
        bool refused;
    } cases[] = {
        {"good.zip", good, false},
        {"one-header.zip", one_header, true},
        {"quoted.zip", QuotedOverlap(true), true},
        {"not-quoted.zip", QuotedOverlap(false), false},
    };
    catalog_test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog_test::WriteFile(folder / c.name, c.bytes);
        EXPECT_EQ(catalog_test::RunIn(folder.Path(),
                                      std::string("unzip -tqq ") + c.name + "; test $? -le 1"),
                  !c.refused);
        EXPECT_EQ(Load(c.bytes).message.empty(), !c.refused);
    }
}

}  // namespace
