// libFuzzer target for the installer's payload: the input is the program file, a stub with
// markers and an appended archive. The marker search runs on the file as the installer runs
// it and on a memory copy, and must agree with a plain byte-by-byte model (second match,
// payload right after it, inside the file). A found payload is opened in place with the
// unzipper (OpenEmbedded) and must give the same catalog as the same bytes loaded from
// memory; without one the file is opened as "Setup.dat" would be. Then, as the installer
// does with a small password: the manifest is read, the required space is summed and shown,
// and every item is decoded (output counted, not kept) with its progress checked. Errors of
// the archive family and the run-time layer are answers to bad input; a crash, a sanitizer
// report, an escaping exception of another kind or a broken invariant is a bug.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/installation.h"
#include "app/manifest.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "support/text.h"
#include "zip/archive.h"
#include "zip/payload.h"
#include "zip/unzipper.h"

namespace {

// The password the seeds' encrypted items use (scripts/make-fuzz-seeds).
constexpr char kPassword[] = "fuzz";
// Decoded bytes per input beyond which the items are no longer decoded: a payload of items
// that all point at one compressed bomb would otherwise only measure time.
constexpr int64_t kDecodeBudgetBytes = 64 << 20;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "payload invariant broken: %s\n", what);
        std::abort();
    }
}

// Raised by the counting stream when the budget is spent; not an rtl::Exception, so that
// nothing on the way mistakes it for an answer of the archive.
struct TBudgetSpent {};

// An output stream that counts what is written and keeps nothing.
class TCountingStream : public rtl::TStream {
  public:
    explicit TCountingStream(int64_t& budget) : budget_(budget) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override {
        budget_ -= static_cast<int64_t>(count);
        if (budget_ < 0) {
            throw TBudgetSpent();
        }
        written_ += static_cast<int64_t>(count);
        return count;
    }
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        return origin == rtl::TSeekOrigin::soBeginning && offset == 0 ? 0 : written_;
    }
    int64_t Size() override { return written_; }
    void SetSize(int64_t) override {}
    int64_t Written() const { return written_; }

  private:
    int64_t& budget_;
    int64_t written_ = 0;
};

// The start of the payload by the plain rule: the byte after the second 15-byte window,
// from 0 to size - 16, that equals the marker; -1 with fewer than two.
int64_t ModelPayloadStart(const uint8_t* data, std::size_t size) {
    int matches = 0;
    for (std::size_t at = 0; at + zip::kAbPayloadMarkerBytes < size; ++at) {
        if (std::memcmp(data + at, zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes) == 0 &&
            ++matches == 2) {
            return static_cast<int64_t>(at + zip::kAbPayloadMarkerBytes);
        }
    }
    return -1;
}

// A folder of this process holding the program file and "Setup.dat", removed at exit.
struct TWorkFolder {
    std::string folder = "\\tmp\\setup-fuzz-payload-" + std::to_string(getpid());
    std::string program = folder + "\\Setup.exe";
    std::string setup_dat = folder + "\\Setup.dat";
    TWorkFolder() { rtl::ForceDirectories(folder); }
    ~TWorkFolder() {
        rtl::RemoveFile(program);
        rtl::RemoveFile(setup_dat);
        rtl::RemoveDir(folder);
    }
};

const TWorkFolder& Work() {
    static const TWorkFolder work;
    return work;
}

void WriteFile(const std::string& name, const uint8_t* data, std::size_t size) {
    rtl::TFileStream file(name, rtl::fmCreate);
    file.WriteBuffer(data, size);
}

// The catalog's names in order, or the failure, of an archive loaded from memory.
struct TCatalog {
    bool loaded = false;
    std::vector<std::string> names;
};

TCatalog MemoryCatalog(const uint8_t* data, std::size_t size, const std::string& name) {
    rtl::TMemoryStream stream;
    stream.WriteBuffer(data, size);
    stream.SetPosition(0);
    zip::TAbZipArchive archive(stream, name);
    TCatalog catalog;
    try {
        archive.Load();
        catalog.loaded = true;
    } catch (const rtl::Exception&) {
        return catalog;
    }
    for (int index = 0; index < archive.Count(); ++index) {
        catalog.names.push_back(archive.Items(index).FileName());
    }
    return catalog;
}

// What the installer does with an open payload: the manifest, the space, every item.
void UsePayload(zip::TAbUnZipper& unzipper) {
    try {
        (void)app::ReadManifest(unzipper);
    } catch (const rtl::Exception&) {
        // A damaged or wrongly encrypted manifest: the installer says the payload is corrupt.
    }
    const int64_t space = app::RequiredSpace(unzipper);
    Check(!support::SizeToText(1, space).empty(), "the required space has no text");

    zip::TAbZipArchive& archive = *unzipper.ZipArchive();
    int64_t budget = kDecodeBudgetBytes;
    for (int index = 0; index < archive.Count(); ++index) {
        zip::TAbZipItem& item = archive.Items(index);
        if (item.IsDirectory()) {
            continue;
        }
        int last_progress = -1;
        unzipper.OnArchiveItemProgress = [&](zip::TAbObject&, zip::TAbArchiveItem& reported,
                                             uint8_t progress, bool&) {
            Check(&reported == &item, "progress reported for another item");
            Check(progress <= 100, "progress above 100");
            last_progress = progress;
        };
        TCountingStream out(budget);
        archive.SetCurrentItem(&item);  // as the extraction does before decoding
        try {
            archive.ExtractItemToStreamAt(index, out);
        } catch (const rtl::Exception&) {
            continue;  // corrupt, truncated, unsupported or wrongly encrypted
        } catch (const TBudgetSpent&) {
            break;
        }
        Check(last_progress <= 100, "progress above 100");
    }
    unzipper.OnArchiveItemProgress = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const TWorkFolder& work = Work();
    WriteFile(work.program, data, size);

    // The search, as the installer runs it on its own program file, and on a memory copy
    // positioned in the middle (the position must come back).
    int64_t start = -1;
    {
        rtl::TFileStream program(work.program, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        start = zip::FindAppendedPayload(program);
    }
    rtl::TMemoryStream copy;
    copy.WriteBuffer(data, size);
    copy.SetPosition(static_cast<int64_t>(size / 2));
    Check(zip::FindAppendedPayload(copy) == start, "file and memory searches differ");
    Check(copy.Position() == static_cast<int64_t>(size / 2), "the search moved the stream");
    Check(start == ModelPayloadStart(data, size), "the search and the model differ");
    Check(start < 0 || (start >= 2 * static_cast<int64_t>(zip::kAbPayloadMarkerBytes) &&
                        start < static_cast<int64_t>(size)),
          "the payload does not start inside the file");

    zip::TAbUnZipper unzipper;
    unzipper.SetArchiveType(zip::atZip);
    unzipper.SetPassword(kPassword);
    unzipper.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
    try {
        if (start >= 0) {
            const TCatalog expected =
                MemoryCatalog(data + start, size - static_cast<std::size_t>(start), work.program);
            bool opened = false;
            try {
                unzipper.OpenEmbedded(work.program, start);
                opened = true;
            } catch (const rtl::Exception&) {
            }
            Check(opened == expected.loaded, "the embedded payload and its bytes load differently");
            if (!opened) {
                return 0;
            }
            Check(unzipper.Count() == static_cast<int>(expected.names.size()),
                  "the embedded payload and its bytes have different catalogs");
            for (int index = 0; index < unzipper.Count(); ++index) {
                Check(unzipper.Items(index).FileName() ==
                          expected.names[static_cast<std::size_t>(index)],
                      "the embedded payload and its bytes name an item differently");
            }
        } else {
            // No appended payload: the same file as "Setup.dat" beside the program.
            WriteFile(work.setup_dat, data, size);
            unzipper.SetFileName(work.setup_dat);
        }
    } catch (const rtl::Exception&) {
        return 0;  // not an archive: the installer reports the payload as missing or corrupt
    }
    if (unzipper.ZipArchive() != nullptr) {
        UsePayload(unzipper);
    }
    return 0;
}
