// The installation record (see install_record.h): one writer, one strict reader.
#include "uninstaller/install_record.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "app/uninstall.h"
#include "rtl/strings.h"
#include "support/text.h"

namespace uninstaller {

namespace {

constexpr std::string_view kFormatName = "setup-install-record";
constexpr std::string_view kLineEnd = "\r\n";

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool HasControl(std::string_view text) {
    for (const char c : text) {
        if (IsControl(c)) {
            return true;
        }
    }
    return false;
}

std::string WithoutControls(std::string_view text) {
    std::string clean(text);
    for (char& c : clean) {
        if (IsControl(c)) {
            c = ' ';
        }
    }
    return clean;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            code = code << 6 | (next & 0x3Fu);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

bool IsDeviceName(std::string_view component) {
    const std::string_view stem = component.substr(0, component.find('.'));
    std::string upper;
    for (const char c : stem) {
        upper.push_back(rtl::UpperCaseAscii(c));
    }
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (upper == name) {
            return true;
        }
    }
    return upper.size() == 4 &&
           (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An absolute local folder: "X:\" and plain components, no trailing "\". The POSIX stand-in
// also takes an absolute POSIX path ("/" first) without empty, "." or ".." components.
bool IsLocalFolder(std::string_view folder) {
#ifndef _WIN32
    if (!folder.empty() && folder.front() == '/') {
        std::size_t start = 1;
        for (;;) {
            const std::size_t end = folder.find_first_of("/\\", start);
            const std::string_view part =
                folder.substr(start, end == std::string_view::npos ? end : end - start);
            if (part.empty() || part == "." || part == "..") {
                return false;
            }
            if (end == std::string_view::npos) {
                return true;
            }
            start = end + 1;
        }
    }
#endif
    if (folder.size() < 4 || !IsAsciiLetter(folder[0]) || folder[1] != ':' || folder[2] != '\\') {
        return false;
    }
    return IsPlainRelativePath(folder.substr(3));
}

std::string RootName(support::TRootKey root) {
    return root == support::TRootKey::rkLocalMachine ? "HKLM" : "HKCU";
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// A decimal number without sign or leading zeros (a lone "0" aside) that fits 64 bits.
bool ParseDecimal(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

bool ParseCrc(std::string_view text, std::uint32_t& value) {
    if (text.size() != 8) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

std::string CrcText(std::uint32_t crc) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[crc & 0xFu];
        crc >>= 4;
    }
    return text;
}

}  // namespace

bool IsPlainRelativePath(std::string_view relative) {
    if (relative.empty()) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find('\\', start);
        const std::string_view component =
            relative.substr(start, end == std::string_view::npos ? end : end - start);
        if (component.empty() || component == "." || component == ".." || component.back() == '.' ||
            component.back() == ' ' || IsDeviceName(component)) {
            return false;
        }
        for (const char c : component) {
            if (IsControl(c) || std::string_view(":/<>\"|?*").find(c) != std::string_view::npos) {
                return false;
            }
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

bool IsUninstallEntryKey(std::string_view key) {
    const std::string_view prefix = app::kUninstallKeyPrefix;
    if (key.size() != prefix.size() + 38 || key.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::string_view guid = key.substr(prefix.size());
    for (std::size_t i = 0; i < guid.size(); ++i) {
        const char c = guid[i];
        const bool ok = i == 0    ? c == '{'
                        : i == 37 ? c == '}'
                        : i == 9 || i == 14 || i == 19 || i == 24
                            ? c == '-'
                            : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> PluginLinkPaths(std::string_view link_name,
                                         std::string_view program_files) {
    std::vector<std::string> paths;
    for (const char* folder : {"VSTPlugins", "Steinberg\\VSTPlugins", "Common Files\\VST3"}) {
        paths.push_back(support::AddPath(support::AddPath(program_files, folder), link_name));
    }
    return paths;
}

std::string InstallRecordText(const TInstallRecord& record) {
    std::string text;
    std::size_t lines = 0;
    // One line of `fields` separated by tabs.
    const auto line = [&text, &lines](std::initializer_list<std::string_view> fields) {
        bool first = true;
        for (std::string_view field : fields) {
            if (!first) {
                text += '\t';
            }
            text += field;
            first = false;
        }
        text += kLineEnd;
        ++lines;
    };
    line({kFormatName, std::to_string(kInstallRecordVersion)});
    line({"title", WithoutControls(record.title)});
    line({"name", WithoutControls(record.display_name)});
    line({"version", WithoutControls(record.version)});
    line({"folder", record.folder});
    line({"registry", RootName(record.root), record.key});
    if (!record.shortcut.empty() && !HasControl(record.shortcut)) {
        line({"shortcut", record.shortcut});
    }
    for (const std::string& link : record.plugin_links) {
        if (!HasControl(link)) {
            line({"link", link});
        }
    }
    for (const std::string& folder : record.folders) {
        if (IsPlainRelativePath(folder)) {
            line({"dir", folder});
        }
    }
    for (const TRecordedFile& file : record.files) {
        if (IsPlainRelativePath(file.relative)) {
            line({"file", std::to_string(file.size_bytes), CrcText(file.crc32), file.relative});
        }
    }
    line({"end", std::to_string(lines)});
    return text;
}

bool ParseInstallRecord(std::string_view bytes, TInstallRecord& record, std::string& error) {
    record = {};
    const auto fail = [&error](std::size_t line_number, std::string_view why) {
        error = support::Concat({"line ", std::to_string(line_number), ": ", why});
        return false;
    };
    if (static_cast<std::int64_t>(bytes.size()) > kInstallRecordMaxBytes) {
        error = "the record is too large";
        return false;
    }
    std::array<bool, 6> seen{};  // title, name, version, folder, registry, shortcut
    std::size_t count = 0;
    bool ended = false;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            return fail(count + 1, "the line has no end (the record is cut short)");
        }
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t number = count + 1;
        if (ended) {
            return fail(number, "text after the closing line");
        }
        if (!IsUtf8(line)) {
            return fail(number, "the text is not UTF-8");
        }
        const std::vector<std::string_view> fields = Fields(line);
        for (const std::string_view field : fields) {
            if (HasControl(field)) {
                return fail(number, "a control character");
            }
        }
        const std::string_view kind = fields[0];
        const auto expect = [&](std::size_t n) { return fields.size() == n; };
        const auto once = [&](std::size_t slot) {
            if (seen[slot]) {
                return false;
            }
            seen[slot] = true;
            return true;
        };
        if (count == 0) {
            if (!expect(2) || kind != kFormatName) {
                return fail(number, "not an installation record");
            }
            if (fields[1] != std::to_string(kInstallRecordVersion)) {
                return fail(number,
                            support::Concat({"a record of another version (", fields[1], ")"}));
            }
        } else {
            // The kinds after the first line; the first six are also the slots of `seen`.
            enum TKind : std::size_t {
                lkTitle,
                lkName,
                lkVersion,
                lkFolder,
                lkRegistry,
                lkShortcut,
                lkLink,
                lkDir,
                lkFile,
                lkEnd,
                lkUnknown
            };
            static constexpr std::array<std::string_view, lkUnknown> kKinds = {
                "title",    "name", "version", "folder", "registry",
                "shortcut", "link", "dir",     "file",   "end"};
            std::size_t which = 0;
            while (which < kKinds.size() && kKinds[which] != kind) {
                ++which;
            }
            switch (which) {
                case lkEnd: {
                    std::uint64_t lines = 0;
                    if (!expect(2) || !ParseDecimal(fields[1], lines) || lines != count) {
                        return fail(number, "the closing line does not count the lines before it");
                    }
                    ended = true;
                    break;
                }
                case lkTitle:
                case lkName:
                case lkVersion:
                    if (!expect(2) || !once(which)) {
                        return fail(number, support::Concat({"a damaged ", kind, " line"}));
                    }
                    (which == lkTitle  ? record.title
                     : which == lkName ? record.display_name
                                       : record.version) = fields[1];
                    break;
                case lkFolder:
                    if (!expect(2) || !once(lkFolder) || !IsLocalFolder(fields[1])) {
                        return fail(number, "the folder is not an absolute local path");
                    }
                    record.folder = fields[1];
                    break;
                case lkRegistry:
                    if (!expect(3) || !once(lkRegistry) ||
                        (fields[1] != "HKCU" && fields[1] != "HKLM") ||
                        !IsUninstallEntryKey(fields[2])) {
                        return fail(number, "the registry key is not an uninstall entry");
                    }
                    record.root = fields[1] == "HKLM" ? support::TRootKey::rkLocalMachine
                                                      : support::TRootKey::rkCurrentUser;
                    record.key = fields[2];
                    break;
                case lkShortcut:
                    if (!expect(2) || !once(lkShortcut) || fields[1].empty()) {
                        return fail(number, "a damaged shortcut line");
                    }
                    record.shortcut = fields[1];
                    break;
                case lkLink:
                    if (!expect(2) || fields[1].empty() || record.plugin_links.size() >= 3) {
                        return fail(number, "a damaged plug-in link line");
                    }
                    record.plugin_links.emplace_back(fields[1]);
                    break;
                case lkDir:
                    if (!expect(2) || !IsPlainRelativePath(fields[1])) {
                        return fail(number, "a folder that is not a plain path inside the folder");
                    }
                    record.folders.emplace_back(fields[1]);
                    break;
                case lkFile: {
                    TRecordedFile file;
                    std::uint64_t size = 0;
                    if (!expect(4) || !ParseDecimal(fields[1], size) ||
                        !ParseCrc(fields[2], file.crc32)) {
                        return fail(number, "a damaged file line");
                    }
                    if (!IsPlainRelativePath(fields[3])) {
                        return fail(number, "a file that is not a plain path inside the folder");
                    }
                    file.size_bytes = size;
                    file.relative = fields[3];
                    record.files.push_back(std::move(file));
                    break;
                }
                default:
                    return fail(number, "a line of an unknown kind");
            }
        }
        ++count;
    }
    if (count == 0) {
        error = "the record is empty";
        return false;
    }
    if (!ended) {
        return fail(count + 1, "the closing line is missing (the record is cut short)");
    }
    if (!seen[3] || !seen[4]) {  // folder, registry
        error = "the record names no folder or no registry key";
        return false;
    }
    return true;
}

}  // namespace uninstaller
