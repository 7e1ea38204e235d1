// `setupkit extract`: extracts the items of an archive into a folder through the unzipper
// component, as the installer does (ExtractFilesExcluding, [eoCreateDirs, eoRestorePath]).
// The component opens files by name and takes offsets as file positions, so an installer's
// appended payload (offsets from the payload's start) goes through a temporary copy; all else
// is opened in place. Failures come from OnProcessItemFailure, and an item refused for its
// path without an event is found by wrapping the file decoder slot.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "item_run.h"
#include "open_archive.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/temp_files.h"
#include "zip/archive.h"
#include "zip/payload.h"
#include "zip/unzipper.h"
#include "zip/util/abutils.h"

namespace setupkit {
namespace {

// A temporary copy of an appended payload, deleted when this goes away (after the component
// that reads it: declare it first).
class TPayloadCopy {
  public:
    TPayloadCopy() = default;
    ~TPayloadCopy() {
        if (!file_name_.empty()) {
            rtl::RemoveFile(file_name_);
        }
    }
    TPayloadCopy(const TPayloadCopy&) = delete;
    TPayloadCopy& operator=(const TPayloadCopy&) = delete;

    // Copies the bytes of `exe_name` from `start` on into a new file in the temporary folder.
    void Make(const std::string& exe_name, int64_t start) {
        file_name_ = rtl::MakeTempFileName(rtl::SystemTempDirectory(), true);
        if (file_name_.empty()) {
            throw std::runtime_error("cannot create a temporary file for the payload");
        }
        rtl::TFileStream exe(exe_name, rtl::fmOpenRead | rtl::fmShareDenyNone);
        zip::SavePayloadCopy(exe, start, file_name_);
    }
    const std::string& FileName() const { return file_name_; }

  private:
    std::string file_name_;
};

std::string JoinMasks(const std::vector<std::string>& masks) {
    std::string list;
    for (const std::string& mask : masks) {
        if (!list.empty()) {
            list += ';';
        }
        list += mask;
    }
    return list;
}

// The destination as an absolute path without a trailing separator, created when missing.
std::string PrepareDestination(const std::string& directory) {
    const std::u8string given(directory.begin(), directory.end());
    std::error_code error;
    std::filesystem::path path =
        std::filesystem::absolute(std::filesystem::path(given), error).lexically_normal();
    if (error) {
        throw std::runtime_error("cannot resolve the folder '" + directory + "'");
    }
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();  // "/dest/" -> "/dest"
    }
    const std::u8string text = path.u8string();
    std::string folder(text.begin(), text.end());
    if (!rtl::DirectoryExists(folder) && !rtl::ForceDirectories(folder)) {
        throw std::runtime_error("cannot create the folder '" + PrintableName(directory) +
                                 "': " + rtl::SysErrorMessage(rtl::GetLastOSError()));
    }
    return folder;
}

// What happened to the item being extracted between its confirmation and the next progress
// report of the run.
struct TPendingItem {
    zip::TAbArchiveItem* item = nullptr;
    bool decoder_ran = false;
    bool failed = false;
};

}  // namespace

const TCommand kExtractCommand = {
    "extract",
    "extract [-q | -v] [-d DIR] [-P PASSWORD] [-x EXCLUDE_MASKS] ARCHIVE [MASKS...]",
    "extract the items of ARCHIVE into a folder",
    "extract [-q | -v] [-d DIR] [-P PASSWORD] [-x EXCLUDE_MASKS] ARCHIVE [MASKS...]\n"
    "  Extracts the items of ARCHIVE that match MASKS (default \"*.*\": every item) and no\n"
    "  EXCLUDE_MASKS into DIR, with their folders, dates and times, as the installer does.\n"
    "  Existing files are replaced, also read-only ones, but only by an item that was\n"
    "  extracted completely with the right CRC-32: a failed item leaves no partial file\n"
    "  and an existing file as it was. An item whose stored path would leave DIR or name\n"
    "  something else on Windows (\"..\", a drive or network path, a device name such as\n"
    "  CON, a trailing dot or space) is not extracted; a leading \"/\" is dropped.\n"
    "  A failed item is reported on standard error as \"setupkit: NAME: MESSAGE\" and the\n"
    "  next item is extracted.\n"
    "  -d DIR       the destination folder, created when missing (default: the current one)\n"
    "  -P PASSWORD  the password of encrypted items (default: the environment variable\n"
    "               SETUPKIT_PASSWORD; there is no prompt). It is never printed.\n"
    "  -x MASKS     items to leave out; may be given several times\n"
    "  -q           no progress bar\n"
    "  -v           list every item as it is done (\"extracted\", \"created\" for a folder,\n"
    "               \"FAILED\"), then a summary line\n"
    "  MASKS and EXCLUDE_MASKS are lists separated by \";\" of names with the wildcards * and\n"
    "  ?, compared without regard to case; a mask without a folder part applies at any\n"
    "  depth (\"*.txt\", \"readme.*\"), one with a folder part to that folder (\"docs\\*.*\").\n"
    "  A progress bar is drawn on standard error when it is a terminal.\n"
    "  Exit status 0 when every item was extracted, 1 when some item failed.\n",
    RunExtract,
};

int RunExtract(const std::vector<std::string>& args) {
    const TItemCommandLine line = ParseItemCommandLine("extract", args, TItemOptions::ioExtract);
    if (line.operands.empty()) {
        throw EUsageError("extract: no ARCHIVE given");
    }
    const std::string& file_name = line.operands[0];
    const std::vector<std::string> mask_operands(line.operands.begin() + 1, line.operands.end());
    const std::string masks = mask_operands.empty() ? "*.*" : JoinMasks(mask_operands);
    const std::string exclusions = JoinMasks(line.exclusions);

    // Errors up to the opened component mean the archive cannot be read: exit status 2.
    TPayloadCopy payload_copy;
    {
        const std::unique_ptr<TOpenedArchive> probe = OpenArchive(file_name);
        if (probe->PayloadOffset() >= 0) {
            payload_copy.Make(file_name, probe->PayloadOffset());
        }
    }
    const std::string destination = PrepareDestination(line.directory_given ? line.directory : ".");

    zip::TAbUnZipper unzipper;
    unzipper.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
    unzipper.SetPassword(line.password);
    // One try: without an OnNeedPassword handler a retry would test the same password again.
    unzipper.SetPasswordRetries(0);
    if (!payload_copy.FileName().empty()) {
        unzipper.SetArchiveType(zip::atZip);
        unzipper.SetTypeForced(true);
        unzipper.SetFileName(payload_copy.FileName());
    } else {
        unzipper.SetFileName(file_name);
    }
    unzipper.SetBaseDirectory(destination);
    zip::TAbZipArchive& archive = *unzipper.ZipArchive();

    const int count = unzipper.Count();
    int selected = 0;
    int64_t total_bytes = 0;
    for (int i = 0; i < count; ++i) {
        const zip::TAbZipItem& item = unzipper.Items(i);
        if (archive.MatchesMaskList(item, masks) && !archive.MatchesMaskList(item, exclusions)) {
            ++selected;
            AddItemBytes(total_bytes, item);
        }
    }
    TItemReport report(line.level, selected, total_bytes);

    // The extraction layer calls the file decoder only for an item whose path it accepted;
    // an item confirmed but never decoded, without a failure, was refused for its path.
    TPendingItem pending;
    const auto finish_pending = [&] {
        if (pending.item == nullptr) {
            return;
        }
        if (!pending.decoder_ran && !pending.failed) {
            report.Failed("not extracted: its stored path would leave the destination folder");
        }
        report.Succeeded(pending.item->IsDirectory() ? "created" : "extracted");
        pending = TPendingItem();
    };
    // Folders get their times again at the end, as unzip does: the files written into a
    // folder after it was created have moved its time.
    std::vector<std::pair<std::string, zip::TAbArchiveItem*>> folders;
    if (zip::TAbArchiveItemExtractEvent decoder = archive.ExtractHelper) {
        archive.ExtractHelper = [&pending, &folders, decoder](zip::TAbObject& sender,
                                                              zip::TAbArchiveItem& item,
                                                              const std::string& new_name) {
            pending.decoder_ran = true;
            decoder(sender, item, new_name);
            if (item.IsDirectory()) {
                folders.emplace_back(new_name, &item);
            }
        };
    }
    unzipper.OnConfirmProcessItem = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                        zip::TAbProcessType, bool&) {
        finish_pending();
        pending.item = &item;
        report.Begin(item.FileName(), item.IsDirectory() ? 0 : item.UncompressedSize());
    };
    unzipper.OnProcessItemFailure = [&](zip::TAbObject&, zip::TAbArchiveItem&, zip::TAbProcessType,
                                        zip::TAbErrorClass error_class, int32_t error_code) {
        pending.failed = true;
        report.Failed(ItemFailureMessage(error_class, error_code, std::current_exception()));
    };
    unzipper.OnArchiveProgress = [&](zip::TAbObject&, uint8_t, bool&) { finish_pending(); };
    if (report.BarShown()) {
        unzipper.OnArchiveItemProgress = [&report](zip::TAbObject&, zip::TAbArchiveItem&,
                                                   uint8_t progress,
                                                   bool&) { report.Progress(progress); };
    }

    bool run_ended = false;
    try {
        unzipper.ExtractFilesExcluding(masks, exclusions);
        finish_pending();
    } catch (...) {
        // The run stopped (a folder that cannot be created, an unusable archive): the item
        // at hand failed, the items after it were not extracted.
        const std::string message = ExceptionMessage(std::current_exception());
        if (pending.item != nullptr) {
            pending.failed = true;
            report.Failed(message);
            finish_pending();
        } else {
            report.Error(message);
        }
        run_ended = true;
    }

    for (const auto& [folder, item] : folders) {
        try {
            zip::SetFileDateTime(folder, item->LastModTimeAsDateTime());
        } catch (const rtl::EConvertError&) {
            // An impossible stored date: already reported when the folder was created.
        }
    }

    const int failed = report.ItemsFailed();
    if (line.level == TReportLevel::rlVerbose) {
        std::string summary = std::to_string(report.ItemsDone() - failed) + " of " +
                              std::to_string(selected) + " items extracted to " +
                              PrintableName(destination);
        if (failed > 0) {
            summary += ", " + std::to_string(failed) + " failed";
        }
        report.Summary(summary + (run_ended ? "; the extraction stopped." : "."));
    }
    return failed == 0 && !run_ended ? kExitSuccess : kExitItemsFailed;
}

}  // namespace setupkit
