// The installation run. The extraction goes through the unzipper component exactly as the
// component extracts for anybody; the run only listens to each item's outcome: what was
// written goes into the journal (with the folders its placement made), what was refused or
// failed into the report. The engine judges the names, makes the folders and removes the
// file of a failed item, so nothing here touches the disk during the extraction.
#include "app/installation.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/destination.h"
#include "app/uninstall.h"
#include "rtl/callback.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/strings.h"
#include "support/shell.h"
#include "support/text.h"
#include "zip/archive.h"
#include "zip/errors.h"
#include "zip/outcome.h"
#include "zip/unzipper.h"

namespace app {

namespace {

// How many failed names the message lists.
constexpr std::size_t kListedFailures = 5;

// Takes a value out of its slot (a move-only event handler) and puts it back when the scope ends.
template <typename T>
class TRestore {
  public:
    explicit TRestore(T& slot) : slot_(slot), saved_(std::move(slot)) {}
    ~TRestore() { slot_ = std::move(saved_); }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

  private:
    T& slot_;
    T saved_;
};

// Records one item's outcome in the journal and the report.
void RecordOutcome(const zip::TAbItemOutcome& outcome, rtl::TCallbackRef<bool()> quit_requested,
                   TInstallJournal& journal, TExtractionReport& report, TItemEvent on_item) {
    journal.created_folders.insert(journal.created_folders.end(), outcome.created_folders.begin(),
                                   outcome.created_folders.end());
    std::string failure;
    switch (outcome.kind) {
        case zip::okWritten:
            // An impossible stored date (outcome.warning) is no failure: the content is right.
            if (!outcome.is_directory) {
                (outcome.replaced ? journal.replaced_files : journal.created_files)
                    .push_back(outcome.output_path);
            }
            if (!outcome.kept_file.empty()) {
                journal.set_aside.push_back({outcome.output_path, outcome.kept_file});
            }
            report.installed_bytes += static_cast<std::uint64_t>(outcome.size_bytes);
            if (on_item) {
                on_item(outcome.stored_name, {});
            }
            return;
        case zip::okTested:
        case zip::okSkipped:
            return;
        case zip::okRefused:
            failure = outcome.message;
            break;
        case zip::okFailed:
            if (quit_requested()) {
                return;  // the abort the person asked for, not a fault of the item
            }
            if (HeldByAnotherProgram(outcome)) {
                // Asked about once the pass is over (the program may let go), not failed yet.
                report.locked_items.push_back({outcome.index, outcome.output_path});
                return;
            }
            failure = zip::ErrorClassText(outcome.error_class, outcome.error_code);
            break;
    }
    report.failed_items.push_back(outcome.stored_name);
    if (on_item) {
        on_item(outcome.stored_name, failure);
    }
}

// The outcome handler of both extraction calls (one callable type for the two): every
// outcome recorded by RecordOutcome. The two references are copied: they refer to the
// callables of the extraction call's caller, which outlive the call.
struct TOutcomeRecorder {
    rtl::TCallbackRef<bool()> quit_requested;
    TInstallJournal& journal;
    TExtractionReport& report;
    TItemEvent on_item;

    void operator()(zip::TAbObject&, const zip::TAbItemOutcome& outcome) const {
        RecordOutcome(outcome, quit_requested, journal, report, on_item);
    }
};

}  // namespace

TExtractionReport ExtractPayload(zip::TAbUnZipper& unzipper, const std::string& folder,
                                 bool portable, rtl::TCallbackRef<bool()> quit_requested,
                                 TInstallJournal& journal, TItemEvent on_item) {
    TExtractionReport report;
    unzipper.SetBaseDirectory(folder);
    if (unzipper.ZipArchive() == nullptr) {
        throw zip::EAbNoArchive();
    }
    const TRestore outcome_slot(unzipper.OnItemOutcome);
    unzipper.OnItemOutcome = TOutcomeRecorder{quit_requested, journal, report, on_item};
    try {
        unzipper.ExtractFilesExcluding("*.*", portable ? "info.txt;uninstall.exe" : "info.txt");
    } catch (...) {
        if (!quit_requested()) {
            throw;
        }
        report.aborted = true;
        return report;
    }
    report.aborted = quit_requested();
    return report;
}

bool HeldByAnotherProgram(const zip::TAbItemOutcome& outcome) {
    return outcome.kind == zip::okFailed && outcome.error_class == zip::ecFileCreateError &&
           rtl::IsSharingViolation(outcome.error_code);
}

void ExtractPayloadItem(zip::TAbUnZipper& unzipper, int index,
                        rtl::TCallbackRef<bool()> quit_requested, TInstallJournal& journal,
                        TExtractionReport& report, TItemEvent on_item) {
    zip::TAbZipArchive* archive = unzipper.ZipArchive();
    if (archive == nullptr) {
        throw zip::EAbNoArchive();
    }
    const TRestore outcome_slot(unzipper.OnItemOutcome);
    unzipper.OnItemOutcome = TOutcomeRecorder{quit_requested, journal, report, on_item};
    archive->ExtractAt(index);
}

void RemoveInstallation(const std::string& folder, const TInstallJournal& journal) {
    if (IsRefusedDestination(folder)) {
        return;
    }
    // A path that leads through a link or junction now (one put there since the run wrote
    // it) is not ours any more: it is left alone.
    const auto ours = [&folder](const std::string& path) {
        return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] == '\\' &&
               !PassesThroughLink(folder, std::string_view(path).substr(folder.size() + 1));
    };
    for (const std::vector<std::string>* files :
         {&journal.created_files, &journal.replaced_files}) {
        for (auto file = files->rbegin(); file != files->rend(); ++file) {
            if (ours(*file)) {
                DeleteOwnFile(*file);  // read-only ones too: the run wrote them
            }
        }
    }
    // Last set aside first: a file set aside twice gets its first content back.
    for (auto moved = journal.set_aside.rbegin(); moved != journal.set_aside.rend(); ++moved) {
        rtl::MoveFileOver(moved->aside, moved->original);
    }
    for (auto level = journal.created_folders.rbegin(); level != journal.created_folders.rend();
         ++level) {
        if (!rtl::IsLink(*level)) {
            rtl::RemoveDir(*level);  // only when empty
        }
    }
}

std::string FailedItemsMessage(const std::vector<std::string>& failed_items) {
    const std::size_t count = failed_items.size();
    std::string text = count == 1 ? std::string("1 file could not be installed:")
                                  : std::to_string(count) + " files could not be installed:";
    for (std::size_t i = 0; i < count && i < kListedFailures; ++i) {
        text += "\r" + failed_items[i];
    }
    if (count > kListedFailures) {
        text += "\rand " + std::to_string(count - kListedFailures) + " more";
    }
    text += "\r\rSetup is not complete. You might need to download the Setup file again.";
    return text;
}

std::string ProgramFile(const std::string& folder, const std::string& win32_exe,
                        const std::string& win64_exe) {
    const std::string& name = support::IsWindows64() ? win64_exe : win32_exe;
    std::string relative;
    if (name.empty() || !zip::ContainedStoredPath(name, false, relative)) {
        return {};
    }
    return support::AddPath(folder, relative);
}

std::string PluginLinksCommand(const std::string& link_name, const std::string& folder,
                               const std::string& program_files) {
    const auto safe = [](std::string_view text) {
        return !text.empty() && FitsInCmdQuotes(text) &&
               text.find_first_of("%!") == std::string_view::npos;
    };
    if (!safe(link_name) || !safe(folder) || !safe(program_files) || program_files.size() < 2 ||
        program_files[1] != ':') {
        return {};
    }
    std::string command = "/c " + program_files.substr(0, 2);
    for (const char* plugins : {"VSTPlugins", "Steinberg\\VSTPlugins", "Common Files\\VST3"}) {
        const std::string v = support::AddPath(program_files, plugins);
        command += support::Concat({" & mkdir \"", v, "\" & cd \"", v, "\" & mklink /D \"",
                                    link_name, "\" \"", folder, "\""});
    }
    return command;
}

bool MakePluginLinks(support::TWindowHandle window, const std::string& command) {
    const std::string system = support::SpecialFolder(support::kCsidlSystem);
    if (command.empty() || system.empty()) {
        return false;
    }
    return support::RunWithRights(window, support::AddPath(system, "cmd.exe"), "/d " + command,
                                  support::TShowMode::smHidden, support::TWaitMode::wmNoWait);
}

bool IsWebAddress(std::string_view address) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (address.size() > scheme.size() &&
            rtl::SameTextAscii(address.substr(0, scheme.size()), scheme)) {
            return true;
        }
    }
    return false;
}

std::int64_t RequiredSpace(const zip::TAbUnZipper& unzipper) {
    constexpr std::int64_t kReserveBytes = 1048576;
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    std::int64_t space = kReserveBytes;
    for (int i = 0; i < unzipper.Count(); ++i) {
        const zip::TAbZipItem& item = unzipper.Items(i);
        if (!item.IsDirectory()) {
            // A Zip64 size of 2^63 or more reads as negative; it counts as the most there is.
            const std::int64_t size = item.UncompressedSize() < 0 ? kMost : item.UncompressedSize();
            space = size > kMost - space ? kMost : space + size;
        }
    }
    return space;
}

}  // namespace app
