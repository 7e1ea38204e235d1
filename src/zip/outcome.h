// The fate of one item of an extraction or test run, as one self-contained value: written
// (or tested), skipped, refused for its stored name, or failed with its error. The
// extraction layer settles each item and then hands its outcome to OnItemOutcome; the value
// holds copies, never a pointer into the archive or a decoder, so that it can be made on
// one thread and delivered on another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/callback.h"
#include "zip/errors.h"

namespace zip {

class TAbObject;

enum TAbOutcomeKind : uint8_t {
    okWritten,  // the file or folder is in place (a test run: okTested instead)
    okTested,   // decoded into nothing and found sound (test runs only)
    okSkipped,  // not confirmed (OnConfirmProcessItem, the overwrite question, the options)
    okRefused,  // its stored path or name cannot be written safely; nothing was decoded
    okFailed,   // an error while it was placed or decoded; no partial file is left
};

// Why an item was refused.
enum TAbRefusal : uint8_t {
    rfNone,
    rfLeavesFolder,        // absolute, a drive, "..", a device name, a trailing dot or space
    rfEmptyName,           // nothing left of the stored name
    rfForbiddenCharacter,  // < > : " | ? * in a component
    rfFileInTheWay,        // a file stands where one of its folders must go
    rfFolderInTheWay,      // a folder stands where its file must go
    rfThroughLink,         // a folder on its path (or its own name) is a link or junction
    rfNameClash,           // an earlier file entry has the same path, ignoring case
};

// The reason text of a refusal ("" for rfNone).
const char* RefusalText(TAbRefusal refusal);

struct TAbItemOutcome {
    TAbOutcomeKind kind = okSkipped;
    int index = -1;             // the item's catalog index
    std::string stored_name;    // as in the catalog ("/" separators)
    bool is_directory = false;  // a folder entry
    int64_t size_bytes = 0;     // the declared uncompressed size
    // okWritten: where it went. Also set for okFailed once the path was worked out.
    std::string output_path;
    bool replaced = false;  // okWritten: a file of that name existed and was replaced
    // The old file, moved aside under a temporary name in its folder, when the writer keeps
    // replaced files (TAbFileWriter::KeepReplacedFiles); empty otherwise.
    std::string kept_file;
    // The folders the item's placement created, outermost first (for any kind).
    std::vector<std::string> created_folders;
    // okWritten: something went wrong after the content was in place (an impossible stored
    // date: the file stays without its date and attributes); empty when nothing did.
    std::string warning;
    TAbRefusal refusal = rfNone;  // okRefused
    // okFailed (and a warning): the error as ConvertException classifies it, and its text.
    TAbErrorClass error_class = ecOther;
    int32_t error_code = 0;
    std::string message;  // okRefused: RefusalText; okFailed: the exception's message
};

using TAbItemOutcomeEvent = rtl::TCallback<void(TAbObject& Sender, const TAbItemOutcome& Outcome)>;

}  // namespace zip
