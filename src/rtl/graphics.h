// Drawing values shared by the window toolkit and the support helpers: points, rectangles and
// colours. One type each, so that both layers agree on the edges of a rectangle and on how a
// system colour becomes red, green and blue. Pure values: the system's colour table is passed
// in by the caller, who knows where it comes from.
#pragma once

#include <cstdint>

namespace rtl {

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(TPoint, TPoint) = default;
};

// A rectangle by its edges; its width is Right - Left and its height Bottom - Top. Whether a
// point on the right or bottom edge lies inside is up to the test that asks: PointInRect of
// the support library (a mouse release on a shape) counts all four edges inside.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

// A colour as the window toolkit keeps it: 0x00BBGGRR, or kSysColorFlag | index for the
// system colour COLOR_* `index` (a negative value as a signed 32-bit number).
using TColor = std::int32_t;
constexpr TColor kSysColorFlag = static_cast<TColor>(0x80000000u);

constexpr bool IsSysColor(TColor color) { return (color & kSysColorFlag) != 0; }
// The COLOR_* index of a system colour: its low byte.
constexpr int SysColorIndex(TColor color) { return color & 0xFF; }

// The red, green and blue of `color` as 0x00BBGGRR; a system colour is looked up through
// `system_color(index)`, which answers the system's current 0x00BBGGRR for COLOR_* `index`.
template <typename SystemColorLookup>
std::uint32_t ColorToRgb(TColor color, SystemColorLookup&& system_color) {
    const std::uint32_t rgb = IsSysColor(color)
                                  ? static_cast<std::uint32_t>(system_color(SysColorIndex(color)))
                                  : static_cast<std::uint32_t>(color);
    return rgb & 0x00FFFFFFu;
}

// Whether a 0x00BBGGRR colour is light: red + green + blue greater than 384 (three channels
// at 128 each, 384, count as dark).
constexpr bool IsLightRgb(std::uint32_t rgb) {
    return (rgb & 0xFF) + ((rgb >> 8) & 0xFF) + ((rgb >> 16) & 0xFF) > 384;
}

}  // namespace rtl
