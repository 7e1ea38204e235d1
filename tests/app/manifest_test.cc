// A manifest without a title the installer can install is no manifest: ReadManifest answers
// as for a payload without one, and so Setup.exe /S ends with exit code 1 and the payload
// message (never the destination's exit code 2 and message), creating nothing; the window
// shows the same message. Usable manifests on both sides of each limit install.
#include "app/manifest.h"

#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "main_window.h"
#include "payload_zip.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/unzipper.h"

namespace {

using app_test::PayloadWindowTest;
using app_test::TZipEntry;

// `text` as UTF-16 (ASCII only), little- or big-endian, behind its byte-order mark.
std::string Utf16(const std::string& text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
        bytes += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return bytes;
}

// A line of `size` bytes (CR LF included) that names no key.
std::string Filler(std::size_t size) { return std::string(size - 2, '#') + "\r\n"; }

struct TManifestCase {
    const char* what;
    std::string content;
    std::optional<std::string> title;  // nullopt: no usable title, so no manifest
};

std::vector<TManifestCase> ManifestCases() {
    const std::size_t limit = app::kManifestMaxBytes;
    return {
        {"typical", "Title=Sample Synth\r\nVersion=2.4.1\r\n", "Sample Synth"},
        {"title of 128 characters", "Title=" + std::string(128, 'a'), std::string(128, 'a')},
        {"title ending at the last byte read", Filler(limit - 7) + "Title=A", "A"},
        {"a later usable title wins", "Title=\r\nTitle=B\r\n", "B"},
        {"no manifest lines at all", "", std::nullopt},
        {"no Title line", "Version=2.4.1\r\nWin64=a.exe\r\n", std::nullopt},
        {"empty title", "Title=\r\nVersion=1\r\n", std::nullopt},
        {"title of spaces only", "Title=   \r\n", std::nullopt},
        {"a later empty title wins", "Title=A\r\nTitle=\r\n", std::nullopt},
        {"byte-order mark before Title", "\xEF\xBB\xBFTitle=A\r\n", std::nullopt},
        {"UTF-16, little-endian", Utf16("Title=A\r\n", false), std::nullopt},
        {"UTF-16, big-endian", Utf16("Title=A\r\n", true), std::nullopt},
        {"title past byte 16,369", Filler(limit) + "Title=A\r\n", std::nullopt},
        {"title of 129 characters", "Title=" + std::string(129, 'a'), std::nullopt},
        {"title of 300 characters", "Title=" + std::string(300, 'a') + "\r\n", std::nullopt},
    };
}

TEST(ManifestTitle, ReadManifest_NoUsableTitleIsNoManifest) {
    rtl_test::TempFolder temp;
    for (const TManifestCase& c : ManifestCases()) {
        SCOPED_TRACE(c.what);
        const std::string file = temp / "Setup.dat";
        {
            rtl::TFileStream out(file, rtl::fmCreate);
            const std::string bytes = app_test::StoredZip({{"Info.txt", c.content}});
            out.WriteBuffer(bytes.data(), bytes.size());
        }
        zip::TAbUnZipper unzipper;
        unzipper.SetFileName(file);
        const std::optional<app::TManifest> manifest = app::ReadManifest(unzipper);
        ASSERT_EQ(manifest.has_value(), c.title.has_value());
        if (manifest) {
            EXPECT_EQ(manifest->title, c.title);
        }
    }
}

class ManifestInstallerTest : public PayloadWindowTest {};

TEST_F(ManifestInstallerTest, NoUsableTitle_Exit1AndThePayloadMessage) {
    const std::string corrupted =
        "File \"Setup.dat\" is corrupted!\rYou might need to download the Setup file again.";
    int run = 0;
    for (const TManifestCase& c : ManifestCases()) {
        SCOPED_TRACE(c.what);
        const std::vector<TZipEntry> payload = {{"Info.txt", c.content}, {"data/a.txt", "a"}};
        test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(payload));
        // A log of its own for each run: the window holds its log open while it lives.
        const std::string log = BesideProgram("setup" + std::to_string(++run) + ".log");
        arguments_ = {"/S", "/D=" + Destination(), "/LOG=" + log};
        app::TfrmMain& silent = Open();
        const int exit_code = app::RunMainWindow(*application_, silent);
        const std::string log_text = test_common::ReadFile(Fs(log));
        if (c.title) {
            EXPECT_EQ(exit_code, app::kExitInstalled) << log_text;
            EXPECT_TRUE(rtl::DirectoryExists(Destination()));
            ASSERT_TRUE(rtl::DeleteDirectoryContents(target_.Path())) << rtl::GetLastOSError();
            continue;
        }
        EXPECT_EQ(exit_code, app::kExitCannotStart) << log_text;
        EXPECT_NE(log_text.find("message: File \"Setup.dat\" is corrupted!"), std::string::npos)
            << log_text;
        EXPECT_EQ(log_text.find("destination"), std::string::npos) << log_text;
        EXPECT_FALSE(rtl::DirectoryExists(Destination())) << "nothing is created";
        EXPECT_TRUE(script_->Dialogs().empty()) << "no box in the silent mode";

        // The window: the same message, once, and the end.
        arguments_ = {};
        app::TfrmMain& window = Open();
        EXPECT_FALSE(window.InfoLoaded);
        window.Show();
        ASSERT_EQ(script_->Dialogs().size(), 1u);
        EXPECT_EQ(script_->Dialogs()[0].text, corrupted);
        EXPECT_TRUE(application_->Terminated());
    }
}

}  // namespace
