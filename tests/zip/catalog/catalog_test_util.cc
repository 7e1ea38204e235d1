// Helpers of the catalog tests (see the header).
#include "catalog_test_util.h"

#include "rtl/stream.h"
#include "zip/util/abutils.h"

namespace catalog_test {

// Assembles ZIP archives as byte strings in memory, runs Python scripts and opens finished files
// through zip::TAbZipArchive. BuildZip and BuildSplitZip append local records to one string and
// gather the central directory in another, because a directory entry needs the offset of its local
// header. The directory is joined on after the last entry and the end record closes the archive.
// Both builders store data uncompressed, so the two size fields of a record are equal.
bool HavePython() {
    // The static makes the shell probe run once per process; later calls reuse its answer.
    static const bool have = HaveTool("python3 -c 'import zipfile, struct'");
    return have;
}

bool HaveZip() {
    static const bool have = HaveTool("zip -v");
    return have;
}

bool RunPython(const std::string& folder, const std::string& script) {
    // The script name is fixed, so calls that share a folder also share make.py.
    WriteFile(JoinPath(folder, "make.py"), script);
    return RunIn(folder, "python3 make.py");
}

std::string Le16(uint32_t value) {
    // Bits above 16 are dropped without notice: 0x0314 gives the bytes 14 03, and 0x10001 gives 01
    // 00.
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// The low half goes first, so 0x04034B50 becomes 50 4B 03 04, the "PK" mark of a local header.
std::string Le32(uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }

std::string Le64(uint64_t value) {
    return Le32(static_cast<uint32_t>(value)) + Le32(static_cast<uint32_t>(value >> 32));
}

std::string BuildZip(const std::vector<TEntry>& entries, const std::string& comment,
                     const std::string& prefix, TLayout* layout) {
    TLayout local_layout;
    // A caller's layout must arrive empty: offsets are appended to its vectors, and the loop after
    // the entries shifts every central offset in them.
    TLayout& out_layout = layout != nullptr ? *layout : local_layout;
    std::string file = prefix;
    std::string directory;
    for (const TEntry& entry : entries) {
        const uint32_t crc = zip::Crc32OfBytes(entry.data);
        const auto size = static_cast<uint32_t>(entry.data.size());
        const auto local_offset = static_cast<uint32_t>(file.size());
        out_layout.local_offsets.push_back(local_offset);
        // Stored, DOS time 12:00:00 on 2024-01-02.
        const std::string common = Le16(entry.flags) + Le16(0) + Le16(0x6000) + Le16(0x5822) +
                                   Le32(crc) + Le32(size) + Le32(size) +
                                   Le16(static_cast<uint32_t>(entry.name.size()));
        // The fixed part takes 30 bytes, so an entry's data start at its local offset + 30 + name
        // size. The extra length is 0 here because entry.extra goes into the central header only.
        file += Le32(0x04034B50) + Le16(20) + common + Le16(0) + entry.name + entry.data;
        out_layout.central_offsets.push_back(static_cast<uint32_t>(directory.size()));
        directory += Le32(0x02014B50) + Le16(entry.made_by) + Le16(20) + common +
                     Le16(static_cast<uint32_t>(entry.extra.size())) + Le16(0) + Le16(0) + Le16(0) +
                     Le32(entry.external_attributes) + Le32(local_offset) + entry.name +
                     entry.extra;
    }
    out_layout.directory_offset = static_cast<uint32_t>(file.size());
    // Central offsets were counted from the start of the directory, whose place is known only now;
    // 0 becomes directory_offset itself.
    for (uint32_t& offset : out_layout.central_offsets) {
        offset += out_layout.directory_offset;
    }
    file += directory;
    out_layout.end_record_offset = static_cast<uint32_t>(file.size());
    const auto count = static_cast<uint32_t>(entries.size());
    file += Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(count) + Le16(count) +
            Le32(static_cast<uint32_t>(directory.size())) + Le32(out_layout.directory_offset) +
            Le16(static_cast<uint32_t>(comment.size())) + comment;
    return file;
}

std::vector<std::string> BuildSplitZip(const std::vector<TEntry>& entries, std::size_t part_bytes) {
    // Turns an offset in the uncut bytes into a part number and an offset in that part: with parts
    // of 100 bytes, 250 gives part 2, offset 50. part_bytes must not be 0.
    const auto place = [part_bytes](std::size_t offset) {
        return std::make_pair(static_cast<uint32_t>(offset / part_bytes),
                              static_cast<uint32_t>(offset % part_bytes));
    };
    std::string all = Le32(0x08074B50);
    std::string directory;
    for (const TEntry& entry : entries) {
        const uint32_t crc = zip::Crc32OfBytes(entry.data);
        const auto size = static_cast<uint32_t>(entry.data.size());
        const auto [disk, offset] = place(all.size());
        const std::string common = Le16(entry.flags) + Le16(0) + Le16(0x6000) + Le16(0x5822) +
                                   Le32(crc) + Le32(size) + Le32(size) +
                                   Le16(static_cast<uint32_t>(entry.name.size()));
        all += Le32(0x04034B50) + Le16(20) + common + Le16(0) + entry.name + entry.data;
        directory += Le32(0x02014B50) + Le16(entry.made_by) + Le16(20) + common +
                     Le16(static_cast<uint32_t>(entry.extra.size())) + Le16(0) + Le16(disk) +
                     Le16(0) + Le32(entry.external_attributes) + Le32(offset) + entry.name +
                     entry.extra;
    }
    const auto [directory_disk, directory_offset] = place(all.size());
    all += directory;
    std::vector<std::string> parts;
    // The cut ignores record borders, so a header or an entry's data may continue in the next
    // part.
    for (std::size_t at = 0; at < all.size(); at += part_bytes) {
        parts.push_back(all.substr(at, part_bytes));
    }
    // When the bytes fill the parts exactly, the end record gets a part of its own: 200 bytes in
    // parts of 100 give two full parts and a third. Otherwise it joins the last part, which may
    // then grow beyond part_bytes.
    if (all.size() % part_bytes == 0) {
        parts.emplace_back();
    }
    const auto count = static_cast<uint32_t>(entries.size());
    parts.back() += Le32(0x06054B50) + Le16(static_cast<uint32_t>(parts.size() - 1)) +
                    Le16(directory_disk) + Le16(count) + Le16(count) +
                    Le32(static_cast<uint32_t>(directory.size())) + Le32(directory_offset) +
                    Le16(0);
    return parts;
}

std::unique_ptr<zip::TAbZipArchive> LoadZip(const std::string& file_name) {
    auto archive = std::make_unique<zip::TAbZipArchive>(
        file_name, static_cast<uint16_t>(rtl::fmOpenRead | rtl::fmShareDenyNone));
    // An exception from Load reaches the caller, and the unique_ptr frees the archive on the way
    // out.
    archive->Load();
    return archive;
}

}  // namespace catalog_test
