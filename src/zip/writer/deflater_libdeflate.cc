// The chunk Deflate through libdeflate (see deflater.h). libdeflate compresses a whole buffer
// into a complete stream whose last block is final, and cannot be primed with the bytes before
// the chunk, so chunks are compressed apart. To let the next chunk follow, a chunk that is not
// the item's last is walked with zlib's inflate, which stops at each block boundary (Z_BLOCK,
// as zlib's examples/gzjoin.c does): the final-block bit of the last block's header is cleared,
// the bits after its end code zeroed, and the empty stored block 00 00 FF FF appended.
#include <libdeflate.h>
#include <zlib.h>

#include <new>

#include "zip/writer/deflater.h"

namespace zip {
namespace {

// The writer's 1 to 9 on libdeflate's 1 to 12: the lower levels alike, the top three spread
// over libdeflate's slower, stronger ones so that 9, the default, is its strongest.
int LibdeflateLevel(int level) {
    static constexpr int kLevels[] = {1, 2, 3, 4, 5, 6, 8, 10, 12};
    return kLevels[level < 1 ? 0 : level > 9 ? 8 : level - 1];
}

// The first bit of the last block and the bit after the stream's end, counted from bit 0 of
// `stream` (bits of a byte from the least significant, RFC 1951 3.1.1).
struct TBlockBits {
    std::size_t last_header_bit = 0;
    std::size_t end_bit = 0;
};

class TBlockWalker {
  public:
    TBlockWalker() {
        if (inflateInit2(&stream_, -15) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~TBlockWalker() { inflateEnd(&stream_); }
    TBlockWalker(const TBlockWalker&) = delete;
    TBlockWalker& operator=(const TBlockWalker&) = delete;

    // Walks the complete stream of `size` bytes that libdeflate just made.
    TBlockBits Walk(const uint8_t* data, std::size_t size) {
        inflateReset(&stream_);
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        TBlockBits bits;
        for (;;) {
            stream_.next_out = sink_;
            stream_.avail_out = sizeof sink_;
            const int result = inflate(&stream_, Z_BLOCK);
            // data_type: the unused bits of the last byte taken (0 to 7), plus 64 once the
            // block begun is the final one, plus 128 when inflate stopped at the end of a
            // block (so a boundary without 64 is where the next block's header begins).
            const std::size_t at =
                8 * static_cast<std::size_t>(stream_.total_in) - (stream_.data_type & 7);
            if (result == Z_STREAM_END) {
                return bits;  // (the unused bits are gone by now: read at the stop before)
            }
            if (result != Z_OK) {
                throw std::bad_alloc();  // libdeflate's own output: only memory can fail
            }
            if ((stream_.data_type & (128 | 64)) == 128) {
                bits.last_header_bit = at;
            } else if ((stream_.data_type & (128 | 64)) == (128 | 64)) {
                bits.end_bit = at;
            }
        }
    }

  private:
    z_stream stream_{};
    Bytef sink_[32768];
};

}  // namespace

struct TChunkDeflater::TState {
    libdeflate_compressor* compressor = nullptr;
    TBlockWalker walker;
};

TChunkDeflater::TChunkDeflater(int level) : state_(std::make_unique<TState>()) {
    state_->compressor = libdeflate_alloc_compressor(LibdeflateLevel(level));
    if (state_->compressor == nullptr) {
        throw std::bad_alloc();
    }
}

TChunkDeflater::~TChunkDeflater() { libdeflate_free_compressor(state_->compressor); }

void TChunkDeflater::Run(const uint8_t* data, std::size_t count, std::size_t /*history_bytes*/,
                         bool last, std::vector<uint8_t>& out) {
    // Room for the stream and the empty stored block (a byte of header bits and four).
    out.resize(libdeflate_deflate_compress_bound(state_->compressor, count) + 5);
    const std::size_t size =
        libdeflate_deflate_compress(state_->compressor, data, count, out.data(), out.size());
    if (size == 0) {
        throw std::bad_alloc();  // the bound is always enough
    }
    out.resize(size);
    if (last) {
        return;
    }
    const TBlockBits bits = state_->walker.Walk(out.data(), out.size());
    out[bits.last_header_bit / 8] &= static_cast<uint8_t>(~(1u << (bits.last_header_bit % 8)));
    const unsigned used = bits.end_bit % 8;  // bits of the last byte in use, 0 = all 8
    if (used != 0) {
        out.back() &= static_cast<uint8_t>((1u << used) - 1);
    }
    // The stored block's 3 header bits (not final, type 00) fit in the last byte when 5 or
    // fewer of its bits are in use; else they begin a new byte. Then the byte boundary, and
    // LEN 0 with its complement NLEN.
    if (used == 0 || used > 5) {
        out.push_back(0);
    }
    out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
}

}  // namespace zip
