// The application object on the headless widgetset: creation order and the order of freeing
// at the end, the loop and its end, re-entrant message pumping from inside a handler,
// scripted dialogs, the pump that the support library's Delay uses, and system colours.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/text.h"
#include "ui/forms.h"
#include "ui/headless/headless.h"

namespace {

using namespace ui;
using headless::THeadlessWidgetSet;

// A form with one button-like shape that logs into a shared list.
class TLogForm : public TForm {
  public:
    // The button covers client pixels 0 to 9 in both directions, so the tests that click at 5,5
    // hit it. Moving or shrinking the shape would send those clicks to the form instead.
    explicit TLogForm(TApplication& application) : TForm(application) {
        SetCaption("Log");
        SetClientSize(100, 100);
        TShapeArgs args;
        args.control.name = "button";
        args.control.bounds = {0, 0, 10, 10};
        button = &Add<TShape>(std::move(args));
    }
    TShape* button = nullptr;
};

// The log is held by reference, so it must outlive whatever owns the sentinel.
struct TSentinel {
    explicit TSentinel(std::vector<std::string>& log) : log_(log) {}
    ~TSentinel() { log_.push_back("sentinel freed"); }
    std::vector<std::string>& log_;
};

// Members are destroyed in reverse order, so log_ goes before app_. A test whose objects still log
// while they are freed must therefore reset app_ itself, as the first test does.
class ApplicationTest : public testing::Test {
  protected:
    ApplicationTest() {
        auto widgetset = std::make_unique<THeadlessWidgetSet>();
        // The raw pointer is taken before the move, because the local unique_ptr is null
        // afterwards. Ownership passes into the application, so script_ must not be used once app_
        // has been reset.
        script_ = widgetset.get();
        app_ = std::make_unique<TApplication>(std::move(widgetset));
    }
    THeadlessWidgetSet* script_ = nullptr;
    std::unique_ptr<TApplication> app_;
    std::vector<std::string> log_;
};

TEST_F(ApplicationTest, WhatOnCreateMakes_IsFreedBeforeTheForm_WhileTheFormIsWhole) {
    // The sentinel stands for what the form's OnCreate gives the application: created later.
    auto& first = app_->CreateForm<TLogForm>();
    // Reading the button's name inside the handler is the real check: the form's controls must
    // still exist when OnDestroy fires.
    first.OnDestroy = [&](TComponent&) {
        log_.push_back(first.button->Name() + " still there in OnDestroy");
    };
    app_->Own(std::make_unique<TSentinel>(log_));
    // Resetting here runs the whole teardown while log_ is alive and before the expectation reads
    // it.
    app_.reset();
    EXPECT_EQ(log_,
              (std::vector<std::string>{"sentinel freed", "button still there in OnDestroy"}));
}

TEST_F(ApplicationTest, CreateForm_RealisesTheFormBeforeOnCreate_AndReportsItsErrors) {
    // A form class whose OnCreate is part of its description.
    class TCreatingForm : public TForm {
      public:
        explicit TCreatingForm(TApplication& application) : TForm(application) {
            // The handler is assigned in the constructor, before the form has been handed to
            // CreateForm's caller. The test therefore needs CreateForm to fire OnCreate after
            // construction, and with a window handle already made.
            OnCreate = [this](TComponent&) {
                had_handle = Handle() != nullptr;
                Application().Own(std::make_unique<int>(7));
                // The throw comes last so that the flag and the owned int are in place first. The
                // error must end up in the widgetset's list and not leave CreateForm, and the form
                // must remain as the main form.
                throw std::runtime_error("creation failed");
            };
        }
        bool had_handle = false;
    };
    auto& form = app_->CreateForm<TCreatingForm>();
    EXPECT_TRUE(form.had_handle);
    EXPECT_EQ(app_->MainForm(), &form);
    // The owned int counts as a component although it is no TComponent: one form plus one int
    // gives 2.
    EXPECT_EQ(app_->ComponentCount(), 2u) << "the form comes first, what OnCreate made after";
    EXPECT_EQ(&app_->Components(0), &form);
    EXPECT_EQ(script_->Errors(), std::vector<std::string>{"creation failed"});
}

TEST_F(ApplicationTest, Run_ShowsMainForm_RunsQueuedInputUntilTerminate) {
    auto& form = app_->CreateForm<TLogForm>();
    form.OnShow = [&](TComponent&) { log_.push_back("show"); };
    form.button->OnClick = [&](TComponent&) {
        log_.push_back("click");
        form.Close();
    };
    // The screen point is worked out when the queued input runs, by which time Run has shown the
    // form.
    script_->Post([&] { headless::MouseClick(form, headless::ScreenPoint(form, 5, 5)); });
    script_->Post([&] { log_.push_back("never: the loop ended"); });
    app_->Run();
    EXPECT_EQ(log_, (std::vector<std::string>{"show", "click"}));
    EXPECT_TRUE(app_->Terminated());
    // Of the two posted inputs the first closes the main form, which ends the loop, so the second
    // is still queued.
    EXPECT_EQ(script_->Pending(), 1u);
}

TEST_F(ApplicationTest, TerminateInOnShow_EndsRunWithoutShowing) {
    auto& form = app_->CreateForm<TLogForm>();
    // OnShow fires before the form becomes visible, so terminating here leaves it hidden and the
    // posted input unread.
    form.OnShow = [&](TComponent&) { app_->Terminate(); };
    script_->Post([&] { log_.push_back("never"); });
    app_->Run();
    EXPECT_FALSE(form.Visible());
    EXPECT_TRUE(log_.empty());
}

TEST_F(ApplicationTest, ProcessMessages_RunsInputInsideARunningHandler) {
    auto& form = app_->CreateForm<TLogForm>();
    bool stop = false;
    int depth = 0;
    // A long-running handler that pumps messages, as the extraction does.
    form.button->OnClick = [&](TComponent&) {
        ++depth;
        log_.push_back("click at depth " + std::to_string(depth));
        // Only the outer click pumps. The nested click raises depth to 2, skips the loop and
        // returns, which brings depth back to 1 before the queued Close runs. If the nested click
        // pumped as well, the close query would be logged at depth 2.
        if (depth == 1) {
            while (!stop) {
                app_->ProcessMessages();
            }
        }
        --depth;
    };
    form.OnCloseQuery = [&](TComponent&, bool& can_close) {
        log_.push_back("close query at depth " + std::to_string(depth));
        // This flag is what lets the outer handler leave its loop; without it the test would hang.
        stop = true;
        // Refusing keeps the form open while its own click handler is still on the stack.
        can_close = false;
    };
    const TPoint button = headless::ScreenPoint(form, 5, 5);
    script_->Post([&] { headless::MouseClick(form, button); });  // nested click
    script_->Post([&] { form.Close(); });
    headless::MouseClick(form, button);
    EXPECT_EQ(log_, (std::vector<std::string>{"click at depth 1", "click at depth 2",
                                              "close query at depth 1"}));
    // The check is a lower bound because one call may run both queued inputs or a single one.
    EXPECT_GE(script_->ProcessMessagesCalls(), 1);
}

TEST_F(ApplicationTest, MessageDlg_AnswersFromScriptInOrder_AndRecordsEveryDialog) {
    auto& form = app_->CreateForm<TLogForm>();
    script_->AnswerDialog(mrYes);
    // The callback runs while the second dialog is open, which lets a test act in the middle of a
    // modal call.
    script_->AnswerDialog(mrNo, [&] { log_.push_back("while open"); });
    EXPECT_EQ(form.MessageDlg("first\rline", mtConfirmation, {mbYes, mbNo}), mrYes);
    EXPECT_EQ(form.MessageDlg("second", mtWarning, {mbYes, mbNo}), mrNo);
    // Both scripted answers are used up by now. The result is mrCancel even though OK is the sole
    // button offered, and the dialog counts as unanswered.
    EXPECT_EQ(app_->MessageDlg("third", mtError, {mbOK}), mrCancel) << "unscripted";
    ASSERT_EQ(script_->Dialogs().size(), 3u);
    EXPECT_EQ(script_->Dialogs()[0].text, "first\rline");
    EXPECT_EQ(script_->Dialogs()[0].title, "Confirmation");
    EXPECT_EQ(script_->Dialogs()[1].title, "Warning");
    EXPECT_EQ(script_->Dialogs()[2].title, "Error");
    EXPECT_EQ(script_->Dialogs()[2].buttons, TMsgDlgButtons{mbOK});
    EXPECT_EQ(script_->UnansweredDialogs(), 1u);
    EXPECT_EQ(log_, std::vector<std::string>{"while open"});
}

TEST_F(ApplicationTest, SelectDirectory_AnswersFromScript_CancelByDefault) {
    auto& form = app_->CreateForm<TLogForm>();
    script_->AnswerFolderDialog("D:\\Apps");
    // An empty optional is a scripted cancel. The third call below has no script at all and must
    // behave the same.
    script_->AnswerFolderDialog(std::nullopt);
    std::string folder = "unchanged";
    EXPECT_TRUE(form.SelectDirectory("Select Parent Folder", "", folder));
    EXPECT_EQ(folder, "D:\\Apps");
    // The text is set back so that a cancelled dialog that wrote to it would be noticed.
    folder = "unchanged";
    EXPECT_FALSE(form.SelectDirectory("Select Parent Folder", "", folder));
    EXPECT_FALSE(form.SelectDirectory("again", "C:\\", folder));
    EXPECT_EQ(folder, "unchanged");
    ASSERT_EQ(script_->FolderDialogs().size(), 3u);
    EXPECT_EQ(script_->FolderDialogs()[2].initial_dir, "C:\\");
}

TEST_F(ApplicationTest, Delay_PumpsThroughTheApplication) {
    app_->CreateForm<TLogForm>();
    support::SetMessagePump(&TApplication::PumpMessages);
    script_->Post([&] { log_.push_back("ran during Delay"); });
    support::Delay(support::TPumpMode::pmPumpMessages, 0.001);  // under a millisecond
    // The pump is set through a free function and outlasts this fixture, so it is cleared before
    // the application goes away.
    support::SetMessagePump(nullptr);
    EXPECT_EQ(log_, std::vector<std::string>{"ran during Delay"});
}

TEST_F(ApplicationTest, ColorToRGB_ResolvesSystemColours) {
    // Both clWindowText and clDefault resolve to entry 8, while clBtnFace keeps its default. The
    // value has three equal bytes, so these checks do not depend on byte order.
    script_->SetSystemColor(8, 0xEEEEEE);
    EXPECT_EQ(app_->ColorToRGB(clWindowText), 0xEEEEEEu);
    EXPECT_EQ(app_->ColorToRGB(clDefault), 0xEEEEEEu);
    EXPECT_EQ(app_->ColorToRGB(clBtnFace), 0xF0F0F0u);
    EXPECT_EQ(app_->ColorToRGB(4227327), 0x4080FFu) << "plain colours pass unchanged";
    // Blue sits in the high byte: the result is laid out as 0xBBGGRR, not as 0xRRGGBB.
    EXPECT_EQ(app_->ColorToRGB(clBlue), 0xFF0000u);
}

}  // namespace
