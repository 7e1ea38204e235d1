// State of the controls and the firing of their events. Every setter that changes something
// reports it through Changed, which reaches the form's peer; the windowed controls' User*
// members are the widgetsets' way in and run the handlers under the application's guard.
#include "ui/controls.h"

#include <algorithm>
#include <utility>

#include "ui/forms.h"

namespace ui {

// --- TFont, TPen, TBrush ----------------------------------------------------------------

void TFont::SetColor(TColor color) {
    // The setters here share one pattern: an equal value does nothing, and a new one is stored
    // before Changed runs, so the peer finds it already in place.
    if (color_ != color) {
        color_ = color;
        control_.Changed(TChange::Font);
    }
}

void TFont::SetHeight(int height) {
    // A font change makes Changed call AdjustSize as well, because the height alters the room the
    // text needs.
    if (height_ != height) {
        height_ = height;
        control_.Changed(TChange::Font);
    }
}

void TFont::SetStyle(TFontStyles style) {
    if (style_ != style) {
        style_ = style;
        control_.Changed(TChange::Font);
    }
}

void TPen::SetColor(TColor color) {
    // Reported as Appearance, which asks for no new measurement: unlike a font, a pen doesn't lead
    // Changed to AdjustSize.
    if (args_.color != color) {
        args_.color = color;
        control_.Changed(TChange::Appearance);
    }
}

void TPen::SetStyle(TPenStyle style) {
    if (args_.style != style) {
        args_.style = style;
        control_.Changed(TChange::Appearance);
    }
}

void TBrush::SetColor(TColor color) {
    if (args_.color != color) {
        args_.color = color;
        control_.Changed(TChange::Appearance);
    }
}

// --- TControl ---------------------------------------------------------------------------

TControl::TControl(TComponent* owner, TForm* parent, TControlArgs&& args)
    : TComponent(owner, std::string(args.name)),
      OnClick(std::move(args.on_click)),
      OnMouseDown(std::move(args.on_mouse_down)),
      OnMouseMove(std::move(args.on_mouse_move)),
      OnMouseUp(std::move(args.on_mouse_up)),
      OnMouseEnter(std::move(args.on_mouse_enter)),
      OnMouseLeave(std::move(args.on_mouse_leave)),
      parent_(parent),
      bounds_(args.bounds),
      align_(args.align),
      caption_(args.caption),
      font_(*this, args.font),
      color_(args.color),
      cursor_(args.cursor),
      visible_(args.visible),
      enabled_(args.enabled) {}

void TControl::SetBounds(int left, int top, int width, int height) {
    const TBounds bounds{left, top, width, height};
    // The four values are compared and stored together, so moving and resizing at once gives one
    // notification. The test also lets AdjustSize call this freely: an unchanged size reports
    // nothing.
    if (bounds_ != bounds) {
        bounds_ = bounds;
        Changed(TChange::Bounds);
    }
}

void TControl::SetCaption(std::string_view caption) {
    if (caption_ != caption) {
        caption_ = caption;
        Changed(TChange::Caption);
    }
}

void TControl::SetColor(TColor color) {
    // This is the control's own colour; the font keeps a separate one that is reported as Font.
    if (color_ != color) {
        color_ = color;
        Changed(TChange::Color);
    }
}

void TControl::SetCursor(TCursor cursor) {
    if (cursor_ != cursor) {
        cursor_ = cursor;
        Changed(TChange::Cursor);
    }
}

void TControl::SetVisible(bool visible) {
    // Only this control's own flag is compared and stored; the form's visibility plays no part.
    if (visible_ != visible) {
        visible_ = visible;
        Changed(TChange::Visible);
    }
}

void TControl::SetEnabled(bool enabled) {
    if (enabled_ != enabled) {
        enabled_ = enabled;
        Changed(TChange::Enabled);
    }
}

// An event without a handler is skipped. The handler runs directly, so an exception leaves through
// the caller; UserClick is the route that adds the guard.
void TControl::Click() {
    if (OnClick) {
        OnClick(*this);
    }
}

// The mouse methods pass button, shift state and coordinates on unchanged, with the control itself
// as the sender.
void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) {
        OnMouseDown(*this, button, shift, x, y);
    }
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) {
        OnMouseMove(*this, shift, x, y);
    }
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) {
        OnMouseUp(*this, button, shift, x, y);
    }
}

void TControl::MouseEnter() {
    if (OnMouseEnter) {
        OnMouseEnter(*this);
    }
}

void TControl::MouseLeave() {
    if (OnMouseLeave) {
        OnMouseLeave(*this);
    }
}

// Without a parent or a peer, or once Destroying is true, a setter only stores its value.
// TComponent::Free sets that flag before BeforeDestruction, so teardown sends no notifications
// from here.
void TControl::Changed(TChange what) {
    if (parent_ != nullptr && !Destroying() && parent_->Peer() != nullptr) {
        parent_->Peer()->ControlChanged(*this, what);
        // The peer is told first, so the measurement that follows uses the new text or font. A
        // caption change runs ControlChanged, AdjustSize, SetBounds and then Changed with Bounds,
        // which doesn't enter this branch, so the chain ends.
        if (what == TChange::Caption || what == TChange::Font) {
            AdjustSize();
        }
    }
}

void TControl::BeforeDestruction() {
    // The control leaves its form while it is still whole; the base call then frees the components
    // it owns.
    if (parent_ != nullptr) {
        parent_->RemoveControl(*this);
    }
    TComponent::BeforeDestruction();
}

// --- graphic controls -------------------------------------------------------------------

TLabel::TLabel(TForm& parent, TLabelArgs&& args)
    : TGraphicControl(&parent, &parent, std::move(args.control)),
      alignment_(args.alignment),
      auto_size_(args.auto_size),
      layout_(args.layout) {}

// Takes both width and height from the peer and keeps the top left corner. Without a peer there is
// nothing to measure with, and an empty answer leaves the bounds alone.
void TLabel::AdjustSize() {
    TForm* form = Parent();
    if (!auto_size_ || form == nullptr || form->Peer() == nullptr) {
        return;
    }
    if (const auto size = form->Peer()->PreferredSize(*this)) {
        SetBounds(Left(), Top(), size->Width, size->Height);
    }
}

TShape::TShape(TForm& parent, TShapeArgs&& args)
    : TGraphicControl(&parent, &parent, std::move(args.control)),
      shape_(args.shape),
      pen_(*this, args.pen),
      brush_(*this, args.brush) {}

TImage::TImage(TForm& parent, TImageArgs&& args)
    : TGraphicControl(&parent, &parent, std::move(args.control)), auto_size_(args.auto_size) {
    SetPicture(args.picture);
}

void TImage::SetPicture(TBitmap picture) {
    picture_ = std::move(picture);
    if (auto_size_) {
        // The picture is designed for 96 DPI; a scaled form shows it scaled.
        const int ppi = Parent() != nullptr ? Parent()->PixelsPerInch() : 96;
        // At 144 pixels per inch a picture 100 wide gives 100 * 144 / 96 = 150; a width of 0 stays
        // 0.
        SetBounds(Left(), Top(), MulDiv(picture_.width, ppi, 96), MulDiv(picture_.height, ppi, 96));
    }
    // Sent even after SetBounds, which is silent when the new picture has the old size. Pictures
    // aren't compared, so setting the same one again also reports.
    Changed(TChange::Appearance);
}

// --- windowed controls ------------------------------------------------------------------

void TWinControl::SetFocus() {
    // A request made before the form has a peer is dropped, not remembered for later.
    if (Parent() != nullptr && Parent()->Peer() != nullptr) {
        Parent()->Peer()->FocusControl(*this);
    }
}

TButton::TButton(TForm& parent, TButtonArgs&& args)
    : TWinControl(&parent, &parent, std::move(args.control)) {
    SetTabOrderValue(args.control.tab_order);
}

// The parent is used without a null test because the constructor takes the form by reference.
void TButton::UserClick() {
    Parent()->Guarded([this] { Click(); });
}

TCheckBox::TCheckBox(TForm& parent, TCheckBoxArgs&& args)
    : TWinControl(&parent, &parent, std::move(args.control)),
      OnChange(std::move(args.on_change)),
      checked_(args.checked),
      auto_size_(args.auto_size) {
    SetTabOrderValue(args.control.tab_order);
}

// Only the width follows the text; the height stays as set, whereas a label takes both.
void TCheckBox::AdjustSize() {
    TForm* form = Parent();
    if (!auto_size_ || form == nullptr || form->Peer() == nullptr) {
        return;
    }
    if (const auto size = form->Peer()->PreferredSize(*this)) {
        SetBounds(Left(), Top(), size->Width, Height());
    }
}

// OnChange fires for changes made by the program as well as by the user, after the value is stored
// and the peer told. A handler that sets the same value again returns at the first test, so it
// doesn't recurse.
void TCheckBox::SetChecked(bool checked) {
    if (checked_ == checked) {
        return;
    }
    checked_ = checked;
    Changed(TChange::Checked);
    if (OnChange) {
        OnChange(*this);
    }
}

// Inverts the stored state rather than reading the widget's, and the setter then reports the
// result to the peer.
void TCheckBox::UserToggle() {
    Parent()->Guarded([this] { SetChecked(!checked_); });
}

TComboBox::TComboBox(TForm& parent, TComboBoxArgs&& args)
    : TWinControl(&parent, &parent, std::move(args.control)),
      OnChange(std::move(args.on_change)),
      style_(args.style),
      item_height_(args.item_height),
      items_(args.items),
      text_(args.text) {
    SetTabOrderValue(args.control.tab_order);
}

void TComboBox::SetItemHeight(int item_height) {
    if (item_height_ != item_height) {
        item_height_ = item_height;
        Changed(TChange::Appearance);
    }
}

// Equal items are kept, and the current text isn't touched.
void TComboBox::AddItem(std::string item) {
    items_.push_back(std::move(item));
    Changed(TChange::Items);
}

// The text survives the clearing, so ItemIndex gives -1 afterwards until an equal item is added.
void TComboBox::ClearItems() {
    items_.clear();
    Changed(TChange::Items);
}

void TComboBox::SetText(std::string_view text) {
    if (text_ != text) {
        text_ = text;
        Changed(TChange::Text);
    }
}

// The index isn't stored but found from the text, by exact comparison. With items "a", "b", "a"
// and text "a" it is 0, even if item 2 was chosen.
int TComboBox::ItemIndex() const {
    const auto found = std::find(items_.begin(), items_.end(), text_);
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void TComboBox::SetItemIndex(int index) {
    // The sign is tested before the cast, which would turn -1 into a huge index. An index outside
    // the list is ignored, so -1 doesn't clear the text.
    if (index >= 0 && static_cast<std::size_t>(index) < items_.size()) {
        SetText(items_[static_cast<std::size_t>(index)]);
    }
}

void TComboBox::UserEditText(std::string text) {
    Parent()->Guarded([this, &text] {
        // Stored directly, without Changed, because the edit came from the widget. OnChange fires
        // even when the text is the same as before.
        text_ = std::move(text);
        if (OnChange) {
            OnChange(*this);
        }
    });
}

void TComboBox::UserSelectItem(int index) {
    Parent()->Guarded([this, index] {
        // An index outside the list leaves the text alone and fires nothing. A valid one fires
        // OnChange even if that item was already selected.
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) {
            return;
        }
        text_ = items_[static_cast<std::size_t>(index)];
        if (OnChange) {
            OnChange(*this);
        }
    });
}

TProgressBar::TProgressBar(TForm& parent, TProgressBarArgs&& args)
    : TWinControl(&parent, &parent, std::move(args.control)),
      min_(args.min),
      max_(std::max(args.min, args.max)),
      position_(std::clamp(args.position, min_, max_)) {
    SetTabOrderValue(args.control.tab_order);
}

void TProgressBar::SetPosition(int position) {
    // Clamping comes before the comparison: in a range of 0 to 100, a bar at 100 that is set to
    // 150 stays at 100 and reports nothing.
    position = std::clamp(position, min_, max_);
    if (position_ != position) {
        position_ = position;
        Changed(TChange::Progress);
    }
}

}  // namespace ui
