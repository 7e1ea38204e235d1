// Value types of the window toolkit: colours, small enumerations and sets, rectangles and the
// event signatures. The names of the values carry their kind as a prefix (clWhite, fsBold,
// mbLeft, caFree, mrYes). Colours are 32-bit values (rtl/graphics.h): 0x00BBGGRR, or
// 0x80000000 | COLOR_* index for a system colour.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "rtl/callback.h"
#include "rtl/graphics.h"

namespace ui {

// --- colours ----------------------------------------------------------------------------

using rtl::IsSysColor;
using rtl::SysColorIndex;
using rtl::TColor;

// System colours are a flag plus a COLOR_* index of the operating system.
constexpr TColor SysColor(int index) { return rtl::kSysColorFlag | index; }

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
// No colour at all (nothing is painted), and "the default of the context" (a font's default
// is clWindowText, a control's default is its parent's colour).
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor clWindow = SysColor(5);      // COLOR_WINDOW
constexpr TColor clWindowText = SysColor(8);  // COLOR_WINDOWTEXT
constexpr TColor clHighlight = SysColor(13);  // COLOR_HIGHLIGHT
constexpr TColor clBtnFace = SysColor(15);    // COLOR_BTNFACE
constexpr TColor clGrayText = SysColor(17);   // COLOR_GRAYTEXT
constexpr TColor clBtnText = SysColor(18);    // COLOR_BTNTEXT

// --- sets -------------------------------------------------------------------------------

// A set of the values of a small enumeration (at most 32 values), one bit a value.
template <typename E>
class TSet {
  public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E value : values) {
            Include(value);
        }
    }
    constexpr bool Contains(E value) const { return (bits_ & Bit(value)) != 0; }
    constexpr TSet& Include(E value) {
        bits_ |= Bit(value);
        return *this;
    }
    constexpr TSet& Exclude(E value) {
        bits_ &= ~Bit(value);
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    friend constexpr bool operator==(TSet, TSet) = default;

  private:
    static constexpr std::uint32_t Bit(E value) { return 1u << static_cast<unsigned>(value); }
    std::uint32_t bits_ = 0;
};

// --- enumerations -----------------------------------------------------------------------

enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

enum TCursor : std::int16_t { crDefault = 0, crArrow = -2, crHandPoint = -21 };

enum TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };

enum TShiftStateEnum : std::uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle };
using TShiftState = TSet<TShiftStateEnum>;

enum TAlign : std::uint8_t { alNone, alClient };
enum TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout : std::uint8_t { tlTop, tlCenter, tlBottom };

// Shapes a TShape draws. The triangles fill their bounding rectangle: stTriangleRight points
// to the right edge's middle, stTriangleLeft to the left edge's middle.
enum TShapeType : std::uint8_t { stRectangle, stTriangleLeft, stTriangleRight };
enum TPenStyle : std::uint8_t { psSolid, psClear };
enum TPenJoinStyle : std::uint8_t { pjsRound, pjsBevel, pjsMiter };
enum TBrushStyle : std::uint8_t { bsSolid, bsClear };

enum TComboBoxStyle : std::uint8_t { csDropDown, csDropDownList };

enum TFormBorderStyle : std::uint8_t { bsNone, bsSingle };
enum TPosition : std::uint8_t { poDesigned, poScreenCenter };
enum TCloseAction : std::uint8_t { caNone, caHide, caFree, caMinimize };

// Message dialogs: the kind (its icon and title) and the buttons offered.
enum TMsgDlgType : std::uint8_t { mtWarning, mtError, mtInformation, mtConfirmation };
enum TMsgDlgBtn : std::uint8_t { mbYes, mbNo, mbOK, mbCancel, mbRetry };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

// The answer of a dialog; the numbers are the system's IDOK, IDCANCEL, IDRETRY, IDYES and IDNO.
enum TModalResult : std::int32_t {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrRetry = 4,
    mrYes = 6,
    mrNo = 7
};

// --- geometry ---------------------------------------------------------------------------

using rtl::TPoint;
using rtl::TRect;

struct TSize {
    int Width = 0;
    int Height = 0;
    friend bool operator==(TSize, TSize) = default;
};

// A control's place in its form's client area: left, top, width, height in pixels. Contains
// is the pixel test that routes the pointer to a control: the column Left + Width and the row
// Top + Height belong to the neighbour, so two controls that touch never both claim a pixel.
struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Contains(int x, int y) const {
        return x >= Left && x < Left + Width && y >= Top && y < Top + Height;
    }
    friend bool operator==(const TBounds&, const TBounds&) = default;
};

// `value` * `numerator` / `denominator`, rounded half away from zero (the system's MulDiv).
constexpr int MulDiv(int value, int numerator, int denominator) {
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

// --- events -----------------------------------------------------------------------------
// Every event carries the object that fires it as Sender. An empty rtl::TCallback is "no
// handler"; the firing site then applies the default (a close query answers yes, a close
// keeps its default action).

class TComponent;

using TNotifyEvent = rtl::TCallback<void(TComponent& sender)>;
// X and Y are in the client coordinates of Sender.
using TMouseEvent =
    rtl::TCallback<void(TComponent& sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = rtl::TCallback<void(TComponent& sender, TShiftState shift, int x, int y)>;
using TCloseQueryEvent = rtl::TCallback<void(TComponent& sender, bool& can_close)>;
using TCloseEvent = rtl::TCallback<void(TComponent& sender, TCloseAction& close_action)>;

}  // namespace ui
