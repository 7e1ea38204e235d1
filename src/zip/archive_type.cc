// Archive type detection and the end-record search, in overlapping windows from the end of
// the file; every search reads blocks of at most 64 KiB.
#include "zip/archive_type.h"

#include <algorithm>
#include <cstring>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "zip/byte_order.h"
#include "zip/catalog_records.h"
#include "zip/util/abutils.h"

namespace zip {

int64_t FindCentralDirectoryTail(rtl::TStream& stream) {
    const int64_t start = stream.Position();
    const int64_t size = stream.Size();
    uint8_t record[kEndRecordBytes];

    // The common case: an end record without a comment closes the file.
    if (size >= static_cast<int64_t>(kEndRecordBytes)) {
        const int64_t at = size - static_cast<int64_t>(kEndRecordBytes);
        stream.Seek(at, rtl::TSeekOrigin::soBeginning);
        if (ReadUpTo(stream, record, sizeof record) == sizeof record &&
            Get32(record) == kAbZipEndCentralDirectorySignature && Get16(record + 20) == 0) {
            stream.Seek(at, rtl::TSeekOrigin::soBeginning);
            return at;
        }
    }

    // Windows of 512 bytes doubling to 64 KiB, moving backwards, overlapping by 22 bytes so
    // that a record cut by one window lies whole in the next. The last record in the file
    // counts, as other readers take it, also when its comment length runs past the end of the
    // file (the comment is then cut). Only a record whose comment covers that later signature
    // wins over it: the later "record" is then bytes of the real one's comment.
    std::vector<uint8_t> window;
    std::size_t window_bytes = 512;
    int64_t offset_from_end = -512;
    int64_t last_record = -1;  // the last signature found, its comment running past the end
    for (;;) {
        int64_t window_start = size + offset_from_end;
        bool last = false;
        if (window_start <= 0) {
            window_start = 0;
            last = true;
        }
        stream.Seek(window_start, rtl::TSeekOrigin::soBeginning);
        window.resize(window_bytes);
        const std::size_t got = ReadUpTo(stream, window.data(), window_bytes);
        if (got < kEndRecordBytes) {
            break;
        }
        for (std::size_t i = got - kEndRecordBytes + 1; i-- > 0;) {
            if (Get32(&window[i]) != kAbZipEndCentralDirectorySignature) {
                continue;
            }
            const int64_t position = window_start + static_cast<int64_t>(i);
            if (last_record != -1 && position >= last_record) {
                continue;  // seen in the previous window already (the windows overlap)
            }
            const int64_t bytes_after = size - position - static_cast<int64_t>(kEndRecordBytes);
            const int64_t comment_bytes = Get16(&window[i + 20]);
            if (comment_bytes <= bytes_after) {
                if (last_record != -1 &&
                    position + static_cast<int64_t>(kEndRecordBytes) + comment_bytes <=
                        last_record) {
                    // Its comment ends before the later record: that one counts.
                    stream.Seek(last_record, rtl::TSeekOrigin::soBeginning);
                    return last_record;
                }
                stream.Seek(position, rtl::TSeekOrigin::soBeginning);
                return position;
            }
            if (last_record == -1) {
                last_record = position;
            }
        }
        if (last) {
            break;
        }
        window_bytes = std::min(window_bytes * 2, kMaxWindowBytes);
        offset_from_end -= static_cast<int64_t>(window_bytes - kEndRecordBytes);
    }
    if (last_record != -1) {
        stream.Seek(last_record, rtl::TSeekOrigin::soBeginning);
        return last_record;
    }
    stream.Seek(start, rtl::TSeekOrigin::soBeginning);
    return -1;
}

TAbArchiveType VerifyZip(rtl::TStream& stream) {
    const int64_t start = stream.Position();
    TAbArchiveType result = atUnknown;
    try {
        uint8_t head[4];
        stream.Seek(0, rtl::TSeekOrigin::soBeginning);
        // A stream shorter than four bytes raises EReadError here, which the handler below turns
        // into atUnknown.
        stream.ReadBuffer(head, sizeof head);
        if (Get32(head) == kAbZipSpannedSetSignature) {
            result = atSpannedZip;
        } else if (FindCentralDirectoryTail(stream) != -1) {
            uint8_t record[kEndRecordBytes];
            stream.ReadBuffer(record, sizeof record);
            if (Get32(record) == kAbZipEndCentralDirectorySignature) {
                // The word at offset 4 is the number of the disk holding this record; anything but
                // 0 means that earlier parts exist.
                result = Get16(record + 4) == 0 ? atZip : atSpannedZip;
            }
        }
    } catch (const rtl::EReadError&) {
        result = atUnknown;
    }
    stream.Seek(start, rtl::TSeekOrigin::soBeginning);
    return result;
}

TAbArchiveType VerifySelfExtracting(rtl::TStream& stream) {
    const int64_t start = stream.Position();
    TAbArchiveType result = atUnknown;
    uint8_t head[4] = {};
    stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    const std::size_t got = ReadUpTo(stream, head, sizeof head);
    // Only atZip counts, so an executable whose end record names a later disk stays atUnknown.
    // ReadUpTo lets a file under four bytes fall through without an exception.
    if (got == sizeof head && IsExecutableSignature(head, got) && VerifyZip(stream) == atZip) {
        result = atSelfExtZip;
    }
    stream.Seek(start, rtl::TSeekOrigin::soBeginning);
    return result;
}

TAbArchiveType DetermineArchiveType(const std::string& file_name, TAbArchiveType asserted_type) {
    TAbArchiveType type = asserted_type;
    if (type == atUnknown) {
        const std::size_t separator = file_name.find_last_of("\\/:");
        const std::size_t dot = file_name.rfind('.');
        std::string extension;
        // A dot before the last separator belongs to a folder: "a.zip/readme" has no extension.
        // Only the last dot counts, so "x.tar.gz" gives ".GZ".
        if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
            extension = file_name.substr(dot);
            for (char& c : extension) {
                c = rtl::UpperCaseAscii(c);
            }
        }
        static const struct {
            const char* extension;
            TAbArchiveType type;
        } kByExtension[] = {
            {".ZIP", atZip}, {".JAR", atZip},   {".EXE", atSelfExtZip},
            {".TAR", atTar}, {".GZ", atGzip},   {".TGZ", atGzippedTar},
            {".CAB", atCab}, {".BZ2", atBzip2}, {".TBZ", atBzippedTar},
        };
        for (const auto& entry : kByExtension) {
            if (extension == entry.extension) {
                type = entry.type;
            }
        }
    }
    // With no content to check, the type from the name or the caller is returned as it is.
    if (!rtl::FileExists(file_name) || rtl::FileSize(file_name) <= 0) {
        return type;
    }
    rtl::TFileStream stream(file_name, rtl::fmOpenRead | rtl::fmShareDenyNone);
    switch (type) {
        case atZip:
            return VerifyZip(stream);
        case atSelfExtZip:
            return VerifySelfExtracting(stream);
        case atUnknown: {
            // The executable test goes first because VerifyZip ignores the leading bytes of a stub
            // and would report the same file as plain atZip.
            const TAbArchiveType self_extracting = VerifySelfExtracting(stream);
            return self_extracting != atUnknown ? self_extracting : VerifyZip(stream);
        }
        default:
            return atUnknown;  // other kinds have no reader here
    }
}

}  // namespace zip
