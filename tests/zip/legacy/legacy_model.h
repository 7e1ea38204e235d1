// A plain model of the legacy expanders, written straight from the ZIP application note and
// this decoder's stopping rules, for differential tests and fuzzing: bits taken one byte at a
// time, Shannon-Fano codes found by scanning the sorted entries bit by bit (after a gap-halving
// sort, as the classic implementation does), copies read from one growing output vector.
// Slow on purpose; its answers must equal TAbUnzipHelper's byte for byte, on any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace legacy_model {

// The output of expanding `data` with `method` (1 to 6), the low 32 bits of the uncompressed
// size, the dictionary size (2: 8 KiB) and the tree count (3: literal tree), as
// TAbUnzipHelper::Execute writes it. Corrupt data follows the same limits: codes wider than
// 13 bits and decode walks longer than 8,193 bytes end the expansion.
std::vector<uint8_t> Expand(const uint8_t* data, std::size_t size, int method,
                            int32_t uncompressed_size, int dictionary_size, int tree_count);

}  // namespace legacy_model
