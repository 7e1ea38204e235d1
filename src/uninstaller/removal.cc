// The removal from the record (see removal.h). Every path outside F is recomputed from the
// system and the record's title the way the installer made it, and only a record path equal
// to it is touched.
#include "uninstaller/removal.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "app/destination.h"
#include "app/earlier_installation.h"
#include "app/uninstall.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/strings.h"
#include "support/os_services.h"
#include "support/text.h"
#include "uninstaller/folder_entries.h"
#include "zip/util/abutils.h"

namespace uninstaller {

namespace {

// Checks an installation's record and deletes what it names, reporting each step.
// LoadInstallRecord has to accept the record first, because TRemoval builds its paths from the
// recorded folder and key without parsing them again. TRemoval::Run takes the steps in a fixed
// order, and their outcomes pass through Note, which logs them, adds them to the result and
// remembers a failure. The flags failed_ and stopped_ then decide whether the registry entry, the
// script and the record may go, and which exit code Finish gives. RecordedFilesInUse deletes
// nothing and can be asked beforehand.
constexpr std::size_t kCrcBlockBytes = 1 << 16;

std::string SystemError() { return rtl::SysErrorMessage(rtl::GetLastOSError()); }

// Two outcomes share the word "kept"; the reason Note adds in brackets tells them apart in the
// log. The return after the switch covers a value outside the enumeration.
const char* OutcomeWord(TStepOutcome outcome) {
    switch (outcome) {
        case TStepOutcome::soRemoved:
            return "removed";
        case TStepOutcome::soMissing:
            return "not there";
        case TStepOutcome::soKept:
        case TStepOutcome::soSkipped:
            return "kept";
        case TStepOutcome::soRefused:
            return "left alone";
        case TStepOutcome::soFailed:
            return "not removed";
        case TStepOutcome::soLast:
            return "left for last";
    }
    return "";
}

// Good for one run: Finish moves the result out and the flags are not reset. The record, host and
// log are held by reference and must outlive the object.
class TRemoval {
  public:
    TRemoval(const TInstallRecord& record, IRemovalHost& host, app::TInstallLog& log)
        : record_(record), host_(host), log_(log) {
        // The four are the shortcut, the registry entry, the uninstall script and the record. With
        // 12 files, 3 folders and 2 links the total is 12 + 3 + 2 + 4 = 21.
        total_ = record.files.size() + record.folders.size() + record.plugin_links.size() + 4;
    }

    TRemovalResult Run() {
        // Files go before folders, since a folder can be removed only once it is empty.
        for (auto file = record_.files.rbegin(); file != record_.files.rend(); ++file) {
            if (Stopped()) {
                return Finish();
            }
            RemoveFile(*file);
        }
        // The record lists "data" before "data\banks", so walking it backwards removes the inner
        // folder first and gives the outer one a chance to be empty.
        for (auto folder = record_.folders.rbegin(); folder != record_.folders.rend(); ++folder) {
            if (Stopped()) {
                return Finish();
            }
            RemoveFolder(*folder);
        }
        if (Stopped()) {
            return Finish();
        }
        RemoveShortcut();
        for (const std::string& link : record_.plugin_links) {
            if (Stopped()) {
                return Finish();
            }
            RemovePluginLink(link);
        }
        if (Stopped()) {
            return Finish();
        }
        // Only soFailed leads here. A file kept because it was changed, or a refused link, does
        // not, so a run that leaves such things behind can still end with kExitRemoved.
        if (failed_) {
            Skip(RegistryName(), "kept so that the removal can be run again");
            Skip(Inside(app::kUninstallScriptName), "kept so that the removal can be run again");
            Skip(Inside(kInstallRecordName), "kept so that the removal can be run again");
            return Finish();
        }
        // From here on no stop is looked for, so a request to quit cannot come between the
        // registry entry and the two files that belong with it. The entry goes first: if it cannot
        // be deleted, the record is still there for another run.
        RemoveRegistryEntry();
        if (failed_) {
            Skip(Inside(app::kUninstallScriptName), "kept so that the removal can be run again");
            Skip(Inside(kInstallRecordName), "kept so that the removal can be run again");
            return Finish();
        }
        RemoveOwnFile(Inside(app::kUninstallScriptName));
        RemoveOwnFile(Inside(kInstallRecordName));
        return Finish();
    }

  private:
    std::string Inside(const std::string& relative) const {
        return support::Concat({record_.folder, "\\", relative});
    }

    std::string RegistryName() const {
        return support::Concat({record_.root == support::TRootKey::rkLocalMachine
                                    ? "HKEY_LOCAL_MACHINE"
                                    : "HKEY_CURRENT_USER",
                                record_.key});
    }

    // Progress comes before the question because the host may handle messages in it, and a Cancel
    // arriving there is then seen before the next step. Once set, stopped_ stays set, so the log
    // gets its line only once.
    bool Stopped() {
        host_.Progress(done_, total_);
        if (!stopped_ && host_.QuitRequested()) {
            stopped_ = true;
            log_.Line("stopped on request: what is left stays");
        }
        return stopped_;
    }

    // Each step must end in exactly one call, as done_ grows by one here and the progress bar
    // depends on it. Only soFailed sets failed_, which holds back the registry entry, script and
    // record.
    void Note(std::string_view path, TStepOutcome outcome, std::string_view reason = {}) {
        if (reason.empty()) {
            log_.Line({OutcomeWord(outcome), ": ", path});
        } else {
            log_.Line({OutcomeWord(outcome), ": ", path, " (", reason, ")"});
        }
        if (outcome == TStepOutcome::soFailed) {
            failed_ = true;
        }
        result_.steps.push_back({std::string(path), outcome, std::string(reason)});
        ++done_;
    }

    void Skip(std::string_view path, std::string_view reason) {
        Note(path, TStepOutcome::soSkipped, reason);
    }

    // Deletes a file the installation wrote (read-only too); a failure names who holds it.
    void DeleteWritten(const std::string& path) {
        if (app::DeleteOwnFile(path)) {
            Note(path, TStepOutcome::soRemoved);
            return;
        }
        // The error text is fetched first, because the FileExists call below may replace the
        // system's last error.
        const std::string error = SystemError();
        // A file that vanished after the caller's check is gone as wanted, so it does not count as
        // a failure.
        if (!rtl::FileExists(path)) {
            Note(path, TStepOutcome::soMissing);
            return;
        }
        Note(path, TStepOutcome::soFailed,
             HolderReason(path, support::Concat({"cannot be deleted: ", error})));
    }

    // "in use by <the programs that hold `path`>", or `otherwise` when none is known.
    std::string HolderReason(const std::string& path, std::string_view otherwise) {
        std::vector<std::string> holders;
        try {
            holders = host_.ProgramsHolding(path);
        } catch (...) {
            // Who holds it is only for the message.
        }
        if (holders.empty()) {
            return std::string(otherwise);
        }
        std::string reason = "in use by ";
        for (std::size_t i = 0; i < holders.size(); ++i) {
            if (i > 0) {
                reason += ", ";
            }
            reason += holders[i];
        }
        return reason;
    }

    void RemoveFile(const TRecordedFile& file) {
        const std::string path = Inside(file.relative);
        // The whole relative path is compared, so a file of the same name in a subfolder is
        // treated like any other. The step must not be a failure, or a complete removal could
        // never be reported.
        if (rtl::SameTextAscii(file.relative, app::kUninstallerName)) {
            Note(path, TStepOutcome::soLast);  // the running program: it goes last
            return;
        }
        // This comes before the tests below because they would follow a link: the file they found,
        // compared and deleted could then lie outside the installation folder.
        if (app::PassesThroughLink(record_.folder, file.relative)) {
            Note(path, TStepOutcome::soRefused, "reached through a link or junction");
            return;
        }
        if (!rtl::FileExists(path)) {
            // FileExists is false for a folder too, so a folder that took the file's name is told
            // apart from a missing file and stays.
            if (rtl::DirectoryExists(path)) {
                Note(path, TStepOutcome::soKept, "a folder now, not the installed file");
            } else {
                Note(path, TStepOutcome::soMissing);
            }
            return;
        }
        // The contents are compared right before deletion. A changed file is kept without counting
        // as a failure, but an unreadable one fails the run, so the record stays and a later run
        // can check the file again.
        switch (CheckFile(path, file.size_bytes, file.crc32)) {
            case TFileCheck::fcSame:
                DeleteWritten(path);
                break;
            case TFileCheck::fcChanged:
                Note(path, TStepOutcome::soKept, "changed since the installation");
                break;
            case TFileCheck::fcUnreadable:
                Note(path, TStepOutcome::soFailed, HolderReason(path, "cannot be read"));
                break;
        }
    }

    void RemoveFolder(const std::string& relative) {
        const std::string path = Inside(relative);
        if (app::PassesThroughLink(record_.folder, relative)) {
            Note(path, TStepOutcome::soRefused, "reached through a link or junction");
            return;
        }
        if (!rtl::DirectoryExists(path)) {
            Note(path, TStepOutcome::soMissing);
            return;
        }
        // Removal is simply tried, relying on RemoveDir to refuse a folder that still holds
        // something. The contents are listed only afterwards, to explain the refusal. Either
        // reason gives soKept, so a folder that stays does not hold back the registry entry.
        if (rtl::RemoveDir(path)) {
            Note(path, TStepOutcome::soRemoved);
        } else {
            const std::string contents = FolderContentsText(path);
            Note(path, TStepOutcome::soKept,
                 contents.empty() ? "cannot be removed: " + SystemError()
                                  : "holds what is not the installation's: " + contents);
        }
    }

    void RemoveShortcut() {
        if (record_.shortcut.empty()) {
            // The total always includes a shortcut, so this step is counted even though there is
            // nothing to log.
            ++done_;
            return;
        }
        const std::string& path = record_.shortcut;
        const std::string desktop = support::OsServices().DesktopFolder();
        // The recorded path is not taken at its word: it must equal the one built here from the
        // system's desktop folder and the record's title. Any other .lnk file named in the record
        // is refused, even one on the desktop.
        const std::string expected =
            support::Concat({desktop, "\\", app::FolderName(record_.title), ".lnk"});
        // With no desktop folder known, the expected path would begin with "\" and mean the root
        // of the current drive, so that case is refused outright.
        if (desktop.empty() || record_.title.empty() || !rtl::SameTextAscii(path, expected)) {
            Note(path, TStepOutcome::soRefused, "not the installer's shortcut on the desktop");
            return;
        }
        // The desktop folder is the system's answer (Wine makes it a link to the home's
        // Desktop); only the shortcut itself must be a plain file.
        if (rtl::IsLink(path)) {
            Note(path, TStepOutcome::soRefused, "a link, not the installer's shortcut file");
            return;
        }
        if (!rtl::FileExists(path)) {
            Note(path, TStepOutcome::soMissing);
            return;
        }
        DeleteWritten(path);
    }

    void RemovePluginLink(const std::string& path) {
        // The allowed paths are worked out again from the title and this system's program folder.
        // A recorded link must equal one of them in full, apart from ASCII case.
        const std::vector<std::string> expected =
            PluginLinkPaths(app::FolderName(record_.title), app::ProgramFilesFolder());
        const bool known =
            !record_.title.empty() &&
            std::any_of(expected.begin(), expected.end(),
                        [&path](const std::string& own) { return rtl::SameTextAscii(own, path); });
        if (!known) {
            Note(path, TStepOutcome::soRefused, "not a plug-in link the installer makes");
            return;
        }
        // A real folder or file at a link's place may hold the person's own plug-ins, so it is
        // refused; only when nothing is there is the link counted as missing.
        if (!rtl::IsLink(path)) {
            if (rtl::FileExists(path) || rtl::DirectoryExists(path)) {
                Note(path, TStepOutcome::soRefused, "not a link: left alone");
            } else {
                Note(path, TStepOutcome::soMissing);
            }
            return;
        }
        // The link itself goes, never what it points to: a directory link is removed as a
        // folder on Windows and as a file on POSIX.
        if (rtl::RemoveDir(path) || rtl::RemoveFile(path)) {
            Note(path, TStepOutcome::soRemoved);
        } else {
            Note(path, TStepOutcome::soFailed,
                 support::Concat({"cannot be deleted: ", SystemError()}));
        }
    }

    void RemoveRegistryEntry() {
        const std::string name = RegistryName();
        // The record's key starts with "\", which ParseInstallRecord has checked, so cutting one
        // character is valid: "\SOFTWARE\..." becomes "SOFTWARE\...".
        const std::string key = record_.key.substr(1);  // below the root, without the "\"
        std::string location;
        // This read tests both whether the entry exists and whose it is. An entry whose
        // InstallLocation cannot be read is therefore counted as missing and is not deleted.
        if (!support::OsServices().ReadRegistryText(record_.root, key, "InstallLocation",
                                                    location)) {
            Note(name, TStepOutcome::soMissing);
            return;
        }
        // The same key may since have been written for an installation in another folder. If the
        // record says "C:\Apps\Synth" and the entry "D:\Synth", the entry stays. That is no
        // failure, so the script and record here are still removed.
        if (!rtl::SameTextAscii(location, record_.folder)) {
            Note(name, TStepOutcome::soRefused,
                 support::Concat({"the entry belongs to ", location}));
            return;
        }
        if (support::OsServices().DeleteRegistryKey(record_.root, key)) {
            Note(name, TStepOutcome::soRemoved);
        } else {
            Note(name, TStepOutcome::soFailed, "the registry refused to delete it");
        }
    }

    // The script and the record are not compared by size or CRC-32 as listed files are; being a
    // plain file under the expected name is enough.
    void RemoveOwnFile(const std::string& path) {
        if (rtl::IsLink(path)) {
            Note(path, TStepOutcome::soRefused, "a link");
            return;
        }
        if (!rtl::FileExists(path)) {
            Note(path, TStepOutcome::soMissing);
            return;
        }
        DeleteWritten(path);
    }

    TRemovalResult Finish() {
        // A stop outranks a failure: a run in which one file failed and which was then cancelled
        // returns kExitInterrupted, not kExitFilesInUse.
        result_.exit_code = stopped_ ? kExitInterrupted : failed_ ? kExitFilesInUse : kExitRemoved;
        // The bar is filled even when the run ended early and steps were left out.
        host_.Progress(total_, total_);
        return std::move(result_);
    }

    const TInstallRecord& record_;
    IRemovalHost& host_;
    app::TInstallLog& log_;
    TRemovalResult result_;
    std::size_t done_ = 0;
    std::size_t total_ = 0;
    bool failed_ = false;
    bool stopped_ = false;
};

}  // namespace

TRemovalResult RemoveRecordedInstallation(const TInstallRecord& record, IRemovalHost& host,
                                          app::TInstallLog& log) {
    try {
        return TRemoval(record, host, log).Run();
    } catch (const std::exception& error) {
        // Only memory can run out here; what was not reached stays and can be removed again.
        log.Line({"the removal failed: ", error.what()});
        // The steps gathered so far are lost with the TRemoval, so this result lists none although
        // files may already be gone. The log still names them.
        TRemovalResult result;
        result.exit_code = kExitFilesInUse;
        return result;
    }
}

std::vector<TFileInUse> RecordedFilesInUse(const TInstallRecord& record) {
    std::vector<TFileInUse> in_use;
    for (const TRecordedFile& file : record.files) {
        const std::string path = support::Concat({record.folder, "\\", file.relative});
        // RemoveFile would not delete these either, so nobody is asked to close a program for
        // them. Contents are not compared here: a changed file in use is still reported, though
        // the removal would keep it.
        if (rtl::SameTextAscii(file.relative, app::kUninstallerName) ||
            app::PassesThroughLink(record.folder, file.relative) || !rtl::FileExists(path)) {
            continue;
        }
        const support::TFileUse use = support::OsServices().FileUse(path);
        if (!use.in_use) {
            continue;
        }
        std::string programs;
        for (const std::string& program : use.programs) {
            // The separator is added only once a name is there, so two programs read "A, B" and
            // none leaves the text empty for the fallback below.
            programs += (programs.empty() ? "" : ", ") + program;
        }
        in_use.push_back({path, path + " is in use by " +
                                    (programs.empty() ? "another program" : programs) +
                                    ". Close it, then press Retry."});
    }
    return in_use;
}

std::vector<std::string> TRemovalResult::Stayed() const {
    std::vector<std::string> lines;
    for (const TRemovalStep& step : steps) {
        // These three outcomes need no mention: the first two leave nothing behind, and the
        // uninstaller itself is still to be removed by the program.
        if (step.outcome != TStepOutcome::soRemoved && step.outcome != TStepOutcome::soMissing &&
            step.outcome != TStepOutcome::soLast) {
            lines.push_back(support::Concat({step.path, ": ", step.reason}));
        }
    }
    return lines;
}

std::string FolderContentsText(const std::string& folder) {
    std::vector<std::string> names = FolderEntryNames(folder);
    // The system lists entries in no dependable order, so sorting keeps the message the same from
    // run to run.
    std::sort(names.begin(), names.end());
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kMostNamed; ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    // With 12 entries the first ten are followed by " and 2 more"; with exactly ten nothing is
    // added.
    if (names.size() > kMostNamed) {
        text += " and " + std::to_string(names.size() - kMostNamed) + " more";
    }
    return text;
}

TFileCheck CheckFile(const std::string& path, std::uint64_t size_bytes, std::uint32_t crc32) {
    std::unique_ptr<rtl::TFileStream> file;
    try {
        // Sharing is left fully open, so the check does not itself keep other programs from using
        // the file while it is read.
        file = std::make_unique<rtl::TFileStream>(path, rtl::fmOpenRead | rtl::fmShareDenyNone);
    } catch (const std::exception&) {
        return TFileCheck::fcUnreadable;
    }
    try {
        // Comparing the size first settles most changes without reading the contents, and it fixes
        // how many bytes the loop below reads.
        if (file->Size() < 0 || static_cast<std::uint64_t>(file->Size()) != size_bytes) {
            return TFileCheck::fcChanged;
        }
        std::vector<char> block(kCrcBlockBytes);
        // CRC-32 starts with all bits set and is inverted at the end. For an empty file the loop
        // does not run, so the result is ~0xFFFFFFFF = 0.
        std::uint32_t crc = 0xFFFFFFFFu;
        std::uint64_t left = size_bytes;
        while (left > 0) {
            // The last block may be shorter: 150000 bytes are read as 65536, 65536 and 18928.
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            file->ReadBuffer(block.data(), want);
            zip::Crc32Update(crc, block.data(), want);
            left -= want;
        }
        return ~crc == crc32 ? TFileCheck::fcSame : TFileCheck::fcChanged;
    } catch (const std::exception&) {
        return TFileCheck::fcUnreadable;  // a file that cannot be read is not known to be ours
    }
}

bool LoadInstallRecord(const std::string& folder, TInstallRecord& record, std::string& error) {
    const std::string path = support::Concat({folder, "\\", kInstallRecordName});
    // The folder is judged before anything in it is opened, so a record lying in a drive's root or
    // a system folder is not even read. A true result is needed before `record` may be used; it
    // can be filled although a later check fails.
    if (app::IsRefusedDestination(folder) || rtl::IsLink(folder)) {
        error = support::Concat(
            {"The folder ", folder,
             " is a drive, a system folder or a link: nothing is removed from it."});
        return false;
    }
    if (!rtl::FileExists(path) || rtl::IsLink(path)) {
        error = support::Concat(
            {"There is no installation record (", path, "): nothing can be removed."});
        return false;
    }
    std::string bytes;
    try {
        rtl::TFileStream file(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        const std::int64_t size = file.Size();
        // The limit is tested before the buffer is sized, so an oversized file cannot make the
        // program allocate memory for it.
        if (size < 0 || size > kInstallRecordMaxBytes) {
            error = support::Concat({"The installation record ", path, " is damaged (too large)."});
            return false;
        }
        bytes.resize(static_cast<std::size_t>(size));
        file.ReadBuffer(bytes.data(), bytes.size());
    } catch (const std::exception& failure) {
        error = support::Concat(
            {"The installation record ", path, " cannot be read: ", failure.what()});
        return false;
    }
    std::string why;
    if (!ParseInstallRecord(bytes, record, why)) {
        error = support::Concat(
            {"The installation record ", path, " is damaged (", why, "): nothing was removed."});
        return false;
    }
    // A folder copied from "C:\Apps\Synth" to "D:\Synth" brings along a record that still names
    // the first place. Without this test, running the copy's uninstaller would delete the
    // installation on C:.
    if (!rtl::SameTextAscii(record.folder, folder)) {
        error = support::Concat({"The installation record ", path, " names another folder (",
                                 record.folder, "): nothing was removed."});
        return false;
    }
    return true;
}

}  // namespace uninstaller
