// Catalog entries that lie, decoded end to end. Declared sizes are kept: whatever the method,
// output stops at the first byte beyond the entry's uncompressed size (nothing beyond it is
// written) and output that ends before it fails; the bombs are Deflate and Deflate64 streams
// written bit by bit, the legacy methods and bzip2 the shared fixtures with their declared size
// changed in the central directory. The method field counts with all 16 bits. Archives with
// bytes before them that their offsets do not count open as Info-ZIP unzip, 7-Zip and Python
// open them.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../catalog/catalog_test_util.h"
#include "../decode/bit_writer.h"
#include "../legacy/legacy_test_util.h"
#include "gtest/gtest.h"
#include "pipeline_test_util.h"
#include "rtl/files.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace {

using catalog_test::Le32;
using catalog_test::TempFolder;
using pipeline_test::BuildArchive;
using pipeline_test::StoredItem;
using pipeline_test::TCrcSink;
using pipeline_test::TItemSpec;
using pipeline_test::TMemoryArchive;

// "A" and then `copies` copies of the longest match at distance 1, as one fixed-Huffman block
// (RFC 1951 3.2.6): Deflate64's length symbol 285 takes 16 extra bits for 3 + 65,535 bytes,
// so 29 bits give 65,538 bytes; Deflate's gives 258 bytes from 13 bits.
std::string RunOfA(bool deflate64, int copies) {
    zip::testing::TBitWriter w;
    w.Header(true, 1).FixedSymbol('A');
    for (int i = 0; i < copies; ++i) {
        w.FixedSymbol(285);
        if (deflate64) {
            w.Bits(65535, 16);
        }
        w.FixedDistance(0);
    }
    w.FixedSymbol(256);
    return std::string(w.Bytes().begin(), w.Bytes().end());
}

int64_t RunOfALength(bool deflate64, int copies) {
    return 1 + int64_t{copies} * (deflate64 ? 65538 : 258);
}

// A Deflate(64) item of RunOfA whose catalog declares `declared` bytes; its CRC-32 is the
// true one when the whole run is small enough to compute here, else 0.
TItemSpec RunItem(const std::string& name, bool deflate64, int copies, uint64_t declared) {
    TItemSpec item;
    item.name = name;
    item.stored = RunOfA(deflate64, copies);
    item.method = deflate64 ? 9 : 8;
    item.compressed = item.stored.size();
    item.uncompressed = declared;
    const int64_t length = RunOfALength(deflate64, copies);
    if (length <= (int64_t{1} << 24)) {
        item.crc = zip::Crc32OfBytes(std::string(static_cast<std::size_t>(length), 'A'));
    }
    return item;
}

// The message of what `action` raised; empty when nothing was.
template <typename TAction>
std::string Failure(TAction action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

const std::string kExceeded = zip::AbMessage(zip::TAbMessageId::abzipsizeexceededs);
const std::string kShort = zip::AbMessage(zip::TAbMessageId::abzipsizeshorts);

// A bomb whose catalog claims a small size: at most that many bytes arrive, the item fails
// with the size error, a file extraction leaves nothing, and decoding stops early (the input
// is read no further than its first blocks).
TEST(DeclaredSize, DeflateBombs_StopAtTheDeclaredSize) {
    struct TCase {
        const char* why;
        bool deflate64;
        int copies;
        uint64_t declared;
    };
    const TCase cases[] = {
        {"Deflate64: 1.3 GB from 73 KB, declared 1000", true, 20000, 1000},
        {"Deflate64: declared 1 byte", true, 20000, 1},
        {"Deflate64: one byte short of the real size", true, 40,
         static_cast<uint64_t>(RunOfALength(true, 40) - 1)},
        {"Deflate: 25 MB from 40 KB, declared 1000", false, 100000, 1000},
        {"Deflate: one byte short of the real size", false, 500,
         static_cast<uint64_t>(RunOfALength(false, 500) - 1)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint32_t> offsets;
        const TItemSpec item = RunItem("bomb.txt", c.deflate64, c.copies, c.declared);
        const std::string bytes = BuildArchive({item}, &offsets);
        TMemoryArchive memory(bytes);
        TCrcSink sink;
        EXPECT_EQ(Failure([&] { memory.Archive().ExtractItemToStreamAt(0, sink); }), kExceeded);
        EXPECT_LE(sink.Size(), static_cast<int64_t>(c.declared));
        if (item.stored.size() > 4 * 16384) {
            const int64_t data = pipeline_test::DataOffset(bytes, offsets[0]);
            const int64_t furthest = *std::max_element(memory.Stream().read_positions.begin(),
                                                       memory.Stream().read_positions.end());
            EXPECT_LT(furthest, data + static_cast<int64_t>(item.stored.size()) / 2)
                << "decoding went on after the declared size";
        }
        TempFolder folder;
        EXPECT_THROW(memory.Archive().ExtractItemAt(0, folder / "bomb.txt"),
                     zip::EAbZipSizeExceeded);
        EXPECT_FALSE(rtl::FileExists(folder / "bomb.txt"));
        EXPECT_THROW(memory.Archive().TestHelper(memory.Archive(), memory.Item(0)),
                     zip::EAbZipSizeExceeded);
    }
}

// The same streams with their true size pass, and output that ends before the declared size
// fails, for every method that decodes here without a tool.
TEST(DeclaredSize, RightSizePasses_ShortOutputFails) {
    const std::string content = "Hello, declared size!";
    TItemSpec longer_stored = StoredItem("a.txt", content);
    longer_stored.uncompressed = content.size() - 1;  // the data hold one byte more
    TItemSpec shorter_stored = StoredItem("a.txt", content);
    shorter_stored.uncompressed = content.size() + 1;
    struct TCase {
        const char* why;
        TItemSpec item;
        std::string failure;  // empty: decodes
    };
    const TCase cases[] = {
        {"Deflate64, true size", RunItem("a.txt", true, 40, RunOfALength(true, 40)), ""},
        {"Deflate, true size", RunItem("a.txt", false, 500, RunOfALength(false, 500)), ""},
        {"stored, true size", StoredItem("a.txt", content), ""},
        {"Deflate64, declared one byte more",
         RunItem("a.txt", true, 40, RunOfALength(true, 40) + 1), kShort},
        {"Deflate, declared 1 MB more",
         RunItem("a.txt", false, 2, RunOfALength(false, 2) + 1000000), kShort},
        {"stored, data one byte longer than declared", longer_stored, kExceeded},
        {"stored, compressed size one byte short of the declared size", shorter_stored, kShort},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        TMemoryArchive memory(BuildArchive({c.item}));
        TCrcSink sink;
        EXPECT_EQ(Failure([&] { memory.Archive().ExtractItemToStreamAt(0, sink); }), c.failure);
        EXPECT_LE(sink.Size(), static_cast<int64_t>(c.item.uncompressed));
        if (c.failure.empty()) {
            EXPECT_EQ(sink.Size(), static_cast<int64_t>(c.item.uncompressed));
            EXPECT_EQ(sink.Crc(), c.item.crc);
        }
    }
}

// In an extraction run a size failure is the item's: reported through OnProcessItemFailure
// with its code, its file removed, and the next item extracted.
TEST(DeclaredSize, InAnExtractionRun_TheItemFailsAndTheRunGoesOn) {
    TMemoryArchive memory(
        BuildArchive({RunItem("bomb.txt", true, 16384, 1000), StoredItem("next.txt", "next")}));
    TempFolder folder;
    memory.Archive().SetBaseDirectory(folder.Path());
    std::vector<std::string> failures;
    memory.Archive().OnProcessItemFailure = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                                zip::TAbProcessType, zip::TAbErrorClass error_class,
                                                int32_t code) {
        failures.push_back(item.FileName() + " " + std::to_string(error_class) + " " +
                           std::to_string(code) + " " + zip::ErrorClassText(error_class, code));
    };
    memory.Archive().ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(failures, std::vector<std::string>{"bomb.txt 0 29 " + kExceeded});
    EXPECT_FALSE(rtl::FileExists(folder / "bomb.txt"));
    EXPECT_EQ(catalog_test::ReadFile(folder / "next.txt"), "next");
}

// Where `index`'s central header lies in `bytes` (a one-file archive without a comment
// before the directory entries: the end record's directory offset leads there).
std::size_t CentralHeaderOffset(const std::string& bytes, int index) {
    const std::size_t end = bytes.rfind("PK\x05\x06");
    const auto le = [&bytes](std::size_t at, int width) {
        uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        }
        return static_cast<std::size_t>(value);
    };
    std::size_t at = le(end + 16, 4);
    for (int i = 0; i < index; ++i) {
        at += 46 + le(at + 28, 2) + le(at + 30, 2) + le(at + 32, 2);
    }
    return at;
}

// Where the local header of the central header at `central` lies in `bytes`.
std::size_t LocalHeaderOffset(const std::string& bytes, std::size_t central) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value =
            value << 8 | static_cast<uint8_t>(bytes[central + 42 + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The legacy methods and bzip2 from the shared fixtures, with the declared size of one item
// per method and archive changed at offset 24 of its central header. Shrink and bzip2 run to the
// end of their data: one byte less fails at the byte beyond it, one byte more as short. Reduce and
// implode data have no end mark: they stop at the declared size (or where their data end),
// so such an item fails by its size or, where the padding bits decode as a symbol or a last
// copy is cut, by its CRC-32. Never more than declared arrives.
TEST(DeclaredSize, LegacyAndBzip2Fixtures_ChangedSizeFails) {
    const std::string dir = legacy_test::FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures)
            << "SETUP_FIXTURES is not set (or has no zip folder): fixtures not decoded";
    }
    const bool have_bzip2 = pipeline_test::HaveBzip2Library();
    std::vector<int> methods;
    for (const auto& [file, rows] : test_common::ManifestFiles(dir)) {
        if (file.find("split") != std::string::npos || file.find("5GB") != std::string::npos) {
            continue;
        }
        std::set<int> tried;  // one item per method and archive
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            const bool legacy = row.method >= 1 && row.method <= 6;
            if (tried.count(row.method) != 0) {
                continue;
            }
            if (!(legacy || (row.method == 12 && have_bzip2)) || (row.flags & 1) != 0 ||
                row.uncompressed < 2 || row.uncompressed >= 0xFFFFFFFF) {
                continue;
            }
            SCOPED_TRACE(file + " " + row.entry);
            const std::string good = catalog_test::ReadFile(legacy_test::JoinPath(dir, file));
            const std::size_t header = CentralHeaderOffset(good, static_cast<int>(i));
            ASSERT_EQ(good.substr(header + 24, 4), Le32(static_cast<uint32_t>(row.uncompressed)));
            for (const int64_t change : {-1, 1}) {
                const auto declared = static_cast<uint32_t>(row.uncompressed + change);
                SCOPED_TRACE("declared " + std::to_string(declared));
                std::string bytes = good;
                bytes.replace(header + 24, 4, Le32(declared));
                // The local header says the same (a disagreement fails before decoding).
                const std::size_t local = LocalHeaderOffset(good, header);
                if (good.substr(local + 22, 4) == Le32(static_cast<uint32_t>(row.uncompressed))) {
                    bytes.replace(local + 22, 4, Le32(declared));
                }
                TMemoryArchive memory(bytes);
                ASSERT_EQ(memory.Item(static_cast<int>(i)).UncompressedSize(), int64_t{declared});
                TCrcSink sink;
                const std::string failure = Failure(
                    [&] { memory.Archive().ExtractItemToStreamAt(static_cast<int>(i), sink); });
                EXPECT_LE(sink.Size(), int64_t{declared});
                if (row.method == 1 || row.method == 12) {
                    EXPECT_EQ(failure, change > 0 ? kShort : kExceeded);
                } else {
                    EXPECT_TRUE(failure == kExceeded || failure == kShort ||
                                failure == zip::AbMessage(zip::TAbMessageId::abzipbadcrcs))
                        << failure;
                }
            }
            methods.push_back(row.method);
            tried.insert(row.method);
        }
    }
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    std::vector<int> expected = {1, 2, 3, 5, 6};  // no fixture uses method 4
    if (have_bzip2) {
        expected.push_back(12);
    }
    EXPECT_EQ(methods, expected);
}

// The method field has 16 bits: 0x0108 is no Deflate. Such an item fails as unsupported, and
// the other items of the archive are extracted.
TEST(MethodField, HighByteCounts_ItemIsUnsupported) {
    TItemSpec high = RunItem("high.txt", false, 2, RunOfALength(false, 2));
    high.method = 0x0108;
    TMemoryArchive memory(BuildArchive({high, StoredItem("next.txt", "next")}));
    EXPECT_EQ(memory.Item(0).CompressionMethod(), 0x0108);
    TCrcSink sink;
    EXPECT_THROW(memory.Archive().ExtractItemToStreamAt(0, sink), zip::EAbZipInvalidMethod);
    EXPECT_EQ(sink.Size(), 0);

    TempFolder folder;
    memory.Archive().SetBaseDirectory(folder.Path());
    std::vector<std::string> failures;
    memory.Archive().OnProcessItemFailure = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                                zip::TAbProcessType, zip::TAbErrorClass error_class,
                                                int32_t code) {
        failures.push_back(item.FileName() + " " + std::to_string(error_class) + " " +
                           std::to_string(code));
    };
    memory.Archive().ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(failures, std::vector<std::string>{"high.txt 0 2"});
    EXPECT_FALSE(rtl::FileExists(folder / "high.txt"));
    EXPECT_EQ(catalog_test::ReadFile(folder / "next.txt"), "next");
}

// `cat stub a.zip` puts bytes before an archive without adjusting its offsets. It opens: the
// shift comes from where the central directory really lies, and every item decodes to what
// zip was given, as Info-ZIP unzip, 7-Zip and Python's zipfile extract it too.
TEST(PrependedBytes, CatStubAndZip_OpensLikeUnzip7zAndPython) {
    if (!catalog_test::HaveZip()) {
        SETUP_SKIP_MISSING(kLinuxTool) << catalog_test::MissingTool("zip");
    }
    TempFolder folder;
    const std::string stub = "MZ" + catalog_test::Pattern(5000, 31);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.bin", catalog_test::Pattern(70000, 32)},
        {"dir/b.txt", legacy_test::SampleText(30000, 33)},
        {"empty.txt", ""},
    };
    catalog_test::WriteFile(folder / "stub.exe", stub);
    for (const auto& [name, content] : files) {
        catalog_test::WriteFile(folder / name, content);
    }
    ASSERT_TRUE(catalog_test::RunIn(
        folder.Path(),
        "zip -q -X a.zip a.bin dir/b.txt empty.txt && cat stub.exe a.zip > joined.exe"));

    const auto archive = catalog_test::LoadZip(folder / "joined.exe");
    zip::InstallItemDecoders(*archive);
    EXPECT_EQ(archive->OffsetShift(), static_cast<int64_t>(stub.size()));
    EXPECT_TRUE(archive->IsExecutable());
    EXPECT_EQ(archive->StubSize(), stub.size());
    ASSERT_EQ(archive->Count(), static_cast<int>(files.size()));
    for (int i = 0; i < archive->Count(); ++i) {
        SCOPED_TRACE(archive->Items(i).FileName());
        ASSERT_EQ(archive->Items(i).FileName(), files[static_cast<std::size_t>(i)].first);
        rtl::TMemoryStream out;
        archive->ExtractItemToStreamAt(i, out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()),
                              static_cast<std::size_t>(out.Size())),
                  files[static_cast<std::size_t>(i)].second);
    }

    // Without a consistent shift it stays refused: a directory size one too large puts no
    // central header where the directory would begin.
    std::string bytes = catalog_test::ReadFile(folder / "joined.exe");
    const std::size_t end = bytes.rfind("PK\x05\x06");
    bytes[end + 12] = static_cast<char>(bytes[end + 12] + 1);
    catalog_test::WriteFile(folder / "inconsistent.exe", bytes);
    const std::string refusal =
        Failure([&] { catalog_test::LoadZip(folder / "inconsistent.exe"); });
    EXPECT_TRUE(refusal == "Invalid file - not a PKZip file" || refusal == "Stream read error")
        << refusal;

    // The oracles: each extracts the same contents from joined.exe (unzip warns about the
    // extra bytes and ends with its warning status 1).
    const struct {
        const char* tool;
        const char* probe;
        const char* command;
    } oracles[] = {
        {"unzip", "unzip -v", "unzip -qq joined.exe -d unzip-out; test $? -le 1"},
        {"7z", "7z i", "7z x -y -o7z-out joined.exe"},
        {"python3", "python3 -c 'import zipfile'",
         "python3 -c \"import zipfile; zipfile.ZipFile('joined.exe').extractall('python-out')\""},
    };
    std::string missing;
    for (const auto& oracle : oracles) {
        if (!catalog_test::HaveTool(oracle.probe)) {
            missing += catalog_test::MissingTool(oracle.tool) + "; ";
            continue;
        }
        SCOPED_TRACE(oracle.tool);
        ASSERT_TRUE(catalog_test::RunIn(folder.Path(), oracle.command));
        const std::string out = std::string(oracle.tool) == "python3" ? "python-out"
                                : std::string(oracle.tool) == "7z"    ? "7z-out"
                                                                      : "unzip-out";
        for (const auto& [name, content] : files) {
            EXPECT_EQ(catalog_test::ReadFile(folder / (out + "/" + name)), content) << name;
        }
    }
    if (!missing.empty()) {
        SETUP_SKIP_MISSING(kLinuxTool) << missing;
    }
}

}  // namespace
