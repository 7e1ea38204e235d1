// CRC-32 throughput: Crc32Update (run-time engine choice), each of its engines, zlib's crc32,
// libdeflate's libdeflate_crc32 and a plain byte-at-a-time table loop, on the same random
// 1 MiB and 64 MiB buffers. Results are in bytes per second.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zip/util/abutils.h"
#include "zip/util/crc32_internal.h"

namespace {

constexpr std::size_t kLargest = 64u << 20;

// One random buffer shared by every benchmark; shorter runs use its beginning.
const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(kLargest);
        std::mt19937_64 rng(1951);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t word = rng();
            for (std::size_t k = 0; k < 8; ++k) {
                bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
            }
        }
        return bytes;
    }();
    return data;
}

template <typename Crc>
void Run(benchmark::State& state, Crc crc) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const uint8_t* data = Data().data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc(data, size));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Crc32Update(benchmark::State& state) {
    Run(state, [](const uint8_t* data, std::size_t size) {
        uint32_t crc = 0xFFFFFFFF;
        zip::Crc32Update(crc, data, size);
        return ~crc;
    });
}

void BM_Crc32Clmul(benchmark::State& state) {
    if (!zip::crc32_internal::ClmulSupported()) {
        state.SkipWithError("no PCLMULQDQ on this processor");
        return;
    }
    Run(state, [](const uint8_t* data, std::size_t size) {
        return ~zip::crc32_internal::UpdateClmul(0xFFFFFFFF, data, size);
    });
}

void BM_Crc32Portable(benchmark::State& state) {
    Run(state, [](const uint8_t* data, std::size_t size) {
        return ~zip::crc32_internal::UpdatePortable(0xFFFFFFFF, data, size);
    });
}

void BM_Zlib(benchmark::State& state) {
    Run(state, [](const uint8_t* data, std::size_t size) {
        return static_cast<uint32_t>(crc32_z(0, data, size));
    });
}

void BM_Libdeflate(benchmark::State& state) {
    Run(state,
        [](const uint8_t* data, std::size_t size) { return libdeflate_crc32(0, data, size); });
}

void BM_BytewiseTable(benchmark::State& state) {
    Run(state, [](const uint8_t* data, std::size_t size) {
        uint32_t crc = 0xFFFFFFFF;
        for (std::size_t i = 0; i < size; ++i) {
            crc = zip::Crc32UpdateByte(data[i], crc);
        }
        return ~crc;
    });
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 20)->Arg(64 << 20); }

BENCHMARK(BM_Crc32Update)->Apply(Sizes);
BENCHMARK(BM_Crc32Clmul)->Apply(Sizes);
BENCHMARK(BM_Crc32Portable)->Apply(Sizes);
BENCHMARK(BM_Zlib)->Apply(Sizes);
BENCHMARK(BM_Libdeflate)->Apply(Sizes);
BENCHMARK(BM_BytewiseTable)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
