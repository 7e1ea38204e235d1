// The installation run. The extraction goes through the unzipper component exactly as the
// component extracts for anybody; the run only listens: a confirmation handler checks the
// item's output path (and records the folders it will create) before the extraction layer
// touches the disk, a wrapper around the file decoder records the file before it is created
// and forgives an invalid stored date, and the failure handler collects the items that
// failed. An item that was confirmed but never reached the decoder without a failure was
// refused by the extraction for its path: that is a failure too.
#include "app/installation.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include "app/destination.h"
#include "app/uninstall.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/strings.h"
#include "support/shell.h"
#include "support/text.h"
#include "zip/archive.h"
#include "zip/errors.h"
#include "zip/unzipper.h"

namespace app {

namespace {

// How many failed names the message lists.
constexpr std::size_t kListedFailures = 5;

// Characters Windows forbids in names (besides the separators and control characters,
// which the extraction itself refuses).
constexpr std::string_view kForbiddenInNames = "<>:\"|?*";

// Restores a value when the scope ends.
template <typename T>
class TRestore {
  public:
    explicit TRestore(T& slot) : slot_(slot), saved_(slot) {}
    ~TRestore() { slot_ = std::move(saved_); }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

  private:
    T& slot_;
    T saved_;
};

// The state of one extraction between the component's events.
class TExtractionListener {
  public:
    TExtractionListener(std::string folder, const std::function<bool()>& quit_requested,
                        TInstallJournal& journal, TExtractionReport& report,
                        const TItemEvent& on_item)
        : folder_(std::move(folder)),
          quit_requested_(quit_requested),
          journal_(journal),
          report_(report),
          on_item_(on_item) {}

    // OnConfirmProcessItem: settles the item before, then checks this one's path.
    void Confirm(zip::TAbArchiveItem& item, bool& confirm) {
        Settle();
        pending_ = &item;
        std::string relative;
        if (!zip::ContainedItemPath(item, relative)) {
            return;  // the extraction refuses it; Settle records the failure
        }
        if (relative.find_first_of(kForbiddenInNames) != std::string::npos) {
            confirm = false;
            Fail("its name holds a character Windows does not allow");
        } else if (!RecordFolders(relative, item.IsDirectory())) {
            confirm = false;
            Fail("a file stands where its folder must go");
        }
    }

    // The file decoder slot, wrapped.
    void Extract(const zip::TAbArchiveItemExtractEvent& decoder, zip::TAbObject& sender,
                 zip::TAbArchiveItem& item, const std::string& use_name) {
        decoder_ran_ = true;
        // The decoder writes beside the file and moves the content over it only when it is
        // complete and right, so a file that existed changes only when the item succeeds.
        const bool existed = !item.IsDirectory() && pending_exists_;
        if (!item.IsDirectory() && !existed) {
            journal_.created_files.push_back(use_name);
        }
        try {
            decoder(sender, item, use_name);
        } catch (const rtl::EConvertError&) {
            // The content was written and checked; only its stored date is impossible.
        }
        if (!failed_) {
            if (existed) {
                journal_.replaced_files.push_back(use_name);
            }
            report_.installed_bytes += static_cast<std::uint64_t>(item.UncompressedSize());
            if (on_item_) {
                on_item_(item.FileName(), {});
            }
        }
        if (failed_ && !existed && !item.IsDirectory()) {
            corrupt_files_.push_back(use_name);  // a CRC mismatch leaves a new output behind
        }
    }

    // OnProcessItemFailure (a decoder error after the decoder removed its file, or a CRC
    // mismatch while the decoder still holds it).
    void Failure(zip::TAbErrorClass error_class, std::int32_t error_code) {
        if (quit_requested_()) {
            failed_ = true;  // the abort the person asked for, not a fault of the item
            return;
        }
        if (!failed_) {
            Fail(zip::ErrorClassText(error_class, error_code));
        }
    }

    // The end of the run: the last item settled, corrupt outputs deleted.
    void Finish() {
        Settle();
        for (const std::string& file : corrupt_files_) {
            rtl::RemoveFile(file);
        }
    }

  private:
    void Fail(const std::string& reason) {
        failed_ = true;
        report_.failed_items.push_back(pending_->FileName());
        if (on_item_) {
            on_item_(pending_->FileName(), reason);
        }
    }

    // An item confirmed but neither decoded nor failed was refused for its stored path.
    void Settle() {
        if (pending_ != nullptr && !decoder_ran_ && !failed_ && !quit_requested_()) {
            Fail("its stored path would leave the destination folder");
        }
        pending_ = nullptr;
        pending_exists_ = false;
        decoder_ran_ = false;
        failed_ = false;
    }

    // Records the missing folders of `relative` below the destination (the item's own for a
    // folder item); false when an existing file stands where one of them must go.
    bool RecordFolders(const std::string& relative, bool is_directory) {
        std::string path = folder_;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = relative.find('\\', start);
            if (end == std::string::npos && !is_directory) {
                // One look at the file's own name answers both questions: a folder there
                // refuses the item, a file there is replaced (Extract keeps the answer).
                const std::int32_t attributes =
                    rtl::FileGetAttr(support::AddPath(path, relative.substr(start)));
                const bool is_folder = attributes != -1 && (attributes & rtl::faDirectory) != 0;
                pending_exists_ = attributes != -1 && !is_folder;
                return !is_folder;
            }
            path = support::AddPath(path, relative.substr(start, end - start));
            // A folder seen in this run, as existing or as one it creates, is not asked about
            // again: the items of one folder check it once.
            if (known_folders_.insert(path).second) {
                if (rtl::FileExists(path)) {
                    known_folders_.erase(path);
                    return false;
                }
                if (!rtl::DirectoryExists(path)) {
                    journal_.created_folders.push_back(path);
                }
            }
            if (end == std::string::npos) {
                return true;
            }
            start = end + 1;
        }
    }

    std::string folder_;
    const std::function<bool()>& quit_requested_;
    TInstallJournal& journal_;
    TExtractionReport& report_;
    const TItemEvent& on_item_;
    zip::TAbArchiveItem* pending_ = nullptr;
    bool pending_exists_ = false;  // a file had the pending item's name when it was confirmed
    bool decoder_ran_ = false;
    bool failed_ = false;
    std::vector<std::string> corrupt_files_;
    std::unordered_set<std::string> known_folders_;
};

}  // namespace

TExtractionReport ExtractPayload(zip::TAbUnZipper& unzipper, const std::string& folder,
                                 bool portable, const std::function<bool()>& quit_requested,
                                 TInstallJournal& journal, const TItemEvent& on_item) {
    TExtractionReport report;
    unzipper.SetBaseDirectory(folder);
    zip::TAbZipArchive* archive = unzipper.ZipArchive();
    if (archive == nullptr) {
        throw zip::EAbNoArchive();
    }
    TExtractionListener listener(unzipper.BaseDirectory(), quit_requested, journal, report,
                                 on_item);
    const TRestore confirm_slot(unzipper.OnConfirmProcessItem);
    const TRestore failure_slot(unzipper.OnProcessItemFailure);
    const TRestore decoder_slot(archive->ExtractHelper);
    unzipper.OnConfirmProcessItem = [&listener](zip::TAbObject&, zip::TAbArchiveItem& item,
                                                zip::TAbProcessType,
                                                bool& confirm) { listener.Confirm(item, confirm); };
    unzipper.OnProcessItemFailure = [&listener](zip::TAbObject&, zip::TAbArchiveItem&,
                                                zip::TAbProcessType, zip::TAbErrorClass error_class,
                                                std::int32_t error_code) {
        listener.Failure(error_class, error_code);
    };
    if (zip::TAbArchiveItemExtractEvent decoder = archive->ExtractHelper) {
        archive->ExtractHelper = [&listener, decoder](zip::TAbObject& sender,
                                                      zip::TAbArchiveItem& item,
                                                      const std::string& use_name) {
            listener.Extract(decoder, sender, item, use_name);
        };
    }
    try {
        unzipper.ExtractFilesExcluding("*.*", portable ? "info.txt;uninstall.exe" : "info.txt");
    } catch (...) {
        listener.Finish();
        if (!quit_requested()) {
            throw;
        }
        report.aborted = true;
        return report;
    }
    listener.Finish();
    report.aborted = quit_requested();
    return report;
}

void RemoveInstallation(const std::string& folder, const TInstallJournal& journal) {
    if (IsRefusedDestination(folder)) {
        return;
    }
    for (const std::vector<std::string>* files :
         {&journal.created_files, &journal.replaced_files}) {
        for (auto file = files->rbegin(); file != files->rend(); ++file) {
            if (rtl::RemoveFile(*file)) {
                continue;
            }
            // Windows deletes no read-only file; this one the run wrote itself.
            const std::int32_t attributes = rtl::FileGetAttr(*file);
            if (attributes != -1 && (attributes & rtl::faReadOnly) != 0 &&
                rtl::FileSetAttr(*file, attributes & ~rtl::faReadOnly) == 0) {
                rtl::RemoveFile(*file);
            }
        }
    }
    for (auto level = journal.created_folders.rbegin(); level != journal.created_folders.rend();
         ++level) {
        rtl::RemoveDir(*level);  // only when empty
    }
}

bool RunUninstallScript(support::TWindowHandle window, const std::string& script) {
    const std::string system = support::SpecialFolder(support::kCsidlSystem);
    // On a command line cmd.exe expands "%NAME%" even inside quotes: such a path is not run.
    if (system.empty() || !FitsInCmdQuotes(script) || script.find('%') != std::string::npos) {
        return false;
    }
    return support::RunWithRights(window, support::AddPath(system, "cmd.exe"),
                                  "/d /c \"\"" + script + "\"\"", support::TShowMode::smHidden,
                                  support::TWaitMode::wmWait);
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
    const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
    std::string command = "/c " + program_files.substr(0, 2);
    for (const char* plugins : {"VSTPlugins", "Steinberg\\VSTPlugins", "Common Files\\VST3"}) {
        const std::string v = support::AddPath(program_files, plugins);
        command += " & mkdir " + quoted(v) + " & cd " + quoted(v) + " & mklink /D " +
                   quoted(link_name) + " " + quoted(folder);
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
