// `setupkit test`: decodes every item of an archive into nothing but its CRC-32 check, as
// `unzip -t` does. The archive is opened as list opens it (plain, split, appended payload,
// self-extracting) and tested by the engine's test run, which settles each item with one
// outcome, so one bad item is reported and the next one is tested. No password is ever asked for:
// -P or SETUPKIT_PASSWORD is tried once per encrypted item.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "item_run.h"
#include "open_archive.h"
#include "zip/archive.h"
#include "zip/decode/pipeline.h"
#include "zip/outcome.h"

namespace setupkit {

const TCommand kTestCommand = {
    "test",
    "test [-q | -v] [-j N] [-P PASSWORD] ARCHIVE",
    "check every item of ARCHIVE against its CRC-32",
    "test [-q | -v] [-j N] [-P PASSWORD] ARCHIVE\n"
    "  Decodes every item of ARCHIVE and compares its CRC-32 with the catalog, like\n"
    "  'unzip -t'; nothing is written. A failed item is reported on standard error as\n"
    "  \"setupkit: NAME: MESSAGE\" and the next item is tested.\n"
    "  -j N         decode N items at once (default: one per processor; -j 1\n"
    "               handles them one after another)\n"
    "  -P PASSWORD  the password of encrypted items (default: the environment variable\n"
    "               SETUPKIT_PASSWORD; there is no prompt). It is never printed.\n"
    "  -q           no progress bar and no summary line\n"
    "  -v           list every item as it is done: \"OK\" or \"FAILED\", then its name\n"
    "  A progress bar is drawn on standard error when it is a terminal.\n"
    "  Exit status 0 when every item is sound, 1 when some item failed.\n",
    RunTest,
};

int RunTest(const std::vector<std::string>& args) {
    const TItemCommandLine line = ParseItemCommandLine("test", args, TItemOptions::ioTestOnly);
    if (line.operands.empty()) {
        throw EUsageError("test: no ARCHIVE given");
    }
    if (line.operands.size() > 1) {
        throw EUsageError("test: only one ARCHIVE may be given");
    }
    const std::string& file_name = line.operands[0];
    const std::unique_ptr<TOpenedArchive> opened = OpenArchive(file_name);
    zip::TAbZipArchive& archive = opened->Archive();
    archive.SetPassword(line.password);
    // One try: without an OnNeedPassword handler a retry would test the same password again.
    archive.SetPasswordRetries(0);

    const int count = archive.Count();
    int64_t total_bytes = 0;
    for (int i = 0; i < count; ++i) {
        AddItemBytes(total_bytes, archive.Items(i));
    }
    TItemReport report(line.level, count, total_bytes);
    // An item's report begins with its first progress or its outcome, not with its
    // confirmation: with workers, the next items are confirmed while one is still decoded.
    const zip::TAbArchiveItem* current = nullptr;
    const auto begin_item = [&](const zip::TAbArchiveItem& item) {
        if (current != &item) {
            current = &item;
            report.Begin(item.FileName(), item.IsDirectory() ? 0 : item.UncompressedSize());
        }
    };
    if (report.BarShown()) {
        archive.OnArchiveItemProgress = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                            uint8_t progress, bool&) {
            begin_item(item);
            report.Progress(progress);
        };
    }
    archive.OnItemOutcome = [&](zip::TAbObject&, const zip::TAbItemOutcome& outcome) {
        begin_item(archive.Items(outcome.index));
        current = nullptr;
        if (outcome.kind == zip::okFailed) {
            report.Failed(ItemMethodMessage(archive.Items(outcome.index), outcome.message));
        }
        report.Succeeded("OK");
    };
    archive.SetThreads(line.threads);
    zip::InstallItemDecoders(archive);
    archive.TestFilesExcluding("*.*", "");

    if (report.ItemsFailed() == 0) {
        report.Summary("No errors detected in " + PrintableName(file_name) + " (" +
                       std::to_string(count) + (count == 1 ? " item)." : " items)."));
        return kExitSuccess;
    }
    report.Summary(std::to_string(report.ItemsFailed()) + " of " + std::to_string(count) +
                   (count == 1 ? " item" : " items") + " failed in " + PrintableName(file_name) +
                   ".");
    return kExitItemsFailed;
}

}  // namespace setupkit
