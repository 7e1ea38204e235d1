// The removal from a record, without a window, over real files in a private folder and the
// recording fake of the operating-system seam (desktop, program files, registry): what is
// deleted and in which order, what stays (the person's files, a changed file, a folder that
// still holds something), a file that cannot be deleted (exit 3, named, the entry kept), a
// stop (exit 5), and hostile records that try to reach outside the folder.
#include "uninstaller/removal.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/temp_folder.h"
#include "support/recording_os_services.h"
#include "zip/util/abutils.h"

namespace {

namespace fs = std::filesystem;
using uninstaller::TStepOutcome;

// Begins with a backslash and has no root. The fake registry's keys have no such backslash, hence
// substr(1) below, while the name of a step is the root's name followed by this text as it is.
constexpr char kKey[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
// The literal is split before the "e" because a hex escape takes every hex digit that follows:
// "\x9Fe" would be read as one escape and not as the byte 9F and a letter.
const std::string kNonAscii =
    "Gr\xC3\xBC\xC3\x9F"
    "e";  // Grüße

// The removal's link to its caller. It counts the progress reports, can ask for a stop after a
// chosen number of them, and notes the files whose holders are looked up.
class TRecordingHost final : public uninstaller::IRemovalHost {
  public:
    void Progress(std::size_t done, std::size_t total) override {
        EXPECT_LE(done, total);
        ++progress_calls;
    }
    // The comparison is strict: with quit_after at 2 the first two reports leave the answer at
    // false and the third turns it to true. A negative value never stops.
    bool QuitRequested() override { return quit_after >= 0 && progress_calls > quit_after; }
    std::vector<std::string> ProgramsHolding(const std::string& file) override {
        // Kept so that a test can see which files led to a lookup; the answer is the same list for
        // each file.
        asked.push_back(file);
        return holders;
    }
    int progress_calls = 0;
    int quit_after = -1;  // answer "stop" once this many progress reports came
    std::vector<std::string> holders;
    std::vector<std::string> asked;
};

std::string Fs(const std::string& path) { return rtl_test::Utf8Of(rtl_test::FsPath(path)); }

// Looks at the entry itself and does not follow a link, so a link counts as existing even when its
// target is gone. The test of the plug-in links needs that: there the link must go, whatever
// became of the folder it points to.
bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(rtl_test::FsPath(path), error));
}

// An installation in a private folder with its record, the fake seam installed for the
// object's life.
class TInstalled {
  public:
    TInstalled() {
        folder_ = root_ / "Apps\\Sample Synth";
        desktop_ = root_ / "Desktop";
        program_files_ = root_ / "PF";
        fs::create_directories(rtl_test::FsPath(desktop_));
        // The plug-in folder exists before the installation, so the removal has to leave it; it is
        // also the place where MakePluginLink makes its link.
        fs::create_directories(rtl_test::FsPath(program_files_ + "\\VSTPlugins"));
        os_.desktop_folder = desktop_;
        os_.folder_paths = {{16, desktop_}, {28, root_ / "Local"}, {38, program_files_}};
        record_.title = "Sample Synth";
        record_.display_name = "Sample Synth";
        record_.version = "v1.0 ";
        record_.folder = folder_;
        record_.key = kKey;
        // The outer folder is listed before the inner one. The removal goes through the list
        // backwards, so the inner folder is gone before its parent is tried.
        record_.folders = {"data", "data\\" + kNonAscii};
        // The order of these four calls is the order of the record, and the removal goes through
        // it from the end: uninstall.exe comes first and Synth.exe last.
        Install("Synth.exe", "MZ program");
        Install("data\\presets.dat", "presets");
        Install("data\\" + kNonAscii + "\\\xE6\x97\xA5.txt", "nihongo");
        Install("uninstall.exe", "MZ uninstaller");
        // The place and the name both count: the removal refuses a shortcut that is not on the
        // desktop, and also one on the desktop with another name.
        record_.shortcut = desktop_ + "\\Sample Synth.lnk";
        test_common::WriteFile(Fs(record_.shortcut), "link");
        // These are just the paths where links may be; none is made here, so without
        // MakePluginLink all of them count as missing.
        record_.plugin_links = uninstaller::PluginLinkPaths("Sample Synth", program_files_ + "\\");
        // Neither uninstall.bat nor uninstall.dat is listed in record_.files. The removal takes
        // both as its last steps, after the registry entry, so a run that fails or stops earlier
        // leaves what another run needs.
        test_common::WriteFile(Fs(folder_ + "\\uninstall.bat"), "del ...\r\n");
        test_common::WriteFile(Fs(folder_ + "\\uninstall.dat"),
                               uninstaller::InstallRecordText(record_));
        // InstallLocation must name this installation's folder: the removal refuses to delete an
        // entry that points elsewhere.
        os_.registry[{support::TRootKey::rkCurrentUser, std::string(kKey).substr(1)}] = {
            {"InstallLocation", folder_}, {"DisplayName", "Sample Synth"}};
    }

    void Install(const std::string& relative, const std::string& bytes) {
        test_common::WriteFile(Fs(folder_ + "\\" + relative), bytes);
        // The size and the CRC-32 are those of the bytes as installed; a file that was given other
        // contents later no longer matches its entry and is kept.
        record_.files.push_back({relative, bytes.size(), zip::Crc32OfBytes(bytes)});
    }

    // The first plug-in link as a directory link to the folder, as mklink /D makes it; false
    // where the system lets nobody but an administrator make one.
    bool MakePluginLink() {
        std::error_code error;
        // The overload with an error code reports a refusal as false, where the other one would
        // throw and end the test.
        fs::create_directory_symlink(rtl_test::FsPath(folder_),
                                     rtl_test::FsPath(record_.plugin_links[0]), error);
        return !error;
    }

    uninstaller::TRemovalResult Remove() {
        // Works from record_ in memory and not from uninstall.dat, so a test can change a field
        // and remove at once. The checks made when a record is loaded are passed over, which
        // leaves the removal's own checks to be tested.
        return uninstaller::RemoveRecordedInstallation(record_, host_, log_);
    }

    // The outcome of the step for `path`; soRemoved..soLast, or -1 when there is none.
    static int OutcomeOf(const uninstaller::TRemovalResult& result, const std::string& path) {
        // The first step with this path decides. Since no outcome is -1, comparing the result with
        // an expected outcome also fails when the step is absent.
        for (const uninstaller::TRemovalStep& step : result.steps) {
            if (step.path == path) {
                return static_cast<int>(step.outcome);
            }
        }
        return -1;
    }

    support::testing::TRecordingOsServices os_;
    // Holds a reference to os_, so it has to be declared after it and be destroyed before it.
    support::testing::TScopedOsServices installed_os_{os_};
    rtl_test::TempFolder root_;
    // Beside the installation but under the same temporary root. Its initializer reads root_,
    // which must therefore be declared first. Nothing is created here; the cases that need it
    // write into it.
    std::string victims_ = root_ / "Victim";
    std::string folder_;
    std::string desktop_;
    std::string program_files_;
    uninstaller::TInstallRecord record_;
    TRecordingHost host_;
    app::TInstallLog log_;
};

// The installation is a base class and not part of the fixture, so that the test of hostile
// records can also make one for each of its cases.
class RemovalTest : public testing::Test, public TInstalled {};

TEST_F(RemovalTest, Remove_EverythingTheInstallationMade_InOrder) {
    // The list of steps is the same with or without the link, since a missing link is a step too;
    // just its outcome depends on whether it could be made.
    const bool linked = MakePluginLink();
    const uninstaller::TRemovalResult result = Remove();
    EXPECT_EQ(result.exit_code, uninstaller::kExitRemoved);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(result.Stayed().empty()) << result.Stayed().front();
    const std::string f = folder_ + "\\";
    // Files in reverse order of the record, folders in reverse too, then the shortcut, the plug-in
    // links in their own order, the registry entry, and at the very end the two files that allow
    // another run.
    std::vector<std::string> expected = {
        f + "uninstall.exe",  // last written, first met: left to the program
        f + "data\\" + kNonAscii + "\\\xE6\x97\xA5.txt",
        f + "data\\presets.dat",
        f + "Synth.exe",
        f + "data\\" + kNonAscii,
        f + "data",
        record_.shortcut,
        record_.plugin_links[0],
        record_.plugin_links[1],
        record_.plugin_links[2],
        std::string("HKEY_CURRENT_USER") + kKey,
        f + "uninstall.bat",
        f + "uninstall.dat",
    };
    std::vector<std::string> got;
    for (const uninstaller::TRemovalStep& step : result.steps) {
        got.push_back(step.path);
    }
    EXPECT_EQ(got, expected);
    // Its step is noted but the file is not deleted: the uninstaller is running from it, and the
    // program deals with it when everything else is done.
    EXPECT_EQ(OutcomeOf(result, f + "uninstall.exe"), static_cast<int>(TStepOutcome::soLast));
    EXPECT_EQ(OutcomeOf(result, record_.plugin_links[1]), static_cast<int>(TStepOutcome::soMissing))
        << "a link the command did not make is not a failure";
    if (linked) {
        EXPECT_EQ(OutcomeOf(result, record_.plugin_links[0]),
                  static_cast<int>(TStepOutcome::soRemoved));
        // Exists does not follow links, so this shows that the link itself is gone.
        EXPECT_FALSE(Exists(record_.plugin_links[0]));
    }
    // Left: the folder with the program's own file, which the program removes last.
    EXPECT_EQ(test_common::Snapshot(Fs(folder_)).size(), 1u);
    EXPECT_TRUE(Exists(f + "uninstall.exe"));
    EXPECT_FALSE(Exists(record_.shortcut));
    EXPECT_TRUE(fs::is_directory(rtl_test::FsPath(program_files_ + "\\VSTPlugins")))
        << "the plug-in folder stays";
    ASSERT_EQ(os_.keys_deleted.size(), 1u);
    EXPECT_EQ(os_.keys_deleted[0].second, std::string(kKey).substr(1));
    // The list above has 13 steps; more than ten reports show that progress is given along the way
    // and not just at the ends.
    EXPECT_GT(host_.progress_calls, 10);
}

TEST_F(RemovalTest, Remove_ThePersonsFilesAndChangedFilesStay_StillExit0) {
    // No entry of the record names this file, so it gets no step and does not appear among what
    // stayed either.
    test_common::WriteFile(Fs(folder_ + "\\mine.txt"), "my notes");
    test_common::WriteFile(Fs(folder_ + "\\data\\presets.dat"), "my presets");  // changed
    test_common::WriteFile(Fs(folder_ + "\\Synth.exe"), "MZ patched!");         // same size
    // This was the one file in its folder, which is now empty and can be removed, while the folder
    // above it still holds the changed presets.dat.
    fs::remove(rtl_test::FsPath(folder_ + "\\data\\" + kNonAscii + "\\\xE6\x97\xA5.txt"));
    const uninstaller::TRemovalResult result = Remove();
    EXPECT_EQ(result.exit_code, uninstaller::kExitRemoved);
    const std::string f = folder_ + "\\";
    EXPECT_EQ(OutcomeOf(result, f + "data\\presets.dat"), static_cast<int>(TStepOutcome::soKept));
    EXPECT_EQ(OutcomeOf(result, f + "Synth.exe"), static_cast<int>(TStepOutcome::soKept))
        << "the CRC-32 tells a changed file of the same size";
    EXPECT_EQ(OutcomeOf(result, f + "data\\" + kNonAscii + "\\\xE6\x97\xA5.txt"),
              static_cast<int>(TStepOutcome::soMissing))
        << "a listed file that is gone is not a failure";
    EXPECT_EQ(OutcomeOf(result, f + "data"), static_cast<int>(TStepOutcome::soKept));
    const std::vector<std::string> stayed = result.Stayed();
    // The two changed files and the folder "data". The file that was gone already does not count,
    // nor does mine.txt.
    EXPECT_EQ(stayed.size(), 3u);
    EXPECT_NE(std::find(stayed.begin(), stayed.end(),
                        f + "data: holds what is not the installation's: presets.dat"),
              stayed.end())
        << "the folder names what keeps it";
    EXPECT_EQ(test_common::ReadFile(Fs(f + "mine.txt")), "my notes");
    EXPECT_EQ(test_common::ReadFile(Fs(f + "data\\presets.dat")), "my presets");
    EXPECT_FALSE(Exists(f + "data\\" + kNonAscii)) << "an empty folder of the installation goes";
    EXPECT_FALSE(Exists(f + "uninstall.dat"));
    // Files that are kept on purpose are no failure, so the entry and the record go as in a full
    // removal; compare the next test, where one failed deletion keeps both.
    EXPECT_EQ(os_.keys_deleted.size(), 1u);
}

TEST_F(RemovalTest, Remove_FileThatCannotBeDeleted_Exit3_NamedAndTheEntryKept) {
    const std::string held = folder_ + "\\data\\presets.dat";
    host_.holders = {"Holder.exe (process 7)"};
#ifdef _WIN32
    // Open without sharing, as a running program holds its files.
    rtl::TFileStream holder(held, rtl::fmOpenRead | rtl::fmShareExclusive);
#else
    // A folder the process may not change holds its files in place.
    test_common::TPermissionsBind bind;
    ASSERT_TRUE(bind.Ok());
    // Under POSIX, deleting a file takes write permission on its folder and not on the file.
    // Without it presets.dat stays although the file itself was not touched.
    fs::permissions(rtl_test::FsPath(folder_ + "\\data"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
#endif
    const uninstaller::TRemovalResult result = Remove();
#ifndef _WIN32
    // Given back right after the removal and ahead of the checks, because an ASSERT below may
    // leave the test early and the temporary folder could then not be cleaned up.
    fs::permissions(rtl_test::FsPath(folder_ + "\\data"), fs::perms::owner_all,
                    fs::perm_options::add);
#endif
    EXPECT_EQ(result.exit_code, uninstaller::kExitFilesInUse);
    EXPECT_EQ(OutcomeOf(result, held), static_cast<int>(TStepOutcome::soFailed));
    // Holders are looked up for the file that could not be deleted and for no other.
    EXPECT_EQ(host_.asked, (std::vector<std::string>{held}));
    const std::vector<std::string> stayed = result.Stayed();
    ASSERT_FALSE(stayed.empty());
    // Files are tried before folders, so the held file comes ahead of its folder "data", which
    // cannot go either while the file is in it.
    EXPECT_EQ(stayed.front(), held + ": in use by Holder.exe (process 7)");
    EXPECT_FALSE(Exists(folder_ + "\\Synth.exe")) << "everything else goes";
    EXPECT_FALSE(Exists(record_.shortcut));
    EXPECT_TRUE(os_.keys_deleted.empty()) << "the entry stays, so the removal can run again";
    EXPECT_TRUE(Exists(folder_ + "\\uninstall.dat"));
    EXPECT_TRUE(Exists(folder_ + "\\uninstall.bat"));
}

TEST_F(RemovalTest, Remove_Stopped_Exit5_TheRestStaysForAnotherRun) {
    host_.quit_after = 2;
    const uninstaller::TRemovalResult result = Remove();
    EXPECT_EQ(result.exit_code, uninstaller::kExitInterrupted);
    // The two steps are uninstall.exe, which is just noted, and the text file in the inner folder.
    // The third report then brings the stop, so Synth.exe, fourth in order, is not reached.
    EXPECT_EQ(result.steps.size(), 2u);
    EXPECT_TRUE(Exists(folder_ + "\\Synth.exe"));
    EXPECT_TRUE(Exists(folder_ + "\\uninstall.dat"));
    EXPECT_TRUE(os_.keys_deleted.empty());
}

// Records that name things outside the folder, or reach them through a link: nothing outside
// is touched, each is named as left alone. Every case on a fresh installation.
TEST(Removal, HostileRecord_NothingOutsideTheFolder) {
    struct TCase {
        const char* name;
        // Changes the installation; false when the platform cannot make what it needs.
        std::function<bool(TInstalled&)> arrange;
        std::function<std::string(const TInstalled&)> untouched;  // a file that must stay
        std::function<std::string(const TInstalled&)> refused;    // the step left alone
    };
    const TCase cases[] = {
        {"a folder of the installation replaced by a link to another",
         [](TInstalled& t) {
             // The same name and the same bytes as the recorded file, so size and CRC-32 agree.
             // What must hold the removal back is that the path leads through a link.
             test_common::WriteFile(Fs(t.victims_ + "\\presets.dat"), "presets");
             // The real folder has to go first, since a link cannot be made where something
             // already exists.
             fs::remove_all(rtl_test::FsPath(t.folder_ + "\\data"));
             std::error_code error;
             fs::create_directory_symlink(rtl_test::FsPath(t.victims_),
                                          rtl_test::FsPath(t.folder_ + "\\data"), error);
             return !error;
         },
         [](const TInstalled& t) { return t.victims_ + "\\presets.dat"; },
         [](const TInstalled& t) { return t.folder_ + "\\data\\presets.dat"; }},
        {"a shortcut outside the desktop",
         [](TInstalled& t) {
             // The right name in the wrong place; the next case has the right place and a wrong
             // name.
             t.record_.shortcut = t.victims_ + "\\Sample Synth.lnk";
             test_common::WriteFile(Fs(t.record_.shortcut), "not ours");
             return true;
         },
         [](const TInstalled& t) { return t.victims_ + "\\Sample Synth.lnk"; },
         [](const TInstalled& t) { return t.victims_ + "\\Sample Synth.lnk"; }},
        {"another shortcut on the desktop",
         [](TInstalled& t) {
             t.record_.shortcut = t.desktop_ + "\\Mail.lnk";
             test_common::WriteFile(Fs(t.record_.shortcut), "not ours");
             return true;
         },
         [](const TInstalled& t) { return t.desktop_ + "\\Mail.lnk"; },
         [](const TInstalled& t) { return t.desktop_ + "\\Mail.lnk"; }},
        {"a plug-in link somewhere else",
         [](TInstalled& t) {
             // Replaces the computed paths with one that is not among them. It is also a real
             // folder with a file in it, so a removal that trusted the record would do visible
             // harm.
             t.record_.plugin_links = {t.victims_ + "\\Sample Synth"};
             test_common::WriteFile(Fs(t.victims_ + "\\Sample Synth\\keep.txt"), "keep");
             return true;
         },
         [](const TInstalled& t) { return t.victims_ + "\\Sample Synth\\keep.txt"; },
         [](const TInstalled& t) { return t.victims_ + "\\Sample Synth"; }},
        {"a folder of the person where a plug-in link would be",
         [](TInstalled& t) {
             // The path is one the removal expects, but a real folder stands there and not a link,
             // so it must not be taken for the installation's.
             test_common::WriteFile(Fs(t.record_.plugin_links[0] + "\\keep.txt"), "keep");
             return true;
         },
         [](const TInstalled& t) { return t.record_.plugin_links[0] + "\\keep.txt"; },
         [](const TInstalled& t) { return t.record_.plugin_links[0]; }},
        {"a registry entry of another installation",
         [](TInstalled& t) {
             // The key is the one in the record, but its entry now belongs to a folder that this
             // installation does not own.
             t.os_.registry[{support::TRootKey::rkCurrentUser, std::string(kKey).substr(1)}]
                           ["InstallLocation"] = "C:\\Other";
             return true;
         },
         [](const TInstalled&) { return std::string(); },
         [](const TInstalled&) { return std::string("HKEY_CURRENT_USER") + kKey; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so each case starts with new files and a new fake, and both are
        // gone before the next case sets up its own.
        TInstalled t;
        if (!c.arrange(t)) {
#ifdef _WIN32
            continue;  // making a link needs rights the test does not have here
#else
            ADD_FAILURE() << "the link could not be made";
            continue;
#endif
        }
        const uninstaller::TRemovalResult result = t.Remove();
        // The path is asked for after arrange, because several cases put their own path into the
        // record. The step must be present and refused; leaving it out of the result would fail as
        // well.
        EXPECT_EQ(TInstalled::OutcomeOf(result, c.refused(t)),
                  static_cast<int>(TStepOutcome::soRefused));
        const std::string untouched = c.untouched(t);
        if (!untouched.empty()) {
            EXPECT_TRUE(Exists(untouched)) << untouched;
        } else {
            // The registry case has no file to look for, so what counts there is that no key was
            // deleted.
            EXPECT_TRUE(t.os_.keys_deleted.empty());
        }
    }
}

TEST_F(RemovalTest, Load_DamagedForeignOrRefusedRecord_Exit1AndNothingDeleted) {
    uninstaller::TInstallRecord read;
    std::string error;
    // The unchanged record loads, so each refusal below comes from what its case changes.
    ASSERT_TRUE(uninstaller::LoadInstallRecord(folder_, read, error)) << error;
    EXPECT_EQ(read.files.size(), 4u);

    struct TCase {
        const char* name;
        std::string folder;  // where the program lies
        std::string record;  // the record's bytes ("" leaves none)
        // A part of the error text, enough to tell one reason for refusal from another.
        const char* message;
    };
    std::string other = uninstaller::InstallRecordText(record_);
    // "Sample Synth" occurs several times in the text; the line end and "registry" after it pick
    // the one at the end of the folder's path. Both names have 12 characters, so exactly the last
    // part of the path is exchanged. If the text were not found, replace would throw and the test
    // would fail.
    other.replace(other.find("Sample Synth\r\nregistry"), 12, "Another Name");
    std::string escaping = uninstaller::InstallRecordText(record_);
    // The 10 characters are the tab and "Synth.exe"; the tab is put back, so the line keeps its
    // fields and just the relative path changes, to one that climbs out of the folder.
    escaping.replace(escaping.find("\tSynth.exe"), 10, "\t..\\Victim");
    const TCase cases[] = {
        {"no record", root_ / "Empty", "", "no installation record"},
        {"a damaged record", folder_, "setup-install-record\t1\r\nfile\t1\r\n", "damaged"},
        {"a record with ..", folder_, escaping, "damaged"},
        {"a record of another folder", folder_, other, "another folder"},
        {"the desktop", desktop_, uninstaller::InstallRecordText(record_), "system folder"},
    };
    test_common::WriteFile(Fs(root_ / "Victim"), "victim");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the folder of the first case, so that it fails for want of a record and not for
        // want of a folder.
        fs::create_directories(rtl_test::FsPath(c.folder));
        const std::string file = c.folder + "\\uninstall.dat";
        // Several cases share folder_, so the record left by the one before is removed first.
        fs::remove(rtl_test::FsPath(file));
        if (!c.record.empty()) {
            test_common::WriteFile(Fs(file), c.record);
        }
        // Emptied so that a text from an earlier call cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(uninstaller::LoadInstallRecord(c.folder, read, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_EQ(test_common::ReadFile(Fs(root_ / "Victim")), "victim");
    EXPECT_TRUE(Exists(folder_ + "\\Synth.exe"));

    // A program in a drive's root or a share's: refused before any file is read.
    for (const char* root : {"C:", "C:\\", "\\\\server\\share"}) {
        SCOPED_TRACE(root);
        error.clear();
        EXPECT_FALSE(uninstaller::LoadInstallRecord(root, read, error));
        EXPECT_NE(error.find("is a drive, a system folder or a link"), std::string::npos) << error;
    }
}

}  // namespace
