// A memory stream that records how it is used, for the tests that check how a reader or a
// decoder moves through its source or hands on its output: where every Read started, every
// seek target and Write count, how often it was moved; and two faults on request.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/stream.h"

namespace test_common {

class TRecordingStream : public rtl::TMemoryStream {
  public:
    // Every read goes through Read, to be recorded: no reads at an offset beside it.
    rtl::TPositionedSource* PositionedSource() override { return nullptr; }
    std::size_t Read(void* buffer, std::size_t count) override {
        ++reads;
        read_positions.push_back(rtl::TMemoryStream::Seek(0, rtl::TSeekOrigin::soCurrent));
        return rtl::TMemoryStream::Read(buffer, count);
    }
    // With short_writes, takes one byte less than asked (none of a one-byte write).
    std::size_t Write(const void* buffer, std::size_t count) override {
        writes.push_back(count);
        if (short_writes) {
            count = count > 0 ? count - 1 : 0;
        }
        return rtl::TMemoryStream::Write(buffer, count);
    }
    // With fail_seek, every Seek (the position query included) answers -1 and moves nothing.
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        if (offset != 0 || origin != rtl::TSeekOrigin::soCurrent) {
            ++moves;
        }
        if (origin == rtl::TSeekOrigin::soBeginning) {
            seeks.push_back(offset);
        }
        if (fail_seek) {
            return -1;
        }
        return rtl::TMemoryStream::Seek(offset, origin);
    }

    // How many Reads started at `position`.
    int ReadsAt(int64_t position) const {
        return static_cast<int>(std::count(read_positions.begin(), read_positions.end(), position));
    }
    // Everything the stream holds.
    std::string Text() {
        const auto* data = reinterpret_cast<const char*>(Memory());
        return std::string(data, data + rtl::TMemoryStream::Size());
    }

    int reads = 0;                        // Read calls
    std::vector<int64_t> read_positions;  // where each Read started
    int moves = 0;                        // seeks other than the position query
    std::vector<int64_t> seeks;           // positions asked for with soBeginning
    std::vector<std::size_t> writes;      // the count of each Write
    bool fail_seek = false;
    bool short_writes = false;
};

}  // namespace test_common
