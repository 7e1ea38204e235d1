// The window-level handlers of TfrmMain (creation, installation and closing are in
// fmain_install.cc): creation's colour adjustments, dragging the
// borderless window, the hover styles of the three clickable captions, the shape buttons
// with their hit test, Close, the site link and the clean-up when the window is destroyed.
// Each handler is a few lines that read and write the window's controls and state.
#include "app/fmain.h"

#include "app/build_settings.h"
#include "rtl/files.h"
#include "support/shell.h"

namespace app {

namespace {

using namespace ui;

constexpr TColor kAdministratorRed = 255;  // red FF, green 00, blue 00

// Whether (x, y) lies in the sending control's rectangle (0, 0, width, height), all four
// edges included.
bool ReleasedInside(const TComponent& sender, int x, int y) {
    const auto& control = static_cast<const TControl&>(sender);
    return support::PointInRect({x, y}, {0, 0, control.Width(), control.Height()});
}

}  // namespace

TfrmMain::TfrmMain(TApplication& application) : TForm(application) { LoadFormDescription(); }

// --- window -----------------------------------------------------------------------------

void TfrmMain::FormDestroy(TComponent&) {
    if (SetupFileIsTemp) {
        rtl::RemoveFile(SetupFile);
    }
    WebPages.reset();
}

void TfrmMain::ApplyAdministratorColors() {
    if (support::IsAdmin()) {
        Shape1->Pen().SetColor(kAdministratorRed);
        shpInstall1->Brush().SetColor(kAdministratorRed);
        shpInstall2->Brush().SetColor(kAdministratorRed);
    }
}

void TfrmMain::ApplyDarkThemeColors() {
    if (support::IsLightColor(clWindowText)) {
        SetColor(clBlack);
        Shape1->Brush().SetColor(clBlack);
    }
}

// --- dragging ---------------------------------------------------------------------------

void TfrmMain::FormMouseDown(TComponent&, TMouseButton, TShiftState, int x, int y) {
    Dragging = true;
    DragX = x;
    DragY = y;
}

void TfrmMain::FormMouseMove(TComponent&, TShiftState, int x, int y) {
    if (Dragging) {
        SetBounds(Left() + x - DragX, Top() + y - DragY, Width(), Height());
    }
}

void TfrmMain::FormMouseUp(TComponent&, TMouseButton, TShiftState, int, int) { Dragging = false; }

// --- hover styles -----------------------------------------------------------------------

void TfrmMain::lblInstallMouseEnter(TComponent&) {
    if (!InstallStarted) {
        lblInstall->Font().SetStyle({fsBold, fsUnderline});
    }
}

void TfrmMain::lblInstallMouseLeave(TComponent&) {
    if (!InstallStarted) {
        lblInstall->Font().SetStyle({fsBold});
    }
}

void TfrmMain::lblCloseMouseEnter(TComponent&) { lblClose->Font().SetStyle({fsBold, fsUnderline}); }

void TfrmMain::lblCloseMouseLeave(TComponent&) { lblClose->Font().SetStyle({fsBold}); }

void TfrmMain::lblSiteMouseEnter(TComponent&) { lblSite->Font().SetStyle({fsUnderline}); }

void TfrmMain::lblSiteMouseLeave(TComponent&) { lblSite->Font().SetStyle({}); }

// --- shape buttons, captions, links -----------------------------------------------------

void TfrmMain::shpInstall1MouseUp(TComponent& sender, TMouseButton, TShiftState, int x, int y) {
    if (ReleasedInside(sender, x, y)) {
        lblInstallClick(sender);
    }
}

void TfrmMain::shpClose1MouseUp(TComponent& sender, TMouseButton, TShiftState, int x, int y) {
    if (ReleasedInside(sender, x, y)) {
        lblCloseClick(sender);
    }
}

void TfrmMain::lblCloseClick(TComponent&) { Close(); }

void TfrmMain::lblSiteClick(TComponent&) { OpenURL(kPublisherSite); }

}  // namespace app
