// The one table of ZIP compression methods (ZIP application note 4.4.5): each method's
// number, the short name listings print (as unzip -v names them), and which decoder of this
// engine reads it. The item pipeline dispatches on it, setupkit list names methods from it
// and the writer takes its method numbers from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zip {

// Which decoder reads a method; mdNone: this engine does not decode it.
enum TAbMethodDecoder : uint8_t { mdNone, mdStored, mdLegacy, mdInflate, mdBzip2 };

struct TAbMethodInfo {
    uint16_t method;
    std::string_view name;  // Deflate's listing name takes its speed option besides (list)
    TAbMethodDecoder decoder;
};

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kMethodDeflate64 = 9;
inline constexpr uint16_t kMethodAes = 99;  // WinZip AES: the real method is in its extra field

inline constexpr TAbMethodInfo kMethods[] = {
    {0, "Stored", mdStored},  {1, "Shrunk", mdLegacy},  {2, "Reduce1", mdLegacy},
    {3, "Reduce2", mdLegacy}, {4, "Reduce3", mdLegacy}, {5, "Reduce4", mdLegacy},
    {6, "Implode", mdLegacy}, {7, "Token", mdNone},     {8, "Defl", mdInflate},
    {9, "Defl64", mdInflate}, {10, "PKImp", mdNone},    {12, "BZip2", mdBzip2},
    {14, "LZMA", mdNone},     {16, "CMPSC", mdNone},    {18, "Terse", mdNone},
    {19, "IBMLZ77", mdNone},  {20, "Zstd", mdNone},     {93, "Zstd", mdNone},
    {95, "XZ", mdNone},       {96, "JPEG", mdNone},     {97, "WavPack", mdNone},
    {98, "PPMd", mdNone},     {99, "AES", mdNone},
};

// The entry of `method` (all 16 bits), or null for a number the table does not know.
constexpr const TAbMethodInfo* FindMethod(uint16_t method) {
    for (const TAbMethodInfo& info : kMethods) {
        if (info.method == method) {
            return &info;
        }
    }
    return nullptr;
}

// The decoder of `method`; mdNone for an unknown number.
constexpr TAbMethodDecoder MethodDecoder(uint16_t method) {
    for (const TAbMethodInfo& info : kMethods) {
        if (info.method == method) {
            return info.decoder;
        }
    }
    return mdNone;
}

static_assert(MethodDecoder(kMethodDeflated) == mdInflate &&
              MethodDecoder(kMethodDeflate64) == mdInflate &&
              MethodDecoder(kMethodStored) == mdStored && MethodDecoder(0x0108) == mdNone);

// What a failure says of an item whose method this engine does not decode: "the item uses
// AES encryption, which this engine does not decode" for WinZip AES, else "the item is
// compressed with <name> (method <n>), which this engine does not decode".
inline std::string UnsupportedMethodText(uint16_t method) {
    if (method == kMethodAes) {
        return "the item uses AES encryption, which this engine does not decode";
    }
    const TAbMethodInfo* info = FindMethod(method);
    return "the item is compressed with " +
           (info != nullptr ? std::string(info->name) + " (method " + std::to_string(method) + ")"
                            : "method " + std::to_string(method)) +
           ", which this engine does not decode";
}

}  // namespace zip
