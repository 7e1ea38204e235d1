// Payloads for the window's tests, written here byte for byte: stored (uncompressed), not
// encrypted ZIP archives (an unencrypted item extracts whatever password the installer
// sets), so the tests need no tool and run unchanged under Wine. Encrypted payloads made by
// zip are the end-to-end tests' part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip/payload.h"
#include "zip/util/abutils.h"

namespace app_test {

struct TZipEntry {
    std::string name;  // "/" separators; a folder ends with "/"
    std::string content;
    // When set, the size the catalog declares instead of the content's (nothing reads it).
    std::int64_t declared_size = -1;
    bool damaged = false;  // the stored CRC-32 does not match the content
    // When non-zero, the size the catalog declares in a Zip64 extra field (any 64-bit value).
    std::uint64_t zip64_size = 0;
    // When set, the DOS attributes stored instead of those of a plain file or folder.
    std::uint32_t attributes = 0;
};

inline void PutLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A stored ZIP archive of `entries` in this order, offsets counting from its first byte.
inline std::string StoredZip(const std::vector<TZipEntry>& entries) {
    std::string archive;
    std::string directory;
    for (const TZipEntry& entry : entries) {
        const std::uint32_t crc = zip::Crc32OfBytes(entry.content) ^ (entry.damaged ? 1u : 0u);
        const std::uint64_t size = entry.content.size();
        const std::uint64_t declared = entry.zip64_size != 0 ? 0xFFFFFFFF
                                       : entry.declared_size >= 0
                                           ? static_cast<std::uint64_t>(entry.declared_size)
                                           : size;
        std::string zip64_extra;
        if (entry.zip64_size != 0) {
            PutLE(zip64_extra, 0x0001, 2);
            PutLE(zip64_extra, 8, 2);
            PutLE(zip64_extra, entry.zip64_size, 8);
        }
        const std::uint64_t offset = archive.size();
        constexpr std::uint32_t kDosTime = (12u << 11) | (30u << 5);  // 12:30:00
        constexpr std::uint32_t kDosDate = ((2026u - 1980u) << 9) | (12u << 5) | 14u;
        PutLE(archive, 0x04034b50, 4);
        PutLE(archive, 10, 2);  // version needed
        PutLE(archive, 0, 2);   // flags
        PutLE(archive, 0, 2);   // stored
        PutLE(archive, kDosTime, 2);
        PutLE(archive, kDosDate, 2);
        PutLE(archive, crc, 4);
        PutLE(archive, size, 4);
        PutLE(archive, declared, 4);
        PutLE(archive, entry.name.size(), 2);
        PutLE(archive, zip64_extra.size(), 2);  // the same sizes as the central header
        archive += entry.name + zip64_extra + entry.content;

        PutLE(directory, 0x02014b50, 4);
        PutLE(directory, 20, 2);  // made by MS-DOS
        PutLE(directory, 10, 2);
        PutLE(directory, 0, 2);
        PutLE(directory, 0, 2);
        PutLE(directory, kDosTime, 2);
        PutLE(directory, kDosDate, 2);
        PutLE(directory, crc, 4);
        PutLE(directory, size, 4);
        PutLE(directory, declared, 4);
        PutLE(directory, entry.name.size(), 2);
        PutLE(directory, zip64_extra.size(), 2);
        PutLE(directory, 0, 2);  // comment
        PutLE(directory, 0, 2);  // disk
        PutLE(directory, 0, 2);  // internal attributes
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        PutLE(directory, entry.attributes != 0 ? entry.attributes : folder ? 0x10 : 0x20, 4);
        PutLE(directory, offset, 4);
        directory += entry.name + zip64_extra;
    }
    const std::uint64_t directory_offset = archive.size();
    archive += directory;
    PutLE(archive, 0x06054b50, 4);
    PutLE(archive, 0, 2);
    PutLE(archive, 0, 2);
    PutLE(archive, entries.size(), 2);
    PutLE(archive, entries.size(), 2);
    PutLE(archive, directory.size(), 4);
    PutLE(archive, directory_offset, 4);
    PutLE(archive, 0, 2);
    return archive;
}

// An installer image with `payload` appended: a program part that holds the marker once (as
// a program that searches itself does), the marker, then the payload.
inline std::string ProgramWithPayload(const std::string& payload) {
    const std::string marker(zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes);
    return "MZ program bytes " + marker + std::string(100, '\0') + marker + payload;
}

}  // namespace app_test
