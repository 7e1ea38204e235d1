// `setupkit extract`: extracts the items of an archive into a folder through the unzipper
// component, as the installer does (ExtractFilesExcluding, [eoCreateDirs, eoRestorePath]):
// the engine judges each stored name, makes the folders, places the files and settles each
// item with one outcome, which is all this command listens to. An installer's appended
// payload is opened in place (OpenEmbedded at the offset OpenArchive found), never copied.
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
#include "zip/archive.h"
#include "zip/outcome.h"
#include "zip/unzipper.h"
#include "zip/util/abutils.h"
#include "zip/util/masks.h"

namespace setupkit {
namespace {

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

}  // namespace

const TCommand kExtractCommand = {
    "extract",
    "extract [-q | -v] [-d DIR] [-j N] [-P PASSWORD] [-x EXCLUDE_MASKS] ARCHIVE [MASKS...]",
    "extract the items of ARCHIVE into a folder",
    "extract [-q | -v] [-d DIR] [-j N] [-P PASSWORD] [-x EXCLUDE_MASKS] ARCHIVE [MASKS...]\n"
    "  Extracts the items of ARCHIVE that match MASKS (default \"*.*\": every item) and no\n"
    "  EXCLUDE_MASKS into DIR, with their folders, dates and times, as the installer does.\n"
    "  Existing files are replaced, also read-only ones, but only by an item that was\n"
    "  extracted completely with the right CRC-32: a failed item leaves no partial file\n"
    "  and an existing file as it was. An item whose stored path would leave DIR or name\n"
    "  something else on Windows (\"..\", a drive or network path, a device name such as\n"
    "  CON, a trailing dot or space), an empty name, a name with a character Windows does\n"
    "  not allow (< > : \" | ? *) and an item whose folder cannot be made (a file in its\n"
    "  way) are not extracted and count as failed; a leading \"/\" is dropped.\n"
    "  A failed item is reported on standard error as \"setupkit: NAME: MESSAGE\" and the\n"
    "  next item is extracted.\n"
    "  -d DIR       the destination folder, created when missing (default: the current one)\n"
    "  -j N         decode and write N items at once (default: one per processor; -j 1\n"
    "               handles them one after another)\n"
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
    int64_t payload_offset = -1;
    {
        const std::unique_ptr<TOpenedArchive> probe = OpenArchive(file_name);
        payload_offset = probe->PayloadOffset();
    }
    const std::string destination = PrepareDestination(line.directory_given ? line.directory : ".");

    zip::TAbUnZipper unzipper;
    unzipper.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
    unzipper.SetPassword(line.password);
    // One try: without an OnNeedPassword handler a retry would test the same password again.
    unzipper.SetPasswordRetries(0);
    unzipper.SetThreads(line.threads);
    if (payload_offset >= 0) {
        unzipper.OpenEmbedded(file_name, payload_offset);
    } else {
        unzipper.SetFileName(file_name);
    }
    unzipper.SetBaseDirectory(destination);
    zip::TAbZipArchive& archive = *unzipper.ZipArchive();

    const int count = unzipper.Count();
    int selected = 0;
    int64_t total_bytes = 0;
    const zip::TAbMaskList mask_list(masks);
    const zip::TAbMaskList exclusion_list(exclusions);
    for (int i = 0; i < count; ++i) {
        const zip::TAbZipItem& item = unzipper.Items(i);
        if (archive.Selects(item, mask_list, exclusion_list)) {
            ++selected;
            AddItemBytes(total_bytes, item);
        }
    }
    TItemReport report(line.level, selected, total_bytes);

    // Folders get their times again at the end, as unzip does: the files written into a
    // folder after it was created have moved its time.
    std::vector<std::pair<std::string, int>> folders;
    // An item's report begins with its first progress or its outcome, not with its
    // confirmation: with workers, the next items are confirmed while one is still decoded.
    bool in_item = false;
    const zip::TAbArchiveItem* current = nullptr;
    const auto begin_item = [&](const zip::TAbArchiveItem& item) {
        if (in_item && current == &item) {
            return;
        }
        in_item = true;
        current = &item;
        report.Begin(item.FileName(), item.IsDirectory() ? 0 : item.UncompressedSize());
    };
    unzipper.OnItemOutcome = [&](zip::TAbObject&, const zip::TAbItemOutcome& outcome) {
        begin_item(unzipper.Items(outcome.index));
        in_item = false;
        switch (outcome.kind) {
            case zip::okWritten:
                if (!outcome.warning.empty()) {
                    // An impossible stored date: the file is complete and keeps the time it
                    // was written at, as other readers leave it; the item does not fail.
                    report.Warned(outcome.warning + "; the item keeps the time of its extraction");
                }
                if (outcome.is_directory) {
                    folders.emplace_back(outcome.output_path, outcome.index);
                }
                report.Succeeded(outcome.is_directory ? "created" : "extracted");
                return;
            case zip::okRefused:
                report.Failed("not extracted: " + outcome.message);
                break;
            case zip::okFailed:
                report.Failed(ItemMethodMessage(unzipper.Items(outcome.index), outcome.message));
                break;
            case zip::okTested:
            case zip::okSkipped:
                break;
        }
        report.End();
    };
    if (report.BarShown()) {
        unzipper.OnArchiveItemProgress = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                             uint8_t progress, bool&) {
            begin_item(item);
            report.Progress(progress);
        };
    }

    bool run_ended = false;
    try {
        unzipper.ExtractFilesExcluding(masks, exclusions);
    } catch (...) {
        // The run stopped (an unusable archive): the item at hand failed, the items after it
        // were not extracted.
        const std::string message = ExceptionMessage(std::current_exception());
        if (in_item) {
            report.Failed(message);
            report.End();
        } else {
            report.Error(message);
        }
        run_ended = true;
    }

    for (const auto& [folder, index] : folders) {
        try {
            zip::SetFileDateTime(folder, unzipper.Items(index).LastModTimeAsDateTime());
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
