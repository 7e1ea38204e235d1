// CRC-32 throughput: Crc32Update (run-time engine choice), each of its engines, zlib's crc32,
// libdeflate's libdeflate_crc32 and a plain byte-at-a-time table loop, on the same random
// 1 MiB and 64 MiB buffers. Results are in bytes per second.
// `crc32_bench --smoke` times nothing: it checks every engine against the published check
// value and against zlib on a few small buffers, and exits with 1 on any difference.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

void BM_Crc32WideClmul(benchmark::State& state) {
    if (!zip::crc32_internal::WideClmulSupported()) {
        state.SkipWithError("no VPCLMULQDQ with AVX2 on this processor");
        return;
    }
    Run(state, [](const uint8_t* data, std::size_t size) {
        return ~zip::crc32_internal::UpdateWideClmul(0xFFFFFFFF, data, size);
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

// 32 KiB: the pieces in which Inflate's window writes its output (and checksums it).
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(32 << 10)->Arg(1 << 20)->Arg(64 << 20); }

BENCHMARK(BM_Crc32Update)->Apply(Sizes);
BENCHMARK(BM_Crc32Clmul)->Apply(Sizes);
BENCHMARK(BM_Crc32WideClmul)->Apply(Sizes);
BENCHMARK(BM_Crc32Portable)->Apply(Sizes);
BENCHMARK(BM_Zlib)->Apply(Sizes);
BENCHMARK(BM_Libdeflate)->Apply(Sizes);
BENCHMARK(BM_BytewiseTable)->Apply(Sizes);

// Every engine measured above, as a whole-buffer CRC-32 with the usual pre- and
// post-conditioning; the folding engines run only where the processor has them.
bool Always() { return true; }
struct TEngine {
    const char* name;
    uint32_t (*crc)(const uint8_t* data, std::size_t size);
    bool (*available)() = Always;
};
const TEngine kEngines[] = {
    {"Crc32Update",
     [](const uint8_t* data, std::size_t size) {
         uint32_t crc = 0xFFFFFFFF;
         zip::Crc32Update(crc, data, size);
         return ~crc;
     }},
    {"UpdateClmul",
     [](const uint8_t* data, std::size_t size) {
         return ~zip::crc32_internal::UpdateClmul(0xFFFFFFFF, data, size);
     },
     zip::crc32_internal::ClmulSupported},
    {"UpdateWideClmul",
     [](const uint8_t* data, std::size_t size) {
         return ~zip::crc32_internal::UpdateWideClmul(0xFFFFFFFF, data, size);
     },
     zip::crc32_internal::WideClmulSupported},
    {"UpdatePortable",
     [](const uint8_t* data, std::size_t size) {
         return ~zip::crc32_internal::UpdatePortable(0xFFFFFFFF, data, size);
     }},
    {"zlib", [](const uint8_t* data,
                std::size_t size) { return static_cast<uint32_t>(crc32_z(0, data, size)); }},
    {"libdeflate",
     [](const uint8_t* data, std::size_t size) { return libdeflate_crc32(0, data, size); }},
    {"bytewise table",
     [](const uint8_t* data, std::size_t size) {
         uint32_t crc = 0xFFFFFFFF;
         for (std::size_t i = 0; i < size; ++i) {
             crc = zip::Crc32UpdateByte(data[i], crc);
         }
         return ~crc;
     }},
};

// The check value of CRC-32 ("123456789" -> CBF43926), then the lengths around the engines'
// block sizes (and an unaligned start) against zlib. Returns the process exit code.
int Smoke() {
    int failures = 0;
    const auto check = [&](const char* engine, const char* input, uint32_t got, uint32_t want) {
        if (got != want) {
            std::fprintf(stderr, "%s on %s: %08X, expected %08X\n", engine, input,
                         static_cast<unsigned>(got), static_cast<unsigned>(want));
            ++failures;
        }
    };
    const char* const kCheckInput = "123456789";
    const auto* check_bytes = reinterpret_cast<const uint8_t*>(kCheckInput);
    const std::vector<uint8_t>& data = Data();
    int checks = 0;
    for (const TEngine& engine : kEngines) {
        if (!engine.available()) {
            continue;
        }
        check(engine.name, "\"123456789\"", engine.crc(check_bytes, std::strlen(kCheckInput)),
              0xCBF43926u);
        check(engine.name, "no bytes", engine.crc(data.data(), 0), 0);
        for (const std::size_t size :
             {1u, 15u, 16u, 63u, 64u, 65u, 255u, 511u, 512u, 783u, 4096u, 65537u}) {
            for (const std::size_t start : {0u, 3u}) {
                char input[64];
                std::snprintf(input, sizeof input, "%zu bytes at +%zu", size, start);
                check(engine.name, input, engine.crc(data.data() + start, size),
                      static_cast<uint32_t>(crc32_z(0, data.data() + start, size)));
                ++checks;
            }
        }
    }
    std::printf(
        "crc32_bench smoke: %d buffers checked, %s (PCLMULQDQ engine %s, VPCLMULQDQ engine %s)\n",
        checks, failures == 0 ? "all agree" : "DIFFERENCES",
        zip::crc32_internal::ClmulSupported() ? "used" : "absent",
        zip::crc32_internal::WideClmulSupported() ? "used" : "absent");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--smoke") == 0) {
        return Smoke();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
