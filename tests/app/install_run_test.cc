// The installation run without a window: TInstallRun over an open payload, the recording fake
// of the operating-system seam and a host that records what it is asked and told. No form,
// no control: what the window and the unattended mode share is all here.
#include "app/install_run.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/installation.h"
#include "app/uninstall.h"
#include "common/test_common.h"
#include "gtest/gtest.h"
#include "held_file.h"
#include "main_window.h"
#include "payload_zip.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/temp_folder.h"
#include "support/recording_os_services.h"
#include "support/shell.h"
#include "uninstaller/install_record.h"
#include "zip/unzipper.h"

namespace {

using app::IInstallRunHost;
using app::TRunResult;
using app_test::TZipEntry;

// Records every call in order; answers the questions with `answer`.
class TRecordingHost final : public IInstallRunHost {
  public:
    // Records the message as the number of its enum value and the text only up to its first
    // carriage return, so "tell 2: 1 file could not be installed:" matches whatever lines follow
    // it. A text without a carriage return is kept whole, since find then returns npos. Every
    // question gets the same reply.
    bool Tell(TMessage message, const std::string& text) override {
        calls.push_back("tell " + std::to_string(static_cast<int>(message)) + ": " +
                        text.substr(0, text.find('\r')));
        return answer;
    }
    // Takes the scripted answers from the front. Once they run out the reply is Cancel, so a run
    // that asks more often than a case foresees ends instead of asking for ever; on_in_use is not
    // called for that default reply.
    TInUseAnswer FileInUse(const std::string& text) override {
        calls.push_back("in use " + text);
        if (in_use_answers.empty()) {
            return TInUseAnswer::iaCancel;
        }
        // Copied before the erase, which would invalidate a reference to the front element.
        const TInUseAnswer next = in_use_answers.front();
        in_use_answers.erase(in_use_answers.begin());
        // The hook runs before the answer is returned, so whatever it releases is already free
        // when the run acts on a Retry.
        if (on_in_use) {
            on_in_use();
        }
        return next;
    }
    void FolderChanged(const std::string& folder) override { calls.push_back("folder " + folder); }
    // Starts nothing: it notes the folder it was given, and restart_result decides whether the
    // restart counts as having worked.
    bool RestartElevated(const std::string& folder) override {
        calls.push_back("restart " + folder);
        return restart_result;
    }
    void Installing() override { calls.push_back("installing"); }
    void Installed() override { calls.push_back("installed"); }
    app::TFinishOptions FinishOptions() override {
        calls.push_back("finish options");
        // Called before the options are returned, so a test can look at the disk at the very
        // moment the run asks for them.
        if (on_finish_options) {
            on_finish_options();
        }
        return finish;
    }
    void Cancelled() override { calls.push_back("cancelled"); }
    void Launched() override { calls.push_back("launched"); }
    void OpenWebPage(const std::string& address) override { calls.push_back("page " + address); }
    // Not recorded in calls: how often the run polls for a quit must not matter to the tests that
    // compare the whole call list.
    bool QuitRequested() override { return quit; }
    support::TWindowHandle OwnerWindow() override { return {}; }

    // True agrees to every Tell that is a question, such as the offer to restart with
    // administrator rights.
    bool answer = true;
    bool quit = false;
    bool restart_result = true;
    std::vector<TInUseAnswer> in_use_answers;  // in order; then Cancel
    std::function<void()> on_in_use;           // after an answer is taken
    app::TFinishOptions finish;
    std::function<void()> on_finish_options;
    std::vector<std::string> calls;
};

// The recording fake with a typical user's folders, destinations in a private folder
// (app_test::PayloadWindowTest), and no window at all.
class InstallRunTest : public app_test::PayloadWindowTest {
  protected:
    // Opens `entries` as the payload.
    void OpenPayload(const std::vector<TZipEntry>& entries) {
        // The same path for each payload, so a test can open several one after the other and each
        // replaces the last.
        const std::string file = payload_folder_.Path() + "\\Setup.dat";
        test_common::WriteFile(Fs(file), app_test::StoredZip(entries));
        // The payload's folders are made as needed and each item keeps its relative path;
        // data/a.txt must land in data below the destination and not beside s.exe.
        unzipper_.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
        unzipper_.SetBaseDirectory("");  // an earlier case's folder may be gone
        // Comes last: the zip must be complete on disk and the options set before the unzipper is
        // pointed at it. Anything set on ZipArchive() itself, such as an ExtractHelper, is set by
        // the tests after this call.
        unzipper_.SetFileName(file);
    }

    // The order matters: a test below damages the item at index 3, data/a.txt, which is also the
    // last to be extracted. There is no uninstall.exe, so an installation of this payload gets
    // uninstall.bat but no installation record.
    static std::vector<TZipEntry> Payload() {
        return {{"Info.txt", "Title=Sample Synth\r\n"},
                {"s.exe", "program"},
                {"data/", ""},
                {"data/a.txt", "a"}};
    }

    // The caption's trailing space is deliberate input: it is expected unchanged in the
    // installation record and in DisplayVersion.
    static app::TApplicationFacts Facts() {
        app::TApplicationFacts facts;
        facts.title = "Sample Synth";
        facts.display_name = "Sample Synth";
        facts.version_caption = "v1.0 ";
        facts.win32_exe = "s.exe";
        facts.win64_exe = "s.exe";
        // The second text must be passed over: a finished run is expected to open exactly one
        // page, the first.
        facts.web_pages = {"https://example.com/thanks", "not a web address"};
        return facts;
    }

    // Declared before the unzipper and so destroyed after it: the unzipper lets go of the payload
    // before the folder that holds it goes.
    rtl_test::TempFolder payload_folder_;
    zip::TAbUnZipper unzipper_;
    TRecordingHost host_;
    app::TInstallLog log_;
};

// Compares the complete call list, so a step that is added, dropped or moved fails here. It then
// checks what the run left on disk and in the fake: the files, one shortcut, one started program
// and one registry entry.
TEST_F(InstallRunTest, Install_WithoutAWindow_StepsInOrder_FinishOptionsReadAfterExtraction) {
    OpenPayload(Payload());
    host_.finish = {true, true, false};
    // Starts as false, so the test also fails if the run never asks for the finish options.
    bool extracted_before_finish_options = false;
    // Looks for the last item of the payload: if data\a.txt is there, the extraction had reached
    // its end when the options were asked for.
    host_.on_finish_options = [&] {
        extracted_before_finish_options = rtl::FileExists(Destination() + "\\data\\a.txt");
    };
    app::TInstallRun run(unzipper_, host_, log_);
    app::TInstallOptions options;
    // Names only the parent folder. The run appends the title, Apps becoming Apps\Sample Synth,
    // and reports the result through FolderChanged; that is why "folder" heads the expected calls
    // here and is absent where a test passes Destination() itself. Off Windows the drive is an
    // ordinary folder called C: inside the temporary one.
    options.folder_text = target_.Path() +
#ifdef _WIN32
                          "\\Apps";
#else
                          "\\C:\\Apps";
#endif
    EXPECT_EQ(run.Install(Facts(), options), TRunResult::rrInstalled);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"folder " + Destination(), "installing",
                                                     "installed", "finish options", "launched",
                                                     "page https://example.com/thanks"}));
    EXPECT_TRUE(extracted_before_finish_options);
    EXPECT_TRUE(run.Started() && run.Done() && run.UninstallEntryWritten());
    EXPECT_EQ(run.Folder(), Destination());
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\s.exe")), "program");
    EXPECT_TRUE(rtl::FileExists(Destination() + "\\uninstall.bat"));
    // ASSERT rather than EXPECT, because the next line indexes the vector and an empty one must
    // end the test first.
    ASSERT_EQ(os_.links.size(), 1u);
    EXPECT_EQ(os_.links[0].target, Destination() + "\\s.exe");
    ASSERT_EQ(os_.processes.size(), 1u);
    EXPECT_NE(os_.processes[0].command_line.find(Destination() + "\\s.exe"), std::string::npos);
    EXPECT_EQ(os_.registry.size(), 1u);

    // A second Install checks the folder again and does nothing more.
    host_.calls.clear();
    // This text already ends in the title, so the folder check has no change to report, and an
    // empty call list shows that the second Install neither asked nor announced anything.
    options.folder_text = Destination();
    EXPECT_EQ(run.Install(Facts(), options), TRunResult::rrAlreadyStarted);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(os_.registry.size(), 1u);
}

// Four ways for a run to end without being done. Whatever the reason, none may leave a registry
// entry or a shortcut; they differ in what is told and in whether the destination folder remains.
TEST_F(InstallRunTest, Install_Outcomes_RefusedFailedInterruptedRemoved) {
    struct Case {
        const char* what;
        bool damaged;  // one item fails its CRC-32
        bool quit;     // a quit request arrives with the first progress report
        bool removal;  // ... together with the agreed removal
        std::string folder_text;
        TRunResult result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"refused destination",
         false,
         false,
         false,
         "relative\\folder",
         TRunResult::rrRefused,
         {"folder relative\\folder\\Sample Synth",
          "tell 1: The destination folder you selected is invalid!"}},
        {"a damaged item",
         true,
         false,
         false,
         Destination(),
         TRunResult::rrItemsFailed,
         {"installing", "tell 2: 1 file could not be installed:"}},
        {"quit", false, true, false, Destination(), TRunResult::rrInterrupted, {"installing"}},
        {"quit and removal",
         false,
         true,
         true,
         Destination(),
         TRunResult::rrRemoved,
         {"installing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtl::RemoveDir(Destination());
        std::vector<TZipEntry> entries = Payload();
        // Index 3 is data/a.txt, the last item. The items before it are written normally, so the
        // message counts 1 file and the destination folder still exists after the run.
        entries[3].damaged = c.damaged;
        OpenPayload(entries);
        host_.calls.clear();
        host_.quit = false;
        // A run serves for one installation, as a second Install returns rrAlreadyStarted, so each
        // case builds its own.
        app::TInstallRun run(unzipper_, host_, log_);
        // Raises the quit from inside the extraction, as a person's click would arrive, and then
        // sets abort to make the unzipper stop. The handler refers to the run and to the case, so
        // it is set after the run exists and must be cleared before both go out of scope.
        unzipper_.OnArchiveProgress = [&](zip::TAbObject&, std::uint8_t, bool& abort) {
            if (c.quit) {
                host_.quit = true;
                if (c.removal) {
                    run.RequestRemoval();  // waits for the extraction to stop
                    // Still extracting after the request: RequestRemoval has only noted the wish.
                    // The removal itself happens inside Install once the extraction has stopped,
                    // which is why Install returns rrRemoved and the folder is gone without a
                    // further call.
                    EXPECT_TRUE(run.Extracting());
                }
            }
            abort = host_.quit;
        };
        app::TInstallOptions options;
        options.folder_text = c.folder_text;
        EXPECT_EQ(run.Install(Facts(), options), c.result);
        EXPECT_EQ(host_.calls, c.calls);
        EXPECT_FALSE(run.Done());
        EXPECT_FALSE(run.Extracting());
        EXPECT_TRUE(os_.registry.empty());
        EXPECT_TRUE(os_.links.empty());
        // After rrRemoved the folder is gone already, and a refused destination was never made. A
        // failed or interrupted run keeps what it wrote until someone agrees to the removal; with
        // no extraction going on, RequestRemoval then acts before it returns.
        if (c.result == TRunResult::rrRemoved) {
            EXPECT_FALSE(rtl::DirectoryExists(Destination())) << "the removal ran";
        } else if (c.result != TRunResult::rrRefused) {
            EXPECT_TRUE(rtl::DirectoryExists(Destination()));
            run.RequestRemoval();  // as the window's close does, once asked
            EXPECT_FALSE(rtl::DirectoryExists(Destination()));
        }
        // The handler holds references to this iteration's run and case; left in place, it would
        // refer to objects that no longer exist.
        unzipper_.OnArchiveProgress = nullptr;
    }
}

// A file the run would replace is in use: asked before anything changes; Retry checks again,
// Cancel ends with the run not begun and the earlier files as they were, Close asks the holders
// to close once and gives up when they do not.
TEST_F(InstallRunTest, Install_FilesInUse_RetryCancelClose) {
    using TInUseAnswer = IInstallRunHost::TInUseAnswer;
    // Of the payload's files only this one is reported as held, so each question and each close
    // request must name it and nothing else.
    const std::string held = Destination() + "\\s.exe";
    // Several holders are joined with a comma in one question. This text serves every case that
    // has programs; the case without any expects "another program" in their place.
    const std::string question_held_by_host =
        "in use " + held +
        " is in use by Host (process 7), Other (process 9). Close it, then "
        "press Retry.";
    struct Case {
        const char* what;
        std::vector<std::string> programs;
        std::vector<TInUseAnswer> answers;
        bool released_after_first;  // the holder lets go after the first answer
        // Whether the fake lets the file go when it is asked to close the holders. This alone
        // separates "closed", which installs, from "not closed", which ends in rrFilesInUse after
        // the same single question and single request.
        bool close_releases;
        TRunResult result;
        std::size_t questions;
        std::size_t close_requests;
    };
    const Case cases[] = {
        {"cancel",
         {"Host (process 7)", "Other (process 9)"},
         {TInUseAnswer::iaCancel},
         false,
         true,
         TRunResult::rrFilesInUse,
         1,
         0},
        {"retry once released",
         {"Host (process 7)", "Other (process 9)"},
         {TInUseAnswer::iaRetry},
         true,
         true,
         TRunResult::rrInstalled,
         1,
         0},
        {"retry still held, then cancel",
         {"Host (process 7)", "Other (process 9)"},
         {TInUseAnswer::iaRetry, TInUseAnswer::iaCancel},
         false,
         true,
         TRunResult::rrFilesInUse,
         2,
         0},
        {"closed",
         {"Host (process 7)", "Other (process 9)"},
         {TInUseAnswer::iaCloseThem},
         false,
         true,
         TRunResult::rrInstalled,
         1,
         1},
        {"not closed",
         {"Host (process 7)", "Other (process 9)"},
         {TInUseAnswer::iaCloseThem},
         false,
         false,
         TRunResult::rrFilesInUse,
         1,
         1},
        {"holder unknown",
         {},
         {TInUseAnswer::iaCancel},
         false,
         true,
         TRunResult::rrFilesInUse,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that installs leaves the new files behind, so every case starts from an empty
        // destination and plants its own earlier versions of the two files.
        std::filesystem::remove_all(rtl_test::FsPath(Destination()));
        rtl::ForceDirectories(Destination() + "\\data");
        test_common::WriteFile(Fs(held), "earlier");
        test_common::WriteFile(Fs(Destination() + "\\data\\a.txt"), "earlier a");
        OpenPayload(Payload());
        os_.registry.clear();
        os_.close_requests.clear();
        // Set before Install, so the run's check finds the file held before anything is extracted.
        // An empty program list still counts as in use; the holder is just unknown.
        os_.files_in_use = {{held, {true, c.programs}}};
        os_.close_releases_files = c.close_releases;
        host_.calls.clear();
        host_.in_use_answers = c.answers;
        // Runs between the answer and the run's next check. With "retry once released" that check
        // finds the file free and one question is enough; with "retry still held" nothing changes,
        // so a second question follows and its answer is Cancel.
        host_.on_in_use = [&] {
            if (c.released_after_first) {
                os_.files_in_use.clear();
            }
        };
        app::TInstallRun run(unzipper_, host_, log_);
        app::TInstallOptions options;
        options.folder_text = Destination();
        EXPECT_EQ(run.Install(Facts(), options), c.result);
        std::size_t questions = 0;
        for (const std::string& call : host_.calls) {
            // A test for the beginning of the string: with 0 as the last allowed position, rfind
            // can match only at index 0.
            if (call.rfind("in use ", 0) == 0) {
                ++questions;
                EXPECT_EQ(call, c.programs.empty()
                                    ? "in use " + held +
                                          " is in use by another program. Close it, then press "
                                          "Retry."
                                    : question_held_by_host);
            }
        }
        EXPECT_EQ(questions, c.questions);
        // Must be an ASSERT: the case with one request reads element 0 below.
        ASSERT_EQ(os_.close_requests.size(), c.close_requests);
        if (c.close_requests != 0) {
            // The request names the held file alone and not data\a.txt, which the run would
            // replace as well but nobody holds.
            EXPECT_EQ(os_.close_requests[0], std::vector<std::string>{held});
        }
        // A run that gave up here must be as if it had never begun: not started, no "installing"
        // announced, both earlier files with their old content, and neither uninstall.bat nor a
        // registry entry.
        if (c.result == TRunResult::rrFilesInUse) {
            EXPECT_FALSE(run.Started());
            EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "installing"), 0);
            EXPECT_EQ(test_common::ReadFile(Fs(held)), "earlier");
            EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\data\\a.txt")), "earlier a");
            EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.bat"));
            EXPECT_TRUE(os_.registry.empty());
        } else {
            EXPECT_EQ(test_common::ReadFile(Fs(held)), "program");
            EXPECT_EQ(os_.registry.size(), 1u);
        }
    }
    // The hook captured the loop's case by reference, and that case is out of reach once the loop
    // ends.
    host_.on_in_use = nullptr;
}

// The scope decides the root of the entry; /ALLUSERS without administrator rights restarts
// elevated before anything is made, and the shortcut goes to the desktop the options name.
TEST_F(InstallRunTest, Install_Scope_RootAndElevation) {
    using app::TInstallScope;
    struct Case {
        const char* what;
        TInstallScope scope;
        bool admin;
        support::TRootKey root;
    };
    // Every mix of scope and rights that can install directly. Automatic follows the rights, while
    // an explicit current user stays with that root even for an administrator. All users without
    // administrator rights is missing because it restarts instead; the second loop covers it.
    const Case cases[] = {
        {"automatic, administrator", TInstallScope::isAutomatic, true,
         support::TRootKey::rkLocalMachine},
        {"automatic, user", TInstallScope::isAutomatic, false, support::TRootKey::rkCurrentUser},
        {"all users, administrator", TInstallScope::isAllUsers, true,
         support::TRootKey::rkLocalMachine},
        {"current user, administrator", TInstallScope::isCurrentUser, true,
         support::TRootKey::rkCurrentUser},
        {"current user, user", TInstallScope::isCurrentUser, false,
         support::TRootKey::rkCurrentUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(rtl_test::FsPath(Destination()));
        OpenPayload(Payload());
        os_.registry.clear();
        os_.links.clear();
        os_.is_admin = c.admin;
        host_.finish = {true, false, false};
        app::TInstallRun run(unzipper_, host_, log_);
        app::TInstallOptions options;
        options.folder_text = Destination();
        options.scope = c.scope;
        // A folder unlike the fake's own desktop, so the link path below shows that the option
        // wins, with either registry root.
        options.user_desktop = "D:\\Users\\me\\Desktop";
        ASSERT_EQ(run.Install(Facts(), options), TRunResult::rrInstalled);
        ASSERT_EQ(os_.registry.size(), 1u);
        // The fake's registry is keyed by a pair of root and key path, so first.first is the root
        // the entry was written under.
        EXPECT_EQ(os_.registry.begin()->first.first, c.root);
        ASSERT_EQ(os_.links.size(), 1u);
        EXPECT_EQ(os_.links[0].link_file, "D:\\Users\\me\\Desktop\\Sample Synth.lnk");
    }

    // For all users without administrator rights: the offer, then the restart or nothing.
    os_.is_admin = false;
    // The host agrees to the offer both times, so only the outcome of the restart differs:
    // rrRestarting when it worked, rrRefused when it did not.
    for (const bool restarted : {true, false}) {
        SCOPED_TRACE(restarted ? "restarted" : "restart refused");
        std::filesystem::remove_all(rtl_test::FsPath(Destination()));
        os_.registry.clear();
        host_.calls.clear();
        host_.restart_result = restarted;
        app::TInstallRun run(unzipper_, host_, log_);
        app::TInstallOptions options;
        options.folder_text = Destination();
        options.scope = TInstallScope::isAllUsers;
        EXPECT_EQ(run.Install(Facts(), options),
                  restarted ? TRunResult::rrRestarting : TRunResult::rrRefused);
        // The restart is handed the destination folder, so the choice already made is not lost.
        // Neither "installing" nor a second message may follow.
        EXPECT_EQ(host_.calls, (std::vector<std::string>{
                                   "tell 0: Installing for all users needs administrator rights.",
                                   "restart " + Destination()}));
        EXPECT_FALSE(rtl::DirectoryExists(Destination())) << "nothing is made before";
        EXPECT_FALSE(run.Started());
    }
    host_.restart_result = true;
}

// Paths past 260 characters install; one that no system can hold (10,000 characters) fails
// alone, with the system's reason, and the items after it are installed.
TEST_F(InstallRunTest, Install_LongPaths_OnlyTheImpossibleItemFails) {
    std::string deep;
    // Each round adds 61 characters, 60 letters and the separator, so the loop stops after five
    // rounds at 305. The single names stay short; only the whole path is long, and the
    // destination's own length comes on top.
    while (deep.size() < 300) {
        deep += std::string(60, 'd') + "/";
    }
    std::string impossible;
    // Rounds of 101 characters: 99 of them give 9999, still below the limit, so a hundredth brings
    // the length to 10100.
    while (impossible.size() < 10000) {
        impossible += std::string(100, 'x') + "/";
    }
    std::vector<TZipEntry> entries = Payload();
    entries.push_back({deep + "deep.txt", "deep"});
    entries.push_back({impossible + "never.txt", "never"});
    // Comes after the impossible item on purpose: it is installed only if the run goes on past a
    // failure.
    entries.push_back({"z.txt", "after"});
    OpenPayload(entries);
    app::TInstallRun run(unzipper_, host_, log_);
    app::TInstallOptions options;
    options.folder_text = Destination();
    EXPECT_EQ(run.Install(Facts(), options), TRunResult::rrItemsFailed);
    // Exactly "installing" and the failure message. The count is asserted first because the next
    // line reads the second call.
    ASSERT_EQ(host_.calls.size(), 2u);
    EXPECT_EQ(host_.calls[1], "tell 2: 1 file could not be installed:");
    // The zip's forward slashes stay in this path after the backslash of the destination; Fs turns
    // the mixture into a path the test can open.
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\" + deep + "deep.txt")), "deep");
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\z.txt")), "after");
    run.RequestRemoval();
    EXPECT_FALSE(rtl::DirectoryExists(Destination())) << "the long folders go with the rest";
}

}  // namespace

namespace {

// The installation record a finished run writes beside uninstall.bat: every file it installed
// with its catalog size and CRC-32 (the manifest at any depth left out), every folder of the
// payload there once, outer first, the shortcut and the registry key; read back by the
// uninstaller's own reader. None in portable mode, and none without the payload's
// uninstall.exe (the script removes such an installation and does not know the record).
TEST_F(InstallRunTest, Install_WritesTheInstallationRecord_ForTheUninstaller) {
    // Two literals, because a hexadecimal escape takes every hexadecimal digit that follows it: in
    // one literal the "e" would become part of \x9F. The bytes are UTF-8.
    const std::string kNonAscii =
        "Gr\xC3\xBC\xC3\x9F"
        "e";
    struct TCase {
        const char* name;
        std::vector<TZipEntry> payload;
        bool portable;
        std::vector<std::string> files;    // relative, in the record's order; empty: no record
        std::vector<std::string> folders;  // relative
    };
    // The non-ASCII folder has no entry of its own and appears only in a file's name, yet it must
    // be recorded, after its parent "data". The Info.txt in docs is left out of the files while
    // the folder docs is still listed.
    const std::vector<TZipEntry> with_folders = {
        {"Info.txt", "Title=Sample Synth\r\n"},
        {"s.exe", "program"},
        {"data/", ""},
        {"data/" + kNonAscii + "/\xE6\x97\xA5.txt", "nihongo"},
        {"docs/Info.txt", "not the manifest, not installed"},
        {"uninstall.exe", "MZ uninstaller"}};
    const TCase cases[] = {
        {"folders, non-ASCII names, a folder only in a name",
         with_folders,
         false,
         {"s.exe", "data\\" + kNonAscii + "\\\xE6\x97\xA5.txt", "uninstall.exe"},
         {"data", "data\\" + kNonAscii, "docs"}},
        {"portable", with_folders, true, {}, {}},
        {"no uninstall.exe", Payload(), false, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh target for each case, so an uninstall.dat from an earlier case cannot be taken
        // for this one's.
        rtl_test::TempFolder target;
        OpenPayload(c.payload);
        host_.finish = {true, false, false};
        app::TInstallRun run(unzipper_, host_, log_);
        app::TInstallOptions options;
        options.portable = c.portable;
#ifdef _WIN32
        options.folder_text = target.Path() + "\\Apps";
#else
        options.folder_text = target.Path() + "\\C:\\Apps";
#endif
        ASSERT_EQ(run.Install(Facts(), options), TRunResult::rrInstalled);
        const std::string folder = options.folder_text + "\\Sample Synth";
        const std::string bytes = test_common::ReadFile(Fs(folder + "\\uninstall.dat"));
        // Cases without a record leave here and skip the clearing of the registry at the end of
        // the loop. The case with a record comes first, so registry.begin() below is its own
        // entry; keep that in mind when adding or reordering cases.
        if (c.files.empty()) {
            EXPECT_EQ(bytes, "") << "no record";
            continue;
        }
        uninstaller::TInstallRecord record;
        std::string error;
        ASSERT_TRUE(uninstaller::ParseInstallRecord(bytes, record, error)) << error;
        EXPECT_EQ(record.title, "Sample Synth");
        EXPECT_EQ(record.version, "v1.0 ");
        EXPECT_EQ(record.folder, folder);
        // The test sets neither a scope nor administrator rights, so the defaults decide, and they
        // lead to the current user's root.
        EXPECT_EQ(record.root, support::TRootKey::rkCurrentUser);
        EXPECT_EQ(record.key,
                  "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                  "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}");
        // With no user_desktop in the options the shortcut goes to the desktop among the fake's
        // folders.
        EXPECT_EQ(record.shortcut, "C:\\Users\\user\\Desktop\\Sample Synth.lnk");
        EXPECT_TRUE(record.plugin_links.empty());
        EXPECT_EQ(record.folders, c.folders);
        std::vector<std::string> files;
        for (const uninstaller::TRecordedFile& file : record.files) {
            files.push_back(file.relative);
            // The catalog's size and CRC-32 are those of the file the run wrote.
            const std::string content = test_common::ReadFile(Fs(folder + "\\" + file.relative));
            // Compared with the bytes read back from disk, so a record that merely repeats wrong
            // catalog values would fail.
            EXPECT_EQ(file.size_bytes, content.size()) << file.relative;
            EXPECT_EQ(file.crc32, zip::Crc32OfBytes(content)) << file.relative;
        }
        EXPECT_EQ(files, c.files);
        // The quotes are part of the value: the folder contains a space, and without them the
        // command would break apart at "Sample".
        EXPECT_EQ(os_.registry.begin()->second.at("UninstallString"),
                  "\"" + folder + "\\uninstall.exe\"");
        os_.registry.clear();
    }
}

}  // namespace

namespace {

constexpr char kAppId[] = "{C4E168C0-C549-5E4B-A3F6-B71C38411115}";

// Every file below `folder` (relative, "/" separators) with its content.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> tree;
    const std::filesystem::path root = rtl_test::FsPath(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Works on the path text alone, and generic_string gives "/" on every system, so the
        // expected trees read the same everywhere.
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        // A folder gets a trailing "/" and empty content. Empty folders therefore show up in a
        // comparison, and a folder cannot pass for an empty file of the same name.
        tree[relative + (entry.is_directory() ? "/" : "")] =
            entry.is_directory() ? "" : test_common::ReadFile(rtl_test::Utf8Of(entry.path()));
    }
    return tree;
}

}  // namespace

// Puts a second installation over a first one. Version 1 is installed by a real run, so the record
// and the registry entry that the update relies on are those the program writes itself; the tests
// then compare the folder tree and the registry before and after.
class UpdateRunTest : public InstallRunTest {
  protected:
    static std::vector<TZipEntry> Version1() {
        return {{"Info.txt", "Title=Sample Synth\r\nVersion=1.0\r\n"},
                {"s.exe", "program 1"},
                {"old.txt", "only in version 1"},
                {"olddir/", ""},
                {"olddir/x.txt", "x"},
                {"data/", ""},
                {"data/a.txt", "a"},
                {"uninstall.exe", "MZ uninstaller"}};
    }
    // Against version 1, old.txt and olddir are gone, new.txt is added, s.exe has new content and
    // data/a.txt is the same, so one update covers removing, adding, replacing and keeping.
    static std::vector<TZipEntry> Version2() {
        return {{"Info.txt", "Title=Sample Synth\r\nVersion=2.0\r\n"},
                {"s.exe", "program 2"},
                {"new.txt", "new in version 2"},
                {"data/", ""},
                {"data/a.txt", "a"},
                {"uninstall.exe", "MZ uninstaller"}};
    }
    static app::TApplicationFacts Facts(const char* version) {
        app::TApplicationFacts facts = InstallRunTest::Facts();
        facts.version_caption = version;
        facts.web_pages.clear();
        // Both versions share this identifier, and the uninstall key ends in it, so the second run
        // finds and rewrites the first one's entry instead of adding another.
        facts.app_id = kAppId;
        return facts;
    }
    app::TInstallOptions Options() const {
        app::TInstallOptions options;
        options.folder_text = Destination();
        return options;
    }
    // Installs version 1 and adds a file of the person's own in one of its folders.
    void InstallVersion1() {
        OpenPayload(Version1());
        app::TInstallRun run(unzipper_, host_, log_);
        // A failed ASSERT returns from this helper only; the calling test goes on, so later
        // failures in a test may stem from here.
        ASSERT_EQ(run.Install(Facts("v1.0 "), Options()), TRunResult::rrInstalled);
        // Written after the run, so the record knows neither this file nor the next. One lies in a
        // folder that version 2 keeps, the other in a folder that it drops.
        test_common::WriteFile(Fs(Destination() + "\\data\\mine.txt"), "the person's");
        test_common::WriteFile(Fs(Destination() + "\\olddir\\mine.txt"), "the person's");
    }
    // Drops the first character of the prefix, the backslash. The fake's registry holds the key
    // without it, whereas the record keeps it, hence the "\\" + Key() where the record is checked.
    static std::string Key() { return std::string(app::kUninstallKeyPrefix).substr(1) + kAppId; }
};

// The update must take away what the record of version 1 lists and version 2 lacks, and nothing
// else: files the person added stay, and so does a folder that still holds one.
TEST_F(UpdateRunTest, Update_OneEntry_StaleFilesGone_NothingElse) {
    InstallVersion1();
    ASSERT_EQ(os_.registry.size(), 1u);
    ASSERT_EQ(os_.registry.begin()->first.second, Key());

    OpenPayload(Version2());
    app::TInstallRun run(unzipper_, host_, log_);
    ASSERT_EQ(run.Install(Facts("v2.0 "), Options()), TRunResult::rrInstalled);

    ASSERT_EQ(os_.registry.size(), 1u) << "the entry is rewritten, not added";
    const auto& values = os_.registry.at({support::TRootKey::rkCurrentUser, Key()});
    EXPECT_EQ(values.at("DisplayVersion"), "v2.0 ");
    EXPECT_EQ(values.at("InstallLocation"), Destination());
    std::map<std::string, std::string> tree = Tree(Destination());
    // The script and the record are generated, so they are taken out before the comparison; the
    // record is then parsed and checked by its fields.
    tree.erase("uninstall.bat");
    const std::string record = tree["uninstall.dat"];
    tree.erase("uninstall.dat");
    const std::map<std::string, std::string> expected = {
        {"s.exe", "program 2"},
        {"new.txt", "new in version 2"},
        {"data/", ""},
        {"data/a.txt", "a"},
        {"data/mine.txt", "the person's"},  // not in the record: left alone
        {"olddir/", ""},                    // holds the person's file: stays
        {"olddir/mine.txt", "the person's"},
        {"uninstall.exe", "MZ uninstaller"}};
    EXPECT_EQ(tree, expected) << "old.txt and olddir/x.txt gone, nothing set aside left";
    uninstaller::TInstallRecord parsed;
    std::string error;
    ASSERT_TRUE(uninstaller::ParseInstallRecord(record, parsed, error)) << error;
    EXPECT_EQ(parsed.version, "v2.0 ");
    EXPECT_EQ(parsed.key, "\\" + Key());
    // s.exe, new.txt, data/a.txt and uninstall.exe: the manifest is not counted, and neither are
    // the person's files.
    ASSERT_EQ(parsed.files.size(), 4u);

    // Without the person's file, the emptied folder goes too.
    std::filesystem::remove(rtl_test::FsPath(Destination() + "\\olddir\\mine.txt"));
    // Going back to version 1 brings olddir/x.txt back and records it. The next update deletes
    // that file and finds the folder empty, so this time olddir must go.
    OpenPayload(Version1());
    app::TInstallRun downgrade(unzipper_, host_, log_);
    ASSERT_EQ(downgrade.Install(Facts("v1.0 "), Options()), TRunResult::rrInstalled);
    OpenPayload(Version2());
    app::TInstallRun again(unzipper_, host_, log_);
    ASSERT_EQ(again.Install(Facts("v2.0 "), Options()), TRunResult::rrInstalled);
    EXPECT_EQ(Tree(Destination()).count("olddir/"), 0u);
    EXPECT_EQ(os_.registry.size(), 1u);
}

// Whatever stops the update, the tree and the registry must equal the snapshots taken just before
// it, including version 1's own uninstall.dat and uninstall.bat.
TEST_F(UpdateRunTest, FailedOrInterruptedUpdate_LeavesVersion1ByteForByte) {
    enum TFault { fRegistryRefused, fInterrupted, fItemFails };
    struct TCase {
        const char* name;
        TFault fault;
        TRunResult result;
    };
    const TCase cases[] = {
        {"the entry cannot be written (unattended)", fRegistryRefused, TRunResult::rrIncomplete},
        {"quit during the extraction, removal agreed", fInterrupted, TRunResult::rrInterrupted},
        {"an item fails, removal agreed", fItemFails, TRunResult::rrItemsFailed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        rtl_test::TempFolder fresh;
        std::filesystem::remove_all(rtl_test::FsPath(Destination()));
        os_.registry.clear();
        // Both switches are turned off before version 1 is installed, which needs a registry that
        // accepts the entry and a host that does not ask to quit. The fault is switched on only
        // after the snapshots.
        os_.registry_fails = false;
        host_.quit = false;
        InstallVersion1();
        const std::map<std::string, std::string> before = Tree(Destination());
        const auto entry_before = os_.registry;

        std::vector<TZipEntry> version2 = Version2();
        // Made after the snapshot, so it is not part of "before" and has to be removed again ahead
        // of the comparison. Version 1 has nothing called new.txt, so the folder hinders only the
        // update.
        if (c.fault == fItemFails) {
            // A folder in the way of an item.
            std::filesystem::create_directories(rtl_test::FsPath(Destination() + "\\new.txt"));
        }
        OpenPayload(version2);
        app::TInstallRun run(unzipper_, host_, log_);
        app::TInstallOptions options = Options();
        // Lets the run undo an incomplete installation by itself. The registry case depends on it,
        // as no removal is requested there.
        options.undo_when_incomplete = true;
        os_.registry_fails = c.fault == fRegistryRefused;
        host_.quit = c.fault == fInterrupted;
        EXPECT_EQ(run.Install(Facts("v2.0 "), options), c.result);
        // The two other cases return with the update still undecided; this stands for the person
        // agreeing to the removal. Over an earlier version that means putting version 1 back, not
        // deleting the folder.
        if (c.fault != fRegistryRefused) {
            run.RequestRemoval();
        }
        if (c.fault == fItemFails) {
            std::filesystem::remove(rtl_test::FsPath(Destination() + "\\new.txt"));
        }
        EXPECT_EQ(Tree(Destination()), before);
        EXPECT_EQ(os_.registry, entry_before);
    }
}

// A program takes a file of the earlier version after the check and before the extraction
// reaches it: no item fails; once the pass is over the run asks about that file, Retry or
// Close extracts it again, and Cancel or holders that do not close undo the whole update
// (version 1 byte for byte, its entry as it was, the run not begun).
TEST_F(UpdateRunTest, Update_FileTakenAfterTheCheck_AskedAfterThePass_RetryCloseCancel) {
    using TInUseAnswer = IInstallRunHost::TInUseAnswer;
    struct TCase {
        const char* name;
        std::vector<TInUseAnswer> answers;
        bool released_by_retry;  // the holder lets go once the person answers
        bool close_releases;
        TRunResult result;
        std::size_t questions;
        std::size_t close_requests;
    };
    const TCase cases[] = {
        {"retry once released", {TInUseAnswer::iaRetry}, true, true, TRunResult::rrInstalled, 1, 0},
        {"retry while held, then cancel",
         {TInUseAnswer::iaRetry, TInUseAnswer::iaCancel},
         false,
         true,
         TRunResult::rrFilesInUse,
         2,
         0},
        {"cancel", {TInUseAnswer::iaCancel}, false, true, TRunResult::rrFilesInUse, 1, 0},
        {"closed", {TInUseAnswer::iaCloseThem}, false, true, TRunResult::rrInstalled, 1, 1},
        {"not closed", {TInUseAnswer::iaCloseThem}, false, false, TRunResult::rrFilesInUse, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything a case leaves in the fakes is cleared before version 1 goes in: a file still
        // marked as held would make that run ask, and answers left over would be used up by it.
        std::filesystem::remove_all(rtl_test::FsPath(Destination()));
        os_.registry.clear();
        os_.files_in_use.clear();
        os_.close_requests.clear();
        host_.in_use_answers.clear();
        host_.on_in_use = nullptr;
        InstallVersion1();
        const std::map<std::string, std::string> before = Tree(Destination());
        const auto entry_before = os_.registry;
        const std::string held = Destination() + "\\s.exe";

        OpenPayload(Version2());
        // Set once version 1 is installed and the new payload is open, so it acts on the update's
        // extraction alone. The check before the extraction finds no file in use; s.exe becomes
        // held only when the extraction gets to it.
        unzipper_.ZipArchive()->ExtractHelper =
            app_test::HoldingExtractHelper(os_, "s.exe", {"Sample Host (process 7)"});
        os_.close_releases_files = c.close_releases;
        // Drops the calls of version 1's installation, whose "installed" would otherwise spoil the
        // counts below.
        host_.calls.clear();
        host_.in_use_answers = c.answers;
        host_.on_in_use = [&] {
            if (c.released_by_retry) {
                os_.files_in_use.clear();
            }
        };
        app::TInstallRun run(unzipper_, host_, log_);
        EXPECT_EQ(run.Install(Facts("v2.0 "), Options()), c.result);
        host_.on_in_use = nullptr;

        std::size_t questions = 0;
        for (const std::string& call : host_.calls) {
            if (call.rfind("in use ", 0) == 0) {
                ++questions;
                EXPECT_EQ(call, "in use " + held +
                                    " is in use by Sample Host (process 7). Close it, then "
                                    "press Retry.");
            }
        }
        EXPECT_EQ(questions, c.questions);
        // Asked once the pass is over: every other item is in place by then.
        const auto installing = std::find(host_.calls.begin(), host_.calls.end(), "installing");
        const auto first_question =
            std::find_if(host_.calls.begin(), host_.calls.end(),
                         [](const std::string& call) { return call.rfind("in use ", 0) == 0; });
        // Also fails when either call is missing: a search without a match returns end(), which is
        // never less than the other iterator.
        EXPECT_LT(installing, first_question) << "not asked before the extraction";
        ASSERT_EQ(os_.close_requests.size(), c.close_requests);
        if (c.close_requests != 0) {
            EXPECT_EQ(os_.close_requests[0], std::vector<std::string>{held});
        }
        if (c.result == TRunResult::rrInstalled) {
            EXPECT_EQ(test_common::ReadFile(Fs(held)), "program 2");
            EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\new.txt")), "new in version 2");
            EXPECT_FALSE(rtl::FileExists(Destination() + "\\old.txt"));
            ASSERT_EQ(os_.registry.size(), 1u);
            EXPECT_EQ(os_.registry.begin()->second.at("DisplayVersion"), "v2.0 ");
            EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "cancelled"), 0);
            EXPECT_TRUE(run.Done());
        } else {
            EXPECT_EQ(Tree(Destination()), before) << "version 1 byte for byte";
            EXPECT_EQ(os_.registry, entry_before) << "its entry as it was";
            // "installing" had already been announced, so the host is told once that the
            // installation was called off. The run then counts as not started, although files had
            // been written and put back.
            EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "cancelled"), 1);
            EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "installed"), 0);
            EXPECT_FALSE(run.Started());
            EXPECT_FALSE(run.Done());
        }
    }

    // A quit request while the question is open ends the run as any quit does: nothing is
    // extracted again, and the removal then agreed puts version 1 back.
    std::filesystem::remove_all(rtl_test::FsPath(Destination()));
    os_.registry.clear();
    os_.files_in_use.clear();
    InstallVersion1();
    const std::map<std::string, std::string> before = Tree(Destination());
    const auto entry_before = os_.registry;
    OpenPayload(Version2());
    unzipper_.ZipArchive()->ExtractHelper =
        app_test::HoldingExtractHelper(os_, "s.exe", {"Sample Host (process 7)"});
    // Two answers are supplied and one must be left over, which shows that the quit kept the run
    // from asking a second time.
    host_.in_use_answers = {TInUseAnswer::iaRetry, TInUseAnswer::iaRetry};
    // Releases the file together with the quit. Extracting it again would now succeed, so if s.exe
    // still reads "program 1" it is the quit that stopped the run and not the holder.
    host_.on_in_use = [this] {
        host_.quit = true;
        os_.files_in_use.clear();
    };
    app::TInstallRun run(unzipper_, host_, log_);
    EXPECT_EQ(run.Install(Facts("v2.0 "), Options()), TRunResult::rrInterrupted);
    host_.on_in_use = nullptr;
    host_.quit = false;
    EXPECT_EQ(host_.in_use_answers.size(), 1u) << "asked once";
    // Read before the removal: the held file was never replaced, while undoing the rest of the
    // update waits for RequestRemoval.
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\s.exe")), "program 1");
    run.RequestRemoval();
    EXPECT_EQ(Tree(Destination()), before);
    EXPECT_EQ(os_.registry, entry_before);
}

#ifdef _WIN32
// The same through the real file writer: a handle that shares nothing, opened after the check,
// makes the system refuse to move the file aside; the item's outcome carries the sharing
// violation, the run asks, and once the handle is closed Retry installs the file.
TEST_F(UpdateRunTest, Update_FileHeldWithoutSharing_TheWriterReportsIt_RetryInstalls) {
    InstallVersion1();
    const std::string held = Destination() + "\\s.exe";
    OpenPayload(Version2());
    // Lives outside the handler so that the file stays open after the item has been refused, until
    // the answer to the question closes it.
    std::unique_ptr<rtl::TFileStream> holder;
    bool taken = false;
    // Called for an item before it is extracted, which is after the run's own check. The fake's
    // files_in_use is not touched here, so the question can come only from the refusal that the
    // real writer meets.
    unzipper_.OnConfirmProcessItem = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                         zip::TAbProcessType, bool& confirm) {
        confirm = true;
        // Once only: Retry extracts s.exe again, and a handle opened anew at that point would make
        // the second attempt fail as well.
        if (item.FileName() == "s.exe" && !taken) {
            taken = true;
            holder =
                std::make_unique<rtl::TFileStream>(held, rtl::fmOpenRead | rtl::fmShareExclusive);
        }
    };
    host_.calls.clear();
    host_.in_use_answers = {IInstallRunHost::TInUseAnswer::iaRetry};
    // Closes the handle before the answer gets back to the run, so the Retry finds the file free.
    host_.on_in_use = [&] { holder.reset(); };
    app::TInstallRun run(unzipper_, host_, log_);
    EXPECT_EQ(run.Install(Facts("v2.0 "), Options()), TRunResult::rrInstalled);
    host_.on_in_use = nullptr;
    // The handler refers to the local holder and flag, while the unzipper belongs to the fixture
    // and outlives them.
    unzipper_.OnConfirmProcessItem = nullptr;
    EXPECT_EQ(std::count_if(host_.calls.begin(), host_.calls.end(),
                            [](const std::string& call) { return call.rfind("in use ", 0) == 0; }),
              1);
    EXPECT_EQ(test_common::ReadFile(Fs(held)), "program 2");
    EXPECT_EQ(os_.registry.begin()->second.at("DisplayVersion"), "v2.0 ");
}
#endif
