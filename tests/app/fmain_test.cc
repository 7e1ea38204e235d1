// The window's own behaviour on the headless widgetset, driven as a person would drive it
// (pointer positions on the screen): dragging the borderless window, the hover styles, the
// shape buttons with their hit test, Close, the site link, the administrator and dark-theme
// colours and the clean-up when the window is destroyed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "main_window.h"
#include "rtl/files.h"
#include "rtl/temp_folder.h"

namespace {

using namespace ui;
using app_test::MainWindowTest;
namespace headless = ui::headless;

constexpr TColor kFrameOrange = 0x4080FF;
constexpr TColor kInstallOrange = 0x0053FF;
constexpr TColor kRed = 0x0000FF;

// --- dragging ---------------------------------------------------------------------------

TEST_F(MainWindowTest, Drag_MovesWindowByPointerMovement_FromEveryDragSurface) {
    struct Case {
        const char* what;
        int x;  // client point pressed
        int y;
    };
    // Each point belongs to another surface. (200, 480) lies in the bounds of both the logo, which
    // ends at 276, and shpInstall2, which begins at 41; the logo is in front and gets the press.
    const Case cases[] = {
        {"title", 400, 40},
        {"version", 600, 90},
        {"logo", 100, 256},
        {"background", 600, 350},
        {"logo over Install bar", 200, 480},
    };
    app::TfrmMain& form = Open();
    // Away from the screen's origin, so that a mix-up of client and screen coordinates would show.
    // The window is not put back between cases, hence `left` and `top` are read anew in each.
    form.SetBounds(100, 200, form.Width(), form.Height());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept as a screen point taken before the window moves. The later positions are built from
        // it and not from client points, which would shift along with the window.
        const TPoint start = headless::ScreenPoint(form, c.x, c.y);
        const int left = form.Left();
        const int top = form.Top();
        headless::MouseDown(form, start, mbLeft);
        EXPECT_TRUE(form.Dragging);
        headless::MouseMove(form, {start.X + 37, start.Y - 12});
        EXPECT_EQ(form.Left(), left + 37);
        EXPECT_EQ(form.Top(), top - 12);
        // The pointer is now 50 left of the press, not of the last position. The window must stand
        // at `left` - 50; adding up the two movements would give `left` - 13.
        headless::MouseMove(form, {start.X - 50, start.Y + 30});
        EXPECT_EQ(form.Left(), left - 50);
        EXPECT_EQ(form.Top(), top + 30);
        EXPECT_EQ(form.Width(), 722);
        EXPECT_EQ(form.Height(), 512);
        headless::MouseUp(form, {start.X - 50, start.Y + 30}, mbLeft);
        EXPECT_FALSE(form.Dragging);
        // A movement without a button held: had the release not ended the drag, the window would
        // jump 200 to the right.
        headless::MouseMove(form, {start.X + 200, start.Y + 200});
        EXPECT_EQ(form.Left(), left - 50) << "released: the window stays";
    }
}

TEST_F(MainWindowTest, Drag_WorksWithAnyButton_AndRemembersPressInControlCoordinates) {
    app::TfrmMain& form = Open();
    headless::MouseDown(form, headless::ScreenPoint(form, 300, 30), mbRight);
    EXPECT_TRUE(form.Dragging);
    // The press at (300, 30) is 12 and 6 inside the label, whose corner is at (288, 24). The
    // offset is relative to the pressed control, not to the window.
    EXPECT_EQ(form.DragX, 300 - 288) << "client coordinates of lblTitle";
    EXPECT_EQ(form.DragY, 30 - 24);
    // The pointer goes 10 right and 5 down. The window starts at 0, 0 here, so its new position
    // equals the movement.
    headless::MouseMove(form, headless::ScreenPoint(form, 310, 35));
    EXPECT_EQ(form.Left(), 10);
    EXPECT_EQ(form.Top(), 5);
    headless::MouseUp(form, headless::ScreenPoint(form, 300, 30), mbRight);
    EXPECT_FALSE(form.Dragging);
}

TEST_F(MainWindowTest, LogoCoversInstallBarLeftOf276_APressThereDrags) {
    app::TfrmMain& form = Open();
    std::vector<std::string> releases;
    // Puts a recorder in front of the control's release handler. The old handler is moved into the
    // new one and called after the name is noted, so the control behaves as before. The lambdas
    // hold references to `releases` and the control, which both outlive the clicks below.
    const auto spy = [&releases](TControl& control) {
        control.OnMouseUp = [&releases, &control, original = std::move(control.OnMouseUp)](
                                TComponent& s, TMouseButton b, TShiftState sh, int x, int y) {
            releases.push_back(control.Name());
            original(s, b, sh, x, y);
        };
    };
    spy(*form.shpInstall2);
    spy(*form.Image1);
    // The logo starts at -274 and is 550 wide, so 275 is its last column and 276 the first where
    // the bar is free. The pair 275 and 276 pins that edge.
    const struct {
        int x;
        const char* receiver;
        bool drags;
    } cases[] = {{42, "Image1", true},
                 {200, "Image1", true},
                 {275, "Image1", true},
                 {276, "shpInstall2", false},
                 {400, "shpInstall2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        releases.clear();
        // 480 is inside the bar, which spans 432 to 489, but below lblInstall, which ends at 471
        // and would take the press itself.
        const TPoint point = headless::ScreenPoint(form, c.x, 480);  // below the caption
        headless::MouseDown(form, point);
        EXPECT_EQ(form.Dragging, c.drags);
        headless::MouseUp(form, point);
        EXPECT_EQ(releases, std::vector<std::string>{c.receiver});
    }
}

// --- hover ------------------------------------------------------------------------------

TEST_F(MainWindowTest, Hover_UnderlinesCaptionsOfShapesAndLabels) {
    app::TfrmMain& form = Open();
    const TFontStyles bold{fsBold};
    const TFontStyles bold_underlined{fsBold, fsUnderline};
    struct Case {
        const char* what;
        TPoint client;
        TFontStyles install;
        TFontStyles close;
        TFontStyles site;
    };
    // The cases run on one window in this order, so each also checks that the style of the one
    // before is undone. The first three points hit different controls, yet all underline
    // lblInstall; moving on to the background has to restore plain bold.
    const Case cases[] = {
        {"Install bar", {300, 480}, bold_underlined, bold, {}},
        {"Install caption", {400, 455}, bold_underlined, bold, {}},
        {"Install arrow", {545, 460}, bold_underlined, bold, {}},
        {"background", {600, 350}, bold, bold, {}},
        {"Close arrow tail", {600, 460}, bold, bold_underlined, {}},
        {"Close bar", {710, 480}, bold, bold_underlined, {}},
        {"Close caption", {660, 455}, bold, bold_underlined, {}},
        {"site link", {650, 500}, bold, bold, {fsUnderline}},
        {"logo", {100, 100}, bold, bold, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        headless::MouseMove(form, headless::ScreenPoint(form, c.client.X, c.client.Y));
        EXPECT_EQ(form.lblInstall->Font().Style(), c.install);
        EXPECT_EQ(form.lblClose->Font().Style(), c.close);
        EXPECT_EQ(form.lblSite->Font().Style(), c.site);
    }
}

TEST_F(MainWindowTest, Hover_InstallCaptionStopsReactingOnceInstallStarted) {
    app::TfrmMain& form = Open();
    headless::MouseMove(form, headless::ScreenPoint(form, 300, 480));
    ASSERT_EQ(form.lblInstall->Font().Style(), (TFontStyles{fsBold, fsUnderline}));
    form.InstallStarted = true;
    form.lblInstall->Font().SetStyle({});  // as the run sets it
    // Leaving and entering again are both tried with the run started. Either handler would show:
    // leaving would set bold, entering bold and underlined, and the style must stay empty.
    headless::MouseMove(form, headless::ScreenPoint(form, 600, 350));
    headless::MouseMove(form, headless::ScreenPoint(form, 300, 480));
    EXPECT_EQ(form.lblInstall->Font().Style(), TFontStyles{});
    headless::MouseMove(form, headless::ScreenPoint(form, 700, 480));
    EXPECT_EQ(form.lblClose->Font().Style(), (TFontStyles{fsBold, fsUnderline}))
        << "Close keeps reacting";
}

// --- shape buttons, Close, site link ----------------------------------------------------

TEST_F(MainWindowTest, CloseShapes_ReleaseInsideWithEdgesCloses_OutsideDoesNothing) {
    struct Case {
        const char* what;
        bool on_triangle;  // shpClose1, else shpClose2
        // With 0 the release is at left plus width, or top plus height, one past the last pixel
        // drawn.
        int dx;            // release point relative to the shape's right / bottom edge...
        int dy;
        bool from_left_top;  // ...or to its left / top edge
        TMouseButton button;
        bool closes;
    };
    // The edges count as inside on all four sides. For shpClose2 that is 628 to 732 across: 732
    // closes, 733 and 627 do not. The triangle is judged by its bounding rectangle, so its empty
    // corner closes as well. Any mouse button will do.
    const Case cases[] = {
        {"bar: right and bottom edges", false, 0, 0, false, mbLeft, true},
        {"bar: left and top edges", false, 0, 0, true, mbLeft, true},
        {"bar: one past the right edge", false, 1, 0, false, mbLeft, false},
        {"bar: one past the bottom edge", false, 0, 1, false, mbLeft, false},
        {"bar: one before the left edge", false, -1, 0, true, mbLeft, false},
        {"bar: right button", false, -5, -5, false, mbRight, true},
        {"bar: middle button", false, -5, -5, false, mbMiddle, true},
        {"triangle: bounding corner", true, 0, 0, false, mbLeft, true},
        {"triangle: outside", true, 2, 0, false, mbLeft, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A closing case ends the application, so each case opens a window of its own.
        app::TfrmMain& form = Open();
        form.InfoLoaded = true;  // as with a payload: showing the window goes on
        form.Show();
        script_->AnswerDialog(mrYes);  // the quit question, when Close is pressed
        TShape& shape = c.on_triangle ? *form.shpClose1 : *form.shpClose2;
        // The triangle's outside case releases at 589 + 40 + 2 = 631, which is within shpClose2.
        // Nothing closes, because the shape that took the press also judges the release, by its
        // own bounds.
        const int x = c.from_left_top ? shape.Left() + c.dx : shape.Left() + shape.Width() + c.dx;
        const int y = c.from_left_top ? shape.Top() + c.dy : shape.Top() + shape.Height() + c.dy;
        // Press in the middle of the shape (its own control there), release at the point.
        const TPoint press = headless::ScreenPoint(form, shape.Left() + 2, shape.Top() + 50);
        // 50 below the top edge is under lblClose, and 2 from the left edge of shpClose2 is 630,
        // just clear of the triangle's end at 629. If another control lay there, the case would
        // test the wrong handler.
        ASSERT_EQ(form.ControlAtPos(shape.Left() + 2, shape.Top() + 50), &shape);
        headless::MouseDown(form, press, c.button);
        headless::MouseUp(form, headless::ScreenPoint(form, x, y), c.button);
        EXPECT_EQ(application_->Terminated(), c.closes);
        EXPECT_EQ(form.Visible(), !c.closes);
        // The scripted answer is there in every case, so a count of 0 shows that the question was
        // not asked, not merely that it went unanswered.
        EXPECT_EQ(script_->Dialogs().size(), c.closes ? 1u : 0u);
    }
}

TEST_F(MainWindowTest, CloseCaptionClick_AsksTheQuitQuestion) {
    for (const TModalResult answer : {mrNo, mrYes}) {
        SCOPED_TRACE(answer);
        app::TfrmMain& form = Open();
        form.InfoLoaded = true;
        form.Show();
        // The answer has to be ready before the click, since the question is asked while the click
        // is being handled.
        script_->AnswerDialog(answer);
        headless::MouseClick(form, headless::CenterOf(*form.lblClose));
        // Fatal, as the first dialog is read below. One dialog also means that closing does not
        // ask a second time.
        ASSERT_EQ(script_->Dialogs().size(), 1u);
        EXPECT_EQ(script_->Dialogs()[0].text,
                  "Setup is not complete. If you exit now, the program will not be installed.\r\r"
                  "You may run Setup again at another time to complete the installation.\r\r"
                  "Exit Setup?");
        EXPECT_EQ(script_->Dialogs()[0].type, mtConfirmation);
        EXPECT_EQ(script_->Dialogs()[0].buttons, (TMsgDlgButtons{mbYes, mbNo}));
        EXPECT_EQ(application_->Terminated(), answer == mrYes);
        // A refused question must leave the flag clear, so that Setup carries on as if Close had
        // not been pressed.
        EXPECT_EQ(form.QuitRequested, answer == mrYes);
    }
}

TEST_F(MainWindowTest, SiteLink_OpensPublisherSite) {
    app::TfrmMain& form = Open();
    headless::MouseClick(form, headless::CenterOf(*form.lblSite));
    EXPECT_EQ(script_->OpenedUrls(), std::vector<std::string>{app::kPublisherSite});
    headless::MouseClick(form, headless::CenterOf(*form.lblSite), mbRight);
    EXPECT_EQ(script_->OpenedUrls().size(), 1u) << "only the left button clicks";
}

// --- colours ----------------------------------------------------------------------------

// The colours of every control and of the window, to compare two windows.
std::vector<TColor> Colours(const app::TfrmMain& form) {
    // The order of the list matters to the dark-theme test, which addresses entries by index: the
    // window's two colours, then for each control its colour and font colour, and for a shape also
    // pen and brush.
    std::vector<TColor> colours{form.Color(), form.Font().Color()};
    for (const TControl* control : form.Controls()) {
        colours.push_back(control->Color());
        colours.push_back(control->Font().Color());
        if (const auto* shape = ControlAs<TShape>(control)) {
            colours.push_back(shape->Pen().Color());
            colours.push_back(shape->Brush().Color());
        }
    }
    return colours;
}

TEST_F(MainWindowTest, Administrator_FrameAndInstallShapesTurnRed) {
    // Set before the window is opened, because the colours are chosen while it is being created.
    os_.is_admin = true;
    app::TfrmMain& form = Open();
    EXPECT_EQ(form.Shape1->Pen().Color(), kRed);
    EXPECT_EQ(form.shpInstall1->Brush().Color(), kRed);
    EXPECT_EQ(form.shpInstall2->Brush().Color(), kRed);
    EXPECT_EQ(form.Shape1->Brush().Color(), clWhite);
    EXPECT_EQ(form.shpClose2->Brush().Color(), clSilver);
}

TEST_F(MainWindowTest, NotAdministrator_KeepsOrange) {
    app::TfrmMain& form = Open();
    EXPECT_EQ(form.Shape1->Pen().Color(), kFrameOrange);
    EXPECT_EQ(form.shpInstall2->Brush().Color(), kInstallOrange);
}

TEST_F(MainWindowTest, DarkTheme_BlackBackgroundOnly_TitleKeepsBlackFont) {
    // The colours are copied out before the second window is opened, so the comparison does not
    // depend on the first one still existing.
    const std::vector<TColor> light = Colours(Open());
    os_.system_colors[8] = 0xFFFFFF;  // COLOR_WINDOWTEXT: light text means a dark theme
    app::TfrmMain& form = Open();
    EXPECT_EQ(form.Color(), clBlack);
    EXPECT_EQ(form.Shape1->Brush().Color(), clBlack);
    EXPECT_EQ(form.lblTitle->Font().Color(), clBlack);
    std::vector<TColor> dark = Colours(form);
    // The two entries that are meant to differ are set back to their light value, after which the
    // lists must be equal. Shape1 is the first control and starts at index 2, so its brush is at
    // 5.
    dark[0] = clWhite;      // the window
    dark[2 + 3] = clWhite;  // Shape1's brush (after its colour, font colour and pen)
    EXPECT_EQ(dark, light) << "nothing else changes colour";
}

TEST_F(MainWindowTest, AdministratorQueryFails_CreationErrorIsReported_WindowStillMade) {
    os_.admin_query_throws = true;
    // The dark theme is on as well, so a white window proves that the step which would have made
    // it black was not reached.
    os_.system_colors[8] = 0xFFFFFF;
    app::TfrmMain& form = Open();
    EXPECT_EQ(script_->Errors().size(), 1u);
    EXPECT_EQ(form.Color(), clWhite) << "creation stopped before the dark-theme step";
    EXPECT_EQ(application_->MainForm(), &form);
}

// --- destruction ------------------------------------------------------------------------

TEST_F(MainWindowTest, FormDestroy_DeletesTemporaryPayloadOnly) {
    rtl_test::TempFolder folder;
    for (const bool is_temp : {true, false}) {
        SCOPED_TRACE(is_temp);
        const std::string file = folder.Path() + "\\payload.$$$";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete and no longer open when its deletion is tried. It is written in each pass
        // because the first one deletes it.
        std::ofstream(rtl_test::FsPath(file)) << "zip";
        app::TfrmMain& form = Open();
        form.SetupFile = file;
        form.SetupFileIsTemp = is_temp;
        // Destroying the application takes the window with it, which runs the clean-up. `form`
        // refers to nothing after this, so only the file on disk is checked.
        application_.reset();
        EXPECT_EQ(rtl::FileExists(file), !is_temp);
    }
}

}  // namespace
