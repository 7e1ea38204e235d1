// Archive type detection: the kind of a file from its name checked against its content, and
// the search for the end-of-central-directory record that ZIP detection and loading share.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/stream.h"
#include "zip/events.h"

namespace zip {

// The kind of the file by its extension (unless `asserted_type` says) checked against its
// content; atUnknown for a ZIP-named file that is not ZIP. A missing or empty file gives the
// unchecked value. Raises only for errors other than stream read errors.
TAbArchiveType DetermineArchiveType(const std::string& file_name,
                                    TAbArchiveType asserted_type = atUnknown);
// atZip / atSpannedZip / atUnknown from the content; the position is restored.
TAbArchiveType VerifyZip(rtl::TStream& stream);
// atSelfExtZip when the stream starts with an executable signature and holds a ZIP,
// else atUnknown; the position is restored.
TAbArchiveType VerifySelfExtracting(rtl::TStream& stream);
// Position of the end-of-central-directory record (stream positioned there), or -1 (stream
// back where it was). Searches backwards in windows of up to 64 KiB that overlap by 22
// bytes, through the whole file if needed. The last record in the file counts, also when its
// comment length runs past the end of the file, unless an earlier record's comment covers
// it (then it is comment bytes).
int64_t FindCentralDirectoryTail(rtl::TStream& stream);
}  // namespace zip
