// The program from start to end on the headless widgetset: the start-up steps before the
// window exists, Delay pumping the application's messages, and the end, where the application
// frees what it owns last created first, so an object given to it while the window was
// created is gone before the window's destroy handler deletes a temporary payload.
#include "app/program.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/fmain.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/temp_folder.h"
#include "support/recording_os_services.h"
#include "support/shell.h"
#include "support/text.h"
#include "ui/headless/headless.h"

namespace {

using namespace ui;

// Stands for the archive component: records whether the payload file still existed when it
// was freed.
struct TPayloadUser {
    TPayloadUser(std::string file, std::vector<std::string>& log)
        : file_(std::move(file)), log_(log) {}
    ~TPayloadUser() {
        log_.push_back(rtl::FileExists(file_) ? "freed, payload still there" : "freed late");
    }
    std::string file_;
    std::vector<std::string>& log_;
};

TEST(Program, StartsRunsAndEnds_InOrder) {
    support::testing::TRecordingOsServices os;
    os.layout_names = {"English (United States)", "Persian"};
    const support::testing::TScopedOsServices installed(os);
    rtl_test::TempFolder folder;
    const std::string payload = folder.Path() + "\\kP3aQy0B.$$$";
    std::ofstream(rtl_test::FsPath(payload)) << "zip";

    auto widgetset = std::make_unique<headless::THeadlessWidgetSet>();
    headless::THeadlessWidgetSet& script = *widgetset;
    std::vector<std::string> log;
    std::vector<std::string> errors;
    app::TfrmMain* window = nullptr;

    const int exit_code = app::RunSetup(std::move(widgetset), [&](TApplication& application) {
        EXPECT_TRUE(support::IsPersianUser()) << "computed before the window";
        EXPECT_FALSE(os.layouts_asked.empty());
        EXPECT_TRUE(application.Scaled());
        application.OnException = [&](TComponent&, const std::exception& error) {
            errors.emplace_back(error.what());
        };
        ASSERT_NE(application.MainForm(), nullptr);
        window = static_cast<app::TfrmMain*>(application.MainForm());
        EXPECT_NE(window->WebPages, nullptr) << "FormCreate ran";
        window->InfoLoaded = true;  // as with a payload, so that showing the window goes on
        window->SetupFile = payload;
        window->SetupFileIsTemp = true;
        application.Own(std::make_unique<TPayloadUser>(payload, log));
        // While the loop runs: Delay pumps it, then the user closes the window.
        script.Post([&] {
            script.Post([&] { log.push_back("ran inside Delay"); });
            support::Delay(support::TPumpMode::pmPumpMessages, 0.001);
            log.push_back("Delay returned");
        });
        script.Post([&] {
            EXPECT_TRUE(window->Visible());
            headless::MouseClick(*window, headless::CenterOf(*window->lblClose));
        });
    });

    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"ran inside Delay", "Delay returned",
                                             "freed, payload still there"}));
    EXPECT_FALSE(rtl::FileExists(payload)) << "FormDestroy deleted the temporary payload";
    EXPECT_TRUE(errors.empty());   // (the widgetset went with the application)
    support::InitIsPersianUser();  // leave the process-wide flag as the platform has it
}

}  // namespace
