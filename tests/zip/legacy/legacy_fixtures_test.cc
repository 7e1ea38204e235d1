// Every shrunk, reduced and imploded item of the shared fixtures (archives of PKZIP-era tools
// and of independent encoders), found through the catalog and its local header, expands to
// the size and CRC-32 that MANIFEST.tsv and the catalog give. Then the same items truncated
// and with bytes changed at spread offsets: the expansion ends without an exception, without
// leaving its tables (the sanitizer builds watch that), and with exactly the output of the
// plain model of the expanders.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "legacy_model.h"
#include "legacy_test_util.h"
#include "zip/decode/unzip_helper.h"
#include "zip/util/abutils.h"

namespace {

using legacy_test::TItemData;

// The sink of an expansion: size and CRC-32 of everything written, written sequentially
// or at the positions a window stream seeks to (which must follow each other).
class TCrcStream : public rtl::TStream {
  public:
    std::size_t Read(void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (position_ != size_) {
            ADD_FAILURE() << "write at " << position_ << " of " << size_;
        }
        zip::Crc32Update(crc_, buffer, count);
        position_ += static_cast<int64_t>(count);
        size_ = position_;
        return count;
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        if (origin == rtl::TSeekOrigin::soBeginning) {
            position_ = offset;
        } else if (origin == rtl::TSeekOrigin::soCurrent) {
            position_ += offset;
        } else {
            position_ = size_ + offset;
        }
        return position_;
    }
    int64_t Size() override { return size_; }
    uint32_t Crc() const { return ~crc_; }

  private:
    uint32_t crc_ = 0xFFFFFFFF;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

struct TResult {
    int64_t size;
    uint32_t crc;
};

TResult Expand(const TItemData& item, const std::string& data) {
    rtl::TMemoryStream in;
    if (!data.empty()) {
        in.WriteBuffer(data.data(), data.size());
    }
    in.SetPosition(0);
    TCrcStream out;
    zip::TAbUnzipHelper helper(in, out);
    helper.SetCompressionMethod(static_cast<uint8_t>(item.method));
    helper.SetUncompressedSize(static_cast<int32_t>(item.uncompressed & 0xFFFFFFFF));
    helper.SetDictionarySize(item.dictionary_size);
    helper.SetShannonFanoTreeCount(item.tree_count);
    helper.Execute();
    return {out.Size(), out.Crc()};
}

// The plain model's answer for the same input.
TResult Model(const TItemData& item, const std::string& data) {
    const std::vector<uint8_t> out =
        legacy_model::Expand(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             item.method, static_cast<int32_t>(item.uncompressed & 0xFFFFFFFF),
                             item.dictionary_size, item.tree_count);
    uint32_t crc = 0xFFFFFFFF;
    zip::Crc32Update(crc, out.data(), out.size());
    return {static_cast<int64_t>(out.size()), ~crc};
}

void ExpectModel(const TResult& result, const TResult& model) {
    EXPECT_EQ(result.size, model.size);
    EXPECT_EQ(result.crc, model.crc);
}

bool IsLegacy(int method) { return method >= 1 && method <= 6; }

// The legacy items of every fixture archive, checked against the manifest on the way.
struct TLegacyItem {
    std::string file;
    TItemData item;
    uint32_t manifest_crc;
    int64_t manifest_size;
};

std::vector<TLegacyItem> LegacyItems(const std::string& dir) {
    std::map<std::string, std::vector<legacy_test::TManifestRow>> rows_of;
    std::vector<std::string> files;
    for (const auto& row : legacy_test::ReadManifest(dir)) {
        if (rows_of[row.file].empty()) {
            files.push_back(row.file);
        }
        rows_of[row.file].push_back(row);
    }
    std::vector<TLegacyItem> found;
    for (const std::string& file : files) {
        const auto& rows = rows_of[file];
        bool any = false;
        for (const auto& row : rows) {
            any = any || IsLegacy(row.method);
        }
        if (!any) {
            continue;
        }
        SCOPED_TRACE(file);
        const std::vector<TItemData> items =
            legacy_test::ReadItems(legacy_test::JoinPath(dir, file));
        if (items.size() != rows.size()) {
            ADD_FAILURE() << items.size() << " items in the catalog, " << rows.size()
                          << " in the manifest";
            continue;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].method, rows[i].method) << rows[i].entry;
            if (IsLegacy(rows[i].method) && (rows[i].flags & 1) == 0) {
                found.push_back({file, items[i], rows[i].crc, rows[i].uncompressed});
            }
        }
    }
    return found;
}

TEST(LegacyFixtures, EveryLegacyItem_ExpandsToItsSizeAndCrc) {
    const std::string dir = legacy_test::FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES does not point to the shared fixtures";
    }
    std::map<int, int> per_method;
    for (const TLegacyItem& legacy : LegacyItems(dir)) {
        SCOPED_TRACE(legacy.file + " " + legacy.item.name);
        EXPECT_EQ(legacy.item.crc, legacy.manifest_crc);
        EXPECT_EQ(legacy.item.uncompressed, legacy.manifest_size);
        const TResult result = Expand(legacy.item, legacy.item.data);
        EXPECT_EQ(result.size, legacy.manifest_size);
        EXPECT_EQ(result.crc, legacy.manifest_crc) << std::hex << result.crc;
        ++per_method[legacy.item.method];
    }
    // Shrink, reduce with factors 1, 2 and 4 (no fixture uses factor 3) and implode.
    for (const int method : {1, 2, 3, 5, 6}) {
        EXPECT_GT(per_method[method], 0) << "no fixture item of method " << method;
    }
}

TEST(LegacyFixtures, TruncatedAndChangedItems_EndLikeThePlainModel) {
    const std::string dir = legacy_test::FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES does not point to the shared fixtures";
    }
    for (const TLegacyItem& legacy : LegacyItems(dir)) {
        SCOPED_TRACE(legacy.file + " " + legacy.item.name);
        const std::string& data = legacy.item.data;
        const std::size_t n = data.size();
        ASSERT_GT(n, 0U);
        ExpectModel(Expand(legacy.item, data), Model(legacy.item, data));
        // Reduce and implode stop at the size; their last copy may reach 385 bytes beyond.
        const int64_t limit =
            legacy.item.method == 1 ? INT64_MAX : legacy.manifest_size + 0x7F + 255 + 3;

        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, n / 4, n / 2, n - 1}) {
            SCOPED_TRACE("cut to " + std::to_string(cut));
            TResult result{};
            EXPECT_NO_THROW(result = Expand(legacy.item, data.substr(0, cut)));
            EXPECT_LE(result.size, limit);
            ExpectModel(result, Model(legacy.item, data.substr(0, cut)));
            if (cut <= n / 2) {
                EXPECT_TRUE(result.size != legacy.manifest_size ||
                            result.crc != legacy.manifest_crc);
            }
        }
        for (int k = 1; k <= 8; ++k) {
            const std::size_t at = n * static_cast<std::size_t>(k) / 9;
            for (const int mask : {0xFF, 0x10}) {
                SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(mask));
                std::string changed = data;
                changed[at] = static_cast<char>(changed[at] ^ mask);
                TResult result{};
                EXPECT_NO_THROW(result = Expand(legacy.item, changed));
                EXPECT_LE(result.size, limit);
                ExpectModel(result, Model(legacy.item, changed));
            }
        }
    }
}

}  // namespace
