// The back buffer and the drawing of shapes, labels and pictures. A shape's triangles use the
// corner points of their bounding rectangle (the tip at the middle of the pointed side); a
// picture's pixels are blended over the buffer with straight alpha after a bilinear lookup
// when its control is scaled.
#include "ui/win32/painting.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "rtl/windows/win_text.h"

namespace ui::win32 {

namespace {

// Packs the four style flags into one number that can serve as part of the font cache key: bold
// with underline gives 1 + 4 = 5. TFontCache::Get tests the same bits to fill in the LOGFONTW, so
// a bit changed here must change there too.
int StyleBits(TFontStyles style) {
    return (style.Contains(fsBold) ? 1 : 0) | (style.Contains(fsItalic) ? 2 : 0) |
           (style.Contains(fsUnderline) ? 4 : 0) | (style.Contains(fsStrikeOut) ? 8 : 0);
}

std::wstring MessageFontFace() {
    NONCLIENTMETRICSW metrics{};
    // The system call reads cbSize to tell which layout of the structure it is given, so it must
    // be set beforehand. A failed call or an empty face name leads to the fixed fallback below.
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) &&
        metrics.lfMessageFont.lfFaceName[0] != L'\0') {
        return metrics.lfMessageFont.lfFaceName;
    }
    return L"Segoe UI";
}

// The colour a label's text is drawn in.
COLORREF TextColor(const TControl& control, const TApplication& application) {
    // A disabled label ignores its own font colour.
    if (!control.Enabled()) {
        return ToColorRef(application.ColorToRGB(clGrayText));
    }
    return ToColorRef(application.ColorToRGB(control.Font().Color()));
}

// Mixes one 0..255 channel in integers; adding 127 before the division rounds to nearest instead
// of down. Source 200 over target 100 at alpha 64 gives (12800 + 19100 + 127) / 255 = 125.
std::uint32_t BlendChannel(std::uint32_t source, std::uint32_t target, std::uint32_t alpha) {
    return (source * alpha + target * (255 - alpha) + 127) / 255;
}

// `source` (0xAARRGGBB, straight alpha) over `target` (0x00RRGGBB).
std::uint32_t Over(std::uint32_t source, std::uint32_t target) {
    const std::uint32_t alpha = source >> 24;
    // Opaque and fully transparent pixels skip the arithmetic. The mask drops the alpha byte,
    // since the buffer's pixels keep their top byte zero in this format.
    if (alpha == 255) {
        return source & 0xFFFFFF;
    }
    if (alpha == 0) {
        return target;
    }
    std::uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        result |= BlendChannel((source >> shift) & 0xFF, (target >> shift) & 0xFF, alpha) << shift;
    }
    return result;
}

// The picture's colour at (x, y) in its own pixel coordinates, interpolated between the four
// nearest pixels (edges clamped), with the colours weighted by their alpha.
std::uint32_t Sample(const TBitmap& picture, double x, double y) {
    // Clamping needs a picture of at least 1 by 1, or the upper limit would fall below the lower
    // one; DrawImage returns early for anything smaller.
    const double fx = std::clamp(x, 0.0, static_cast<double>(picture.width - 1));
    const double fy = std::clamp(y, 0.0, static_cast<double>(picture.height - 1));
    const int x0 = static_cast<int>(fx);
    const int y0 = static_cast<int>(fy);
    // On the last column or row the neighbour is the pixel itself, so the lookup never reads past
    // the picture.
    const int x1 = std::min(x0 + 1, picture.width - 1);
    const int y1 = std::min(y0 + 1, picture.height - 1);
    const double tx = fx - x0;
    const double ty = fy - y0;
    const std::uint32_t corners[4] = {picture.Pixel(x0, y0), picture.Pixel(x1, y0),
                                      picture.Pixel(x0, y1), picture.Pixel(x1, y1)};
    // The weights sum to 1, each being the share of the corner nearest to the point. They follow
    // the order of the corners: top left, top right, bottom left, bottom right.
    const double weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    double alpha = 0;
    double channels[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // Weighting by alpha keeps the hidden colour of transparent pixels from bleeding into
        // edges. Halfway between opaque red and a fully transparent pixel, alpha is 127.5, stored
        // as 128, and red is still 255 after the division by alpha.
        const double a = (corners[i] >> 24) * weights[i];
        alpha += a;
        for (int c = 0; c < 3; ++c) {
            channels[c] += ((corners[i] >> (8 * c)) & 0xFF) * a;
        }
    }
    // With no coverage there is no colour to recover, and the division below would be by zero.
    if (alpha <= 0) {
        return 0;
    }
    std::uint32_t result = static_cast<std::uint32_t>(std::lround(alpha)) << 24;
    for (int c = 0; c < 3; ++c) {
        result |= static_cast<std::uint32_t>(std::lround(channels[c] / alpha)) << (8 * c);
    }
    return result;
}

}  // namespace

HFONT TFontCache::Get(const TFont& font, int ppi) {
    const int height = font.Height() != 0 ? font.Height() : MulDiv(12, ppi, 96);
    const int style = StyleBits(font.Style());
    TMadeFont* made = fonts_.get();
    while (made != nullptr && (made->height != height || made->style != style)) {
        made = made->next.get();
    }
    if (made == nullptr) {
        fonts_ = std::make_unique<TMadeFont>(height, style, UniqueFont(), std::move(fonts_));
        made = fonts_.get();
    }
    UniqueFont& slot = made->font;
    if (!slot) {
        if (face_.empty()) {
            face_ = MessageFontFace();
        }
        LOGFONTW description{};
        description.lfHeight = -height;
        description.lfWeight = (style & 1) != 0 ? FW_BOLD : FW_NORMAL;
        description.lfItalic = (style & 2) != 0;
        description.lfUnderline = (style & 4) != 0;
        description.lfStrikeOut = (style & 8) != 0;
        description.lfCharSet = DEFAULT_CHARSET;
        description.lfQuality = DEFAULT_QUALITY;
        face_.copy(description.lfFaceName, LF_FACESIZE - 1);
        slot.Reset(CreateFontIndirectW(&description));
    }
    return slot.Get();
}

// Makes the memory DC hold a bitmap of the given size, and reuses the present one while the size
// is unchanged. False means there is nothing to draw on, and Paint then leaves the target
// untouched.
bool TPainter::EnsureBuffer(int width, int height) {
    // A bitmap cannot have a zero side, so an empty form still gets one pixel.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (dc_ && width == width_ && height == height_) {
        return true;
    }
    // GDI does not delete a bitmap that is selected into a DC, so the DC's original bitmap goes
    // back in before ours is released.
    if (dc_ && old_bitmap_ != nullptr) {
        SelectObject(dc_.Get(), old_bitmap_);
    }
    bitmap_.Reset();
    if (!dc_) {
        dc_.Reset(CreateCompatibleDC(nullptr));
        if (!dc_) {
            return false;
        }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // With rows top-down and 32 bits per pixel there is no padding, so pixel (x, y) is bits_[y *
    // width_ + x]; DrawImage depends on this.
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.Reset(CreateDIBSection(dc_.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap_) {
        bits_ = nullptr;
        return false;
    }
    // The pixel memory belongs to the bitmap, so this pointer lasts only until bitmap_ is reset.
    bits_ = static_cast<std::uint32_t*>(bits);
    old_bitmap_ = SelectObject(dc_.Get(), bitmap_.Get());
    width_ = width;
    height_ = height;
    return true;
}

void TPainter::Paint(HDC target, const TForm& form, const RECT& update) {
    if (!EnsureBuffer(form.Width(), form.Height())) {
        return;
    }
    const TApplication& application = form.Application();
    HDC dc = dc_.Get();
    const RECT all{0, 0, width_, height_};
    SetDCBrushColor(dc, ToColorRef(application.ColorToRGB(form.Color())));
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    for (const TControl* control : form.Controls()) {
        if (control->IsWindowed() || !control->Visible()) {
            continue;
        }
        if (const auto* shape = ControlAs<TShape>(control)) {
            DrawShape(*shape, application);
        } else if (const auto* label = ControlAs<TLabel>(control)) {
            DrawLabel(*label, application, form.PixelsPerInch());
        } else if (const auto* image = ControlAs<TImage>(control)) {
            DrawImage(*image);
        }
    }
    GdiFlush();
    BitBlt(target, update.left, update.top, update.right - update.left, update.bottom - update.top,
           dc, update.left, update.top, SRCCOPY);
}

void TPainter::DrawShape(const TShape& shape, const TApplication& application) {
    HDC dc = dc_.Get();
    const TBounds& b = shape.Bounds();
    const COLORREF brush = ToColorRef(application.ColorToRGB(shape.Brush().Color()));
    const COLORREF pen = ToColorRef(application.ColorToRGB(shape.Pen().Color()));
    const bool filled = shape.Brush().Style() == bsSolid;
    const bool outlined = shape.Pen().Style() == psSolid;
    HBRUSH dc_brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
    if (shape.Shape() == stRectangle) {
        const RECT area{b.Left, b.Top, b.Left + b.Width, b.Top + b.Height};
        if (filled) {
            SetDCBrushColor(dc, brush);
            FillRect(dc, &area, dc_brush);
        }
        if (outlined) {
            SetDCBrushColor(dc, pen);
            const int w = std::max(shape.Pen().Width(), 1);
            // FrameRect draws a border one pixel thick, so a wider pen is built from nested rings
            // growing inwards. For an area of 0,0,10,10 and width 2 the rings are 0,0,10,10 and
            // 1,1,9,9.
            for (int i = 0; i < w; ++i) {
                const RECT ring{area.left + i, area.top + i, area.right - i, area.bottom - i};
                FrameRect(dc, &ring, dc_brush);
            }
        }
        return;
    }
    // Polygon's corner points are themselves drawn, unlike the exclusive right and bottom edges of
    // FillRect, hence the - 1. Top 10 and height 9 give bottom 18 and middle 14.
    const int right = b.Left + b.Width - 1;
    const int bottom = b.Top + b.Height - 1;
    const int middle = b.Top + b.Height / 2;
    POINT points[3];
    if (shape.Shape() == stTriangleRight) {
        points[0] = {b.Left, b.Top};
        points[1] = {right, middle};
        points[2] = {b.Left, bottom};
    } else {
        points[0] = {right, b.Top};
        points[1] = {b.Left, middle};
        points[2] = {right, bottom};
    }
    // Without a pen the outline takes the brush's colour, so the filled area keeps its edges.
    SetDCBrushColor(dc, brush);
    SetDCPenColor(dc, outlined ? pen : brush);
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
    HGDIOBJ old_brush = SelectObject(dc, filled ? dc_brush : GetStockObject(NULL_BRUSH));
    Polygon(dc, points, 3);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
}

void TPainter::DrawLabel(const TLabel& label, const TApplication& application, int ppi) {
    HDC dc = dc_.Get();
    const TBounds& b = label.Bounds();
    RECT area{b.Left, b.Top, b.Left + b.Width, b.Top + b.Height};
    if (label.Color() != clDefault && label.Color() != clNone) {
        SetDCBrushColor(dc, ToColorRef(application.ColorToRGB(label.Color())));
        FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    // Without this flag an ampersand in the caption would be taken as a mnemonic prefix and not
    // drawn as it stands.
    UINT format = DT_NOPREFIX;
    format |= label.Alignment() == taRightJustify ? DT_RIGHT
              : label.Alignment() == taCenter     ? DT_CENTER
                                                  : DT_LEFT;
    if (label.Layout() == tlCenter) {
        // DrawTextW honours DT_VCENTER and DT_BOTTOM only together with DT_SINGLELINE, so line
        // breaks in the caption take effect only in the remaining layout.
        format |= DT_SINGLELINE | DT_VCENTER;
    } else if (label.Layout() == tlBottom) {
        format |= DT_SINGLELINE | DT_BOTTOM;
    }
    if (label.AutoSize()) {
        format |= DT_NOCLIP;
    }
    HGDIOBJ old_font = SelectObject(dc, fonts_.Get(label.Font(), ppi));
    // Keeps the text from painting a background box over what already lies beneath the label.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, TextColor(label, application));
    const std::wstring text = rtl::win::WideText(label.Caption());
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, format);
    SelectObject(dc, old_font);
}

void TPainter::DrawImage(const TImage& image) {
    const TBitmap& picture = image.Picture();
    const TBounds& b = image.Bounds();
    // Pixels are read by index below, so a picture whose pixel count does not match its dimensions
    // is not drawn at all.
    if (picture.width <= 0 || picture.height <= 0 || b.Width <= 0 || b.Height <= 0 ||
        picture.pixels.size() !=
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height)) {
        return;
    }
    GdiFlush();  // GDI's drawing so far must be in the pixels before they are read
    // Writing straight to memory bypasses GDI's clipping, so the loops are cut to the buffer here.
    // With Left at -5, drawing starts at buffer column 0 with picture column 5.
    const int x_begin = std::max(b.Left, 0);
    const int x_end = std::min(b.Left + b.Width, width_);
    const int y_begin = std::max(b.Top, 0);
    const int y_end = std::min(b.Top + b.Height, height_);
    const bool unscaled = b.Width == picture.width && b.Height == picture.height;
    const double x_scale = static_cast<double>(picture.width) / b.Width;
    const double y_scale = static_cast<double>(picture.height) / b.Height;
    for (int y = y_begin; y < y_end; ++y) {
        std::uint32_t* row = bits_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        for (int x = x_begin; x < x_end; ++x) {
            const std::uint32_t source = unscaled
                                             ? picture.Pixel(x - b.Left, y - b.Top)
                                             : Sample(picture, (x - b.Left + 0.5) * x_scale - 0.5,
                                                      (y - b.Top + 0.5) * y_scale - 0.5);
            row[x] = Over(source, row[x]);
        }
    }
}

}  // namespace ui::win32
