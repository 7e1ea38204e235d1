// libFuzzer target for the manifest "Info.txt": the input is the item's content. The text the
// installer reads is cut from it and parsed; the result is compared with a plain model of the
// format written here (lines at CR LF, CR or LF; name before the first "=", value up to the
// next one, both trimmed of bytes 0 to 32; keys without ASCII case). Then the same content is
// stored as "Info.txt" in an encrypted one-item archive file, opened with the unzipper and the
// installer's password and read through ReadManifest, which must give the same manifest
// without an error (or none, when its title is not one the installer can install). A crash,
// a sanitizer report or a difference is a bug.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_settings.h"
#include "app/destination.h"
#include "app/manifest.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/unzipper.h"
#include "zip/writer/encrypt.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "manifest invariant broken: %s\n", what);
        std::abort();
    }
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) {
        text.remove_suffix(1);
    }
    return text;
}

bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

// The model: one line at a time, by the format's rules.
app::TManifest ModelManifest(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        lines.push_back(text.substr(start, end - start));
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') {
            start = end + 2;
        } else {
            start = end + 1;
        }
    }
    app::TManifest manifest;
    for (const std::string_view line : lines) {
        const std::size_t equals = line.find('=');
        const std::string_view name = Trim(line.substr(0, equals));
        std::string value;
        if (equals != std::string_view::npos) {
            const std::string_view rest = line.substr(equals + 1);
            value = std::string(Trim(rest.substr(0, rest.find('='))));
        }
        if (SameAscii(name, "Title")) {
            manifest.title = value;
        } else if (SameAscii(name, "Version")) {
            manifest.version = value;
        } else if (SameAscii(name, "Win32")) {
            manifest.win32_exe = value;
        } else if (SameAscii(name, "Win64")) {
            manifest.win64_exe = value;
        } else if (SameAscii(name, "WinArm64")) {
            manifest.winarm64_exe = value;
        } else if (SameAscii(name, "WebPage")) {
            manifest.web_pages.push_back(value);
        } else if (SameAscii(name, "VSTPlugin")) {
            manifest.vst_plugin = true;
        }
    }
    return manifest;
}

bool Same(const app::TManifest& a, const app::TManifest& b) {
    return a.title == b.title && a.version == b.version && a.win32_exe == b.win32_exe &&
           a.win64_exe == b.win64_exe && a.winarm64_exe == b.winarm64_exe &&
           a.web_pages == b.web_pages && a.vst_plugin == b.vst_plugin;
}

void Put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A one-item archive: `content` stored and encrypted under the installer's password as
// `name`, with its local header, central header and end record.
std::string EncryptedArchive(std::string_view name, std::string_view content) {
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                 static_cast<uInt>(content.size())));
    std::string data(content);
    uint8_t header[zip::pkware::kHeaderBytes] = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 0};
    zip::TZipEncryptor encryptor(app::kArchivePassword);
    encryptor.EncryptHeader(header, static_cast<uint8_t>(crc >> 24));
    encryptor.Encrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    const auto stored = static_cast<uint32_t>(sizeof header + data.size());
    const auto fields = [&](std::string& out) {
        Put16(out, 20);      // version needed
        Put16(out, 1);       // flags: encrypted
        Put16(out, 0);       // stored
        Put16(out, 0x6000);  // time
        Put16(out, 0x5A2F);  // date
        Put32(out, crc);
        Put32(out, stored);
        Put32(out, static_cast<uint32_t>(content.size()));
        Put16(out, static_cast<uint32_t>(name.size()));
        Put16(out, 0);  // extra field
    };
    std::string archive;
    Put32(archive, 0x04034B50);
    fields(archive);
    archive += name;
    archive.append(reinterpret_cast<const char*>(header), sizeof header);
    archive += data;
    const auto directory_offset = static_cast<uint32_t>(archive.size());
    Put32(archive, 0x02014B50);
    Put16(archive, 20);  // made by
    fields(archive);
    Put16(archive, 0);  // comment
    Put16(archive, 0);  // disk
    Put16(archive, 0);  // internal attributes
    Put32(archive, 0);  // external attributes
    Put32(archive, 0);  // local header offset
    archive += name;
    const auto directory_size = static_cast<uint32_t>(archive.size() - directory_offset);
    Put32(archive, 0x06054B50);
    Put32(archive, 0);  // disks
    Put16(archive, 1);
    Put16(archive, 1);
    Put32(archive, directory_size);
    Put32(archive, directory_offset);
    Put16(archive, 0);
    return archive;
}

// The archive file of this process, removed at exit.
const std::string& PayloadFile() {
    static const struct TTempFile {
        std::string name = "\\tmp\\setup-fuzz-manifest-" + std::to_string(getpid()) + ".dat";
        ~TTempFile() { rtl::RemoveFile(name); }
    } file;
    return file.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::string text = app::ManifestText(content);
    Check(text.size() <= app::kManifestMaxBytes, "the text is longer than the limit");
    Check(content.substr(0, text.size()) == text, "the text is not a prefix of the content");
    Check(text.find('\0') == std::string::npos, "the text holds a zero byte");
    Check(text.size() == std::min(content.size(), app::kManifestMaxBytes) ||
              content[text.size()] == '\0',
          "the text ends before the limit without a zero byte");

    const app::TManifest manifest = app::ParseManifest(text);
    Check(Same(manifest, ModelManifest(text)), "the parser and the model disagree");

    // The installer's path: the content as the payload's "Info.txt" (the name's case varies).
    const std::string_view name = size % 2 == 0 ? "Info.txt" : "INFO.TXT";
    {
        rtl::TFileStream file(PayloadFile(), rtl::fmCreate);
        const std::string archive = EncryptedArchive(name, content);
        file.WriteBuffer(archive.data(), archive.size());
    }
    zip::TAbUnZipper unzipper;
    unzipper.SetPassword(app::kArchivePassword);
    unzipper.SetFileName(PayloadFile());
    const std::optional<app::TManifest> read = app::ReadManifest(unzipper);
    // A manifest without a title the installer can install counts as none.
    const bool usable = manifest.title && app::TitleProblem(*manifest.title).empty();
    Check(read.has_value() == usable,
          "a manifest with a usable title was not found, or one without was taken");
    Check(!read || Same(*read, manifest), "the manifest read from the payload differs");
    return 0;
}
