// The form description of TfrmMain: the window's properties and every control with its
// position (left, top, width, height at 96 DPI), captions, fonts, colours, cursor, visibility,
// tab order and handlers, in stacking order (the first lies lowest; windowed controls always
// lie above the drawn ones). Kept in one place and in one shape so it reads as a layout.
#include <string>

#include "app/build_settings.h"
#include "app/fmain.h"
#include "app/pictures.h"
#include "support/text.h"
#include "ui/handler.h"

namespace app {

namespace {

using namespace ui;

// Colours given as numbers (0x00BBGGRR).
constexpr TColor kFrameOrange = 4227327;  // red FF, green 80, blue 40
// The lowest byte is red: 21503 = 83 * 256 + 255, which gives green 83 (hex 53) and red 255. Both
// Install shapes use it, and ApplyAdministratorColors replaces it on both, so they keep looking
// like one button.
constexpr TColor kInstallOrange = 21503;  // red FF, green 53, blue 00

}  // namespace

void TfrmMain::LoadFormDescription() {
    SetCaption("Setup");
    SetClientSize(722, 512);
    SetBorderStyle(bsNone);
    SetColor(clWhite);
    SetPosition(poScreenCenter);
    OnCreate = Handler<&TfrmMain::FormCreate>(this);
    OnShow = Handler<&TfrmMain::FormShow>(this);
    OnCloseQuery = Handler<&TfrmMain::FormCloseQuery>(this);
    OnClose = Handler<&TfrmMain::FormClose>(this);
    OnDestroy = Handler<&TfrmMain::FormDestroy>(this);
    OnMouseDown = Handler<&TfrmMain::FormMouseDown>(this);
    OnMouseMove = Handler<&TfrmMain::FormMouseMove>(this);
    OnMouseUp = Handler<&TfrmMain::FormMouseUp>(this);

    const auto drag_down = Handler<&TfrmMain::FormMouseDown>(this);
    const auto drag_move = Handler<&TfrmMain::FormMouseMove>(this);
    const auto drag_up = Handler<&TfrmMain::FormMouseUp>(this);
    const auto install_enter = Handler<&TfrmMain::lblInstallMouseEnter>(this);
    const auto install_leave = Handler<&TfrmMain::lblInstallMouseLeave>(this);
    const auto install_up = Handler<&TfrmMain::shpInstall1MouseUp>(this);
    const auto close_enter = Handler<&TfrmMain::lblCloseMouseEnter>(this);
    const auto close_leave = Handler<&TfrmMain::lblCloseMouseLeave>(this);
    const auto close_up = Handler<&TfrmMain::shpClose1MouseUp>(this);
    const TFontArgs button_caption_font{.color = clWhite, .height = 19, .style = {fsBold}};
    const std::string site_caption = support::Concat({"by ", kCompanyName, "\xC2\xAE"});  // ®

    Shape1 = &Add<TShape>({
        .control = {.name = "Shape1",
                    .bounds = {0, 0, 722, 512},
                    .align = alClient,
                    .on_mouse_down = drag_down,
                    .on_mouse_move = drag_move,
                    .on_mouse_up = drag_up},
        .pen = {.color = kFrameOrange, .join_style = pjsMiter},
        .brush = {.color = clWhite},
    });
    shpInstall2 = &Add<TShape>({
        .control = {.name = "shpInstall2",
                    .bounds = {41, 432, 496, 57},
                    .cursor = crHandPoint,
                    .on_mouse_up = install_up,
                    .on_mouse_enter = install_enter,
                    .on_mouse_leave = install_leave},
        .pen = {.style = psClear},
        .brush = {.color = kInstallOrange},
    });
    prbProgress = &Add<TProgressBar>({
        .control = {.name = "prbProgress",
                    .bounds = {288, 362, 400, 32},
                    .visible = false,
                    .tab_order = 0},
    });
    lblProgress = &Add<TLabel>({
        .control = {.name = "lblProgress",
                    .bounds = {288, 344, 72, 15},
                    .caption = "Initializing . . .",
                    .visible = false},
    });
    shpInstall1 = &Add<TShape>({
        .control = {.name = "shpInstall1",
                    .bounds = {536, 432, 40, 57},
                    .cursor = crHandPoint,
                    .on_mouse_up = install_up,
                    .on_mouse_enter = install_enter,
                    .on_mouse_leave = install_leave},
        .shape = stTriangleRight,
        .pen = {.style = psClear},
        .brush = {.color = kInstallOrange},
    });
    shpClose1 = &Add<TShape>({
        .control = {.name = "shpClose1",
                    .bounds = {589, 432, 40, 57},
                    .cursor = crHandPoint,
                    .on_mouse_up = close_up,
                    .on_mouse_enter = close_enter,
                    .on_mouse_leave = close_leave},
        .shape = stTriangleLeft,
        .pen = {.style = psClear},
        .brush = {.color = clSilver},
    });
    // Reaches 10 pixels past the window's right edge.
    shpClose2 = &Add<TShape>({
        .control = {.name = "shpClose2",
                    .bounds = {628, 432, 104, 57},
                    .cursor = crHandPoint,
                    .on_mouse_up = close_up,
                    .on_mouse_enter = close_enter,
                    .on_mouse_leave = close_leave},
        .pen = {.style = psClear},
        .brush = {.color = clSilver},
    });
    lblInstall = &Add<TLabel>({
        .control = {.name = "lblInstall",
                    .bounds = {256, 446, 261, 25},
                    .caption = "Install",
                    .font = button_caption_font,
                    .cursor = crHandPoint,
                    .on_click = Handler<&TfrmMain::lblInstallClick>(this),
                    .on_mouse_enter = install_enter,
                    .on_mouse_leave = install_leave},
        .alignment = taRightJustify,
        .auto_size = false,
    });
    lblClose = &Add<TLabel>({
        .control = {.name = "lblClose",
                    .bounds = {643, 446, 47, 25},
                    .caption = "Close",
                    .font = button_caption_font,
                    .cursor = crHandPoint,
                    .on_click = Handler<&TfrmMain::lblCloseClick>(this),
                    .on_mouse_enter = close_enter,
                    .on_mouse_leave = close_leave},
    });
    lblTitle = &Add<TLabel>({
        .control = {.name = "lblTitle",
                    .bounds = {288, 24, 400, 49},
                    .caption = "Application Name",
                    .font = {.color = clBlack, .height = 27, .style = {fsBold}},
                    .on_mouse_down = drag_down,
                    .on_mouse_move = drag_move,
                    .on_mouse_up = drag_up},
        .alignment = taRightJustify,
        .auto_size = false,
        .layout = tlBottom,
    });
    lblVersion = &Add<TLabel>({
        .control = {.name = "lblVersion",
                    .bounds = {288, 74, 400, 30},
                    .caption = "version",
                    .font = {.color = clGray, .height = 15, .style = {fsBold}},
                    .on_mouse_down = drag_down,
                    .on_mouse_move = drag_move,
                    .on_mouse_up = drag_up},
        .alignment = taRightJustify,
        .auto_size = false,
    });
    btnFolder = &Add<TButton>({
        .control = {.name = "btnFolder",
                    .bounds = {624, 145, 64, 25},
                    .caption = "Browse ...",
                    .cursor = crHandPoint,
                    .tab_order = 1,
                    .on_click = Handler<&TfrmMain::btnFolderClick>(this)},
    });
    chbShortCut = &Add<TCheckBox>({
        .control = {.name = "chbShortCut",
                    .bounds = {288, 192, 153, 19},
                    .caption = "Create a desktop shortcut",
                    .cursor = crHandPoint,
                    .tab_order = 2},
        .checked = true,
    });
    chbLaunch = &Add<TCheckBox>({
        .control = {.name = "chbLaunch",
                    .bounds = {288, 232, 118, 19},
                    .caption = "Launch after install",
                    .cursor = crHandPoint,
                    .tab_order = 3},
        .checked = true,
    });
    lblFolder = &Add<TLabel>({
        .control = {.name = "lblFolder",
                    .bounds = {288, 128, 94, 15},
                    .caption = "Destination folder"},
    });
    lblSite = &Add<TLabel>({
        .control = {.name = "lblSite",
                    .bounds = {593, 493, 125, 15},
                    .caption = site_caption,
                    .font = {.color = clBlue},
                    .cursor = crHandPoint,
                    .on_click = Handler<&TfrmMain::lblSiteClick>(this),
                    .on_mouse_enter = Handler<&TfrmMain::lblSiteMouseEnter>(this),
                    .on_mouse_leave = Handler<&TfrmMain::lblSiteMouseLeave>(this)},
        .alignment = taRightJustify,
        .auto_size = false,
    });
    lblSpace = &Add<TLabel>({
        .control = {.name = "lblSpace",
                    .bounds = {288, 405, 203, 15},
                    .caption = "At least 0 of free disk space is required."},
    });
    imgOk = &Add<TImage>({
        .control = {.name = "imgOk", .bounds = {527, 434, 64, 64}, .visible = false},
        .picture = CheckMarkPicture(),
        .auto_size = true,
    });
    cmbFolder = &Add<TComboBox>({
        .control = {.name = "cmbFolder", .bounds = {288, 146, 333, 23}, .tab_order = 4},
        .style = csDropDown,
        .item_height = 15,
        .on_change = Handler<&TfrmMain::cmbFolderChange>(this),
    });
    chbPortable = &Add<TCheckBox>({
        .control = {.name = "chbPortable",
                    .bounds = {288, 272, 110, 19},
                    .caption = "Install as portable",
                    .cursor = crHandPoint,
                    .tab_order = 5},
        .checked = false,
        .on_change = Handler<&TfrmMain::chbPortableChange>(this),
    });
    chbVST = &Add<TCheckBox>({
        .control = {.name = "chbVST",
                    .bounds = {288, 312, 179, 19},
                    .caption = "Add links in VST Plugin folders",
                    .cursor = crHandPoint,
                    .visible = false,
                    .tab_order = 6},
        .checked = true,
    });
    lblVST = &Add<TLabel>({
        .control = {.name = "lblVST",
                    .bounds = {471, 314, 166, 15},
                    .caption = "(Requires Administrator access)",
                    .font = {.color = clGray},
                    .visible = false},
    });
    chbClean = &Add<TCheckBox>({
        .control = {.name = "chbClean",
                    .bounds = {608, 192, 82, 19},
                    .caption = "Clean install",
                    .cursor = crHandPoint,
                    .tab_order = 7},
        .checked = false,
        .on_change = Handler<&TfrmMain::chbCleanChange>(this),
    });
    // Only its right half lies inside the window, along the left edge.
    Image1 = &Add<TImage>({
        .control = {.name = "Image1",
                    .bounds = {-274, -19, 550, 550},
                    .on_mouse_down = drag_down,
                    .on_mouse_move = drag_move,
                    .on_mouse_up = drag_up},
        .picture = LogoPicture(),
        .auto_size = true,
    });

    SetActiveControl(btnFolder);
}

}  // namespace app
