// A deliberately plain Inflate written straight from the classic design (32-bit bit buffer
// refilled word by word from a 16 KiB buffer, single-level decode tables, a window of
// threshold + longest match that slides 32 KiB at a time). Slow and simple: the oracle for
// the observable behaviour of the fast decoder (output, pieces written, error message,
// bytes consumed) on any input, corrupt data included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zip {
class TAbInflateWorkspace;
}

namespace zip::testing {

struct TInflateOutcome {
    std::vector<uint8_t> output;      // everything written, in order
    std::vector<std::size_t> writes;  // size of each write to the destination
    std::string error;                // full EAbInflateError message, empty on success
    int64_t consumed = 0;             // source position afterwards (from 0)
    uint32_t crc = 0;                 // result on success

    bool operator==(const TInflateOutcome&) const = default;
};

// Decodes `data` with the model.
TInflateOutcome ModelInflate(const std::vector<uint8_t>& data, bool deflate64);

// Decodes `data` with zip::Inflate from a memory stream into a recording stream, with
// `workspace` (null: none) and the option bits `options` besides Deflate64.
TInflateOutcome RealInflate(const std::vector<uint8_t>& data, bool deflate64,
                            TAbInflateWorkspace* workspace = nullptr, uint32_t options = 0);

// The outcome of zip::InflateToBuffer into a buffer of `capacity` bytes.
struct TBufferOutcome {
    std::vector<uint8_t> buffer;  // the whole buffer afterwards (capacity bytes)
    std::size_t size = 0;         // bytes decoded, on success
    uint32_t crc = 0;             // on success
    std::string error;            // full EAbInflateError message, empty on success
    int64_t consumed = 0;         // source position afterwards (from 0)
    bool guard_intact = true;     // no byte past the buffer changed
};

// Decodes `data` with zip::InflateToBuffer from a memory stream into a buffer of `capacity`
// bytes followed by guard bytes (all filled with a pattern first), with `workspace` (null:
// none) and the option bits `options` besides Deflate64.
TBufferOutcome BufferInflate(const std::vector<uint8_t>& data, std::size_t capacity, bool deflate64,
                             TAbInflateWorkspace* workspace = nullptr, uint32_t options = 0);

}  // namespace zip::testing
