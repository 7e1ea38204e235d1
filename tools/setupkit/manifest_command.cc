// `setupkit manifest`: what a package manager needs to install an installer made by
// `setupkit build`: a winget manifest set (schema 1.10.0: version, default locale and
// installer, as one YAML stream or as the three files winget-pkgs names) or the lines of
// Chocolatey's install and uninstall scripts. The facts come from the installer itself: its
// SHA-256 (FIPS 180-4), its machine type, and the manifest Info.txt of its appended payload
// (title, version, AppId), read as Setup.exe reads it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_settings.h"
#include "app/manifest.h"
#include "app/switches.h"
#include "app/uninstall.h"
#include "commands.h"
#include "console.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/system.h"
#include "zip/payload.h"
#include "zip/unzipper.h"

namespace setupkit {
namespace {

// --- SHA-256 (FIPS 180-4), over a file read in blocks ----------------------------------------
class TSha256 {
  public:
    // Collects input in block_ and runs Compress each time 64 bytes are there, so calls may split
    // the file anywhere without changing the digest. With used_ at 60 and 10 new bytes, the first
    // pass takes 4 and compresses, the second leaves 6 waiting. Between calls used_ stays below
    // 64; a size of 0 changes nothing.
    void Update(const std::uint8_t* data, std::size_t size) {
        length_bytes_ += size;
        while (size > 0) {
            const std::size_t take = std::min(size, block_.size() - used_);
            std::memcpy(block_.data() + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
            if (used_ == block_.size()) {
                Compress();
                used_ = 0;
            }
        }
    }
    // Pads the message through Update and then prints h_. The padding goes into the same state, so
    // call this once, after the last Update; a second call would hash the padding as well and give
    // another digest.
    std::string HexDigest() {
        // Taken before the padding, because Update also counts the padding bytes in length_bytes_.
        // For a 3-byte message this is 24.
        const std::uint64_t length_bits = length_bytes_ * 8;
        const std::uint8_t one = 0x80;
        Update(&one, 1);
        const std::uint8_t zero = 0;
        // Zeros fill up to byte 56 so that the 8 length bytes end exactly on a block boundary.
        // After 3 bytes and the 0x80 mark, 52 zeros follow. After 60 bytes and the mark, 3 zeros
        // complete the current block, Compress runs, and 56 more go into a new one.
        while (used_ != 56) {
            Update(&zero, 1);
        }
        // The length goes in with its highest byte first. Its eighth byte fills the block, so the
        // last Compress runs inside Update and h_ is final when the loop ends.
        for (int shift = 56; shift >= 0; shift -= 8) {
            const auto byte = static_cast<std::uint8_t>(length_bits >> shift);
            Update(&byte, 1);
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string text;
        for (const std::uint32_t word : h_) {
            // The highest four bits come first, so the word 0x6a09e667 prints as 6A09E667 and
            // leading zeros are kept; the text always has 8 * 8 = 64 digits.
            for (int shift = 28; shift >= 0; shift -= 4) {
                text.push_back(kHex[(word >> shift) & 0x0F]);
            }
        }
        return text;
    }

  private:
    // Rotates right: a value of 1 rotated by 2 gives 0x40000000. The count must be 1 to 31, since
    // a shift by 32 is undefined for a 32-bit value; the calls here use 2 to 25.
    static std::uint32_t Rotate(std::uint32_t value, int bits) {
        return (value >> bits) | (value << (32 - bits));
    }
    // Mixes the 64 bytes of block_ into h_. It reads the whole block whatever used_ says, so
    // Update calls it only when the block is full and resets used_ itself. The additions are meant
    // to wrap modulo 2^32, which unsigned arithmetic guarantees.
    void Compress() {
        static constexpr std::uint32_t kK[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* p = block_.data() + 4 * i;
            // SHA-256 reads its words with the highest byte first, so they are put together by
            // shifts and do not depend on the processor's byte order: the bytes 61 62 63 80 give
            // 0x61626380.
            w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        }
        // Extends the 16 message words to 64. Each new word needs those 2, 7, 15 and 16 places
        // before it, so the loop has to run upwards.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 =
                Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // A working copy of the state, v[0] to v[7] being the standard's a to h. h_ itself must
        // stay untouched during the rounds, because its old values are added back at the end.
        std::uint32_t v[8];
        std::memcpy(v, h_.data(), sizeof v);
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = Rotate(v[4], 6) ^ Rotate(v[4], 11) ^ Rotate(v[4], 25);
            const std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choose + kK[i] + w[i];
            const std::uint32_t s0 = Rotate(v[0], 2) ^ Rotate(v[0], 13) ^ Rotate(v[0], 22);
            const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const std::uint32_t t2 = s0 + majority;
            // The words move up one place from the top down, so each is read before it is
            // overwritten. t1 and t2 are computed beforehand because they use the old v[0] to
            // v[7]; moving any of these lines changes the digest.
            v[7] = v[6];
            v[6] = v[5];
            v[5] = v[4];
            v[4] = v[3] + t1;
            v[3] = v[2];
            v[2] = v[1];
            v[1] = v[0];
            v[0] = t1 + t2;
        }
        // Adding the previous state instead of replacing it chains the blocks, so the digest
        // depends on every block and on their order.
        for (int i = 0; i < 8; ++i) {
            h_[static_cast<std::size_t>(i)] += v[i];
        }
    }

    // The start values SHA-256 prescribes. Nothing sets them again, so an object serves for one
    // message only.
    std::array<std::uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> block_{};
    // Bytes of block_ filled so far; what lies beyond them is left over from the block before.
    std::size_t used_ = 0;
    std::uint64_t length_bytes_ = 0;
};

// The facts of the installer that the manifests state.
struct TInstallerFacts {
    std::string sha256;        // upper-case hexadecimal
    std::string architecture;  // winget's name of the PE machine type
    // Used as the package name and the displayed name, and as the short description when none is
    // given.
    std::string title;
    std::string version;  // as the manifest gives it
    // Becomes winget's ProductCode and the end of the uninstall key's path in the Chocolatey
    // script.
    std::string app_id;
};

// Finds the machine type in the first bytes of a program. Data that is not a PE program and a
// machine type not listed here both give an empty text, which ReadInstaller turns into an error.
std::string ArchitectureOf(const std::string& header) {
    // The PE header's offset is at 0x3C; its machine field follows the "PE\0\0" signature.
    if (header.size() < 0x40 || header[0] != 'M' || header[1] != 'Z') {
        return "";
    }
    // Reads one byte as an unsigned number, or 0 past the end. Without the cast to unsigned char,
    // a byte such as 0x86 could be sign-extended and spoil the value it is combined into.
    const auto byte = [&header](std::size_t at) {
        return at < header.size()
                   ? static_cast<std::uint32_t>(static_cast<unsigned char>(header[at]))
                   : 0u;
    };
    const std::size_t pe = byte(0x3C) | (byte(0x3D) << 8) | (byte(0x3E) << 16) | (byte(0x3F) << 24);
    // Six bytes are needed: four of signature and two of machine type. The size test must come
    // first, because compare throws when its position lies past the end. The signature is built
    // with an explicit length, as a plain literal would end at its first zero byte.
    if (pe + 6 > header.size() || header.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        return "";
    }
    // The machine type is stored low byte first: 0x64 followed by 0x86 gives 0x8664, which is x64.
    switch (byte(pe + 4) | (byte(pe + 5) << 8)) {
        case 0x014C:
            return "x86";
        case 0x8664:
            return "x64";
        case 0xAA64:
            return "arm64";
        default:
            return "";
    }
}

// Reads the installer in three steps: the whole file for the hash and the machine type, a search
// for the appended payload, then the payload's manifest. Each step that finds something missing
// raises a runtime_error naming the file, so facts that are returned have an architecture, a
// version and an AppId.
TInstallerFacts ReadInstaller(const std::string& installer, const std::string& password) {
    if (!rtl::FileExists(installer)) {
        throw std::runtime_error("manifest: no installer " + installer);
    }
    TInstallerFacts facts;
    {
        // Others may not write to the file while it is hashed, so the digest is not a mix of two
        // states. The enclosing block closes this stream before the file is opened again below.
        rtl::TFileStream file(installer, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        TSha256 sha;
        std::vector<std::uint8_t> block(1 << 20);
        std::string header;
        for (;;) {
            const std::size_t got = file.Read(block.data(), block.size());
            if (got == 0) {
                break;
            }
            // Only the first block supplies the header, cut to 4096 bytes. A PE header that does
            // not lie within them is not found, and the file is then refused as not being a
            // Windows program.
            if (header.empty()) {
                header.assign(reinterpret_cast<const char*>(block.data()),
                              std::min<std::size_t>(got, 4096));
            }
            // The hash covers the whole file, appended payload included, because that is what a
            // package manager downloads and checks.
            sha.Update(block.data(), got);
        }
        facts.sha256 = sha.HexDigest();
        facts.architecture = ArchitectureOf(header);
        if (facts.architecture.empty()) {
            throw std::runtime_error("manifest: " + installer + " is not a Windows program");
        }
    }
    std::int64_t appended_at = -1;
    {
        rtl::TFileStream file(installer, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        appended_at = zip::FindAppendedPayload(file);
    }
    if (appended_at < 0) {
        throw std::runtime_error("manifest: " + installer +
                                 " carries no payload (a package manager downloads one file: "
                                 "build it without --separate)");
    }
    zip::TAbUnZipper unzipper;
    unzipper.SetPassword(password);
    unzipper.OpenEmbedded(installer, appended_at);
    const std::optional<app::TManifest> manifest = app::ReadManifest(unzipper);
    if (!manifest) {
        throw std::runtime_error("manifest: the payload of " + installer +
                                 " has no usable Info.txt");
    }
    facts.title = *manifest->title;
    // A missing Version and an empty one become the same empty text, so the one test below refuses
    // both.
    facts.version = manifest->version.value_or("");
    facts.app_id = manifest->app_id;
    if (facts.version.empty()) {
        throw std::runtime_error("manifest: the Info.txt of " + installer +
                                 " has no Version; a package needs one");
    }
    if (facts.app_id.empty()) {
        throw std::runtime_error("manifest: the Info.txt of " + installer +
                                 " has no AppId, so every version would make a new entry; "
                                 "build it again with setupkit build (which writes one)");
    }
    return facts;
}

// A YAML single-quoted scalar (the texts hold no control character: Info.txt's checks).
std::string Yaml(std::string_view text) {
    // Inside single quotes YAML gives only the quote itself a meaning, and doubling it stands for
    // one: it's becomes 'it''s'. PowerShell has the same rule for this character, which is why its
    // function can share this one.
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted + "'";
}

// A PowerShell single-quoted string.
std::string PowerShell(std::string_view text) { return Yaml(text); }

// winget's package identifier: 2 to 8 parts of 1 to 32 characters separated by dots, none of
// them white space or \/:*?"<>| or a control character.
bool IsPackageIdentifier(std::string_view id) {
    int parts = 0;
    std::size_t length = 0;
    // The loop runs one step past the end so that the last part is closed by the same code as one
    // before a dot. Publisher.Name closes parts of 9 and 4 and passes with two; A..B fails on an
    // empty part, and a name without a dot fails the final count.
    for (std::size_t i = 0; i <= id.size(); ++i) {
        if (i == id.size() || id[i] == '.') {
            if (length == 0 || length > 32) {
                return false;
            }
            ++parts;
            length = 0;
            continue;
        }
        const auto c = static_cast<unsigned char>(id[i]);
        if (c <= 32 || std::strchr("\\/:*?\"<>|", c) != nullptr) {
            return false;
        }
        ++length;
    }
    return parts >= 2 && parts <= 8;
}

// The schema addresses in the three manifest functions and the help text spell this version out
// themselves, so a change here has to be made there too.
constexpr char kManifestVersion[] = "1.10.0";
constexpr char kLocale[] = "en-US";

// Every non-zero exit code of Setup.exe /S and winget's nearest meaning.
struct TReturnCode {
    int code;
    const char* response;
};
constexpr TReturnCode kReturnCodes[] = {
    {app::kExitCannotStart, "invalidParameter"},  // a bad switch, a damaged payload
    {app::kExitDestination, "invalidParameter"},  // the folder refused or not to be made
    {app::kExitFilesInUse, "fileInUse"},          // files of the installation in use
    {app::kExitFailed, "contactSupport"},         // an item, the script or the entry failed
    {app::kExitInterrupted, "cancelledByUser"},   // the process was asked to end
};

// The version is quoted because YAML would read a bare 1.10 as a number and lose the final zero.
std::string VersionManifest(const std::string& id, const TInstallerFacts& facts) {
    return "# yaml-language-server: "
           "$schema=https://aka.ms/winget-manifest.version.1.10.0.schema.json\n"
           "PackageIdentifier: " +
           Yaml(id) + "\n" + "PackageVersion: " + Yaml(facts.version) + "\n" +
           "DefaultLocale: " + kLocale + "\n" +
           "ManifestType: version\n"
           "ManifestVersion: " +
           kManifestVersion + "\n";
}

// PackageIdentifier and PackageVersion repeat those of the other two manifests, and PackageLocale
// repeats the DefaultLocale of the version manifest; winget ties the set together by them.
std::string LocaleManifest(const std::string& id, const TInstallerFacts& facts,
                           const std::string& license, const std::string& description) {
    return "# yaml-language-server: "
           "$schema=https://aka.ms/winget-manifest.defaultLocale.1.10.0.schema.json\n"
           "PackageIdentifier: " +
           Yaml(id) + "\n" + "PackageVersion: " + Yaml(facts.version) + "\n" +
           "PackageLocale: " + kLocale + "\n" + "Publisher: " + Yaml(app::kCompanyName) + "\n" +
           "PackageName: " + Yaml(facts.title) + "\n" + "License: " + Yaml(license) + "\n" +
           "ShortDescription: " + Yaml(description) + "\n" +
           "ManifestType: defaultLocale\n"
           "ManifestVersion: " +
           kManifestVersion + "\n";
}

// Builds the text in order: the settings common to both scopes, the return codes, the entry shown
// in Windows' list of apps, then the installers. YAML nests by indentation, so the leading spaces
// in these literals are part of the meaning.
std::string InstallerManifest(const std::string& id, const std::string& url,
                              const TInstallerFacts& facts) {
    std::string text =
        "# yaml-language-server: "
        "$schema=https://aka.ms/winget-manifest.installer.1.10.0.schema.json\n"
        "PackageIdentifier: " +
        Yaml(id) + "\n" + "PackageVersion: " + Yaml(facts.version) + "\n" +
        "InstallerType: exe\n"
        "InstallModes:\n"
        "- interactive\n"
        "- silent\n"
        "- silentWithProgress\n"
        "InstallerSwitches:\n"
        "  Silent: /S\n"
        "  SilentWithProgress: /S\n"
        "  InstallLocation: /D=<INSTALLPATH>\n"
        "  Log: /LOG=<LOGPATH>\n"
        "UpgradeBehavior: install\n"
        "ExpectedReturnCodes:\n";
    for (const TReturnCode& code : kReturnCodes) {
        text += "- InstallerReturnCode: " + std::to_string(code.code) + "\n" +
                "  ReturnResponse: " + code.response + "\n";
    }
    text += "ProductCode: " + Yaml(facts.app_id) + "\n" +
            "AppsAndFeaturesEntries:\n"
            "- DisplayName: " +
            Yaml(facts.title) + "\n" + "  Publisher: " + Yaml(app::kCompanyName) + "\n" +
            // Exactly as the entry shows it: "v" + version + " ".
            "  DisplayVersion: " + Yaml("v" + facts.version + " ") + "\n" +
            "  ProductCode: " + Yaml(facts.app_id) + "\n" + "Installers:\n";
    // One installer serves both scopes: the two entries share address, hash and architecture and
    // differ only in the switch that selects the current user or all users.
    const std::pair<const char*, const char*> scopes[] = {{"user", "/CURRENTUSER"},
                                                          {"machine", "/ALLUSERS"}};
    for (const auto& [scope, switch_text] : scopes) {
        text += "- Architecture: " + facts.architecture + "\n" + "  Scope: " + scope + "\n" +
                "  InstallerUrl: " + Yaml(url) + "\n" + "  InstallerSha256: " + facts.sha256 +
                "\n" +
                "  InstallerSwitches:\n"
                "    Custom: " +
                switch_text + "\n";
    }
    text +=
        "ManifestType: installer\n"
        "ManifestVersion: " +
        std::string(kManifestVersion) + "\n";
    return text;
}

// Prints both scripts as one text, each under a comment line with its file name. The uninstall
// script looks for the entry under the current user, then the machine, then the 32-bit view of the
// machine, and runs uninstall.exe from the folder the first one found names.
std::string ChocolateyScripts(const std::string& url, const TInstallerFacts& facts) {
    // The prefix loses its first character because the script supplies its own backslash after
    // HKCU: and HKLM:. The rest must begin with SOFTWARE, since the WOW6432Node path below is made
    // by cutting off that many characters and putting the longer beginning in their place.
    const std::string key = std::string(app::kUninstallKeyPrefix).substr(1) + facts.app_id;
    std::string text =
        "# tools/chocolateyInstall.ps1\n"
        "$packageArgs = @{\n"
        "  packageName    = $env:ChocolateyPackageName\n"
        "  fileType       = 'exe'\n"
        "  url            = " +
        PowerShell(url) + "\n" + "  checksum       = '" + facts.sha256 + "'\n" +
        "  checksumType   = 'sha256'\n"
        "  silentArgs     = '/S'\n"
        "  validExitCodes = @(0)\n"
        "}\n"
        "Install-ChocolateyPackage @packageArgs\n"
        "\n"
        "# tools/chocolateyUninstall.ps1\n"
        "$entry = @(\n"
        "  'HKCU:\\" +
        key + "',\n" + "  'HKLM:\\" + key + "',\n" + "  'HKLM:\\" +
        std::string("SOFTWARE\\WOW6432Node") + key.substr(std::string("SOFTWARE").size()) + "'\n" +
        ") | Where-Object { Test-Path $_ } | Select-Object -First 1\n"
        "if ($entry) {\n"
        "  $folder = (Get-ItemProperty $entry).InstallLocation\n"
        "  Uninstall-ChocolateyPackage -PackageName $env:ChocolateyPackageName `\n"
        "    -FileType 'exe' -SilentArgs '/S' `\n"
        "    -File (Join-Path $folder 'uninstall.exe') -ValidExitCodes @(0)\n"
        "}\n";
    return text;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    rtl::TFileStream file(path, rtl::fmCreate);
    file.WriteBuffer(text.data(), text.size());
}

}  // namespace

// Checks the whole command line before touching the installer, so a usage error appears without
// waiting for a large file to be hashed. Both output forms then work from the same facts.
int RunManifest(const std::vector<std::string>& args) {
    bool winget = false;
    bool chocolatey = false;
    std::string id;
    std::string url;
    std::string folder;
    std::string license = "Proprietary";
    // Left unset until the installer has been read, because the default is its title.
    std::optional<std::string> description;
    // Optional so that an empty password given with -P still counts as given and keeps the
    // environment variable from being used.
    std::optional<std::string> password;
    std::string installer;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the argument after the option and moves i past it, so the loop does not see it
        // again. It is taken as it stands, even when it begins with a dash. arg stays bound to the
        // option, so the message names the right one.
        const auto value = [&](const char* what) {
            if (i + 1 >= args.size()) {
                throw EUsageError("manifest: " + arg + " needs " + what);
            }
            return args[++i];
        };
        if (arg == "--winget") {
            winget = true;
        } else if (arg == "--chocolatey") {
            chocolatey = true;
        } else if (arg == "--id") {
            id = value("an identifier Publisher.Name");
        } else if (arg == "--url") {
            url = value("a URL");
        } else if (arg == "-o") {
            folder = value("a FOLDER");
        } else if (arg == "--license") {
            license = value("a text");
        } else if (arg == "--description") {
            description = value("a text");
        } else if (arg == "-P") {
            // Options are tested before this point, so anything else longer than one character
            // that starts with a dash is refused below; a single dash counts as the installer's
            // name.
            password = value("a PASSWORD");
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw EUsageError("manifest: unknown option '" + arg + "'");
        } else if (installer.empty()) {
            installer = arg;
        } else {
            throw EUsageError("manifest: more than one INSTALLER given");
        }
    }
    // The two are equal when both or neither were given, so one test covers both mistakes.
    if (winget == chocolatey) {
        throw EUsageError("manifest: give one of --winget and --chocolatey");
    }
    if (installer.empty()) {
        throw EUsageError("manifest: no INSTALLER given");
    }
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. It is case-sensitive.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        throw EUsageError(
            "manifest: --url takes the http:// or https:// address the installer is "
            "downloaded from");
    }
    if (winget && !IsPackageIdentifier(id)) {
        throw EUsageError(
            "manifest: --id takes a package identifier such as Publisher.Name, not '" + id + "'");
    }
    const std::string environment = rtl::GetEnvironmentVariableText("SETUPKIT_PASSWORD");
    // The password comes from -P, else from a non-empty environment variable, else from the
    // build's setting.
    const TInstallerFacts facts =
        ReadInstaller(installer, password               ? *password
                                 : !environment.empty() ? environment
                                                        : std::string(app::kArchivePassword));
    TOutput output;
    if (chocolatey) {
        output.Append(ChocolateyScripts(url, facts));
    } else {
        // All three texts are complete before anything is printed or written, so an error in
        // building them leaves no partial set behind.
        const std::string version = VersionManifest(id, facts);
        const std::string locale =
            LocaleManifest(id, facts, license, description.value_or(facts.title));
        const std::string installer_text = InstallerManifest(id, url, facts);
        if (folder.empty()) {
            output.Append(version + "---\n" + locale + "---\n" + installer_text);
        } else {
            if (!rtl::DirectoryExists(folder)) {
                throw std::runtime_error("manifest: no folder " + folder);
            }
            // The identifier has passed its check and holds no slash, so the files land in the
            // folder itself. Publisher.Name gives Publisher.Name.yaml,
            // Publisher.Name.locale.en-US.yaml and Publisher.Name.installer.yaml.
            const std::string base = folder + "/" + id;
            WriteTextFile(base + ".yaml", version);
            WriteTextFile(base + ".locale." + kLocale + ".yaml", locale);
            WriteTextFile(base + ".installer.yaml", installer_text);
        }
    }
    // A failed write to standard output shows up as a false result here and must become an error,
    // or a cut-off manifest would end with the success code. With -o nothing was appended to the
    // output.
    if (!output.Flush()) {
        throw std::runtime_error("cannot write to standard output");
    }
    return kExitSuccess;
}

// The help repeats the defaults, the file names and the order of the password sources from
// RunManifest, so the two have to be changed together.
const TCommand kManifestCommand = {
    "manifest",
    "manifest (--winget --id ID | --chocolatey) --url URL [options] INSTALLER",
    "print what winget or Chocolatey needs to install INSTALLER",
    "manifest (--winget --id ID | --chocolatey) --url URL [options] INSTALLER\n"
    "  For an installer made by setupkit build (with its payload appended and an AppId):\n"
    "  --winget prints a winget manifest set (schema 1.10.0): the version, default locale and\n"
    "  installer manifests as YAML documents separated by '---', with InstallerSha256 the\n"
    "  installer's SHA-256, ProductCode its AppId, the switches of Setup.exe and the meaning\n"
    "  of each exit code; --chocolatey prints the lines of chocolateyInstall.ps1 and\n"
    "  chocolateyUninstall.ps1.\n"
    "  --id ID          winget's package identifier, Publisher.Name\n"
    "  --url URL        where the installer is downloaded from\n"
    "  -o FOLDER        write ID.yaml, ID.locale.en-US.yaml and ID.installer.yaml there\n"
    "  --license TEXT   the license (default: Proprietary)\n"
    "  --description T  the short description (default: the title)\n"
    "  -P PASSWORD      the payload's password when it is not the build's own (default: the\n"
    "                   environment variable SETUPKIT_PASSWORD, else the build's setting)\n",
    RunManifest,
};

}  // namespace setupkit
