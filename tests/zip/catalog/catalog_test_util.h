// Helpers of the catalog tests: the shared test helpers (temporary folder, files, fixtures and
// their manifest, Linux tools), python3 and zip run through the shell, and a small ZIP writer
// for archives assembled byte by byte (so that corruptions sit at known offsets).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/test_common.h"
#include "zip/archive.h"

namespace catalog_test {

using test_common::FixturesZipDir;
using test_common::HaveTool;
using test_common::JoinPath;
using test_common::ManifestFiles;
using test_common::MissingTool;
using test_common::Pattern;
using test_common::ReadFile;
using test_common::RunIn;
using test_common::TempFolder;
using test_common::TManifestRow;
using test_common::WriteFile;

// Whether python3 (with zipfile) and zip answer (never on Windows, where the tests run under
// Wine without the Linux tools).
bool HavePython();
bool HaveZip();
// Writes `script` to a file in `folder` and runs it with python3 there.
bool RunPython(const std::string& folder, const std::string& script);

// Little-endian packing for hand-made records.
std::string Le16(uint32_t value);
std::string Le32(uint32_t value);
std::string Le64(uint64_t value);

// One stored entry of a hand-made archive.
struct TEntry {
    TEntry(std::string entry_name, std::string entry_data)
        : name(std::move(entry_name)), data(std::move(entry_data)) {}
    std::string name;           // raw name bytes
    std::string data;           // stored content
    uint16_t flags = 0;         // general purpose bits
    uint16_t made_by = 0x0314;  // Unix, version 2.0
    uint32_t external_attributes = 0;
    std::string extra;  // central extra field
};

// Builds a stored ZIP archive in memory with local headers, central directory and end record
// (the archive comment follows it). `prefix` is put before the first local header and the
// offsets count it. Offsets of the records are reported through `layout`.
struct TLayout {
    std::vector<uint32_t> local_offsets;
    std::vector<uint32_t> central_offsets;
    uint32_t directory_offset = 0;
    uint32_t end_record_offset = 0;
};
std::string BuildZip(const std::vector<TEntry>& entries, const std::string& comment = {},
                     const std::string& prefix = {}, TLayout* layout = nullptr);

// A split set of the same stored entries: the bytes, starting with the spanned-set signature,
// cut into parts of `part_bytes`; the end record closes the last part. Offsets are per part.
// Returns the parts in order (the last one is the ".zip").
std::vector<std::string> BuildSplitZip(const std::vector<TEntry>& entries, std::size_t part_bytes);

// Loads `file_name` as a ZIP archive (read-only, shared) and returns it.
std::unique_ptr<zip::TAbZipArchive> LoadZip(const std::string& file_name);

}  // namespace catalog_test
