// libFuzzer target for catalog loading: the input is an archive file in memory. It runs the
// detection checks and the appended-payload search, loads the catalog (of the payload too,
// when one is found), then touches every field of every item read and looks each name up.
// The archive family and the run-time layer's errors are expected answers to bad input;
// any other exception, a crash, a sanitizer report or a lookup that misses is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/payload.h"

namespace {

bool SameAsciiText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        x = x >= 'a' && x <= 'z' ? static_cast<char>(x - 32) : x;
        y = y >= 'a' && y <= 'z' ? static_cast<char>(y - 32) : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Reads everything an item offers; the sum keeps the reads from being optimised away.
uint64_t TouchItem(const zip::TAbZipItem& item) {
    uint64_t sum = static_cast<uint64_t>(item.CompressedSize()) +
                   static_cast<uint64_t>(item.UncompressedSize()) + item.CRC32() +
                   item.ExternalFileAttributes() + item.LastModFileDate() + item.LastModFileTime() +
                   static_cast<uint64_t>(item.NativeFileAttributes()) + item.IsDirectory() +
                   item.IsEncrypted() + item.CompressionMethod() + item.GeneralPurposeBitFlag() +
                   item.VersionMadeBy() + item.VersionNeededToExtract() + item.HostOS() +
                   item.DiskNumberStart() + static_cast<uint64_t>(item.RelativeOffset()) +
                   item.DictionarySize() + item.ShannonFanoTreeCount() + item.FileName().size() +
                   item.DiskFileName().size() + item.RawFileName().size() +
                   item.ItemInfo().FileComment().size() +
                   static_cast<uint64_t>(item.ExtraField().Count()) + item.Action() + item.Tagged();
    sum += static_cast<uint64_t>(zip::DetectCharSet(item.RawFileName()));
    sum += zip::IsOEMText(item.RawFileName()) ? 1 : 0;
    try {
        sum += static_cast<uint64_t>(item.LastModTimeAsDateTime());
    } catch (const rtl::EConvertError&) {
        // An impossible DOS date is an answer, not a bug.
    }
    return sum;
}

void LoadAndTouch(rtl::TStream& stream) {
    zip::TAbZipArchive archive(stream, "fuzz.zip");
    try {
        archive.Load();
    } catch (const rtl::Exception&) {
        // Bad input: the items read before the error stay in the catalog.
    }
    volatile uint64_t sink = archive.StubSize() + archive.Info().ZipfileComment().size();
    for (int index = 0; index < archive.Count(); ++index) {
        const zip::TAbZipItem& item = archive.Items(index);
        sink = sink + TouchItem(item);
        const int found = archive.FindItem(item.FileName());
        if (found < 0 || !SameAsciiText(archive.Items(found).FileName(), item.FileName())) {
            std::abort();  // every name in the catalog must be found again
        }
    }
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    rtl::TMemoryStream stream;
    stream.WriteBuffer(data, size);
    stream.SetPosition(0);
    try {
        (void)zip::VerifySelfExtracting(stream);
        (void)zip::VerifyZip(stream);
        (void)zip::FindCentralDirectoryTail(stream);
    } catch (const rtl::Exception&) {
        // Detection may meet the same bad input as loading.
    }
    LoadAndTouch(stream);
    const int64_t payload = zip::FindAppendedPayload(stream);
    if (payload >= 0) {
        zip::TAbOffsetStream window(stream, payload);
        LoadAndTouch(window);
    }
    return 0;
}
