// The form on the headless widgetset: mouse routing (topmost graphic control, capture, clicks,
// hover), closing and its defaults, the error guard around handlers, DPI scaling, centring,
// and the state rules of the windowed controls (which changes fire OnChange).
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ui/forms.h"
#include "ui/headless/headless.h"

namespace {

using namespace ui;
using headless::THeadlessWidgetSet;

// The 200 by 100 client area is part of the arithmetic in the tests below, such as the centring
// and scaling results.
class TPlainForm : public TForm {
  public:
    explicit TPlainForm(TApplication& application) : TForm(application) {
        SetCaption("Test");
        SetClientSize(200, 100);
    }
};

class FormTest : public testing::Test {
  protected:
    FormTest() {
        auto widgetset = std::make_unique<THeadlessWidgetSet>();
        script_ = widgetset.get();
        app_ = std::make_unique<TApplication>(std::move(widgetset));
        // Scaling is switched on before the form is created. ScaleForPPI leaves the layout alone
        // when it is off, as the end of the scaling test shows.
        app_->SetScaled(true);
        app_->Initialize();
        form_ = &app_->CreateForm<TPlainForm>();
    }

    // A shape that logs its mouse events as "NAME EVENT X,Y".
    TShape& LoggingShape(const std::string& name, TBounds bounds) {
        TShapeArgs args;
        args.control.name = name.c_str();
        args.control.bounds = bounds;
        // The coordinates that arrive are relative to the shape, not to the form: a press at form
        // point 15,15 on a shape placed at 10,10 is logged as "down 5,5".
        args.control.on_mouse_down = [this](TComponent& s, TMouseButton b, TShiftState, int x,
                                            int y) {
            // Right and middle buttons share one word, since the tests just need to tell the left
            // button from the rest.
            Log(s, b == mbLeft ? "down" : "down-other", x, y);
        };
        args.control.on_mouse_move = [this](TComponent& s, TShiftState, int x, int y) {
            Log(s, "move", x, y);
        };
        args.control.on_mouse_up = [this](TComponent& s, TMouseButton b, TShiftState, int x,
                                          int y) { Log(s, b == mbLeft ? "up" : "up-other", x, y); };
        args.control.on_click = [this](TComponent& s) { log_.push_back(s.Name() + " click"); };
        args.control.on_mouse_enter = [this](TComponent& s) {
            log_.push_back(s.Name() + " enter");
        };
        args.control.on_mouse_leave = [this](TComponent& s) {
            log_.push_back(s.Name() + " leave");
        };
        return form_->Add<TShape>(std::move(args));
    }

    void Log(TComponent& sender, const std::string& event, int x, int y) {
        log_.push_back(sender.Name() + " " + event + " " + std::to_string(x) + "," +
                       std::to_string(y));
    }

    THeadlessWidgetSet* script_ = nullptr;
    std::unique_ptr<TApplication> app_;
    TForm* form_ = nullptr;
    std::vector<std::string> log_;
};

TEST_F(FormTest, MouseGoesToTopmostVisibleEnabledGraphicControl) {
    TShape& low = LoggingShape("low", {0, 0, 100, 100});
    // This shape is added second and so lies on top. It covers 10 to 29 in both directions, which
    // makes 30 the first pixel outside.
    TShape& high = LoggingShape("high", {10, 10, 20, 20});
    struct Case {
        const char* what;
        bool high_visible;
        bool high_enabled;
        int x;
        int y;
        const TControl* receiver;  // nullptr: the form itself
        const char* first_event;
    };
    const Case cases[] = {
        {"inside both", true, true, 15, 15, &high, "high down 5,5"},
        {"right edge of high is outside it", true, true, 30, 15, &low, "low down 30,15"},
        {"high hidden", false, true, 15, 15, &low, "low down 15,15"},
        {"high disabled", true, false, 15, 15, &low, "low down 15,15"},
        {"outside every control", true, true, 150, 50, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        // The two shapes are shared by the whole table, so both flags are set for every case and
        // nothing carries over from the one before.
        high.SetVisible(c.high_visible);
        high.SetEnabled(c.high_enabled);
        EXPECT_EQ(form_->ControlAtPos(c.x, c.y), c.receiver);
        form_->InputMouseDown(mbLeft, {}, c.x, c.y);
        // The release also frees the capture. Without it the next case's press would go to the
        // control pressed here, wherever the pointer was.
        form_->InputMouseUp(mbLeft, {}, c.x, c.y);
        if (c.first_event == nullptr) {
            EXPECT_TRUE(log_.empty());
        } else {
            ASSERT_FALSE(log_.empty());
            // Only the first entry is compared, because a click and an up event follow the press.
            EXPECT_EQ(log_.front(), c.first_event);
        }
    }
}

// Capture and hover are separate. When the pointer moves to 60,70, "button" gets a leave and "low"
// an enter, yet the move itself still goes to "button" as 50,60, which is 60-10 and 70-10.
TEST_F(FormTest, PressCapturesMouse_ReleaseOutsideIsNoClick) {
    LoggingShape("low", {0, 0, 200, 100});
    LoggingShape("button", {10, 10, 20, 20});
    form_->InputMouseMove({}, 15, 15);
    form_->InputMouseDown(mbLeft, {}, 15, 15);
    form_->InputMouseMove({}, 60, 70);  // over "low", but "button" holds the mouse
    form_->InputMouseUp(mbLeft, {}, 60, 70);
    EXPECT_EQ(log_, (std::vector<std::string>{"button enter", "button move 5,5", "button down 5,5",
                                              "button leave", "low enter", "button move 50,60",
                                              "button up 50,60"}))
        << "a release outside the pressed control reaches it, with no click";
}

TEST_F(FormTest, LeftReleaseInside_ClicksBeforeMouseUp_OtherButtonsDoNot) {
    LoggingShape("button", {10, 10, 20, 20});
    form_->InputMouseDown(mbLeft, {}, 12, 12);
    // Pixel 29,29 is the last one inside the shape (10+20-1), so this still counts as a click and
    // is logged as 19,19.
    form_->InputMouseUp(mbLeft, {}, 29, 29);
    EXPECT_EQ(log_,
              (std::vector<std::string>{"button down 2,2", "button click", "button up 19,19"}));
    // No enter event appears in either half of the log, because hover changes come from mouse
    // moves and this test sends none.
    log_.clear();
    form_->InputMouseDown(mbRight, {}, 12, 12);
    form_->InputMouseUp(mbRight, {}, 12, 12);
    EXPECT_EQ(log_, (std::vector<std::string>{"button down-other 2,2", "button up-other 2,2"}));
}

TEST_F(FormTest, SecondButtonKeepsCapture_UntilAllAreUp) {
    LoggingShape("a", {0, 0, 50, 50});
    LoggingShape("b", {100, 0, 50, 50});
    form_->InputMouseDown(mbLeft, {}, 10, 10);
    form_->InputMouseDown(mbRight, {}, 110, 10);  // still "a": it holds the capture
    // Releasing the right button must not free the capture while the left one is still down, so
    // the next release also goes to "a".
    form_->InputMouseUp(mbRight, {}, 110, 10);
    // This release ends the capture. It lies outside "a", which spans 0 to 49, so no click is
    // logged. The press that follows reaches "b" at 110-100, giving 10,10.
    form_->InputMouseUp(mbLeft, {}, 110, 10);
    form_->InputMouseDown(mbLeft, {}, 110, 10);  // capture is free again
    EXPECT_EQ(log_, (std::vector<std::string>{"a down 10,10", "a down-other 110,10",
                                              "a up-other 110,10", "a up 110,10", "b down 10,10"}));
}

// Enter comes before the first move and is not repeated for the second. Crossing to "high" logs
// the leave of "low" before the new enter, so when the pointer finally leaves the form just "high"
// is told.
TEST_F(FormTest, HoverFollowsTopmostControlAndLeavesWithPointer) {
    LoggingShape("low", {0, 0, 100, 100});
    LoggingShape("high", {10, 10, 20, 20});
    form_->InputMouseMove({}, 5, 5);
    form_->InputMouseMove({}, 6, 6);
    form_->InputMouseMove({}, 15, 15);
    form_->InputMouseLeave();
    EXPECT_EQ(log_,
              (std::vector<std::string>{"low enter", "low move 5,5", "low move 6,6", "low leave",
                                        "high enter", "high move 5,5", "high leave"}));
}

TEST_F(FormTest, CursorAt_IsTheTopmostControlsElseTheForms) {
    TShape& shape = LoggingShape("shape", {10, 10, 20, 20});
    shape.SetCursor(crHandPoint);
    EXPECT_EQ(form_->CursorAt(15, 15), crHandPoint);
    EXPECT_EQ(form_->CursorAt(50, 50), crDefault);
}

// With no handler set, the close action stays at its default of hiding. Because this is the main
// form, closing it also terminates the application.
TEST_F(FormTest, Close_WithoutHandlers_HidesMainFormAndEndsApplication) {
    form_->Show();
    ASSERT_TRUE(form_->Visible());
    form_->Close();
    EXPECT_FALSE(form_->Visible());
    EXPECT_TRUE(app_->Terminated());
}

TEST_F(FormTest, Close_RefusedOrCaNone_KeepsFormOpen) {
    form_->Show();
    form_->OnCloseQuery = [](TComponent&, bool& can_close) {
        EXPECT_TRUE(can_close) << "CanClose starts true";
        can_close = false;
    };
    form_->Close();
    EXPECT_TRUE(form_->Visible());
    EXPECT_FALSE(app_->Terminated());

    // The query handler is removed so that the second Close gets past it and reaches OnClose.
    form_->OnCloseQuery = nullptr;
    form_->OnClose = [](TComponent&, TCloseAction& action) {
        EXPECT_EQ(action, caHide) << "CloseAction starts caHide";
        action = caNone;
    };
    form_->Close();
    EXPECT_TRUE(form_->Visible());
    EXPECT_FALSE(app_->Terminated());
}

TEST_F(FormTest, HandlerException_GoesToErrorReport_NotToCaller) {
    TShape& shape = LoggingShape("shape", {0, 0, 10, 10});
    // This replaces the logging handler that LoggingShape installed, so the release throws instead
    // of writing to the log.
    shape.OnMouseUp = [](TComponent&, TMouseButton, TShiftState, int, int) {
        throw std::runtime_error("handler failed");
    };
    EXPECT_NO_THROW(form_->InputMouseDown(mbLeft, {}, 1, 1));
    EXPECT_NO_THROW(form_->InputMouseUp(mbLeft, {}, 1, 1));
    EXPECT_EQ(script_->Errors(), std::vector<std::string>{"handler failed"});
    // The capture was released before the handler ran.
    log_.clear();
    // A second shape away from the first shows who holds the mouse. Had "shape" kept the capture,
    // the entry would read "shape down 55,55".
    LoggingShape("other", {50, 50, 10, 10});
    form_->InputMouseDown(mbLeft, {}, 55, 55);
    EXPECT_EQ(log_, std::vector<std::string>{"other down 5,5"});
}

TEST_F(FormTest, OnException_ReplacesDefaultReport) {
    std::string seen;
    app_->OnException = [&](TComponent& sender, const std::exception& error) {
        // The sender passed to OnException is the form whose input was being handled, not the
        // shape whose handler threw.
        seen = std::string(&sender == form_ ? "form" : "other") + ": " + error.what();
    };
    TShape& shape = LoggingShape("shape", {0, 0, 10, 10});
    // An int is not a std::exception, so the guard has to supply an exception object of its own
    // with a fixed text.
    shape.OnClick = [](TComponent&) { throw 42; };
    form_->InputMouseDown(mbLeft, {}, 1, 1);
    form_->InputMouseUp(mbLeft, {}, 1, 1);
    EXPECT_EQ(seen, "form: Unknown exception");
    EXPECT_TRUE(script_->Errors().empty());
}

TEST_F(FormTest, ScaleForPPI_ScalesLayoutFontsAndAlignedControls_KeepsScreenPosition) {
    // The position is deliberately not 0,0, so that a scaling that also moved the form would show
    // up.
    form_->SetBounds(30, 40, 200, 100);
    TShapeArgs background;
    background.control.align = alClient;
    TShape& client = form_->Add<TShape>(std::move(background));
    TLabelArgs label_args;
    label_args.control.bounds = {-11, 10, 21, 15};
    label_args.control.font.height = 19;
    TLabel& label = form_->Add<TLabel>(std::move(label_args));
    TComboBoxArgs combo_args;
    combo_args.control.bounds = {0, 0, 100, 23};
    combo_args.item_height = 15;
    TComboBox& combo = form_->Add<TComboBox>(std::move(combo_args));
    // The aligned shape fills the whole 200 by 100, so the headless form has no border between its
    // bounds and its client area.
    EXPECT_EQ(client.Bounds(), (TBounds{0, 0, 200, 100}));

    // The factor is 144/96 = 1.5. The label's -11 becomes -16.5 and then -17, its width 21 becomes
    // 31.5 and then 32, its font height 19 becomes 28.5 and then 29, and the combo's item height
    // 15 becomes 22.5 and then 23.
    form_->ScaleForPPI(144);
    EXPECT_EQ(form_->PixelsPerInch(), 144);
    EXPECT_EQ(form_->Bounds(), (TBounds{30, 40, 300, 150}));
    EXPECT_EQ(client.Bounds(), (TBounds{0, 0, 300, 150}));
    EXPECT_EQ(label.Bounds(), (TBounds{-17, 15, 32, 23})) << "halves round away from zero";
    EXPECT_EQ(label.Font().Height(), 29);
    EXPECT_EQ(combo.ItemHeight(), 23);

    // Scaling is relative to the current value, so going from 144 to 96 multiplies by 2/3 and
    // brings 300 by 150 back to 200 by 100.
    form_->ScaleForPPI(96);
    EXPECT_EQ(form_->Bounds(), (TBounds{30, 40, 200, 100}));

    app_->SetScaled(false);
    form_->ScaleForPPI(192);
    EXPECT_EQ(form_->PixelsPerInch(), 96) << "an unscaled application keeps its layout";
}

TEST_F(FormTest, ShowWithScreenCenter_CentresOnceAndFiresOnShowFirst) {
    script_->SetScreenRect({0, 0, 1000, 800});
    form_->SetPosition(poScreenCenter);
    // Starts as true so that the expectation of false fails if OnShow does not run at all.
    bool visible_in_on_show = true;
    form_->OnShow = [&](TComponent&) { visible_in_on_show = form_->Visible(); };
    // The centre is (1000-200)/2 = 400 across and (800-100)/2 = 350 down.
    form_->Show();
    EXPECT_FALSE(visible_in_on_show);
    EXPECT_EQ(form_->Left(), 400);
    EXPECT_EQ(form_->Top(), 350);
    form_->Hide();
    form_->SetBounds(5, 5, 200, 100);
    form_->Show();
    EXPECT_EQ(form_->Left(), 5) << "only the first show centres";
}

TEST_F(FormTest, CheckBox_OnChangeFiresForEveryChangeOfState) {
    TCheckBoxArgs args;
    args.checked = false;
    int changes = 0;
    args.on_change = [&](TComponent&) { ++changes; };
    TCheckBox& box = form_->Add<TCheckBox>(std::move(args));
    // Setting the state the box already has is not a change, so the count stays at 0.
    box.SetChecked(false);
    EXPECT_EQ(changes, 0);
    box.SetChecked(true);
    EXPECT_EQ(changes, 1);
    // A handler that unchecks the box runs once more, for the unchecking.
    box.OnChange = [&](TComponent&) {
        ++changes;
        if (box.Checked()) {
            box.SetChecked(false);
        }
    };
    box.UserToggle();  // true -> false
    box.UserToggle();  // false -> true -> handler unchecks
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(changes, 4);
}

TEST_F(FormTest, ComboBox_ProgramChangesAreSilent_UserChangesFireOnChange) {
    TComboBoxArgs args;
    args.items = {"a", "b"};
    std::vector<std::string> seen;
    TComboBox* combo = nullptr;
    // The handler reads combo, which is still null while Add runs. The test thus relies on Add
    // firing no change event.
    args.on_change = [&](TComponent&) { seen.push_back(combo->Text()); };
    combo = &form_->Add<TComboBox>(std::move(args));
    combo->SetText("typed");
    combo->AddItem("c");
    combo->SetItemIndex(2);
    // There are three items, so index 7 is out of range and is ignored: the selection stays at 2
    // with the text "c".
    combo->SetItemIndex(7);
    EXPECT_EQ(combo->Text(), "c");
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_TRUE(seen.empty());

    combo->UserEditText("x:\\y");
    combo->UserSelectItem(1);
    // An index outside the list is ignored for the user too: no event fires and item 1 stays
    // selected.
    combo->UserSelectItem(-1);
    EXPECT_EQ(seen, (std::vector<std::string>{"x:\\y", "b"}));
    EXPECT_EQ(combo->ItemIndex(), 1);
}

TEST_F(FormTest, ProgressBar_PositionStaysInRange) {
    TProgressBar& bar = form_->Add<TProgressBar>({});
    EXPECT_EQ(bar.Min(), 0);
    EXPECT_EQ(bar.Max(), 100);
    // Naming std::pair in the first element fixes the element type, which lets the others be plain
    // braces. Values outside 0 to 100 are clamped to the nearer end, so -3 gives 0 and 250 gives
    // 100.
    for (const auto& [given, kept] : {std::pair{50, 50}, {-3, 0}, {250, 100}, {100, 100}}) {
        bar.SetPosition(given);
        EXPECT_EQ(bar.Position(), kept) << given;
    }
}

}  // namespace
