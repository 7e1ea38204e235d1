// Inflate by chunks (see chunked_inflate.h). A chunk that is not the item's last ends on a byte
// boundary with no final block, so each is completed into a stream of its own by two bytes,
// 03 00: a final block of fixed Huffman codes holding only the end code (RFC 1951 3.2.6), and
// inflated by the engine's ordinary Inflate from an empty window. The rounds never make a task
// wait for another: every task of a round works on buffers no other task of it touches, so any
// runner, a serial one too, runs them without deadlock.
#include "zip/decode/chunked_inflate.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <mutex>

#include "rtl/callback.h"
#include "rtl/thread.h"
#include "zip/byte_order.h"
#include "zip/decode/inflate.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace zip {
namespace {

// The final empty block that completes a chunk: bit 0 BFINAL = 1, bits 1-2 BTYPE = 01 (fixed
// codes), then the 7 zero bits of the end code 256; the rest of the second byte is padding.
constexpr std::array<uint8_t, 2> kFinalEmptyBlock = {0x03, 0x00};

// The most content a batch holds, whatever the batch size asked for: with the buffers of three
// batches in flight (read, inflated, written) memory stays below about 5 times this.
constexpr uint64_t kMaxBatchBytes = 16u << 20;

// The most Deflate bytes a chunk of `share` uncompressed bytes may take: its share stored, with
// room for block headers and the joint (far above what any encoder makes).
uint64_t MaxChunkCompressed(uint64_t share) { return share + share / 64 + 1024; }

// A read-only stream over bytes it does not own.
class TBytesSource final : public rtl::TStream {
  public:
    TBytesSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = std::min(count, size_ - position_);
        std::copy_n(data_ + position_, n, static_cast<uint8_t*>(buffer));
        position_ += n;
        return n;
    }
    std::size_t Write(const void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        const int64_t base = origin == rtl::TSeekOrigin::soBeginning ? 0
                             : origin == rtl::TSeekOrigin::soCurrent
                                 ? static_cast<int64_t>(position_)
                                 : static_cast<int64_t>(size_);
        position_ = static_cast<std::size_t>(
            std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(size_)));
        return static_cast<int64_t>(position_);
    }
    int64_t Size() override { return static_cast<int64_t>(size_); }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// A write-only stream into a buffer of exactly a chunk's share: a byte beyond it raises
// EAbZipSizeExceeded (nothing beyond it is kept). The CRC-32 is taken of each piece as it comes,
// while it is still in the cache.
class TShareSink final : public rtl::TStream {
  public:
    explicit TShareSink(std::vector<uint8_t>& buffer) : buffer_(buffer) {}
    std::size_t Read(void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (count > buffer_.size() - written_) {
            throw EAbZipSizeExceeded();
        }
        std::copy_n(static_cast<const uint8_t*>(buffer), count, buffer_.data() + written_);
        Crc32Update(crc_, buffer, count);
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t /*offset*/, rtl::TSeekOrigin /*origin*/) override {
        return static_cast<int64_t>(written_);
    }
    std::size_t Written() const { return written_; }
    uint32_t CRC32() const { return ~crc_; }

  private:
    std::vector<uint8_t>& buffer_;
    std::size_t written_ = 0;
    uint32_t crc_ = 0xFFFFFFFFu;
};

// x^(2^k) modulo the CRC-32 polynomial, in the reflected bit order of the CRC.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
    constexpr uint32_t kPolynomial = 0xEDB88320u;
    uint32_t m = 1u << 31;  // x^0
    uint32_t product = 0;
    for (;;) {
        if ((a & m) != 0) {
            product ^= b;
            if ((a & (m - 1)) == 0) {
                return product;
            }
        }
        m >>= 1;
        b = (b & 1u) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
    }
}

// One chunk of a batch: its Deflate bytes (with the final empty block appended when it is not
// the last), its output, and what its task found.
struct TSlot {
    std::size_t chunk = 0;
    std::vector<uint8_t> input;
    bool complete = false;  // the whole of the chunk's bytes arrived
    bool appended = false;  // the final empty block follows them
    std::vector<uint8_t> output;
    uint32_t crc = 0;
    std::exception_ptr error;
};

class TChunkedInflater {
  public:
    TChunkedInflater(const TAbChunkTable& table, int64_t uncompressed_bytes,
                     const TAbChunkInput& input, rtl::TStream& target, std::size_t batch_chunks)
        : table_(table),
          uncompressed_bytes_(uncompressed_bytes),
          input_(input),
          target_(target),
          batch_(static_cast<std::size_t>(std::clamp<uint64_t>(
              batch_chunks, 1, std::max<uint64_t>(1, kMaxBatchBytes / table.chunk_bytes)))),
          written_(batch_) {
        for (auto& set : slots_) {
            set.resize(batch_);
        }
    }

    uint32_t Run(const TRunTasks& run_tasks, const TAbChunkProgress& progress) {
        const std::size_t count = table_.Count();
        const std::size_t batches = (count + batch_ - 1) / batch_;
        // Round r reads and decrypts batch r, inflates batch r - 1 and writes batch r - 2.
        for (std::size_t round = 0; round < batches + 2; ++round) {
            std::vector<rtl::TCallback<void()>> tasks;
            std::vector<TSlot>& reading = slots_[round % 2];
            std::vector<TSlot>& inflating = slots_[(round + 1) % 2];
            const std::size_t read_count = round < batches ? BatchSize(round) : 0;
            const std::size_t inflate_count =
                round >= 1 && round - 1 < batches ? BatchSize(round - 1) : 0;
            const std::size_t write_count =
                round >= 2 && round - 2 < batches ? BatchSize(round - 2) : 0;
            if (read_count > 0) {
                const auto decrypt = [this, &reading, read_count] {
                    for (std::size_t i = 0; i < read_count && input_.decrypt; ++i) {
                        input_.decrypt(reading[i].input.data(), Stored(reading[i]));
                    }
                };
                if (input_.read_on_task) {
                    tasks.emplace_back([this, round, &reading, read_count, decrypt] {
                        try {
                            ReadBatch(round, reading, read_count);
                            decrypt();
                        } catch (...) {
                            read_error_ = std::current_exception();
                        }
                    });
                } else {
                    ReadBatch(round, reading, read_count);
                    if (input_.decrypt) {
                        tasks.emplace_back(decrypt);
                    }
                }
            }
            for (std::size_t i = 0; i < inflate_count; ++i) {
                tasks.emplace_back([this, &inflating, i] { InflateSlot(inflating[i]); });
            }
            if (write_count > 0) {
                tasks.emplace_back([this, write_count] { WriteBatch(write_count); });
            }
            run_tasks(tasks);
            if (write_error_) {
                std::rethrow_exception(write_error_);
            }
            if (write_count > 0 && progress) {
                progress(done_bytes_);
            }
            for (std::size_t i = 0; i < inflate_count; ++i) {
                if (inflating[i].error) {
                    std::rethrow_exception(inflating[i].error);
                }
            }
            if (read_error_) {
                std::rethrow_exception(read_error_);
            }
            // The batch just inflated is written next round: its outputs move aside (taking
            // the buffers just written in exchange), so that its slots can take the batch read
            // next round.
            for (std::size_t i = 0; i < inflate_count; ++i) {
                std::swap(written_[i].output, inflating[i].output);
                written_[i].crc = inflating[i].crc;
                written_[i].chunk = inflating[i].chunk;
            }
        }
        return crc_;
    }

  private:
    std::size_t BatchSize(std::size_t batch) const {
        return std::min(batch_, table_.Count() - batch * batch_);
    }
    uint64_t ShareOf(std::size_t chunk) const {
        const uint64_t start = uint64_t{table_.chunk_bytes} * chunk;
        return std::min<uint64_t>(table_.chunk_bytes,
                                  static_cast<uint64_t>(uncompressed_bytes_) - start);
    }
    bool IsLast(std::size_t chunk) const { return chunk + 1 == table_.Count(); }
    // The chunk's own bytes in the slot (without the appended block).
    static std::size_t Stored(const TSlot& slot) {
        return slot.input.size() - (slot.appended ? kFinalEmptyBlock.size() : 0);
    }

    void ReadBatch(std::size_t batch, std::vector<TSlot>& slots, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            TSlot& slot = slots[i];
            slot.chunk = batch * batch_ + i;
            slot.error = nullptr;
            const auto size = static_cast<std::size_t>(table_.offsets[slot.chunk + 1] -
                                                       table_.offsets[slot.chunk]);
            slot.input.resize(size);
            std::size_t got = 0;
            while (got < size) {
                const std::size_t n_read = input_.read(slot.input.data() + got, size - got);
                if (n_read == 0) {
                    break;
                }
                got += n_read;
            }
            slot.input.resize(got);
            slot.complete = got == size;
            slot.appended = slot.complete && !IsLast(slot.chunk);
            if (slot.appended) {
                slot.input.insert(slot.input.end(), kFinalEmptyBlock.begin(),
                                  kFinalEmptyBlock.end());
            }
        }
    }

    std::unique_ptr<TAbInflateWorkspace> TakeWorkspace() {
        const std::lock_guard<rtl::TMutex> lock(workspaces_mutex_);
        if (free_workspaces_.empty()) {
            return std::make_unique<TAbInflateWorkspace>();
        }
        std::unique_ptr<TAbInflateWorkspace> memory = std::move(free_workspaces_.back());
        free_workspaces_.pop_back();
        return memory;
    }
    void GiveBack(std::unique_ptr<TAbInflateWorkspace> memory) {
        const std::lock_guard<rtl::TMutex> lock(workspaces_mutex_);
        free_workspaces_.push_back(std::move(memory));
    }

    void InflateSlot(TSlot& slot) {
        try {
            slot.output.resize(static_cast<std::size_t>(ShareOf(slot.chunk)));
            TBytesSource source(slot.input.data(), slot.input.size());
            TShareSink sink(slot.output);
            TAbDeflateHelper settings;
            settings.SetOptions(kAbNoChecksumOption);
            // Whatever a table that does not fit the data makes the chunk decode to, its output
            // stays within its share, and the item's CRC-32 tells a wrong one.
            std::unique_ptr<TAbInflateWorkspace> memory = TakeWorkspace();
            Inflate(source, sink, &settings, memory.get());
            GiveBack(std::move(memory));
            if (sink.Written() < slot.output.size()) {
                throw EAbZipSizeShort();
            }
            slot.crc = sink.CRC32();
        } catch (...) {
            slot.error = std::current_exception();
        }
    }

    void WriteBatch(std::size_t n) {
        try {
            for (std::size_t i = 0; i < n; ++i) {
                const TWritten& chunk = written_[i];
                target_.WriteBuffer(chunk.output.data(), chunk.output.size());
                crc_ = chunk.chunk == 0 ? chunk.crc
                                        : Crc32Combine(crc_, chunk.crc, chunk.output.size());
                done_bytes_ += static_cast<int64_t>(chunk.output.size());
            }
        } catch (...) {
            write_error_ = std::current_exception();
        }
    }

    struct TWritten {
        std::size_t chunk = 0;
        std::vector<uint8_t> output;
        uint32_t crc = 0;
    };

    const TAbChunkTable& table_;
    const int64_t uncompressed_bytes_;
    const TAbChunkInput& input_;
    rtl::TStream& target_;
    const std::size_t batch_;
    // Inflate's memory, one per task running at once, taken and given back per chunk: as many
    // as the runner runs together (one with a serial runner), each kept warm in the cache.
    rtl::TMutex workspaces_mutex_;
    std::vector<std::unique_ptr<TAbInflateWorkspace>> free_workspaces_;
    std::array<std::vector<TSlot>, 2> slots_;
    std::vector<TWritten> written_;
    std::exception_ptr write_error_;
    std::exception_ptr read_error_;
    uint32_t crc_ = 0;
    int64_t done_bytes_ = 0;
};

}  // namespace

uint32_t Crc32Combine(uint32_t crc_first, uint32_t crc_second, uint64_t second_bytes) {
    // Appending n zero bytes multiplies the CRC by x^(8n) mod P: x^(8n) is built from the
    // squares x^(2^k), k from 3 (one byte) up, for the bits of n.
    uint32_t power = 1u << 30;  // x^1
    for (int k = 0; k < 3; ++k) {
        power = MultiplyModP(power, power);
    }
    uint32_t shift = 1u << 31;  // x^0
    for (uint64_t n = second_bytes; n != 0; n >>= 1) {
        if ((n & 1u) != 0) {
            shift = MultiplyModP(power, shift);
        }
        power = MultiplyModP(power, power);
    }
    return MultiplyModP(shift, crc_first) ^ crc_second;
}

std::optional<TAbChunkTable> ParseChunkTable(const uint8_t* data, std::size_t size_bytes,
                                             int64_t compressed_bytes, int64_t uncompressed_bytes) {
    if (data == nullptr || size_bytes < kAbChunkTableHeadBytes || compressed_bytes <= 0 ||
        uncompressed_bytes <= 0 || data[0] != kAbChunkTableVersion) {
        return std::nullopt;
    }
    TAbChunkTable table;
    table.chunk_bytes = Get32(data + 1);
    const uint32_t count = Get32(data + 5);
    if (table.chunk_bytes == 0 || table.chunk_bytes > kMaxChunkBytes || count == 0 ||
        count > kMaxChunkCount ||
        size_bytes != kAbChunkTableHeadBytes + kAbChunkTableEntryBytes * std::size_t{count}) {
        return std::nullopt;
    }
    const auto content = static_cast<uint64_t>(uncompressed_bytes);
    if ((content + table.chunk_bytes - 1) / table.chunk_bytes != count) {
        return std::nullopt;
    }
    // Made at its full size (the first offset 0) and filled in place: no growth path.
    table.offsets = std::vector<uint64_t>(std::size_t{count} + 1);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = Get32(data + kAbChunkTableHeadBytes + kAbChunkTableEntryBytes * i);
        const uint64_t share =
            std::min<uint64_t>(table.chunk_bytes, content - uint64_t{table.chunk_bytes} * i);
        if (size == 0 || size > MaxChunkCompressed(share)) {
            return std::nullopt;
        }
        offset += size;  // at most 16383 * (4 MiB + ...): no overflow
        table.offsets[std::size_t{i} + 1] = offset;
    }
    if (offset != static_cast<uint64_t>(compressed_bytes)) {
        return std::nullopt;
    }
    return table;
}

std::optional<TAbChunkTable> FindChunkTable(const TAbExtraField& field, int64_t compressed_bytes,
                                            int64_t uncompressed_bytes) {
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    if (!field.Get(kAbChunkTableSubfieldID, data, size)) {
        return std::nullopt;
    }
    return ParseChunkTable(data, size, compressed_bytes, uncompressed_bytes);
}

uint32_t InflateChunks(const TAbChunkTable& table, int64_t uncompressed_bytes,
                       const TAbChunkInput& input, rtl::TStream& target, const TRunTasks& run_tasks,
                       const TAbChunkProgress& progress, std::size_t batch_chunks) {
    TChunkedInflater inflater(table, uncompressed_bytes, input, target, batch_chunks);
    return inflater.Run(run_tasks, progress);
}

}  // namespace zip
