// A test fixture with the installer's window on the headless widgetset and the recording fake
// of the operating-system seam in place (a light theme and a user who is not an
// administrator unless a test says otherwise before calling Open).
#pragma once

#include <memory>

#include "app/fmain.h"
#include "gtest/gtest.h"
#include "support/recording_os_services.h"
#include "ui/forms.h"
#include "ui/headless/headless.h"

namespace app_test {

class MainWindowTest : public testing::Test {
  protected:
    // Creates the application and the window (running FormCreate).
    app::TfrmMain& Open() {
        auto widgetset = std::make_unique<ui::headless::THeadlessWidgetSet>();
        script_ = widgetset.get();
        application_ = std::make_unique<ui::TApplication>(std::move(widgetset));
        application_->SetScaled(true);
        application_->Initialize();
        form_ = &application_->CreateForm<app::TfrmMain>();
        return *form_;
    }

    support::testing::TRecordingOsServices os_;
    support::testing::TScopedOsServices installed_os_{os_};
    ui::headless::THeadlessWidgetSet* script_ = nullptr;
    std::unique_ptr<ui::TApplication> application_;
    app::TfrmMain* form_ = nullptr;
};

}  // namespace app_test
