// Test helpers for archives: the entries of a ZIP file read from its central directory and
// local headers (just enough to reach an item's bytes), fixture paths, and running tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip::testing {

struct TZipEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint16_t local_flags = 0;  // the local header's general purpose bit flag
    uint16_t local_time = 0;   // the local header's last-modification time
    uint64_t data_offset = 0;  // first byte after the local header
};

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The entries of the ZIP archive in `bytes` (single-part archives; Zip64 sizes understood).
std::vector<TZipEntry> ReadZipEntries(const std::vector<uint8_t>& bytes);
// The item's stored bytes (encryption header included).
std::vector<uint8_t> EntryData(const std::vector<uint8_t>& bytes, const TZipEntry& entry);
// $SETUP_FIXTURES/zip/<relative>, or nothing when SETUP_FIXTURES is unset or missing.
std::optional<std::string> FixturePath(const std::string& relative);
// Whether `program` is on the PATH.
bool HaveProgram(const std::string& program);
// Runs a shell command; true when it exits with 0.
bool RunCommand(const std::string& command);
// A new empty folder under the system's temporary folder.
std::string MakeTempFolder();
// The standard CRC-32 of `data`.
uint32_t Crc32(const std::vector<uint8_t>& data);

}  // namespace zip::testing
