// The uninstaller's program (see program.h).
#include "uninstaller/program.h"

#include <exception>

#include "rtl/callback.h"
#include "rtl/files.h"
#include "rtl/temp_files.h"
#include "support/shell.h"
#include "support/text.h"
#include "uninstaller/removal.h"
#include "uninstaller/uninstall_switches.h"

namespace uninstaller {

namespace {

// The folder of `program`, without the trailing separator.
std::string FolderOf(const std::string& program) {
    const std::size_t separator = program.find_last_of("\\/");
    return separator == std::string::npos ? std::string(".") : program.substr(0, separator);
}

// An exception here must not end the uninstaller. Answering false only sends NeedsElevation on to
// its other tests.
bool IsAdministrator() {
    try {
        return support::IsAdmin();
    } catch (...) {
        return false;  // unknown: counted as no administrator
    }
}

// Whether this process may create (and delete) a file in `folder`.
bool CanWriteIn(const std::string& folder) {
    // Write access is found by trying it, not by reading permissions. An empty name counts as no
    // access, and the probe is deleted at once because a leftover file would keep the folder from
    // becoming empty.
    const std::string probe = rtl::MakeTempFileName(folder, true);
    if (probe.empty()) {
        return false;
    }
    rtl::RemoveFile(probe);
    return true;
}

}  // namespace

bool NeedsElevation(const TInstallRecord& record, const std::string& folder) {
    if (IsAdministrator()) {
        return false;
    }
    // A machine-wide entry decides alone, so the probe file is tried only for an entry of the
    // current user.
    return record.root == support::TRootKey::rkLocalMachine || !CanWriteIn(folder);
}

int RunUninstaller(std::unique_ptr<ui::TWidgetSet> widgetset, IUninstallerPlatform& platform,
                   rtl::TCallbackRef<void(ui::TApplication&)> configure) {
    // The log outlives the application, whose window writes to it until it is freed.
    app::TInstallLog log;
    ui::TApplication application(std::move(widgetset));
    if (configure) {
        configure(application);
    }
    application.SetScaled(true);
    application.Initialize();
    const std::vector<std::string> arguments = application.Arguments();
    const TUninstallSwitches switches = ParseUninstallSwitches(arguments);
    if (!switches.log_file.empty()) {
        // The log is replaced before its first line is written, and `end` and `tell` hold it by
        // reference, so their lines go to the chosen file.
        log = app::TInstallLog(switches.log_file);
    }
    const auto end = [&log](int code) {
        log.Line({"end: exit code ", std::to_string(code)});
        return code;
    };
    const std::string program = application.ExeName();
    log.Line({"uninstaller: ", program});
    const auto tell = [&](const std::string& text, ui::TMsgDlgType type) {
        log.Line({"message: ", text});
        // A silent run shows no box; its messages reach the log alone.
        if (!switches.silent) {
            application.MessageDlg(text, type, {ui::mbOK});
        }
    };
    if (!switches.error.empty()) {
        tell(support::Concat(
                 {"Unknown switch: ", switches.error, "\r\r", UninstallSwitchesHelpText()}),
             ui::mtError);
        return end(kExitCannotStart);
    }
    if (switches.help) {
        application.MessageDlg(UninstallSwitchesHelpText(), ui::mtInformation, {ui::mbOK});
        return 0;
    }
    const std::string folder = FolderOf(program);
    TInstallRecord record;
    std::string error;
    // The record is checked before elevation is considered, so a damaged one ends the run without
    // a prompt for rights.
    if (!LoadInstallRecord(folder, record, error)) {
        tell(error, ui::mtError);
        return end(kExitCannotStart);
    }
    log.Line({"record: ", folder, "\\", kInstallRecordName, " (",
              std::to_string(record.files.size()), " files)"});
    // The restarted run carries the elevated switch and skips this test. Without that, a folder
    // that stays unwritable would start one run after another.
    if (!switches.elevated && NeedsElevation(record, folder)) {
        log.Line("administrator rights are needed: asking for them");
        const int code = support::RunAsAdminAndWait(nullptr, program, ElevatedParameters(arguments),
                                                    support::TShowMode::smNormal);
        // A negative code means no elevated run took place. Otherwise that run has done the whole
        // removal, its own last step included, so this process only passes the code on.
        if (code < 0) {
            tell(
                "Removing this installation needs administrator rights, which were not given: "
                "nothing was removed.",
                ui::mtError);
            return end(kExitCannotStart);
        }
        return end(code);
    }

    TfrmUninstall& form = application.CreateForm<TfrmUninstall>();
    form.Prepare(
        record, log,
        [&platform](const std::string& file) { return platform.ProgramsHolding(file); },
        switches.silent);
    form.CloseApplications = switches.close_applications;
    int code = kExitInterrupted;
    if (switches.silent) {
        code = form.RunSilent();
    } else {
        application.Run();
        code = form.ExitCode;
    }
    // After any other code the program and its folder stay, so that the removal can be started
    // again.
    if (code == kExitRemoved) {
        platform.RemoveProgramAndFolder(program, folder, log);
    }
    return end(code);
}

}  // namespace uninstaller
