// Fuzz target: TAbUnzipHelper on arbitrary bytes, one legacy method per input. The first five
// bytes choose the method (byte 0 mod 6, plus 1), the implode flags (byte 1: bit 1 an 8 KiB
// dictionary, bit 2 three trees, bit 3 short input reads of byte 2 + 1 bytes) and the
// uncompressed size (bytes 3 and 4, plus the low nibble of byte 2 times 65,536); the rest is
// the item's data. The output must reach the sink in order and equal the plain model's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "legacy_model.h"
#include "rtl/stream.h"
#include "zip/decode/unzip_helper.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_legacy: %s\n", what);
    std::abort();
}

// The item's data, handed out in pieces of at most `piece` bytes.
class TInput : public rtl::TStream {
  public:
    TInput(const uint8_t* data, std::size_t size, std::size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        std::size_t n = count < piece_ ? count : piece_;
        n = n < size_ - position_ ? n : size_ - position_;
        if (n > 0) {
            std::memcpy(buffer, data_ + position_, n);
        }
        position_ += n;
        return n;
    }
    std::size_t Write(const void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        if (origin != rtl::TSeekOrigin::soCurrent || offset != 0) {
            Fail("the expander seeks its input");
        }
        return static_cast<int64_t>(position_);
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t piece_;
    std::size_t position_ = 0;
};

// Keeps the output; every write must continue exactly where the output ends.
class TSink : public rtl::TStream {
  public:
    std::vector<uint8_t> bytes;
    std::size_t Read(void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (position_ != static_cast<int64_t>(bytes.size())) {
            Fail("output written out of order");
        }
        const auto* b = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), b, b + count);
        position_ += static_cast<int64_t>(count);
        return count;
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        if (origin == rtl::TSeekOrigin::soBeginning) {
            position_ = offset;
        } else if (origin == rtl::TSeekOrigin::soCurrent) {
            position_ += offset;
        } else {
            position_ = static_cast<int64_t>(bytes.size()) + offset;
        }
        return position_;
    }

  private:
    int64_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const int method = data[0] % 6 + 1;
    const uint8_t flags = data[1];
    const std::size_t piece = (flags & 8) != 0 ? std::size_t{data[2]} + 1 : 4096;
    const auto uncompressed_size =
        static_cast<int32_t>(data[3] | (data[4] << 8) | ((data[2] & 0x0F) << 16));
    const uint8_t dictionary_size = method == 6 ? ((flags & 2) != 0 ? 2 : 1) : 0;
    const uint8_t tree_count = method == 6 ? ((flags & 4) != 0 ? 3 : 2) : 0;

    TInput input(data + 5, size - 5, piece);
    TSink sink;
    zip::TAbUnzipHelper helper(input, sink);
    helper.SetCompressionMethod(static_cast<uint8_t>(method));
    helper.SetUncompressedSize(uncompressed_size);
    helper.SetDictionarySize(dictionary_size);
    helper.SetShannonFanoTreeCount(tree_count);
    helper.Execute();  // corrupt data never raises

    const std::vector<uint8_t> model = legacy_model::Expand(
        data + 5, size - 5, method, uncompressed_size, dictionary_size, tree_count);
    if (model != sink.bytes) {
        std::fprintf(stderr, "method %d: %zu bytes, model %zu\n", method, sink.bytes.size(),
                     model.size());
        Fail("the expander and the plain model disagree");
    }
    return 0;
}
