// Inflate and ZipCrypto throughput, side by side: our Inflate (memory stream in, memory
// stream out), zlib's raw inflate (windowBits -15) and libdeflate's whole-buffer decoder on
// the same streams, made by zlib at levels 6 and 9 from the corpus of bench/make-corpus cut
// into 1 MiB items; and TAbZipDecryptEngine against a naive byte-at-a-time loop.
// Ours runs five ways: as a lone call (its memory allocated per call, CRC-32 computed), with
// a reused TAbInflateWorkspace, and with the workspace and kAbNoChecksumOption, as item
// extraction calls it (the item pipeline computes the CRC-32 itself, of each piece as it is
// written); and InflateToBuffer (straight into the output, with the workspace) with its
// CRC-32 of each 32 KiB as it is complete, and without; zlib and libdeflate compute no checksum and
// reuse their state between items (inflateReset, one decompressor); libdeflate is timed once more
// with libdeflate_crc32 over each item's output, to compare with ours with its CRC-32. The corpus
// is also cut into 16 KiB items (level 6) to show the cost per call. Figures are output
// (uncompressed) MB/s, best of five passes in thread CPU time. Every decoder's output is checked
// against the original once before timing. `inflate_bench --smoke` times nothing: it makes a small
// corpus in memory (text, random and repeated bytes), runs those checks and checks ZipCrypto
// against the application note's byte loop (encrypted by the loop, decrypted by ours), and exits
// with 1 on any difference.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "rtl/stream.h"
#include "zip/decode/decrypt.h"
#include "zip/decode/inflate.h"
#include "zip/util/abutils.h"

namespace {

constexpr std::size_t kItemBytes = 1 << 20;
constexpr std::size_t kSmallItemBytes = 16 << 10;
constexpr int kPasses = 5;

struct Item {
    const uint8_t* data;
    std::size_t size;
    std::vector<uint8_t> compressed[2];  // level 6, level 9
};

// A read-only stream over memory that is not copied.
class SpanStream : public rtl::TStream {
  public:
    SpanStream(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = std::min(count, size_ - std::min(pos_, size_));
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        const int64_t base = origin == rtl::TSeekOrigin::soBeginning ? 0
                             : origin == rtl::TSeekOrigin::soCurrent ? static_cast<int64_t>(pos_)
                                                                     : static_cast<int64_t>(size_);
        pos_ = static_cast<std::size_t>(base + offset);
        return static_cast<int64_t>(pos_);
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A write-only stream into a preallocated buffer.
class SinkStream : public rtl::TStream {
  public:
    explicit SinkStream(uint8_t* data) : data_(data) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        std::memcpy(data_ + pos_, buffer, count);
        pos_ += count;
        return count;
    }
    int64_t Seek(int64_t, rtl::TSeekOrigin) override { return static_cast<int64_t>(pos_); }
    std::size_t size() const { return pos_; }

  private:
    uint8_t* data_;
    std::size_t pos_ = 0;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Compress(const uint8_t* data, std::size_t size, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(size)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Receives the CRC-32 values computed only to be timed, so that they are not optimised away.
uint32_t benchmark_sink = 0;

// How ours is called: a lone call, with a reused workspace, and also without the CRC-32
// (streams); into the output buffer (InflateToBuffer) with a reused workspace, with and
// without the CRC-32.
enum class OursMode { kLone, kWorkspace, kWorkspaceNoChecksum, kBuffer, kBufferNoChecksum };
constexpr OursMode kOursModes[] = {OursMode::kLone, OursMode::kWorkspace,
                                   OursMode::kWorkspaceNoChecksum, OursMode::kBuffer,
                                   OursMode::kBufferNoChecksum};
constexpr int kOursModeCount = static_cast<int>(std::size(kOursModes));

std::size_t OursInflate(const std::vector<uint8_t>& in, uint8_t* out, std::size_t capacity,
                        OursMode mode, zip::TAbInflateWorkspace& workspace) {
    SpanStream source(in.data(), in.size());
    zip::TAbDeflateHelper settings;
    if (mode == OursMode::kWorkspaceNoChecksum || mode == OursMode::kBufferNoChecksum) {
        settings.SetOptions(zip::kAbNoChecksumOption);
    }
    if (mode == OursMode::kBuffer || mode == OursMode::kBufferNoChecksum) {
        const zip::TAbInflatedBuffer got =
            zip::InflateToBuffer(source, out, capacity, &settings, &workspace);
        benchmark_sink ^= got.crc32;
        return got.size_bytes;
    }
    SinkStream sink(out);
    benchmark_sink ^=
        zip::Inflate(source, sink, &settings, mode == OursMode::kLone ? nullptr : &workspace);
    return sink.size();
}

// zlib's raw inflate with its state reused between items (inflateReset).
std::size_t ZlibInflate(z_stream& z, const std::vector<uint8_t>& in, uint8_t* out,
                        std::size_t capacity) {
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(capacity);
    inflate(&z, Z_FINISH);
    return z.total_out;
}

std::size_t LibdeflateInflate(libdeflate_decompressor* d, const std::vector<uint8_t>& in,
                              uint8_t* out, std::size_t capacity) {
    std::size_t n = 0;
    libdeflate_deflate_decompress(d, in.data(), in.size(), out, capacity, &n);
    return n;
}

// CPU time of this thread: other processes on a shared machine disturb it less than the
// wall clock.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int pass = 0; pass < kPasses; ++pass) {
        const double start = ThreadSeconds();
        run();
        best = std::min(best, ThreadSeconds() - start);
    }
    return best;
}

// The naive ZipCrypto loop: the application note's steps one byte at a time, through the
// one-byte CRC step of abutils, keys initialised with the password.
struct NaiveKeys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    explicit NaiveKeys(const std::string& password) {
        for (const char c : password) {
            Update(static_cast<uint8_t>(c));
        }
    }
    void Update(uint8_t p) {
        k0 = zip::Crc32UpdateByte(p, k0);
        k1 = (k1 + (k0 & 0xFF)) * 134775813 + 1;
        k2 = zip::Crc32UpdateByte(static_cast<uint8_t>(k1 >> 24), k2);
    }
    uint8_t KeyByte() const {
        const uint32_t t = (k2 & 0xFFFF) | 2;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
    uint8_t Decrypt(uint8_t c) {
        const auto p = static_cast<uint8_t>(c ^ KeyByte());
        Update(p);
        return p;
    }
    uint8_t Encrypt(uint8_t p) {
        const auto c = static_cast<uint8_t>(p ^ KeyByte());
        Update(p);
        return c;
    }
};

const std::string kPassword = "7!k&Qw9*Lm[b]P3_x~Tz8;Ye,Hn5?Uo^";

// The smoke corpus: 300 KB of words (compresses well, long matches), 200 KB of random bytes
// (stored blocks) and 64 KB of one repeated byte (distance 1), the same on every run.
std::vector<std::vector<uint8_t>> SmokeCorpus() {
    std::mt19937 rng(1951);
    const char* const words[] = {"inflate ", "deflate ",  "window ", "Huffman ",
                                 "length ",  "distance ", "block\n", "literal "};
    std::vector<uint8_t> text;
    while (text.size() < 300000) {
        const char* word = words[rng() % std::size(words)];
        text.insert(text.end(), word, word + std::strlen(word));
    }
    std::vector<uint8_t> random(200000);
    for (auto& b : random) {
        b = static_cast<uint8_t>(rng());
    }
    return {text, random, std::vector<uint8_t>(65536, 'A')};
}

// ZipCrypto: what the byte loop encrypts, our engine decrypts back to the plain bytes, also
// when fed in reads of uneven sizes. True when it does.
bool ZipCryptoAgrees(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> buffer(plain.size());
    NaiveKeys keys(kPassword);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        buffer[i] = keys.Encrypt(plain[i]);
    }
    zip::TAbZipDecryptEngine engine;
    engine.InitKeys(kPassword);
    for (std::size_t i = 0, step = 1; i < buffer.size(); i += step, step = step * 3 + 1) {
        engine.DecodeBuffer(buffer.data() + i, std::min(step, buffer.size() - i));
    }
    return buffer == plain;
}

// One set of items and its streams at the levels timed.
struct Corpus {
    std::vector<Item> items;
    std::size_t total = 0;
    std::size_t compressed[2] = {};
};

Corpus CutIntoItems(const std::vector<std::vector<uint8_t>>& files, std::size_t item_bytes,
                    int levels) {
    Corpus c;
    for (const auto& f : files) {
        for (std::size_t at = 0; at < f.size(); at += item_bytes) {
            c.items.push_back({f.data() + at, std::min(item_bytes, f.size() - at), {}});
            c.total += c.items.back().size;
        }
    }
    for (auto& item : c.items) {
        for (int level = 0; level < levels; ++level) {
            item.compressed[level] = Compress(item.data, item.size, level == 0 ? 6 : 9);
            c.compressed[level] += item.compressed[level].size();
        }
    }
    return c;
}

// Checks every decoder once on every item of `level`, then (unless smoke) times them and
// prints one line. False on a mismatch.
bool CompareDecoders(const Corpus& c, int level, const char* label, bool smoke) {
    std::vector<uint8_t> out(kItemBytes + 64);
    zip::TAbInflateWorkspace workspace;
    z_stream z{};
    inflateInit2(&z, -15);
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    bool ok = true;
    for (const auto& item : c.items) {
        const auto& in = item.compressed[level];
        const auto same = [&](std::size_t size) {
            const bool equal =
                size == item.size && std::memcmp(out.data(), item.data, item.size) == 0;
            std::fill(out.begin(), out.end(), uint8_t{0});
            return equal;
        };
        bool ours = true;
        for (const OursMode mode : kOursModes) {
            ours = same(OursInflate(in, out.data(), out.size(), mode, workspace)) && ours;
        }
        const bool zlib = same(ZlibInflate(z, in, out.data(), out.size()));
        const bool libdeflate = same(LibdeflateInflate(ld, in, out.data(), out.size()));
        if (!ours || !zlib || !libdeflate) {
            std::fprintf(stderr,
                         "decoding mismatch at level %d on an item of %zu bytes: ours %s, "
                         "zlib %s, libdeflate %s\n",
                         level == 0 ? 6 : 9, item.size, ours ? "ok" : "differs",
                         zlib ? "ok" : "differs", libdeflate ? "ok" : "differs");
            ok = false;
            break;
        }
    }
    if (ok && !smoke) {
        double ours[kOursModeCount] = {};
        for (int m = 0; m < kOursModeCount; ++m) {
            ours[m] = Seconds([&] {
                for (const auto& item : c.items) {
                    OursInflate(item.compressed[level], out.data(), out.size(), kOursModes[m],
                                workspace);
                }
            });
        }
        const double zl = Seconds([&] {
            for (const auto& item : c.items) {
                ZlibInflate(z, item.compressed[level], out.data(), out.size());
            }
        });
        const double ldf = Seconds([&] {
            for (const auto& item : c.items) {
                LibdeflateInflate(ld, item.compressed[level], out.data(), out.size());
            }
        });
        // libdeflate as an extraction would use it: its CRC-32 over each item's output.
        const double ldf_crc = Seconds([&] {
            for (const auto& item : c.items) {
                const std::size_t n =
                    LibdeflateInflate(ld, item.compressed[level], out.data(), out.size());
                benchmark_sink = libdeflate_crc32(benchmark_sink, out.data(), n);
            }
        });
        const double mb = static_cast<double>(c.total) / 1e6;
        std::printf(
            "level %d, %s (%.1f%% of the input): ours %.0f MB/s, with workspace %.0f, with "
            "workspace without CRC %.0f; into the buffer %.0f, without CRC %.0f; zlib %.0f, "
            "libdeflate %.0f MB/s (with libdeflate_crc32 %.0f); ours/libdeflate %.2f, %.2f, "
            "%.2f; into the buffer %.2f, without CRC %.2f; ours with CRC/libdeflate with CRC: "
            "with workspace %.2f, into the buffer %.2f; ours/zlib %.2f, %.2f, %.2f\n",
            level == 0 ? 6 : 9, label,
            100.0 * static_cast<double>(c.compressed[level]) / static_cast<double>(c.total),
            mb / ours[0], mb / ours[1], mb / ours[2], mb / ours[3], mb / ours[4], mb / zl, mb / ldf,
            mb / ldf_crc, ldf / ours[0], ldf / ours[1], ldf / ours[2], ldf / ours[3], ldf / ours[4],
            ldf_crc / ours[1], ldf_crc / ours[3], zl / ours[0], zl / ours[1], zl / ours[2]);
    }
    libdeflate_free_decompressor(ld);
    inflateEnd(&z);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const std::string dir = argc > 1 ? argv[1] : "build/bench-corpus";
    const char* const kinds[] = {"executables.bin", "text.txt", "compressed.bin"};
    std::vector<std::vector<uint8_t>> files;
    if (smoke) {
        files = SmokeCorpus();
    }
    for (const char* kind : kinds) {
        if (smoke) {
            break;
        }
        files.push_back(ReadFile(dir + "/" + kind));
        if (files.back().empty()) {
            std::fprintf(stderr, "missing %s/%s: run bench/make-corpus first\n", dir.c_str(), kind);
            return 1;
        }
    }
    const Corpus large = CutIntoItems(files, kItemBytes, 2);
    std::printf("corpus: %zu bytes in %zu items of up to 1 MiB (%s)\n", large.total,
                large.items.size(), smoke ? "smoke, in memory" : dir.c_str());
    for (int level = 0; level < 2; ++level) {
        if (!CompareDecoders(large, level, "1 MiB items", smoke)) {
            return 1;
        }
    }
    const Corpus small = CutIntoItems(files, kSmallItemBytes, 1);
    if (!CompareDecoders(small, 0, "16 KiB items", smoke)) {
        return 1;
    }
    if (smoke) {
        const bool crypto = ZipCryptoAgrees(files[0]);
        std::printf(
            "inflate_bench smoke: Inflate (alone, with a workspace, without CRC) and "
            "InflateToBuffer "
            "(with and without CRC) equal the "
            "input and zlib and libdeflate at levels 6 and 9 in 1 MiB items and level 6 in 16 "
            "KiB items; "
            "ZipCrypto %s\n",
            crypto ? "decrypts what the byte loop encrypted" : "DIFFERS");
        return crypto ? 0 : 1;
    }

    // ZipCrypto over the whole corpus, in 64 KiB reads as a decryption stream sees them.
    const std::size_t total = large.total;
    std::vector<uint8_t> buffer(total);
    std::size_t at = 0;
    for (const auto& f : files) {
        std::memcpy(buffer.data() + at, f.data(), f.size());
        at += f.size();
    }
    const double ours = Seconds([&] {
        zip::TAbZipDecryptEngine engine;
        engine.InitKeys(kPassword);
        for (std::size_t i = 0; i < buffer.size(); i += 65536) {
            engine.DecodeBuffer(buffer.data() + i, std::min<std::size_t>(65536, buffer.size() - i));
        }
    });
    const double naive = Seconds([&] {
        NaiveKeys keys(kPassword);
        for (auto& b : buffer) {
            b = keys.Decrypt(b);
        }
    });
    const double mb = static_cast<double>(total) / 1e6;
    std::printf("ZipCrypto: ours %.0f MB/s, naive byte loop %.0f MB/s; ours/naive %.2f\n",
                mb / ours, mb / naive, naive / ours);
    return 0;
}
