// Fuzz target: TBZDecompressionStream on arbitrary bytes. Byte 0 chooses the read size (its
// high bits) and whether a bzip2 header "BZh1".."BZh9" is put before the rest (bit 0), so
// that the block decoder is reached; the stream is read until it ends, fails or has produced
// 16 MiB. Only the stream's own errors may leave it, and it never returns more than asked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/decode/bzip2_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t control = data[0];
    std::string bytes;
    if ((control & 1) != 0) {
        bytes = "BZh";
        bytes.push_back(static_cast<char>('1' + (control >> 1) % 9));
    }
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    rtl::TMemoryStream source;
    source.WriteBuffer(bytes.data(), bytes.size());
    source.SetPosition(0);

    const std::size_t read_size = std::size_t{1} << ((control >> 4) + 4);  // 16 B to 512 KiB
    std::vector<uint8_t> buffer(read_size);
    constexpr int64_t kLimit = 16 << 20;
    int64_t total = 0;
    try {
        zip::TBZDecompressionStream bz(source);
        while (total < kLimit) {
            const std::size_t got = bz.Read(buffer.data(), buffer.size());
            if (got > buffer.size()) {
                std::fprintf(stderr, "fuzz_bzip2: Read returned %zu of %zu\n", got, buffer.size());
                std::abort();
            }
            total += static_cast<int64_t>(got);
            if (bz.Position() != total) {
                std::fprintf(stderr, "fuzz_bzip2: position %lld after %lld bytes\n",
                             static_cast<long long>(bz.Position()), static_cast<long long>(total));
                std::abort();
            }
            if (got < buffer.size()) {
                break;
            }
        }
    } catch (const zip::EBZip2Error&) {
        // Corrupt data: the library's negative result.
    }
    return 0;
}
