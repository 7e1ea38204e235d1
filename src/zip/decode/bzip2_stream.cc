// The bzip2 decompression stream and its run-time binding to the bzip2 library. The binding
// is process-wide: loaded on the first stream's creation (under a lock) through the installed
// TBzip2Library, its three decompression functions looked up at once, kept until the process
// ends (or the loader is replaced). A library lacking one is reported instead of called.
#include "zip/decode/bzip2_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "rtl/thread.h"
#include "zip/decode/bzip2_library.h"

namespace zip {

const char kSBzip2LibraryNotFound[] = "Bzip2 shared library not found";
const char kSBzip2FunctionNotFound[] = "Bzip2 shared library lacks %s";
const char kSBzip2InvalidStreamOperation[] = "Invalid stream operation";

std::string Bzip2ResultMessage(int result) {
    char text[32];
    std::snprintf(text, sizeof(text), "error %d", result);
    return text;
}

// The library's entry points. On 32-bit Windows the library exports them with the WINAPI
// (stdcall) convention; elsewhere there is only one convention.
#ifdef _WIN32
using TBZ2DecompressInit = int(__stdcall*)(TBZStreamRec* stream, int verbosity, int small_memory);
using TBZ2Decompress = int(__stdcall*)(TBZStreamRec* stream);
using TBZ2DecompressEnd = int(__stdcall*)(TBZStreamRec* stream);
#else
using TBZ2DecompressInit = int (*)(TBZStreamRec* stream, int verbosity, int small_memory);
using TBZ2Decompress = int (*)(TBZStreamRec* stream);
using TBZ2DecompressEnd = int (*)(TBZStreamRec* stream);
#endif

struct TBzip2Functions {
    TBZ2DecompressInit decompress_init = nullptr;
    TBZ2Decompress decompress = nullptr;
    TBZ2DecompressEnd decompress_end = nullptr;
};

namespace {

// BZ2_bzDecompress's answer once the end-of-stream marker was decoded (BZ_STREAM_END).
constexpr int kBzStreamEnd = 4;

template <typename TFunction>
TFunction FunctionFrom(void* address) {
    static_assert(sizeof(TFunction) == sizeof(address), "code and data addresses have one size");
    TFunction function = nullptr;
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

struct TBinding {
    rtl::TMutex mutex;
    std::unique_ptr<TBzip2Library> loader = std::make_unique<TSystemBzip2Library>();
    void* library = nullptr;
    TBzip2Functions functions;
};

// The library itself is never released (only replacing the loader does), so its functions
// stay callable until the process ends.
TBinding& Binding() {
    static TBinding binding;
    return binding;
}

[[noreturn]] void ThrowFunctionMissing(const char* symbol) {
    char text[96];
    std::snprintf(text, sizeof(text), kSBzip2FunctionNotFound, symbol);
    throw EBZip2Error(text);
}

// Loads the library when it is not loaded yet and returns its functions once the three
// decompression functions are known to be there.
const TBzip2Functions& LoadBzip2() {
    TBinding& binding = Binding();
    const std::lock_guard<rtl::TMutex> lock(binding.mutex);
    if (binding.library == nullptr) {
        TBzip2Library& loader = *binding.loader;
        void* const library = loader.Open();
        if (library == nullptr) {
            throw EBZip2Error(kSBzip2LibraryNotFound);
        }
        TBzip2Functions& f = binding.functions;
        f.decompress_init =
            FunctionFrom<TBZ2DecompressInit>(loader.FindFunction(library, "BZ2_bzDecompressInit"));
        f.decompress =
            FunctionFrom<TBZ2Decompress>(loader.FindFunction(library, "BZ2_bzDecompress"));
        f.decompress_end =
            FunctionFrom<TBZ2DecompressEnd>(loader.FindFunction(library, "BZ2_bzDecompressEnd"));
        binding.library = library;
    }
    const TBzip2Functions& f = binding.functions;
    if (f.decompress_init == nullptr) {
        ThrowFunctionMissing("BZ2_bzDecompressInit");
    }
    if (f.decompress == nullptr) {
        ThrowFunctionMissing("BZ2_bzDecompress");
    }
    if (f.decompress_end == nullptr) {
        ThrowFunctionMissing("BZ2_bzDecompressEnd");
    }
    return f;
}

// The blocks of ended streams, kept for the next ones: a stream takes the same three blocks
// whatever its item's size (3.7 MB for 900 KB blocks), so streams on several threads share a
// few blocks instead of each thread's heap keeping its own, and no block is faulted in again
// for every small item. At most kCachedBlocks are kept; a block past them is freed.
constexpr std::size_t kCachedBlocks = 48;
struct TBlockCache {
    rtl::TMutex mutex;
    std::vector<std::pair<std::size_t, void*>> blocks;  // size, block
};
TBlockCache& BlockCache() {
    static TBlockCache* const cache = new TBlockCache;  // never destroyed: streams end late
    return *cache;
}

// Every block starts with its size, in a header that keeps what follows aligned.
constexpr std::size_t kBlockHeaderBytes = alignof(std::max_align_t);

// The library's allocator: items * size bytes, or null when that does not fit.
void* AllocateBlock(void* /*opaque*/, int items, int size) {
    if (items <= 0 || size <= 0 ||
        static_cast<std::size_t>(items) >
            (std::numeric_limits<std::size_t>::max() - kBlockHeaderBytes) /
                static_cast<std::size_t>(size)) {
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    {
        TBlockCache& cache = BlockCache();
        const std::lock_guard<rtl::TMutex> lock(cache.mutex);
        for (auto block = cache.blocks.begin(); block != cache.blocks.end(); ++block) {
            if (block->first == bytes) {
                void* const kept = block->second;
                cache.blocks.erase(block);
                return static_cast<unsigned char*>(kept) + kBlockHeaderBytes;
            }
        }
    }
    void* const block = std::malloc(bytes + kBlockHeaderBytes);
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &bytes, sizeof bytes);
    return static_cast<unsigned char*>(block) + kBlockHeaderBytes;
}

void ReleaseBlock(void* /*opaque*/, void* user_block) {
    if (user_block == nullptr) {
        return;
    }
    void* const block = static_cast<unsigned char*>(user_block) - kBlockHeaderBytes;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    {
        TBlockCache& cache = BlockCache();
        const std::lock_guard<rtl::TMutex> lock(cache.mutex);
        if (cache.blocks.size() < kCachedBlocks) {
            cache.blocks.emplace_back(bytes, block);
            return;
        }
    }
    std::free(block);
}

}  // namespace

void SetBzip2Library(std::unique_ptr<TBzip2Library> library) {
    TBinding& binding = Binding();
    const std::lock_guard<rtl::TMutex> lock(binding.mutex);
    if (binding.library != nullptr) {
        binding.loader->Close(binding.library);
        binding.library = nullptr;
    }
    binding.functions = TBzip2Functions();
    binding.loader =
        library != nullptr ? std::move(library) : std::make_unique<TSystemBzip2Library>();
}

// --- TCustomBZip2Stream -------------------------------------------------------------------

TCustomBZip2Stream::TCustomBZip2Stream(rtl::TStream& source)
    : source_(source),
      source_position_(source.Position()),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes)) {
    record_.bzalloc = AllocateBlock;
    record_.bzfree = ReleaseBlock;
}

// --- TBZDecompressionStream ---------------------------------------------------------------

TBZDecompressionStream::TBZDecompressionStream(rtl::TStream& source) : TCustomBZip2Stream(source) {
    functions_ = &LoadBzip2();
    record_.next_in = reinterpret_cast<char*>(buffer_.get());
    record_.avail_in = 0;
    const int result = functions_->decompress_init(&record_, 0, 0);
    if (result < 0) {
        throw EBZDecompressionError(Bzip2ResultMessage(result));
    }
}

TBZDecompressionStream::~TBZDecompressionStream() {
    if (record_.state != nullptr) {
        functions_->decompress_end(&record_);
    }
}

std::size_t TBZDecompressionStream::Read(void* buffer, std::size_t count) {
    // The record counts in unsigned int; one call hands out at most 2 GiB - 1.
    const auto wanted = static_cast<unsigned int>(
        std::min<std::size_t>(count, std::numeric_limits<int32_t>::max()));
    if (stream_ended_) {
        return 0;
    }
    record_.next_out = static_cast<char*>(buffer);
    record_.avail_out = wanted;
    if (source_.Position() != source_position_) {
        source_.SetPosition(source_position_);
    }
    while (record_.avail_out > 0) {
        if (record_.avail_in == 0) {
            const std::size_t got =
                std::min(source_.Read(buffer_.get(), kBufferBytes), kBufferBytes);
            if (got == 0) {
                return wanted - record_.avail_out;
            }
            record_.next_in = reinterpret_cast<char*>(buffer_.get());
            record_.avail_in = static_cast<unsigned int>(got);
            source_position_ = source_.Position();
        }
        const int result = functions_->decompress(&record_);
        if (result < 0) {
            throw EBZCompressionError(Bzip2ResultMessage(result));
        }
        if (OnProgress) {
            OnProgress(*this);
        }
        if (result == kBzStreamEnd) {
            stream_ended_ = true;
            break;
        }
    }
    return wanted - record_.avail_out;
}

std::size_t TBZDecompressionStream::Write(const void* /*buffer*/, std::size_t /*count*/) {
    throw EBZDecompressionError(kSBzip2InvalidStreamOperation);
}

int64_t TBZDecompressionStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    if (offset != 0 || origin != rtl::TSeekOrigin::soCurrent) {
        throw EBZDecompressionError(kSBzip2InvalidStreamOperation);
    }
    return static_cast<int64_t>((static_cast<uint64_t>(record_.total_out_hi32) << 32) |
                                record_.total_out_lo32);
}

}  // namespace zip
