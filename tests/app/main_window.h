// A test fixture with the installer's window on the headless widgetset and the recording fake
// of the operating-system seam in place (a light theme and a user who is not an
// administrator unless a test says otherwise before calling Open). The window runs as a
// program in a private folder (ProgramPath) with the arguments in `arguments_`; a test puts
// a payload beside it or appends one to it before calling Open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/fmain.h"
#include "gtest/gtest.h"
#include "rtl/temp_folder.h"
#include "support/recording_os_services.h"
#include "support/shell.h"
#include "ui/forms.h"
#include "ui/headless/headless.h"

namespace app_test {

class MainWindowTest : public testing::Test {
  protected:
    // Creates the application and the window (running FormCreate).
    app::TfrmMain& Open() {
        MakeApplication();
        form_ = &application_->CreateForm<app::TfrmMain>();
        return *form_;
    }

    // The window as its form description makes it, without running FormCreate.
    const app::TfrmMain& Describe() {
        MakeApplication();
        form_ = &application_->InsertComponent(std::make_unique<app::TfrmMain>(*application_));
        return *form_;
    }

    // The program's path: "Setup.exe" in the private folder (no such file unless a test
    // writes one).
    std::string ProgramPath() const { return program_folder_.Path() + "\\Setup.exe"; }
    std::string BesideProgram(const std::string& name) const {
        return program_folder_.Path() + "\\" + name;
    }

    support::testing::TRecordingOsServices os_;
    support::testing::TScopedOsServices installed_os_{os_};
    rtl_test::TempFolder program_folder_;
    std::vector<std::string> arguments_;
    ui::headless::THeadlessWidgetSet* script_ = nullptr;
    std::unique_ptr<ui::TApplication> application_;
    app::TfrmMain* form_ = nullptr;

  private:
    void MakeApplication() {
        auto widgetset = std::make_unique<ui::headless::THeadlessWidgetSet>();
        script_ = widgetset.get();
        application_ = std::make_unique<ui::TApplication>(std::move(widgetset));
        application_->SetExeName(ProgramPath());
        application_->SetArguments(arguments_);
        application_->SetScaled(true);
        application_->Initialize();
    }
};

// The window with the special folders, desktop and GUID of a typical user's machine (64-bit
// Windows) in the fake, and a private folder for destinations.
class PayloadWindowTest : public MainWindowTest {
  protected:
    PayloadWindowTest() {
        os_.folder_paths = {{16, "C:\\Users\\user\\Desktop"},
                            {28, "C:\\Users\\user\\AppData\\Local"},
                            {37, "C:\\Windows\\system32"},
                            {38, "C:\\Program Files (x86)"}};
        os_.desktop_folder = "C:\\Users\\user\\Desktop";
        // 64-bit Windows: a 32-bit build (the shipped one, linux32) runs under its emulation.
        os_.is_wow64 = true;
        os_.guid = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
        support::InitIsPersianUser();  // no layouts: not a Persian user
    }

    // The destination "Apps\Sample Synth" in the private folder, with ":\" as every accepted
    // destination has (on POSIX the drive-like part is an ordinary folder name).
    std::string Destination() const {
#ifdef _WIN32
        return target_.Path() + "\\Apps\\Sample Synth";
#else
        return target_.Path() + "\\C:\\Apps\\Sample Synth";
#endif
    }
    // A path in the form test_common's file helpers take.
    static std::string Fs(const std::string& path) {
        return rtl_test::Utf8Of(rtl_test::FsPath(path));
    }

    rtl_test::TempFolder target_;
};

}  // namespace app_test
