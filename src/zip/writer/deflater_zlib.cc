// The chunk Deflate through zlib (see deflater.h): a raw stream reset for every chunk, its
// window primed with the bytes before the chunk, and Z_SYNC_FLUSH to end a chunk that is not
// the item's last (zlib writes the empty stored block itself).
#include <zlib.h>

#include <new>

#include "zip/writer/deflater.h"

namespace zip {

struct TChunkDeflater::TState {
    z_stream stream{};
};

TChunkDeflater::TChunkDeflater(int level) : state_(std::make_unique<TState>()) {
    // Raw Deflate (window bits -15) and the largest memory level: blocks of 32K symbols.
    if (deflateInit2(&state_->stream, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
}

TChunkDeflater::~TChunkDeflater() { deflateEnd(&state_->stream); }

void TChunkDeflater::Run(const uint8_t* data, std::size_t count, std::size_t history_bytes,
                         bool last, std::vector<uint8_t>& out) {
    z_stream& stream = state_->stream;
    deflateReset(&stream);
    if (history_bytes > 0) {
        deflateSetDictionary(&stream, data - history_bytes, static_cast<uInt>(history_bytes));
    }
    out.resize(deflateBound(&stream, static_cast<uLong>(count)) + 64);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(count);
    std::size_t produced = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        const int result = deflate(&stream, flush);
        produced = out.size() - stream.avail_out;
        if (result == Z_STREAM_END || (!last && result == Z_OK && stream.avail_out > 0)) {
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            throw std::bad_alloc();  // zlib fails only for want of memory here
        }
        out.resize(out.size() * 2);
    }
    out.resize(produced);
}

}  // namespace zip
