// libFuzzer target for Inflate by chunks (zip/decode/chunked_inflate.h). Input: the content's
// size (32 bits, at most 1 MiB), the size of a chunk table sub-field's data (16 bits), that
// data, then the item's Deflate data. A table that is taken must fit the sizes; the chunks are
// then inflated (batches of 2, the tasks of a round run last first), and whatever the data, no
// more than the content's size is written and the only errors are the decoder's and the size
// checks'.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "rtl/callback.h"
#include "rtl/stream.h"
#include "zip/decode/chunked_inflate.h"
#include "zip/decode/inflate.h"
#include "zip/errors.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "chunked inflate invariant broken: %s\n", what);
        std::abort();
    }
}

uint32_t Get(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int b = 0; b < bytes; ++b) {
        value |= uint32_t{p[b]} << (8 * b);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const uint32_t content = Get(data, 4);
    const std::size_t table_bytes = Get(data + 4, 2);
    if (content > (1u << 20) || table_bytes > size - 6) {
        return 0;
    }
    // The table's data in a buffer of its own size, so that ASan sees a read beyond it.
    const std::vector<uint8_t> table_data(data + 6, data + 6 + table_bytes);
    const uint8_t* deflated = data + 6 + table_bytes;
    const std::size_t deflated_bytes = size - 6 - table_bytes;
    const auto table =
        zip::ParseChunkTable(table_data.data(), table_data.size(),
                             static_cast<int64_t>(deflated_bytes), static_cast<int64_t>(content));
    if (!table) {
        return 0;
    }
    Check(table->Count() >= 1 && table->offsets.front() == 0 &&
              table->offsets.back() == deflated_bytes,
          "the offsets do not span the data");
    for (std::size_t i = 0; i < table->Count(); ++i) {
        Check(table->offsets[i] < table->offsets[i + 1], "an empty or backward chunk");
    }
    Check(uint64_t{table->chunk_bytes} * (table->Count() - 1) < content &&
              uint64_t{table->chunk_bytes} * table->Count() >= content,
          "the count does not fit the content");
    std::size_t position = 0;
    zip::TAbChunkInput input;
    input.read = [&](uint8_t* buffer, std::size_t count) {
        const std::size_t n = count < deflated_bytes - position ? count : deflated_bytes - position;
        for (std::size_t i = 0; i < n; ++i) {
            buffer[i] = deflated[position + i];
        }
        position += n;
        return n;
    };
    const zip::TRunTasks reverse = [](std::vector<rtl::TCallback<void()>>& tasks) {
        for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
            (*it)();
        }
    };
    rtl::TMemoryStream target;
    try {
        zip::InflateChunks(*table, content, input, target, reverse, nullptr, 2);
        Check(target.Size() == content, "a whole decode of another size than the content");
    } catch (const zip::EAbInflateError&) {
    } catch (const zip::EAbZipSizeMismatch&) {
    }
    Check(target.Size() <= content, "more written than the content's size");
    return 0;
}
