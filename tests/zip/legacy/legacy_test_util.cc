// Helpers of the legacy-method and bzip2 tests (see the header).
#include "legacy_test_util.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "rtl/exceptions.h"
#include "zip/archive.h"
#include "zip/decode/bzip2_stream.h"

namespace legacy_test {

// Supplies the tests with input: stored bytes taken out of archives, a stream that reads in small
// pieces or fails on demand, a probe for the bzip2 library, and generated text and binary data.
// ReadItems takes each item's values from the catalog, then moves the archive's stream to the
// local header, loads that to get past it, and reads the compressed bytes that follow.
std::vector<TItemData> ReadItems(const std::string& file_name) {
    zip::TAbZipArchive archive(file_name,
                               static_cast<uint16_t>(rtl::fmOpenRead | rtl::fmShareDenyNone));
    archive.Load();
    std::vector<TItemData> items;
    for (int i = 0; i < archive.Count(); ++i) {
        const zip::TAbZipItem& item = archive.Items(i);
        TItemData data;
        data.name = item.FileName();
        data.method = item.CompressionMethod();
        data.flags = item.GeneralPurposeBitFlag();
        data.crc = item.CRC32();
        data.uncompressed = item.UncompressedSize();
        data.dictionary_size = item.DictionarySize();
        data.tree_count = item.ShannonFanoTreeCount();
        rtl::TStream& stream = archive.Stream();
        stream.SetPosition(item.RelativeOffset());
        zip::TAbZipLocalFileHeader header;
        header.LoadFromStream(stream);
        data.data.resize(static_cast<std::size_t>(item.CompressedSize()));
        if (!data.data.empty()) {
            stream.ReadBuffer(data.data.data(), data.data.size());
        }
        items.push_back(std::move(data));
    }
    return items;
}

// --- TPieceStream ------------------------------------------------------------------------------

std::size_t TPieceStream::Read(void* buffer, std::size_t count) {
    // Checked before anything is copied, so a read that starts below the limit may run past it:
    // with piece and limit 4096 the first call gives 4096 bytes and the second raises.
    if (fail_after_ >= 0 && static_cast<int64_t>(position_) >= fail_after_) {
        throw rtl::EReadError();
    }
    // At the end of the bytes this gives 0. Seek keeps position_ within them, so the subtraction
    // cannot wrap.
    const std::size_t n = std::min({count, piece_, bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

std::size_t TPieceStream::Write(const void* /*buffer*/, std::size_t /*count*/) { return 0; }

int64_t TPieceStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == rtl::TSeekOrigin::soCurrent) {
        base = static_cast<int64_t>(position_);
    } else if (origin == rtl::TSeekOrigin::soEnd) {
        base = static_cast<int64_t>(bytes_.size());
    }
    // Targets outside the bytes are clamped instead of refused.
    const int64_t target =
        std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(bytes_.size()));
    position_ = static_cast<std::size_t>(target);
    return target;
}

bool Bzip2LibraryLoads() {
    rtl::TMemoryStream empty;
    try {
        zip::TBZDecompressionStream probe(empty);
        return true;
    } catch (const zip::EBZip2Error&) {
        // Only the library's own error counts as not loaded; other exceptions reach the caller.
        return false;
    }
}

// --- Test data ----------------------------------------------------------------------------------

std::string SampleText(std::size_t size_bytes, uint32_t seed) {
    static const char* const kWords[] = {"the",    "archive", "of",      "legacy",   "methods",
                                         "shrink", "reduce",  "implode", "window",   "sliding",
                                         "tree",   "code",    "bits",    "follower", "dictionary",
                                         "and",    "a",       "copy",    "literal",  "stream"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size_bytes) {
        text += kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
        text += random() % 11 == 0 ? "\r\n" : " ";
    }
    // The last word or separator may overshoot and is cut here. The output of std::mt19937 is
    // fixed by the standard, so a seed gives the same text on each platform.
    text.resize(size_bytes);
    return text;
}

std::string SampleBinary(std::size_t size_bytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size_bytes, '\0');
    for (std::size_t i = 0; i < size_bytes; ++i) {
        // Runs, repeats and noise, so every coder has something to find.
        const auto r = static_cast<uint32_t>(random());
        // Copies a byte from 1 to 64 places back, which is why i must be at least 64; before that
        // such a draw falls through to noise.
        if (i >= 64 && r % 4 == 0) {
            bytes[i] = bytes[i - 1 - (r >> 8) % 64];
        } else if (r % 4 == 1) {
            bytes[i] = static_cast<char>(i & 0xFF);
        } else {
            bytes[i] = static_cast<char>(r >> 24);
        }
    }
    return bytes;
}

}  // namespace legacy_test
