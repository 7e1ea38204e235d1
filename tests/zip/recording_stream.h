// The one recording stream of the ZIP tests: a memory stream that notes how a reader or a
// decoder uses it (where each Read starts, each Seek target, each Write count, how many seeks
// move it) and can answer every Seek with -1 or take one byte less from every Write.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/stream.h"

namespace zip::testing {

class TRecordingStream : public rtl::TMemoryStream {
  public:
    std::size_t Read(void* buffer, std::size_t count) override {
        read_positions.push_back(rtl::TMemoryStream::Seek(0, rtl::TSeekOrigin::soCurrent));
        return rtl::TMemoryStream::Read(buffer, count);
    }
    std::size_t Write(const void* buffer, std::size_t count) override {
        writes.push_back(count);
        if (short_writes) {
            count = count > 0 ? count - 1 : 0;
        }
        return rtl::TMemoryStream::Write(buffer, count);
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        if (origin == rtl::TSeekOrigin::soBeginning) {
            seeks.push_back(offset);
        }
        if (offset != 0 || origin != rtl::TSeekOrigin::soCurrent) {
            ++moves;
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
    // The whole content.
    std::string Text() {
        const auto* data = reinterpret_cast<const char*>(Memory());
        return std::string(data, data + rtl::TMemoryStream::Size());
    }

    std::vector<int64_t> read_positions;  // where each Read started
    std::vector<int64_t> seeks;           // positions asked for with soBeginning
    std::vector<std::size_t> writes;      // the count of each Write
    int moves = 0;                        // seeks other than the position query
    bool fail_seek = false;               // every Seek answers -1
    bool short_writes = false;            // every Write takes one byte less (none of one)
};

}  // namespace zip::testing
