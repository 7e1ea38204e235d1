// A program that takes the file of one item after the check for files in use and before the
// extraction reaches it: the item's placement meets a sharing violation, as the file writer
// reports one when the system refuses to move a file that another program holds, and the
// recording fake names the program for as long as it holds the file (Retry after releasing it
// in the fake, or the fake's CloseProgramsUsing, lets it go).
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "support/recording_os_services.h"
#include "zip/decode/pipeline.h"

namespace app_test {

// The system's number for a file that another program holds without sharing.
#ifdef _WIN32
constexpr int kHeldError = 32;  // ERROR_SHARING_VIOLATION
#else
constexpr int kHeldError = EBUSY;
#endif

// The decoder slot of an archive whose item `stored_name` is taken by `programs` when the
// extraction first reaches it; while `os` says that its file is in use, each attempt fails
// with the sharing violation. Every other item extracts as always.
inline zip::TAbArchiveItemExtractEvent HoldingExtractHelper(
    support::testing::TRecordingOsServices& os, std::string stored_name,
    std::vector<std::string> programs) {
    return [&os, stored_name = std::move(stored_name), programs = std::move(programs),
            taken = false](zip::TAbObject& sender, zip::TAbArchiveItem& item,
                           const std::string& use_name) mutable {
        if (item.FileName() == stored_name) {
            if (!taken) {
                taken = true;
                os.files_in_use[use_name] = {true, programs};
            }
            if (os.files_in_use.count(use_name) != 0) {
                throw rtl::EFCreateError(use_name, kHeldError);
            }
        }
        zip::ExtractItemToFile(sender, item, use_name);
    };
}

}  // namespace app_test
