// The window as created (light theme, no administrator, no payload logic yet): its own
// properties and, control by control in stacking order, class, bounds, caption, visibility,
// font, cursor, tab order, the drawing properties and which events are wired.
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "main_window.h"

namespace {

using namespace ui;
using app_test::MainWindowTest;

// The lowest byte of a colour is red, so the hex digits read blue, green, red from left to right.
constexpr TColor kFrameOrange = 0x4080FF;    // red FF, green 80, blue 40
constexpr TColor kInstallOrange = 0x0053FF;  // red FF, green 53, blue 00

// One expected control. The rows are matched to the window's controls by position, so a row's
// place in the table is part of what is checked.
struct ControlRow {
    const char* name;
    const char* kind;
    // Left, top, width and height in client coordinates. The right edge is left plus width:
    // shpInstall2 ends at 41 + 496 = 537, one pixel over the start of shpInstall1 at 536, which
    // leaves no gap between bar and arrow.
    TBounds bounds;
    const char* caption;
    bool visible;
    TColor font_color;
    // 0 stands for the default height, as `clDefault` does for the colour; only the captions with
    // a font of their own carry a number.
    int font_height;
    TFontStyles font_style;
    TCursor cursor;
    int tab_order;       // windowed controls; -1 for drawn ones
    const char* events;  // wired events: c click, d/m/u mouse down/move/up, e/l enter/leave,
                         // h change
};

const char* KindOf(const TControl& control) {
    if (ControlAs<TLabel>(&control)) {
        return "label";
    }
    if (ControlAs<TShape>(&control)) {
        return "shape";
    }
    if (ControlAs<TImage>(&control)) {
        return "image";
    }
    if (ControlAs<TButton>(&control)) {
        return "button";
    }
    if (ControlAs<TCheckBox>(&control)) {
        return "checkbox";
    }
    if (ControlAs<TComboBox>(&control)) {
        return "combobox";
    }
    if (ControlAs<TProgressBar>(&control)) {
        return "progressbar";
    }
    // No row uses "?", so a control of a class not listed here fails the comparison of kinds.
    return "?";
}

// The letters come out in the fixed order c, d, m, u, e, l, h, and the table compares the whole
// string. A row must keep that order: a shape with release, enter and leave is "uel", and "elu"
// would fail.
std::string WiredEvents(const TControl& control) {
    std::string events;
    events += control.OnClick ? "c" : "";
    events += control.OnMouseDown ? "d" : "";
    events += control.OnMouseMove ? "m" : "";
    events += control.OnMouseUp ? "u" : "";
    events += control.OnMouseEnter ? "e" : "";
    events += control.OnMouseLeave ? "l" : "";
    // `OnChange` is reached through the concrete class, so check box and combo box are each cast
    // first. Both add the same letter, and since a control is one or the other, "h" appears once
    // at most.
    if (const auto* box = ControlAs<TCheckBox>(&control); box && box->OnChange) {
        events += "h";
    }
    if (const auto* combo = ControlAs<TComboBox>(&control); combo && combo->OnChange) {
        events += "h";
    }
    return events;
}

TEST_F(MainWindowTest, Layout_EveryControlInStackingOrder) {
    const TFontStyles bold{fsBold};
    // The company name is a build setting (SETUP_COMPANY_NAME).
    const std::string site_caption = std::string("by ") + app::kCompanyName + "\xC2\xAE";
    // The order runs from the back to the front: Shape1 fills the window behind everything, and
    // Image1 comes last and covers whatever lies under it. The lblSite row keeps a bare pointer
    // into `site_caption`, so that string has to live as long as the table.
    const ControlRow rows[] = {
        {"Shape1", "shape", {0, 0, 722, 512}, "", true, clDefault, 0, {}, crDefault, -1, "dmu"},
        {"shpInstall2",
         "shape",
         {41, 432, 496, 57},
         "",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         -1,
         "uel"},
        {"prbProgress",
         "progressbar",
         {288, 362, 400, 32},
         "",
         false,
         clDefault,
         0,
         {},
         crDefault,
         0,
         ""},
        {"lblProgress",
         "label",
         {288, 344, 72, 15},
         "Initializing . . .",
         false,
         clDefault,
         0,
         {},
         crDefault,
         -1,
         ""},
        {"shpInstall1",
         "shape",
         {536, 432, 40, 57},
         "",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         -1,
         "uel"},
        {"shpClose1",
         "shape",
         {589, 432, 40, 57},
         "",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         -1,
         "uel"},
        {"shpClose2",
         "shape",
         {628, 432, 104, 57},
         "",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         -1,
         "uel"},
        {"lblInstall",
         "label",
         {256, 446, 261, 25},
         "Install",
         true,
         clWhite,
         19,
         bold,
         crHandPoint,
         -1,
         "cel"},
        {"lblClose",
         "label",
         {643, 446, 47, 25},
         "Close",
         true,
         clWhite,
         19,
         bold,
         crHandPoint,
         -1,
         "cel"},
        {"lblTitle",
         "label",
         {288, 24, 400, 49},
         "Application Name",
         true,
         clBlack,
         27,
         bold,
         crDefault,
         -1,
         "dmu"},
        {"lblVersion",
         "label",
         {288, 74, 400, 30},
         "version",
         true,
         clGray,
         15,
         bold,
         crDefault,
         -1,
         "dmu"},
        {"btnFolder",
         "button",
         {624, 145, 64, 25},
         "Browse ...",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         1,
         "c"},
        {"chbShortCut",
         "checkbox",
         {288, 192, 153, 19},
         "Create a desktop shortcut",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         2,
         ""},
        {"chbLaunch",
         "checkbox",
         {288, 232, 118, 19},
         "Launch after install",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         3,
         ""},
        {"lblFolder",
         "label",
         {288, 128, 94, 15},
         "Destination folder",
         true,
         clDefault,
         0,
         {},
         crDefault,
         -1,
         ""},
        {"lblSite",
         "label",
         {593, 493, 125, 15},
         site_caption.c_str(),
         true,
         clBlue,
         0,
         {},
         crHandPoint,
         -1,
         "cel"},
        {"lblSpace",
         "label",
         {288, 405, 203, 15},
         "At least 0 of free disk space is required.",
         true,
         clDefault,
         0,
         {},
         crDefault,
         -1,
         ""},
        {"imgOk", "image", {527, 434, 64, 64}, "", false, clDefault, 0, {}, crDefault, -1, ""},
        {"cmbFolder",
         "combobox",
         {288, 146, 333, 23},
         "",
         true,
         clDefault,
         0,
         {},
         crDefault,
         4,
         "h"},
        {"chbPortable",
         "checkbox",
         {288, 272, 110, 19},
         "Install as portable",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         5,
         "h"},
        {"chbVST",
         "checkbox",
         {288, 312, 179, 19},
         "Add links in VST Plugin folders",
         false,
         clDefault,
         0,
         {},
         crHandPoint,
         6,
         ""},
        {"lblVST",
         "label",
         {471, 314, 166, 15},
         "(Requires Administrator access)",
         false,
         clGray,
         0,
         {},
         crDefault,
         -1,
         ""},
        {"chbClean",
         "checkbox",
         {608, 192, 82, 19},
         "Clean install",
         true,
         clDefault,
         0,
         {},
         crHandPoint,
         7,
         "h"},
        {"Image1",
         "image",
         {-274, -19, 550, 550},
         "",
         true,
         clDefault,
         0,
         {},
         crDefault,
         -1,
         "dmu"},
    };
    const app::TfrmMain& form = Describe();
    // Fatal on purpose: the loop uses the row number as an index into `Controls()`, so with fewer
    // controls than rows it would read past the end. A control added to the window needs its row
    // here at the right place.
    ASSERT_EQ(form.Controls().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const ControlRow& row = rows[i];
        SCOPED_TRACE(row.name);
        const TControl& control = *form.Controls()[i];
        EXPECT_EQ(control.Name(), row.name) << "stacking order";
        // The lookup by name must give the very same object, not just one with an equal name.
        EXPECT_EQ(form.FindComponent(row.name), &control);
        EXPECT_STREQ(KindOf(control), row.kind);
        EXPECT_EQ(control.Bounds(), row.bounds);
        EXPECT_EQ(control.Caption(), row.caption);
        EXPECT_EQ(control.Visible(), row.visible);
        EXPECT_TRUE(control.Enabled());
        EXPECT_EQ(control.Font().Color(), row.font_color);
        EXPECT_EQ(control.Font().Height(), row.font_height);
        EXPECT_EQ(control.Font().Style(), row.font_style);
        EXPECT_EQ(control.Cursor(), row.cursor);
        EXPECT_EQ(control.Color(), clDefault);
        // The check guards the cast, as only a windowed control has a tab order. For drawn ones
        // the table itself is checked to hold -1. The eight windowed rows use 0 to 7 once each,
        // starting with the hidden prbProgress.
        if (control.IsWindowed()) {
            EXPECT_EQ(static_cast<const TWinControl&>(control).TabOrder(), row.tab_order);
        } else {
            EXPECT_EQ(row.tab_order, -1);
        }
        EXPECT_EQ(WiredEvents(control), row.events);
    }
}

TEST_F(MainWindowTest, Layout_WindowProperties) {
    const app::TfrmMain& form = Open();
    EXPECT_EQ(form.Caption(), "Setup");
    EXPECT_EQ(form.ClientWidth(), 722);
    EXPECT_EQ(form.ClientHeight(), 512);
    // Without a border there is no title bar to drag, which is why the three mouse handlers of the
    // form are among those required below.
    EXPECT_EQ(form.BorderStyle(), bsNone);
    EXPECT_EQ(form.Color(), clWhite);
    EXPECT_EQ(form.Position(), poScreenCenter);
    // The focus starts on btnFolder although its tab order is 1; the control with 0 is the
    // progress bar, which is hidden at first.
    EXPECT_EQ(form.ActiveControl(), form.btnFolder);
    // Only the presence of the handlers is tested, and one missing handler fails the whole
    // expression without telling which it was.
    EXPECT_TRUE(form.OnCreate && form.OnShow && form.OnCloseQuery && form.OnClose &&
                form.OnDestroy && form.OnMouseDown && form.OnMouseMove && form.OnMouseUp);
}

TEST_F(MainWindowTest, Layout_DrawingProperties) {
    const app::TfrmMain& form = Open();
    struct ShapeRow {
        const TShape* shape;
        TShapeType type;
        TPenStyle pen_style;
        TColor brush;
    };
    // Each button is a rectangle and a triangle with the same brush and no outline, so the two
    // read as one arrow: Install points right, Close points left. A colour change has to reach
    // both shapes of a pair.
    const ShapeRow shapes[] = {
        {form.Shape1, stRectangle, psSolid, clWhite},
        {form.shpInstall2, stRectangle, psClear, kInstallOrange},
        {form.shpInstall1, stTriangleRight, psClear, kInstallOrange},
        {form.shpClose1, stTriangleLeft, psClear, clSilver},
        {form.shpClose2, stRectangle, psClear, clSilver},
    };
    for (const ShapeRow& row : shapes) {
        SCOPED_TRACE(row.shape->Name());
        EXPECT_EQ(row.shape->Shape(), row.type);
        EXPECT_EQ(row.shape->Pen().Style(), row.pen_style);
        EXPECT_EQ(row.shape->Brush().Color(), row.brush);
    }
    // The pen matters for Shape1 alone, as the other four shapes have a clear one. Its line is the
    // frame seen around the window, and the mitred join keeps the corners square.
    EXPECT_EQ(form.Shape1->Pen().Color(), kFrameOrange);
    EXPECT_EQ(form.Shape1->Pen().JoinStyle(), pjsMiter);
    // Aligned to the client area, the shape follows the window's size; its 722 by 512 bounds in
    // the layout table are the client size.
    EXPECT_EQ(form.Shape1->Align(), alClient);

    struct LabelRow {
        const TLabel* label;
        TAlignment alignment;
        bool auto_size;
        TTextLayout layout;
    };
    // A label with a fixed size and right alignment keeps its right edge when the text changes:
    // lblTitle and lblVersion both end at 288 + 400 = 688. The title sits at the bottom of its
    // box, which ends at 73, just above the version at 74. Where the size is automatic, the width
    // in the layout table belongs to the caption given there.
    const LabelRow labels[] = {
        {form.lblInstall, taRightJustify, false, tlTop},
        {form.lblClose, taLeftJustify, true, tlTop},
        {form.lblTitle, taRightJustify, false, tlBottom},
        {form.lblVersion, taRightJustify, false, tlTop},
        {form.lblSite, taRightJustify, false, tlTop},
        {form.lblProgress, taLeftJustify, true, tlTop},
    };
    for (const LabelRow& row : labels) {
        SCOPED_TRACE(row.label->Name());
        EXPECT_EQ(row.label->Alignment(), row.alignment);
        EXPECT_EQ(row.label->AutoSize(), row.auto_size);
        EXPECT_EQ(row.label->Layout(), row.layout);
    }

    EXPECT_TRUE(form.chbShortCut->Checked());
    EXPECT_TRUE(form.chbLaunch->Checked());
    EXPECT_FALSE(form.chbPortable->Checked());
    // Checked although the box is hidden at this point, so its state alone does not say that the
    // user was offered the choice.
    EXPECT_TRUE(form.chbVST->Checked());
    EXPECT_FALSE(form.chbClean->Checked());
    EXPECT_EQ(form.cmbFolder->Style(), csDropDown);
    EXPECT_EQ(form.cmbFolder->ItemHeight(), 15);
    // With a range of 0 to 100 the bar's position is a percentage.
    EXPECT_EQ(form.prbProgress->Min(), 0);
    EXPECT_EQ(form.prbProgress->Max(), 100);
    // Both images size themselves to their picture, so a picture of another width would also
    // change the bounds in the layout table, and for Image1 how much of the Install bar it covers.
    EXPECT_EQ(form.imgOk->Picture().width, 64);
    EXPECT_EQ(form.Image1->Picture().width, 550);
    EXPECT_TRUE(form.imgOk->AutoSize() && form.Image1->AutoSize());
}

TEST_F(MainWindowTest, State_AllClearWhenCreated) {
    const app::TfrmMain& form = Open();
    EXPECT_EQ(form.UnZipper, nullptr);
    EXPECT_FALSE(form.InfoLoaded || form.InstallStarted || form.InstallDone || form.QuitRequested ||
                 form.Dragging || form.SetupFileIsTemp);
    EXPECT_EQ(form.DragX, 0);
    EXPECT_EQ(form.DragY, 0);
    EXPECT_TRUE(form.AppTitle.empty() && form.Win32Exe.empty() && form.Win64Exe.empty());
    // With no payload to be found, the name still points beside the program instead of staying
    // empty.
    EXPECT_EQ(form.SetupFile, BesideProgram("Setup.dat")) << "no payload found anywhere";
    // Fatal, because the next line reads through the pointer. The list exists from creation on but
    // holds no page yet.
    ASSERT_NE(form.WebPages, nullptr) << "FormCreate makes the page list";
    EXPECT_EQ(form.WebPages->Count(), 0u);
    EXPECT_EQ(form.RequiredSpace, 0);
}

}  // namespace
