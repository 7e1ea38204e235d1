// Drawing a form's graphic controls: a back buffer (a 32-bit top-down DIB section) that every
// paint fills completely, in stacking order, before one copy to the screen, so nothing
// flickers. Shapes and text go through GDI; pictures are blended by their alpha in software,
// straight into the buffer's pixels, and scaled bilinearly with their control.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/controls.h"
#include "ui/forms.h"
#include "ui/win32/handles.h"

namespace ui::win32 {

// The fonts of one form, made on first use: the system's message font face at a pixel
// height and style.
class TFontCache {
  public:
    // The font for `font` on a form scaled to `ppi` (height 0 is the default, 12 pixels at
    // 96 DPI).
    HFONT Get(const TFont& font, int ppi);

  private:
    // The fonts made so far, a few per form: found by their height and style bits. A chain,
    // newest first (smaller code than a vector's growth for a handful of entries).
    struct TMadeFont {
        int height;
        int style;
        UniqueFont font;
        std::unique_ptr<TMadeFont> next;
    };
    std::unique_ptr<TMadeFont> fonts_;
    std::wstring face_;
};

class TPainter {
  public:
    explicit TPainter(TFontCache& fonts) : fonts_(fonts) {}

    // Draws `form` (its colour, then its visible graphic controls from the lowest) and copies
    // the part `update` (client coordinates) to `target`.
    void Paint(HDC target, const TForm& form, const RECT& update);

  private:
    bool EnsureBuffer(int width, int height);
    void DrawShape(const TShape& shape, const TApplication& application);
    void DrawLabel(const TLabel& label, const TApplication& application, int ppi);
    void DrawImage(const TImage& image);

    TFontCache& fonts_;
    UniqueMemoryDc dc_;
    UniqueBitmap bitmap_;
    HGDIOBJ old_bitmap_ = nullptr;
    std::uint32_t* bits_ = nullptr;  // 0x00RRGGBB, rows top to bottom
    int width_ = 0;
    int height_ = 0;
};

// COLORREF of an RGB value as the toolkit resolves colours (0x00BBGGRR either way).
inline COLORREF ToColorRef(std::uint32_t rgb) { return static_cast<COLORREF>(rgb); }

}  // namespace ui::win32
