// The controls a form is made of. Each is created from a small struct of arguments that
// carries its initial state and its handlers (TLabelArgs and so on), holds its state itself
// and reports every change to its form's peer. Graphic controls (TLabel, TShape, TImage) are
// drawn by the form in stacking order; windowed ones (TButton, TCheckBox, TComboBox,
// TProgressBar) are native child windows and always lie above the graphic ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/component.h"
#include "ui/types.h"
#include "ui/widgetset.h"

namespace ui {

class TForm;
class TControl;

// --- fonts, pens, brushes, pictures -----------------------------------------------------

struct TFontArgs {
    TColor color = clDefault;  // clDefault: the system's window text colour
    int height = 0;            // character height in pixels; 0: the default font's
    TFontStyles style;
};

// A control's font. Changing it redraws the control.
class TFont {
  public:
    TFont(TControl& control, const TFontArgs& args)
        : control_(control), color_(args.color), height_(args.height), style_(args.style) {}
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    TColor Color() const { return color_; }
    void SetColor(TColor color);
    int Height() const { return height_; }
    void SetHeight(int height);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);

  private:
    TControl& control_;
    TColor color_;
    int height_;
    TFontStyles style_;
};

struct TPenArgs {
    TColor color = clBlack;
    TPenStyle style = psSolid;
    TPenJoinStyle join_style = pjsRound;
    int width = 1;
};

class TPen {
  public:
    TPen(TControl& control, const TPenArgs& args) : control_(control), args_(args) {}
    TPen(const TPen&) = delete;
    TPen& operator=(const TPen&) = delete;

    TColor Color() const { return args_.color; }
    void SetColor(TColor color);
    TPenStyle Style() const { return args_.style; }
    void SetStyle(TPenStyle style);
    TPenJoinStyle JoinStyle() const { return args_.join_style; }
    int Width() const { return args_.width; }

  private:
    TControl& control_;
    TPenArgs args_;
};

struct TBrushArgs {
    TColor color = clWhite;
    TBrushStyle style = bsSolid;
};

class TBrush {
  public:
    TBrush(TControl& control, const TBrushArgs& args) : control_(control), args_(args) {}
    TBrush(const TBrush&) = delete;
    TBrush& operator=(const TBrush&) = delete;

    TColor Color() const { return args_.color; }
    void SetColor(TColor color);
    TBrushStyle Style() const { return args_.style; }

  private:
    TControl& control_;
    TBrushArgs args_;
};

// A picture: Width x Height pixels, rows top to bottom, each 0xAARRGGBB with straight (not
// premultiplied) alpha.
struct TBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t Pixel(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// --- the control base -------------------------------------------------------------------

// What every control is created with. Bounds are left, top, width, height in the form's
// client area; tab_order counts for windowed controls only. The name and caption are views
// that the control copies: they must live until the control is made.
struct TControlArgs {
    std::string_view name;
    TBounds bounds;
    TAlign align = alNone;
    std::string_view caption;
    TFontArgs font;
    TColor color = clDefault;
    TCursor cursor = crDefault;
    bool visible = true;
    bool enabled = true;
    int tab_order = 0;
    TNotifyEvent on_click;
    TMouseEvent on_mouse_down;
    TMouseMoveEvent on_mouse_move;
    TMouseEvent on_mouse_up;
    TNotifyEvent on_mouse_enter;
    TNotifyEvent on_mouse_leave;
};

// The classes of control that the forms and widgetsets treat apart (ControlAs below); a form
// and the two base classes are ckOther.
enum class TControlKind : uint8_t {
    ckOther,
    ckLabel,
    ckShape,
    ckImage,
    ckButton,
    ckCheckBox,
    ckComboBox,
    ckProgressBar,
};

class TControl : public TComponent {
  public:
    // Owned by `owner`; drawn on `parent` (nullptr for a form, which is its own surface). Takes
    // the handlers out of `args`; the other fields are copied.
    TControl(TComponent* owner, TForm* parent, TControlArgs&& args);

    TForm* Parent() const { return parent_; }

    const TBounds& Bounds() const { return bounds_; }
    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width; }
    int Height() const { return bounds_.Height; }
    void SetBounds(int left, int top, int width, int height);
    void SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
    void SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
    TAlign Align() const { return align_; }

    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string_view caption);
    TFont& Font() { return font_; }
    const TFont& Font() const { return font_; }
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    virtual bool IsWindowed() const { return false; }
    virtual TControlKind Kind() const { return TControlKind::ckOther; }
    // Controls that size themselves to their caption do it here (where the widgetset can
    // measure); the others keep their size.
    virtual void AdjustSize() {}

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

    // Fire the events (the form's mouse routing and the widgetsets call these; X and Y are
    // client coordinates of this control). Nothing happens without a handler.
    void Click();
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    void MouseMove(TShiftState shift, int x, int y);
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    void MouseEnter();
    void MouseLeave();

    // Reports `what` to the form's peer; a new caption or font then adjusts the size.
    virtual void Changed(TChange what);

    // Sets the bounds without telling the peer: for a widgetset reporting what the system did
    // and for the form's scaling, which reports afterwards.
    void StoreBounds(const TBounds& bounds) { bounds_ = bounds; }

  protected:
    void BeforeDestruction() override;

  private:
    TForm* parent_;
    TBounds bounds_;
    TAlign align_;
    std::string caption_;
    TFont font_;
    TColor color_;
    TCursor cursor_;
    bool visible_;
    bool enabled_;
};

// --- graphic controls -------------------------------------------------------------------

class TGraphicControl : public TControl {
  public:
    using TControl::TControl;
};

struct TLabelArgs {
    TControlArgs control;
    TAlignment alignment = taLeftJustify;
    bool auto_size = true;  // the size follows the caption where the widgetset can measure
    TTextLayout layout = tlTop;
};

// A caption drawn on the form with a transparent background.
class TLabel : public TGraphicControl {
  public:
    using TArgs = TLabelArgs;
    static constexpr TControlKind kKind = TControlKind::ckLabel;
    TControlKind Kind() const override { return kKind; }
    TLabel(TForm& parent, TLabelArgs&& args);

    TAlignment Alignment() const { return alignment_; }
    bool AutoSize() const { return auto_size_; }
    TTextLayout Layout() const { return layout_; }

    // With AutoSize: fits the size to the caption (keeping left and top).
    void AdjustSize() override;

  private:
    TAlignment alignment_;
    bool auto_size_;
    TTextLayout layout_;
};

struct TShapeArgs {
    TControlArgs control;
    TShapeType shape = stRectangle;
    TPenArgs pen;
    TBrushArgs brush;
};

// A rectangle or triangle filling its bounds, outlined with its pen and filled with its
// brush.
class TShape : public TGraphicControl {
  public:
    using TArgs = TShapeArgs;
    static constexpr TControlKind kKind = TControlKind::ckShape;
    TControlKind Kind() const override { return kKind; }
    TShape(TForm& parent, TShapeArgs&& args);

    TShapeType Shape() const { return shape_; }
    TPen& Pen() { return pen_; }
    const TPen& Pen() const { return pen_; }
    TBrush& Brush() { return brush_; }
    const TBrush& Brush() const { return brush_; }

  private:
    TShapeType shape_;
    TPen pen_;
    TBrush brush_;
};

struct TImageArgs {
    TControlArgs control;
    TBitmap picture;
    bool auto_size = false;  // the control takes the picture's size
};

// A picture drawn over its bounds (scaled with them), blended by its alpha.
class TImage : public TGraphicControl {
  public:
    using TArgs = TImageArgs;
    static constexpr TControlKind kKind = TControlKind::ckImage;
    TControlKind Kind() const override { return kKind; }
    TImage(TForm& parent, TImageArgs&& args);

    const TBitmap& Picture() const { return picture_; }
    void SetPicture(TBitmap picture);
    bool AutoSize() const { return auto_size_; }

  private:
    TBitmap picture_;
    bool auto_size_;
};

// --- windowed controls ------------------------------------------------------------------

class TWinControl : public TControl {
  public:
    using TControl::TControl;
    bool IsWindowed() const override { return true; }
    int TabOrder() const { return tab_order_; }
    void SetTabOrderValue(int tab_order) { tab_order_ = tab_order; }
    // Gives this control the keyboard focus.
    void SetFocus();

  private:
    int tab_order_ = 0;
};

struct TButtonArgs {
    TControlArgs control;
};

class TButton : public TWinControl {
  public:
    using TArgs = TButtonArgs;
    static constexpr TControlKind kKind = TControlKind::ckButton;
    TControlKind Kind() const override { return kKind; }
    TButton(TForm& parent, TButtonArgs&& args);
    // The user pressed the button: OnClick under the error guard.
    void UserClick();
};

struct TCheckBoxArgs {
    TControlArgs control;
    bool checked = false;
    TNotifyEvent on_change;
    bool auto_size = true;  // the width follows the caption where the widgetset can measure
};

class TCheckBox : public TWinControl {
  public:
    using TArgs = TCheckBoxArgs;
    static constexpr TControlKind kKind = TControlKind::ckCheckBox;
    TControlKind Kind() const override { return kKind; }
    TCheckBox(TForm& parent, TCheckBoxArgs&& args);

    bool Checked() const { return checked_; }
    // A change of state, by the program or the user, fires OnChange.
    void SetChecked(bool checked);
    // The user clicked the box: the state flips (OnChange under the error guard).
    void UserToggle();
    bool AutoSize() const { return auto_size_; }
    // With AutoSize: fits the width to the box and caption (keeping the height).
    void AdjustSize() override;

    TNotifyEvent OnChange;

  private:
    bool checked_;
    bool auto_size_;
};

struct TComboBoxArgs {
    TControlArgs control;
    TComboBoxStyle style = csDropDown;
    int item_height = 0;  // list item height in pixels; 0: the system's
    std::vector<std::string> items;
    std::string text;
    TNotifyEvent on_change;
};

// An editable drop-down list. Setting Text or the items from the program does not fire
// OnChange; an edit or a choice by the user does.
class TComboBox : public TWinControl {
  public:
    using TArgs = TComboBoxArgs;
    static constexpr TControlKind kKind = TControlKind::ckComboBox;
    TControlKind Kind() const override { return kKind; }
    TComboBox(TForm& parent, TComboBoxArgs&& args);

    TComboBoxStyle Style() const { return style_; }
    int ItemHeight() const { return item_height_; }
    void SetItemHeight(int item_height);

    const std::vector<std::string>& Items() const { return items_; }
    void AddItem(std::string item);
    void ClearItems();

    const std::string& Text() const { return text_; }
    void SetText(std::string_view text);
    // The index of the item equal to Text, -1 when none is.
    int ItemIndex() const;
    // Text := item `index` (nothing happens for an index outside the list).
    void SetItemIndex(int index);

    // The user typed: the widgetset reports the edit's new text.
    void UserEditText(std::string text);
    // The user chose item `index` from the list.
    void UserSelectItem(int index);

    TNotifyEvent OnChange;

  private:
    TComboBoxStyle style_;
    int item_height_;
    std::vector<std::string> items_;
    std::string text_;
};

struct TProgressBarArgs {
    TControlArgs control;
    int min = 0;
    int max = 100;
    int position = 0;
};

class TProgressBar : public TWinControl {
  public:
    using TArgs = TProgressBarArgs;
    static constexpr TControlKind kKind = TControlKind::ckProgressBar;
    TControlKind Kind() const override { return kKind; }
    TProgressBar(TForm& parent, TProgressBarArgs&& args);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // Clamped to Min..Max.
    void SetPosition(int position);

  private:
    int min_;
    int max_;
    int position_;
};

// `control` as a `T` (one of the classes above with a kKind), or null when it is another.
template <typename T>
T* ControlAs(TControl* control) {
    return control != nullptr && control->Kind() == T::kKind ? static_cast<T*>(control) : nullptr;
}
template <typename T>
const T* ControlAs(const TControl* control) {
    return control != nullptr && control->Kind() == T::kKind ? static_cast<const T*>(control)
                                                             : nullptr;
}

}  // namespace ui
