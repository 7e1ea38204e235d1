// The windowless widgetset of silent runs without a desktop: the application's loop ends by
// itself, every dialog is dismissed unanswered, an error that leaves a handler is contained,
// and the system colours are the light theme the headless widgetset also uses.
#include "ui/headless/windowless.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "ui/forms.h"
#include "ui/headless/headless.h"

namespace {

using namespace ui;

class TPlainForm : public TForm {
  public:
    explicit TPlainForm(TApplication& application) : TForm(application) {
        SetCaption("Silent");
        SetClientSize(100, 100);
    }
};

class WindowlessTest : public testing::Test {
  protected:
    // No raw pointer to the widgetset is kept, unlike in the headless fixtures, since these tests
    // have no input or answers to script.
    std::unique_ptr<TApplication> app_ =
        std::make_unique<TApplication>(std::make_unique<headless::TWindowlessWidgetSet>());
};

TEST_F(WindowlessTest, Run_ShowsTheMainForm_AndEndsWithoutInput) {
    auto& form = app_->CreateForm<TPlainForm>();
    // The form still gets a non-null handle, so code that tests for one works without a desktop.
    EXPECT_NE(form.Handle(), nullptr);
    std::vector<std::string> log;
    form.OnShow = [&](TComponent&) { log.push_back("show"); };
    app_->Run();  // returns by itself: no message ever comes
    // Pumping after the loop has ended must also return at once and must not show the form again:
    // the log holds a single "show".
    app_->ProcessMessages();
    EXPECT_EQ(log, std::vector<std::string>{"show"});
}

TEST_F(WindowlessTest, EveryDialogIsDismissed_NothingIsOpened) {
    auto& form = app_->CreateForm<TPlainForm>();
    struct TCase {
        TMsgDlgType type;
        TMsgDlgButtons buttons;
    };
    const TCase cases[] = {
        {mtConfirmation, {mbYes, mbNo}},
        {mtWarning, {mbOK, mbCancel}},
        {mtError, {mbOK}},
        {mtInformation, {mbYes, mbNo, mbCancel}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The answer is mrCancel even for button sets without a Cancel button, so callers must
        // treat it as a possible result of any question.
        EXPECT_EQ(form.MessageDlg("question", c.type, c.buttons), mrCancel);
        EXPECT_EQ(app_->MessageDlg("question", c.type, c.buttons), mrCancel);
    }
    std::string folder = "C:\\Kept";
    // The initial directory differs from the variable's value, which would reveal a dismissed
    // dialog that copied it into the result.
    EXPECT_FALSE(form.SelectDirectory("Select Parent Folder", "D:\\", folder));
    EXPECT_EQ(folder, "C:\\Kept");
    EXPECT_FALSE(app_->OpenURL("https://example.org/")) << "nothing can open it";
}

TEST_F(WindowlessTest, AnErrorLeavingAHandler_IsContained) {
    auto& form = app_->CreateForm<TPlainForm>();
    bool after = false;
    app_->Guarded(form, [] { throw std::runtime_error("handler failed"); });
    // The second call shows that the guard still runs handlers after it has swallowed an error.
    app_->Guarded(form, [&] { after = true; });
    EXPECT_TRUE(after);
}

TEST_F(WindowlessTest, SystemColours_AreTheHeadlessOnes) {
    auto reference = std::make_unique<headless::THeadlessWidgetSet>();
    headless::TWindowlessWidgetSet windowless;
    for (int index : {0, 5, 8, 13, 15, 17, 18, 30}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(windowless.SystemColor(index), reference->SystemColor(index));
    }
    // Fixed values are checked as well, since the comparison above would still pass if both
    // widgetsets changed together.
    EXPECT_EQ(app_->ColorToRGB(clBtnFace), 0xF0F0F0u);
    EXPECT_EQ(app_->ColorToRGB(clWindowText), 0x000000u);
}

}  // namespace
