// Fuzz target: Inflate on arbitrary bytes (the first byte's low bit selects Deflate64).
// The real decoder must agree with the plain model of the classic design on everything
// observable (output, pieces written, error message, bytes consumed), and for Deflate it
// must decode whatever zlib decodes, to the same bytes. InflateToBuffer, into a buffer of
// exactly Inflate's output or up to 255 bytes more (the last input byte says how many), must
// give Inflate's outcome and store nothing past its buffer.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inflate_model.h"
#include "zip/decode/inflate.h"

namespace {

// zlib's raw inflate of `data`; true with the output when it reaches the stream's end.
bool ZlibInflate(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    uint8_t chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_out != 0) {
            break;  // input exhausted
        }
        if (rc == Z_BUF_ERROR) {
            rc = Z_OK;
        }
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0 || size > (1u << 20)) {
        return 0;
    }
    const bool deflate64 = (bytes[0] & 1u) != 0;
    const std::vector<uint8_t> data(bytes + 1, bytes + size);
    const zip::testing::TInflateOutcome real = zip::testing::RealInflate(data, deflate64);
    const zip::testing::TInflateOutcome model = zip::testing::ModelInflate(data, deflate64);
    Check(real.error == model.error, "error message");
    Check(real.writes == model.writes, "write sizes");
    Check(real.output == model.output, "output");
    Check(real.consumed == model.consumed, "bytes consumed");
    Check(real.crc == model.crc, "checksum");
    const std::size_t capacity = real.output.size() + (data.empty() ? 0 : data.back());
    const zip::testing::TBufferOutcome buffer =
        zip::testing::BufferInflate(data, capacity, deflate64);
    Check(buffer.guard_intact, "InflateToBuffer stored past its buffer");
    Check(std::equal(real.output.begin(), real.output.end(), buffer.buffer.begin()),
          "InflateToBuffer output");
    const bool stored_piece_past_the_end =
        real.error.find(zip::AbInflateMessage(zip::TAbInflateCause::kNoMoreDataReadBuffer)) !=
            std::string::npos &&
        buffer.error.find(zip::AbInflateMessage(zip::TAbInflateCause::kOutputFull)) !=
            std::string::npos;
    if (!stored_piece_past_the_end) {  // the room for a stored piece is checked before it is read
        Check(buffer.error == real.error, "InflateToBuffer error message");
        Check(buffer.consumed == real.consumed, "InflateToBuffer bytes consumed");
        if (buffer.error.empty()) {
            Check(buffer.size == real.output.size(), "InflateToBuffer size");
            Check(buffer.crc == real.crc, "InflateToBuffer checksum");
        }
    }
    if (!deflate64) {
        std::vector<uint8_t> expected;
        if (ZlibInflate(data, expected)) {
            Check(real.error.empty(), "zlib decodes, Inflate fails");
            Check(real.output == expected, "output differs from zlib");
        }
    }
    return 0;
}
