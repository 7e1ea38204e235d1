// SHA-1 and the name-based UUID for application ids, the look-up of the entry an earlier
// installation registered, and the comparison of version captions.
#include "app/app_identity.h"

#include <cstddef>
#include <cstring>

#include "app/destination.h"
#include "app/uninstall.h"
#include "rtl/files.h"

namespace app {

namespace {

// The namespace of this installer's application ids (a random version 4 UUID of ours, fixed
// for good: changing it would give every title a new identity).
constexpr std::array<std::uint8_t, 16> kAppIdNamespace = {
    0x5C, 0x3E, 0x9A, 0x71, 0x2D, 0x84, 0x4B, 0x6F, 0x9E, 0x10, 0xC7, 0x52, 0xA8, 0x3B, 0xD4, 0x06};

// The count must lie from 1 to 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The callers here pass 1, 5 and 30.
std::uint32_t RotateLeft(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// Empty text is not a number, and a sign, blank or letter anywhere makes the whole part text for
// CompareVersions.
bool IsDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Blanks go before the prefix, so " v1.2 " becomes "1.2". Just one "v" is dropped, and blanks
// behind it stay. The unsigned casts keep bytes above 127 from comparing as negative and being
// trimmed as blanks.
std::string_view TrimCaption(std::string_view version) {
    while (!version.empty() && static_cast<unsigned char>(version.back()) <= 32) {
        version.remove_suffix(1);
    }
    while (!version.empty() && static_cast<unsigned char>(version.front()) <= 32) {
        version.remove_prefix(1);
    }
    if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) {
        version.remove_prefix(1);
    }
    return version;
}

// Consumes the text from the front: "1.2.3" returns "1" and leaves "2.3". Without a dot the whole
// rest is returned and the text becomes empty, which is what ends the caller's loop.
std::string_view NextPart(std::string_view& text) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return part;
}

}  // namespace

std::array<std::uint8_t, 20> Sha1(std::string_view bytes) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    // The message, a 0x80 byte, zeros up to 56 mod 64, and the length in bits, big-endian.
    std::string message(bytes);
    const std::uint64_t length_bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    message.push_back(static_cast<char>(0x80));
    // Three bytes grow to 4 with the 0x80, to 56 with zeros and to 64 with the length. A 56-byte
    // message no longer fits one block: it is padded to 120 and ends at 128.
    while (message.size() % 64 != 56) {
        message.push_back('\0');
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(static_cast<char>((length_bits >> shift) & 0xFF));
    }
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            // Read as unsigned, since a sign-extended byte of 0x80 or more would spoil the upper
            // bits of the word.
            const auto* p = reinterpret_cast<const unsigned char*>(message.data() + block + 4 * i);
            w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        }
        for (int i = 16; i < 80; ++i) {
            w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f = 0;
            std::uint32_t k = 0;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // Computed before the shift below, because it needs the old values of all five
            // variables; the shift itself runs from e up to a so that none is overwritten before
            // it is copied.
            const std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = RotateLeft(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 20; ++i) {
        // Takes each word's high byte first, whatever the machine's byte order: byte 5 is h[1]
        // shifted right by 16.
        digest[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

// The title is hashed byte for byte, so a change of case or a stray blank gives a different id.
// Only the first 16 of the 20 hash bytes are used.
std::string NameBasedAppId(std::string_view title) {
    std::string input(reinterpret_cast<const char*>(kAppIdNamespace.data()),
                      kAppIdNamespace.size());
    input.append(title);
    std::array<std::uint8_t, 20> hash = Sha1(input);
    hash[6] = static_cast<std::uint8_t>((hash[6] & 0x0F) | 0x50);  // version 5
    hash[8] = static_cast<std::uint8_t>((hash[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "{";
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[hash[i] >> 4]);
        text.push_back(kHex[hash[i] & 0x0F]);
    }
    text.push_back('}');
    return text;
}

std::string UninstallKeyOfAppId(std::string_view app_id) {
    return std::string(kUninstallKeyPrefix) + std::string(app_id);
}

// The first place with a usable folder wins, so the current user's entry hides a machine-wide one.
// With an empty id the key would be the bare prefix and name no entry, hence the early return.
TInstalledEntry FindInstalledEntry(std::string_view app_id) {
    TInstalledEntry entry;
    if (app_id.empty()) {
        return entry;
    }
    // The seam takes the key without its leading "\".
    const std::string key = UninstallKeyOfAppId(app_id).substr(1);
    support::IOsServices& os = support::OsServices();
    struct TPlace {
        support::TRootKey root;
        bool view_64;
    };
    const TPlace places[] = {{support::TRootKey::rkCurrentUser, false},
                             {support::TRootKey::rkLocalMachine, false},
                             {support::TRootKey::rkLocalMachine, true}};
    for (const TPlace& place : places) {
        const auto read = [&](std::string_view name, std::string& value) {
            return place.view_64 ? os.ReadRegistryText64View(place.root, key, name, value)
                                 : os.ReadRegistryText(place.root, key, name, value);
        };
        std::string folder;
        if (!read("InstallLocation", folder)) {
            continue;
        }
        // Stops at three characters so that a drive root such as "C:\" keeps its backslash.
        while (folder.size() > 3 && folder.back() == '\\') {
            folder.pop_back();
        }
        if (folder.find(":\\") == std::string::npos || IsRefusedDestination(folder) ||
            !rtl::DirectoryExists(folder)) {
            continue;  // damaged, or the folder is gone
        }
        entry.found = true;
        entry.root = place.root;
        entry.in_64bit_view = place.view_64;
        entry.folder = folder;
        // The results are ignored on purpose: the folder alone decides whether the entry counts as
        // found.
        read("DisplayVersion", entry.version);
        read("DisplayName", entry.display_name);
        return entry;
    }
    return entry;
}

// The answer describes the offered version relative to the installed one: installed "1.9" and
// offered "1.10" give voNewer, since 9 is less than 10.
TVersionOrder CompareVersions(std::string_view installed, std::string_view offered) {
    std::string_view a = TrimCaption(installed);
    std::string_view b = TrimCaption(offered);
    // Runs until both captions are used up; a missing part counts as "0", so "1.2" and "1.2.0" are
    // the same.
    while (!a.empty() || !b.empty()) {
        std::string_view part_a = NextPart(a);
        std::string_view part_b = NextPart(b);
        if (part_a.empty()) {
            part_a = "0";
        }
        if (part_b.empty()) {
            part_b = "0";
        }
        int order = 0;
        if (IsDigits(part_a) && IsDigits(part_b)) {
            // One digit is kept, so "000" becomes "0". Without leading zeros the longer number is
            // the larger, and equal lengths compare as text; no conversion means that long numbers
            // cannot overflow.
            while (part_a.size() > 1 && part_a.front() == '0') {
                part_a.remove_prefix(1);
            }
            while (part_b.size() > 1 && part_b.front() == '0') {
                part_b.remove_prefix(1);
            }
            order = part_a.size() != part_b.size() ? (part_a.size() < part_b.size() ? -1 : 1)
                                                   : part_a.compare(part_b);
        } else {
            order = part_a.compare(part_b);
        }
        if (order != 0) {
            return order < 0 ? TVersionOrder::voNewer : TVersionOrder::voOlder;
        }
    }
    return TVersionOrder::voSame;
}

}  // namespace app
