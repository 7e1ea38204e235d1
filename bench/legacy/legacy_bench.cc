// Whole-process benchmark driver for the legacy methods and bzip2, the counterpart of
// `unzip -t`: opens an archive through the catalog, decodes every stored, shrunk, reduced,
// imploded and bzip2 item from the file (through a window bounded to the item's data, as the
// item pipeline reads it) into a CRC-32 sink and compares the checksum with the catalog's.
// Usage: legacy_bench ARCHIVE [REPEAT]   (REPEAT > 1 repeats the decoding in one process and
// prints the decoders' throughput). Exit code 0 when every item checked out.
//        legacy_bench --smoke ARCHIVE...  (each once, timing nothing; exit code 0 when every
// item checked out and every archive had at least one item of those methods)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/bzip2_stream.h"
#include "zip/decode/unzip_helper.h"
#include "zip/util/abutils.h"

namespace {

// A read-only window of `size` bytes on `stream` from its current position.
class TBoundedStream : public rtl::TStream {
  public:
    TBoundedStream(rtl::TStream& stream, int64_t size)
        : stream_(stream), start_(stream.Position()), position_(start_), end_(start_ + size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        const int64_t left = end_ - position_;
        if (left <= 0) {
            return 0;
        }
        const std::size_t got = stream_.Read(
            buffer, static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(count))));
        position_ += static_cast<int64_t>(got);
        return got;
    }
    std::size_t Write(const void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        int64_t target = origin == rtl::TSeekOrigin::soBeginning ? start_ + offset
                         : origin == rtl::TSeekOrigin::soCurrent ? position_ + offset
                                                                 : end_ + offset;
        target = std::clamp(target, start_, end_);
        if (target != position_) {
            position_ = target;
            stream_.SetPosition(target);
        }
        return position_ - start_;
    }

  private:
    rtl::TStream& stream_;
    int64_t start_;
    int64_t position_;
    int64_t end_;
};

// Counts and checksums what it is given; seeks are answered, as a file would.
class TCrcSink : public rtl::TStream {
  public:
    std::size_t Read(void* /*buffer*/, std::size_t /*count*/) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        zip::Crc32Update(crc_, buffer, count);
        position_ += static_cast<int64_t>(count);
        size_ = std::max(size_, position_);
        return count;
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        position_ = origin == rtl::TSeekOrigin::soBeginning ? offset
                    : origin == rtl::TSeekOrigin::soCurrent ? position_ + offset
                                                            : size_ + offset;
        return position_;
    }
    uint32_t Crc() const { return ~crc_; }
    int64_t Bytes() const { return size_; }

  private:
    uint32_t crc_ = 0xFFFFFFFF;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

// Decodes item `index`; returns the bytes produced, or -1 when its CRC-32 differs.
int64_t TestItem(zip::TAbZipArchive& archive, int index) {
    zip::TAbZipItem& item = archive.Items(index);
    rtl::TStream& stream = archive.Stream();
    stream.SetPosition(item.RelativeOffset());
    zip::TAbZipLocalFileHeader header;
    header.LoadFromStream(stream);
    TBoundedStream input(stream, item.CompressedSize());
    TCrcSink sink;
    const uint16_t method = item.CompressionMethod();
    if (item.UncompressedSize() == 0) {
        return 0;
    }
    if (method == 0) {
        sink.CopyFrom(input, item.UncompressedSize());
    } else if (method >= 1 && method <= 6) {
        zip::TAbUnzipHelper helper(input, sink);
        helper.SetCompressionMethod(static_cast<uint8_t>(method));
        helper.SetUncompressedSize(static_cast<int32_t>(item.UncompressedSize() & 0xFFFFFFFF));
        helper.SetDictionarySize(item.DictionarySize());
        helper.SetShannonFanoTreeCount(item.ShannonFanoTreeCount());
        helper.Execute();
    } else {
        zip::TBZDecompressionStream bz(input);
        sink.CopyFrom(bz, item.UncompressedSize());
    }
    return sink.Crc() == item.CRC32() ? sink.Bytes() : -1;
}

// Tests every legacy and bzip2 item of `path` `repeat` times; prints the throughput when
// `repeat` > 1. Returns the number of items with a bad CRC-32 (-1 when the archive cannot be
// read) and adds the items tested in one round to `tested`.
int TestArchive(const char* path, int repeat, int& tested) {
    try {
        zip::TAbZipArchive archive(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        archive.Load();
        int bad = 0;
        int64_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < repeat; ++round) {
            for (int i = 0; i < archive.Count(); ++i) {
                const zip::TAbZipItem& item = archive.Items(i);
                const uint16_t method = item.CompressionMethod();
                if (item.IsDirectory() || item.IsEncrypted() || !(method <= 6 || method == 12)) {
                    continue;
                }
                tested += round == 0 ? 1 : 0;
                const int64_t produced = TestItem(archive, i);
                if (produced < 0) {
                    ++bad;
                    std::fprintf(stderr, "bad CRC: %s\n", item.FileName().c_str());
                } else {
                    bytes += produced;
                }
            }
        }
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        if (repeat > 1) {
            std::printf("%lld bytes in %.3f s: %.1f MB/s\n", static_cast<long long>(bytes),
                        seconds.count(), static_cast<double>(bytes) / 1e6 / seconds.count());
        }
        return bad;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s: %s\n", path, e.what());
        return -1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--smoke") {
        int failed = 0;
        for (int i = 2; i < argc; ++i) {
            int tested = 0;
            const int bad = TestArchive(argv[i], 1, tested);
            if (bad == 0 && tested == 0) {
                std::fprintf(stderr, "%s: no stored, legacy or bzip2 item\n", argv[i]);
            }
            const bool ok = bad == 0 && tested > 0;
            std::printf("%s: %d items, %s\n", argv[i], tested, ok ? "ok" : "FAILED");
            failed += ok ? 0 : 1;
        }
        return failed == 0 ? 0 : 1;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: legacy_bench ARCHIVE [REPEAT] | --smoke ARCHIVE...\n");
        return 2;
    }
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    int tested = 0;
    return TestArchive(argv[1], repeat, tested) == 0 ? 0 : 1;
}
