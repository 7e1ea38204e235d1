// The archive writer's pipeline (see packer.h). Work is a list of chunk jobs in archive order;
// worker threads take the next job while it lies within a window of the job the writer waits
// for, read its bytes (and the 32 KiB before it), compute its CRC-32 and deflate it
// (RFC 1951, raw, deflater.h: libdeflate or zlib). The writer takes the results strictly in order:
//   - an item of one chunk arrives whole, so its header carries CRC and sizes, its encryption
//     header checks the CRC, and it is stored when Deflate did not shrink it;
//   - an item of several chunks is streamed: its local header says that the CRC and sizes
//     follow the data (bit 3; its encryption header checks the time instead), chunk CRCs are
//     combined as they come, and when the whole did not shrink the item is written again,
//     stored, from a second reading of the file.
#include "zip/writer/packer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include "rtl/files.h"
#include "zip/util/abutils.h"
#include "zip/writer/deflater.h"
#include "zip/writer/encrypt.h"
#include "zip/writer/records.h"

namespace zip {
namespace {

// Input bytes per chunk. Large enough that the per-chunk costs (an open, a zlib reset, an empty
// stored block of 5 bytes at the joint) vanish; small enough that a large file keeps both
// cores busy and the window of chunks in flight stays a few MiB.
constexpr int64_t kChunkBytes = 1 << 20;
// Deflate's window: a chunk is primed with this much of what precedes it (zlib), except in
// an item with a chunk table.
constexpr int64_t kDictionaryBytes = 32768;
// Items of at least this size whose chunks are deflated get a chunk table (records.h,
// ChunkTableField): their chunks are compressed without priming, so that each starts with an
// empty window and a reader can inflate them apart, on several threads. From 4 chunks up: a
// smaller item inflates in a few milliseconds, where splitting gains less than the tasks cost,
// and it keeps zlib's priming (a little smaller); the table costs 4 bytes per chunk in each of
// the two headers.
constexpr int64_t kChunkTableMinBytes = 4 * kChunkBytes;
// Jobs a worker may run ahead of the writer, per thread.
constexpr std::size_t kWindowJobsPerThread = 6;
// An item of several chunks whose size may reach this gets Zip64 sizes in its local header
// (its compressed size with the encryption header stays below the size plus 12 bytes).
constexpr int64_t kStreamedZip64Bytes = 0xFFFFFFFFll - 64;
constexpr uint32_t kFileAttributes = rtl::faArchive;
constexpr uint32_t kFolderAttributes = rtl::faDirectory;

// The general purpose bits 1 and 2 that tell a reader which Deflate option was used.
uint16_t DeflateOptionFlags(int level) {
    if (level >= 8) {
        return 0x0002;  // maximum
    }
    if (level == 2) {
        return 0x0004;  // fast
    }
    if (level == 1) {
        return 0x0006;  // super fast
    }
    return 0;  // normal
}

// The CRC-32 of `count` bytes (inverted at both ends, as stored).
uint32_t CrcOf(const uint8_t* data, std::size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    Crc32Update(crc, data, count);
    return ~crc;
}

// Reads exactly `count` bytes at the stream's position, or raises EZipSourceChanged.
void ReadSource(rtl::TStream& stream, const std::string& file_name, uint8_t* data,
                std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t got = stream.Read(data + done, count - done);
        if (got == 0) {
            throw EZipSourceChanged(file_name);
        }
        done += got;
    }
}

// One chunk of one item.
struct TJob {
    std::size_t source = 0;
    int64_t offset = 0;  // in the item's content
    std::size_t count = 0;
    bool last = false;         // the item's last chunk
    bool independent = false;  // of an item with a chunk table: not primed
};

// What a worker made of a job.
struct TChunk {
    std::vector<uint8_t> data;  // Deflate output, or the bytes themselves
    bool deflated = false;
    uint32_t crc = 0;  // of the chunk's bytes
    std::exception_ptr error;
    bool ready = false;
};

// The worker threads and the results they hand to the writer. Destruction stops and joins
// them, also when the writer ends with an exception.
class TWorkers {
  public:
    TWorkers(const std::vector<TZipSource>& sources, const std::vector<TJob>& jobs, int level,
             unsigned threads)
        : sources_(sources),
          jobs_(jobs),
          level_(level),
          chunks_(jobs.size()),
          window_(kWindowJobsPerThread * threads) {
        for (unsigned i = 0; i < threads && i < jobs.size(); ++i) {
            threads_.emplace_back([this] { Work(); });
        }
    }
    ~TWorkers() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        more_work_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    // Waits for the result of job `index` (the jobs are taken in order) and hands it over;
    // rethrows a worker's exception.
    TChunk Take(std::size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        chunk_done_.wait(lock, [&] { return chunks_[index].ready; });
        TChunk chunk = std::move(chunks_[index]);
        chunks_[index] = TChunk{};
        taken_ = index + 1;
        lock.unlock();
        more_work_.notify_all();
        if (chunk.error) {
            std::rethrow_exception(chunk.error);
        }
        return chunk;
    }

  private:
    void Work() {
        std::unique_ptr<TChunkDeflater> deflater;
        std::vector<uint8_t> input;
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                more_work_.wait(lock, [&] {
                    return stopping_ || next_ >= jobs_.size() || next_ < taken_ + window_;
                });
                if (stopping_ || next_ >= jobs_.size()) {
                    return;
                }
                index = next_++;
            }
            TChunk chunk;
            try {
                if (level_ > 0 && !deflater) {
                    deflater = std::make_unique<TChunkDeflater>(level_);
                }
                Run(jobs_[index], deflater.get(), input, chunk);
            } catch (...) {
                chunk.error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                chunk.ready = true;
                chunks_[index] = std::move(chunk);
            }
            chunk_done_.notify_all();
        }
    }

    // Reads, checks and compresses one chunk.
    void Run(const TJob& job, TChunkDeflater* deflater, std::vector<uint8_t>& input,
             TChunk& chunk) {
        const TZipSource& source = sources_[job.source];
        const auto dictionary =
            static_cast<std::size_t>(job.independent ? 0 : std::min(job.offset, kDictionaryBytes));
        const uint8_t* data = nullptr;
        if (source.file_name.empty()) {
            data = reinterpret_cast<const uint8_t*>(source.content.data()) + job.offset;
        } else {
            input.resize(dictionary + job.count);
            rtl::TFileStream file(source.file_name, rtl::fmOpenRead | rtl::fmShareDenyNone);
            file.SetPosition(job.offset - static_cast<int64_t>(dictionary));
            ReadSource(file, source.file_name, input.data(), input.size());
            uint8_t extra = 0;
            if (job.last && file.Read(&extra, 1) != 0) {
                throw EZipSourceChanged(source.file_name);  // it grew since it was listed
            }
            data = input.data() + dictionary;
        }
        chunk.crc = CrcOf(data, job.count);
        const bool single = job.offset == 0 && job.last;
        if (deflater != nullptr && job.count > 0) {
            deflater->Run(data, job.count, dictionary, job.last, chunk.data);
            chunk.deflated = true;
            if (single && chunk.data.size() >= job.count) {
                chunk.deflated = false;  // Deflate does not shrink it: stored
            }
        }
        if (!chunk.deflated) {
            chunk.data.assign(data, data + job.count);
        }
    }

    const std::vector<TZipSource>& sources_;
    const std::vector<TJob>& jobs_;
    const int level_;
    std::mutex mutex_;
    std::condition_variable more_work_;
    std::condition_variable chunk_done_;
    std::vector<TChunk> chunks_;
    std::size_t next_ = 0;   // the next job to hand out
    std::size_t taken_ = 0;  // jobs the writer has taken
    const std::size_t window_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// 64-bit mixing (the finaliser of SplitMix64): every input bit reaches every output bit.
uint64_t Mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// The 11 free bytes of encryption headers.
class THeaderBytes {
  public:
    explicit THeaderBytes(const TZipPackOptions& options)
        : seed_(options.header_seed), password_(options.password) {}

    // For the item named `name`; `salt` is its CRC-32, or its size when the CRC is not known
    // yet. Deterministic bytes hash the seed with the password (unknown to a reader who lacks
    // it), the name and the salt, so two items never share them.
    void Fill(uint8_t (&header)[12], const std::string& name, uint64_t salt) {
        if (!seed_) {
            for (int i = 0; i < 11; i += 4) {
                const uint32_t value = random_();
                for (int b = 0; b < 4 && i + b < 11; ++b) {
                    header[i + b] = static_cast<uint8_t>(value >> (8 * b));
                }
            }
            return;
        }
        uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over seed, password, name, salt
        const auto add = [&h](uint8_t byte) { h = (h ^ byte) * 0x100000001B3ull; };
        for (int b = 0; b < 8; ++b) {
            add(static_cast<uint8_t>(*seed_ >> (8 * b)));
        }
        for (const char c : password_) {
            add(static_cast<uint8_t>(c));
        }
        add(0);
        for (const char c : name) {
            add(static_cast<uint8_t>(c));
        }
        for (int b = 0; b < 8; ++b) {
            add(static_cast<uint8_t>(salt >> (8 * b)));
        }
        const uint64_t a = Mix64(h);
        const uint64_t b = Mix64(h ^ a ^ 0x9E3779B97F4A7C15ull);
        for (int i = 0; i < 11; ++i) {
            header[i] = static_cast<uint8_t>(i < 8 ? a >> (8 * i) : b >> (8 * (i - 8)));
        }
    }

  private:
    std::optional<uint64_t> seed_;
    const std::string& password_;
    std::random_device random_;
};

// Writes the items in order (see the top of the file).
class TPacker {
  public:
    TPacker(rtl::TStream& target, const std::vector<TZipSource>& sources,
            const TZipPackOptions& options)
        : sources_(sources), options_(options), writer_(target), header_bytes_(options) {}

    TZipPackResult Run() {
        std::vector<TJob> jobs;
        std::vector<std::size_t> first_job(sources_.size());
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            first_job[i] = jobs.size();
            const TZipSource& source = sources_[i];
            if (source.is_folder) {
                continue;
            }
            const int64_t size = source.file_name.empty()
                                     ? static_cast<int64_t>(source.content.size())
                                     : source.size_bytes;
            const bool independent = HasChunkTable(size);
            int64_t offset = 0;
            do {
                const int64_t count = std::min(kChunkBytes, size - offset);
                jobs.push_back({i, offset, static_cast<std::size_t>(count), offset + count == size,
                                independent});
                offset += count;
            } while (offset < size);
        }
        unsigned threads = options_.threads;
        if (threads == 0) {
            threads = std::max(1u, std::thread::hardware_concurrency());
        }
        TWorkers workers(sources_, jobs, options_.level, threads);
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (options_.OnItemBegin) {
                options_.OnItemBegin(i);
            }
            const TZipSource& source = sources_[i];
            if (source.is_folder) {
                WriteFolder(source);
                continue;
            }
            const std::size_t next = i + 1 < sources_.size() ? first_job[i + 1] : jobs.size();
            if (next - first_job[i] == 1) {
                WriteWhole(i, workers.Take(first_job[i]));
            } else {
                WriteStreamed(i, workers, jobs, first_job[i], next);
            }
        }
        result_.archive_bytes = writer_.Finish();
        return result_;
    }

  private:
    bool Encrypted() const { return !options_.password.empty(); }

    // Whether an item of `size` bytes is deflated with a chunk table.
    bool HasChunkTable(int64_t size) const {
        const int64_t chunks = (size + kChunkBytes - 1) / kChunkBytes;
        return options_.level > 0 && size >= kChunkTableMinBytes &&
               chunks <= static_cast<int64_t>(kMaxChunkTableEntries);
    }

    TZipEntryRecord Record(const TZipSource& source, uint16_t flags) const {
        TZipEntryRecord record;
        record.name = source.stored_name;
        record.flags = static_cast<uint16_t>(kZipFlagUtf8 | flags);
        record.dos_date_time = source.dos_date_time;
        record.external_attributes = source.is_folder ? kFolderAttributes : kFileAttributes;
        return record;
    }

    void Progress(std::size_t index, int64_t done_bytes) {
        if (options_.OnItemProgress) {
            options_.OnItemProgress(index, done_bytes);
        }
    }

    // Writes the encryption header (when encrypting) with `check_byte`; returns its size.
    uint64_t WriteEncryptionHeader(std::unique_ptr<TZipEncryptor>& encryptor,
                                   const std::string& name, uint64_t salt, uint8_t check_byte) {
        if (!Encrypted()) {
            return 0;
        }
        encryptor = std::make_unique<TZipEncryptor>(options_.password);
        uint8_t header[pkware::kHeaderBytes];
        header_bytes_.Fill(header, name, salt);
        encryptor->EncryptHeader(header, check_byte);
        writer_.WriteData(header, sizeof header);
        return sizeof header;
    }

    void WriteFolder(const TZipSource& source) {
        TZipEntryRecord record = Record(source, 0);
        writer_.WriteLocalHeader(record);
        writer_.AddCentralRecord(std::move(record));
    }

    void WriteWhole(std::size_t index, TChunk chunk) {
        const TZipSource& source = sources_[index];
        const uint64_t header_bytes = Encrypted() ? pkware::kHeaderBytes : 0;
        TZipEntryRecord record = Record(source, Encrypted() ? kZipFlagEncrypted : uint16_t{0});
        if (chunk.deflated) {
            record.method = kZipMethodDeflated;
            record.flags |= DeflateOptionFlags(options_.level);
        }
        record.crc32 = chunk.crc;
        record.uncompressed_bytes = static_cast<uint64_t>(SourceSize(source));
        record.compressed_bytes = chunk.data.size() + header_bytes;
        writer_.WriteLocalHeader(record);
        std::unique_ptr<TZipEncryptor> encryptor;
        WriteEncryptionHeader(encryptor, source.stored_name, chunk.crc,
                              static_cast<uint8_t>(chunk.crc >> 24));
        if (encryptor) {
            encryptor->Encrypt(chunk.data.data(), chunk.data.size());
        }
        writer_.WriteData(chunk.data.data(), chunk.data.size());
        Count(record);
        writer_.AddCentralRecord(std::move(record));
        Progress(index, SourceSize(source));
    }

    void WriteStreamed(std::size_t index, TWorkers& workers, const std::vector<TJob>& jobs,
                       std::size_t first, std::size_t end) {
        const TZipSource& source = sources_[index];
        const int64_t size = SourceSize(source);
        TZipEntryRecord record =
            Record(source, static_cast<uint16_t>(kZipFlagDataDescriptor |
                                                 (Encrypted() ? kZipFlagEncrypted : uint16_t{0})));
        if (options_.level > 0) {
            record.method = kZipMethodDeflated;
            record.flags |= DeflateOptionFlags(options_.level);
        }
        record.uncompressed_bytes = static_cast<uint64_t>(size);
        record.local_zip64 = size >= kStreamedZip64Bytes;
        std::vector<uint32_t> chunk_sizes;
        if (HasChunkTable(size)) {
            // A placeholder of the table's size, written again once the chunks are known.
            chunk_sizes.assign(end - first, 0);
            record.extra = ChunkTableField(static_cast<uint32_t>(kChunkBytes), chunk_sizes);
        }
        writer_.WriteLocalHeader(record);
        std::unique_ptr<TZipEncryptor> encryptor;
        // Bit 3: the check byte is the high byte of the DOS time word.
        uint64_t compressed =
            WriteEncryptionHeader(encryptor, source.stored_name, static_cast<uint64_t>(size),
                                  static_cast<uint8_t>((record.dos_date_time & 0xFFFFu) >> 8));
        const uint64_t header_bytes = compressed;
        uint32_t crc = 0;
        for (std::size_t j = first; j < end; ++j) {
            TChunk chunk = workers.Take(j);
            crc = j == first ? chunk.crc
                             : static_cast<uint32_t>(crc32_combine(
                                   crc, chunk.crc, static_cast<z_off_t>(jobs[j].count)));
            if (encryptor) {
                encryptor->Encrypt(chunk.data.data(), chunk.data.size());
            }
            writer_.WriteData(chunk.data.data(), chunk.data.size());
            compressed += chunk.data.size();
            if (!chunk_sizes.empty()) {
                chunk_sizes[j - first] = static_cast<uint32_t>(chunk.data.size());
            }
            Progress(index, jobs[j].offset + static_cast<int64_t>(jobs[j].count));
        }
        if (record.method == kZipMethodDeflated &&
            compressed - header_bytes >= static_cast<uint64_t>(size)) {
            writer_.Rewind(record.local_offset);
            WriteStoredAgain(index, crc);
            return;
        }
        record.crc32 = crc;
        record.compressed_bytes = compressed;
        if (!chunk_sizes.empty()) {
            record.extra = ChunkTableField(static_cast<uint32_t>(kChunkBytes), chunk_sizes);
            writer_.RewriteLocalExtra(record);
        }
        writer_.WriteDataDescriptor(record);
        Count(record);
        writer_.AddCentralRecord(std::move(record));
    }

    // Writes a file that Deflate did not shrink as a stored item, reading it a second time
    // (an item made in memory from its content); `crc` is the CRC-32 of the first reading,
    // which the second must match.
    void WriteStoredAgain(std::size_t index, uint32_t crc) {
        const TZipSource& source = sources_[index];
        const int64_t size = SourceSize(source);
        TZipEntryRecord record = Record(source, Encrypted() ? kZipFlagEncrypted : uint16_t{0});
        record.crc32 = crc;
        record.uncompressed_bytes = static_cast<uint64_t>(size);
        record.compressed_bytes =
            static_cast<uint64_t>(size) + (Encrypted() ? pkware::kHeaderBytes : 0);
        writer_.WriteLocalHeader(record);
        std::unique_ptr<TZipEncryptor> encryptor;
        WriteEncryptionHeader(encryptor, source.stored_name, crc, static_cast<uint8_t>(crc >> 24));
        std::unique_ptr<rtl::TStream> file;
        if (source.file_name.empty()) {
            file = std::make_unique<rtl::TMemoryStream>();
            file->Write(source.content.data(), source.content.size());
            file->SetPosition(0);
        } else {
            file = std::make_unique<rtl::TFileStream>(source.file_name,
                                                      rtl::fmOpenRead | rtl::fmShareDenyNone);
        }
        std::vector<uint8_t> block(static_cast<std::size_t>(kChunkBytes));
        uint32_t check = 0xFFFFFFFFu;
        for (int64_t done = 0; done < size;) {
            const auto count = static_cast<std::size_t>(std::min(kChunkBytes, size - done));
            ReadSource(*file, source.file_name, block.data(), count);
            Crc32Update(check, block.data(), count);
            if (encryptor) {
                encryptor->Encrypt(block.data(), count);
            }
            writer_.WriteData(block.data(), count);
            done += static_cast<int64_t>(count);
        }
        if (~check != crc) {
            throw EZipSourceChanged(source.file_name);
        }
        Count(record);
        writer_.AddCentralRecord(std::move(record));
    }

    static int64_t SourceSize(const TZipSource& source) {
        return source.file_name.empty() ? static_cast<int64_t>(source.content.size())
                                        : source.size_bytes;
    }

    void Count(const TZipEntryRecord& record) {
        result_.input_bytes += static_cast<int64_t>(record.uncompressed_bytes);
        if (record.method == kZipMethodDeflated) {
            ++result_.deflated_items;
        } else {
            ++result_.stored_items;
        }
    }

    const std::vector<TZipSource>& sources_;
    const TZipPackOptions& options_;
    TZipRecordWriter writer_;
    THeaderBytes header_bytes_;
    TZipPackResult result_;
};

}  // namespace

EZipSourceChanged::EZipSourceChanged(const std::string& file_name)
    : rtl::Exception("File \"" + file_name + "\" changed while the archive was being written") {}

TZipPackResult PackArchive(rtl::TStream& target, const std::vector<TZipSource>& sources,
                           const TZipPackOptions& options) {
    TPacker packer(target, sources, options);
    return packer.Run();
}

}  // namespace zip
