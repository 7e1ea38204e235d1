// Spanned and split sets: the part-name rule, a split set read across part boundaries without
// any event, parts renamed through OnRequestImage, a missing part, the unsupported stream
// operations, and the disk requests of spanned sets (forced to removable-disk behaviour, since
// no removable drive exists here) with the default prompt replaced through its seam.
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/span_stream.h"
#include "zip/util/abutils.h"

namespace {

using catalog_test::JoinPath;
using catalog_test::Pattern;
using catalog_test::TempFolder;
using catalog_test::TEntry;
using catalog_test::WriteFile;

// The name keeps the first letter of the extension and puts the part number, padded to two digits,
// in place of the rest: .zip with 1 gives .z01, with 123 gives .z123, and .x with 3 gives .x03.
// Without a letter to keep, the number stands alone after the dot (noext.01, dot.04). A dot in a
// folder name, behind either separator, is not taken for an extension.
TEST(SpanImageName, PartNameRule_Table) {
    struct TCase {
        const char* archive;
        int number;
        const char* expected;
    };
    const TCase cases[] = {
        {"backup.zip", 1, "backup.z01"},
        {"backup.zip", 2, "backup.z02"},
        {"backup.zip", 12, "backup.z12"},
        {"backup.zip", 123, "backup.z123"},
        {"C:\\sets\\a.zip", 1, "C:\\sets\\a.z01"},
        {"a.x", 3, "a.x03"},
        {"noext", 1, "noext.01"},
        {"dot.", 4, "dot.04"},
        {"dir.d\\noext", 1, "dir.d\\noext.01"},
        {"dir.d/noext", 1, "dir.d/noext.01"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " #" + std::to_string(c.number));
        EXPECT_EQ(zip::MakeSpanImageName(c.archive, c.number), c.expected);
    }
}

// 3000 + 5000 + 2 bytes of stored data need at least four parts of 2048 bytes. first.bin is longer
// than one part, so second.bin starts in a later one, and its 5000 bytes touch at least three
// parts. The tests' expectations on part count and starting disk depend on these sizes.
std::vector<TEntry> SplitEntries() {
    return {{"first.bin", Pattern(3000, 1)}, {"second.bin", Pattern(5000, 2)}, {"small.txt", "hi"}};
}

// Writes the parts of a split set as base.z01, base.z02, ..., base.zip; returns the last name.
std::string WriteSplitSet(const TempFolder& folder, const std::string& base,
                          const std::vector<std::string>& parts) {
    // Part names count from 1 and the vector from 0, so parts[0] becomes .z01. The last part is
    // left for the code below, which calls back() and so needs a non-empty vector.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        WriteFile(zip::MakeSpanImageName(folder / (base + ".zip"), static_cast<int32_t>(i + 1)),
                  parts[i]);
    }
    // The final part has the plain .zip name: it is the one the tests open, and the names of the
    // earlier parts are derived from it.
    WriteFile(folder / (base + ".zip"), parts.back());
    return folder / (base + ".zip");
}

// Reads each item's stored bytes through the archive's stream, as the decoders will.
void ExpectItemsReadBack(zip::TAbZipArchive& archive, const std::vector<TEntry>& entries) {
    // A failed ASSERT leaves this helper but not the calling test, which runs on with its next
    // statement.
    auto* span = archive.SpanStream();
    ASSERT_NE(span, nullptr);
    ASSERT_EQ(archive.Count(), static_cast<int>(entries.size()));
    for (int i = 0; i < archive.Count(); ++i) {
        const zip::TAbZipItem& item = archive.Items(i);
        SCOPED_TRACE(item.FileName());
        // An entry's offset counts from the start of the part it begins in, not of the whole set,
        // so disk number and offset have to be passed together.
        span->SeekImage(item.DiskNumberStart(), item.RelativeOffset());
        // Loading the local header leaves the stream on the first byte of the entry's data; the
        // read below relies on that position.
        zip::TAbZipLocalFileHeader local;
        local.LoadFromStream(*span);
        EXPECT_EQ(local.FileName(), item.RawFileName());
        // The entries are stored uncompressed, so the compressed size is the full length and the
        // bytes can be compared directly with the source data.
        std::string data(static_cast<std::size_t>(item.CompressedSize()), '\0');
        span->ReadBuffer(data.data(), data.size());
        EXPECT_EQ(data, entries[static_cast<std::size_t>(i)].data);
        EXPECT_EQ(zip::Crc32OfBytes(data), item.CRC32());
    }
}

TEST(SpanReadStream, SplitSet_ReadsAcrossPartsWithoutEvents) {
    TempFolder folder;
    const std::vector<TEntry> entries = SplitEntries();
    const std::vector<std::string> parts = catalog_test::BuildSplitZip(entries, 2048);
    ASSERT_GE(parts.size(), 4u);
    const std::string last = WriteSplitSet(folder, "set", parts);

    ASSERT_EQ(zip::DetermineArchiveType(last), zip::atSpannedZip);
    zip::TAbZipArchive archive(last, rtl::fmOpenRead | rtl::fmShareDenyNone);
    // The handlers count their calls and leave abort alone. The parts of a split set lie side by
    // side under their own names, so reading them must not ask for a disk and the count has to
    // stay 0.
    int disk_requests = 0;
    archive.OnRequestNthDisk = [&](zip::TAbObject&, uint8_t, bool&) { ++disk_requests; };
    archive.OnRequestLastDisk = [&](zip::TAbObject&, bool&) { ++disk_requests; };
    archive.Load();
    EXPECT_TRUE(archive.Spanned());
    // Disk numbers count from 0: a set of four parts ends with disk 3.
    EXPECT_EQ(archive.Info().DiskNumber(), parts.size() - 1);
    auto* span = archive.SpanStream();
    ASSERT_NE(span, nullptr);
    EXPECT_TRUE(span->IsSplit());
    EXPECT_EQ(span->LastImage(), parts.size() - 1);
    EXPECT_EQ(span->ArchiveName(), last);
    EXPECT_GT(archive.Items(1).DiskNumberStart(), 0u);
    ExpectItemsReadBack(archive, entries);
    EXPECT_EQ(disk_requests, 0);

    // A read that runs off the last part returns what there is.
    span->SeekImage(span->LastImage(), 0);
    // The buffer is far longer than a part, so Read has to stop at the end of the set and report
    // the smaller count.
    std::string rest(100000, '\0');
    EXPECT_EQ(span->Read(rest.data(), rest.size()), parts.back().size());
}

TEST(SpanReadStream, OnRequestImage_RenamesAPart) {
    TempFolder folder;
    const std::vector<TEntry> entries = SplitEntries();
    const std::vector<std::string> parts = catalog_test::BuildSplitZip(entries, 2048);
    ASSERT_TRUE(rtl::ForceDirectories(folder / "parts"));
    // The fixed "a.z0" prefix gives two-digit numbers for parts 1 to 9, which is enough for this
    // set. These parts go into a subfolder, away from the last one.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        WriteFile(JoinPath(folder / "parts", "a.z0" + std::to_string(i + 1)), parts[i]);
    }
    const std::string last = folder / "a.zip";
    WriteFile(last, parts.back());

    zip::TAbZipArchive archive(last, rtl::fmOpenRead | rtl::fmShareDenyNone);
    std::vector<int> asked;
    // The handler receives the default part name and may replace it. The number counts from 1,
    // unlike the disk numbers in the entries, and abort arrives as false, so a handler that just
    // renames need not set it.
    archive.OnRequestImage = [&](zip::TAbObject& sender, int32_t number, std::string& name,
                                 bool& abort) {
        EXPECT_EQ(&sender, &archive);
        EXPECT_FALSE(abort);
        EXPECT_EQ(name, zip::MakeSpanImageName(last, number));
        asked.push_back(number);
        name = JoinPath(folder / "parts", "a.z0" + std::to_string(number));
    };
    archive.Load();
    ExpectItemsReadBack(archive, entries);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), 1);  // attaching the handler names part 1 to detect a split set

    // Without the handler the parts are not found beside the last one.
    zip::TAbZipArchive unnamed(last, rtl::fmOpenRead | rtl::fmShareDenyNone);
    EXPECT_THROW(unnamed.Load(), rtl::EFOpenError);

    // Abort in the handler.
    zip::TAbZipArchive aborted(last, rtl::fmOpenRead | rtl::fmShareDenyNone);
    aborted.OnRequestImage = [](zip::TAbObject&, int32_t, std::string&, bool& abort) {
        abort = true;
    };
    EXPECT_THROW(aborted.Load(), zip::EAbUserAbort);
}

TEST(SpanReadStream, WriteAndSeek_Unsupported) {
    TempFolder folder;
    const std::vector<std::string> parts = catalog_test::BuildSplitZip(SplitEntries(), 2048);
    const std::string last = WriteSplitSet(folder, "ws", parts);
    // The stream takes ownership of the opened last part. The number passed with it counts from 0
    // and is both the last image and the one the stream starts on.
    zip::TAbSpanReadStream span(last, static_cast<uint32_t>(parts.size() - 1),
                                std::make_unique<rtl::TFileStream>(last, rtl::fmOpenRead));
    EXPECT_EQ(span.CurrentImage(), parts.size() - 1);
    span.SeekImage(span.LastImage(), 5);
    // Offset 0 from the current position is a query, not a move: it returns the offset inside the
    // current part, here the 5 given to SeekImage.
    EXPECT_EQ(span.Seek(0, rtl::TSeekOrigin::soCurrent), 5);
    try {
        span.Write("x", 1);
        ADD_FAILURE() << "no exception";
    } catch (const zip::EAbException& e) {
        EXPECT_STREQ(e.what(), "TAbSpanReadStream.Write unsupported");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
    // A relative move and both absolute origins are refused, the latter even with offset 0;
    // positioning goes through SeekImage instead.
    for (const auto& [offset, origin] : {std::pair{int64_t{1}, rtl::TSeekOrigin::soCurrent},
                                         std::pair{int64_t{0}, rtl::TSeekOrigin::soBeginning},
                                         std::pair{int64_t{0}, rtl::TSeekOrigin::soEnd}}) {
        try {
            span.Seek(offset, origin);
            ADD_FAILURE() << "no exception";
        } catch (const zip::EAbException& e) {
            EXPECT_STREQ(e.what(), "TAbSpanReadStream.Seek unsupported");
        }
    }
    // A missing part is the platform's open error.
    rtl::RemoveFile(zip::MakeSpanImageName(last, 1));
    // Image 0 is the part named with number 1, the one just removed. The stream stands on the last
    // part, so this call has to switch and open that file.
    EXPECT_THROW(span.SeekImage(0, 0), rtl::EFOpenError);
    // No part open any more: positioning does nothing.
    span.SeekImage(1, 0);
}

// --- spanned sets on removable disks -------------------------------------------------------

struct TPromptLog {
    std::vector<std::string> captions;
    std::vector<std::string> texts;
    std::vector<bool> answers;  // answers still to give, front first
};
// RecordingPrompt has no parameter for a log, so it finds the running test's log here. Outside a
// DiskRequests test the pointer is null and the prompt must not be called.
TPromptLog* g_prompt_log = nullptr;

bool RecordingPrompt(const std::string& caption, const std::string& text) {
    g_prompt_log->captions.push_back(caption);
    g_prompt_log->texts.push_back(text);
    // When no answers are left the result is false, which means cancel, so a request the test did
    // not plan for ends in an abort.
    const bool answer = g_prompt_log->answers.empty() ? false : g_prompt_log->answers.front();
    if (!g_prompt_log->answers.empty()) {
        g_prompt_log->answers.erase(g_prompt_log->answers.begin());
    }
    return answer;
}

class DiskRequests : public ::testing::Test {
  protected:
    // The log pointer is set before the prompt is installed and cleared after it is removed, so an
    // installed prompt has a log to write to.
    void SetUp() override {
        g_prompt_log = &log_;
        zip::SetDiskPrompt(RecordingPrompt);
    }
    void TearDown() override {
        zip::SetDiskPrompt(nullptr);
        g_prompt_log = nullptr;
    }
    TPromptLog log_;
};

TEST_F(DiskRequests, DefaultBoxes_ThroughThePromptSeam) {
    const auto stream = std::make_unique<rtl::TMemoryStream>();
    zip::TAbZipArchive archive(*stream, "A:\\set.zip");
    // An answer of true gives abort false, and false gives abort true. abort starts as true, so
    // the first check shows that the call wrote it.
    log_.answers = {true, false, true, false};
    bool abort = true;
    archive.DoRequestNthDisk(3, abort);
    EXPECT_FALSE(abort);
    archive.DoRequestNthDisk(12, abort);
    EXPECT_TRUE(abort);
    archive.DoRequestLastDisk(abort);
    EXPECT_FALSE(abort);
    archive.DoRequestLastDisk(abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(log_.captions, std::vector<std::string>(4, "Insert floppy"));
    EXPECT_EQ(log_.texts,
              (std::vector<std::string>{"Insert disk number 3 of the spanned disk set",
                                        "Insert disk number 12 of the spanned disk set",
                                        "Insert the last disk in the spanned disk set",
                                        "Insert the last disk in the spanned disk set"}));

    // Handlers replace the box.
    std::vector<int> disks;
    // abort is still true from the last request above; the check inside shows that it is reset
    // before the handler sees it.
    archive.OnRequestNthDisk = [&](zip::TAbObject& sender, uint8_t disk, bool& handler_abort) {
        EXPECT_EQ(&sender, &archive);
        EXPECT_FALSE(handler_abort);
        disks.push_back(disk);
    };
    archive.OnRequestLastDisk = [&](zip::TAbObject&, bool& handler_abort) { handler_abort = true; };
    archive.DoRequestNthDisk(2, abort);
    EXPECT_FALSE(abort);
    archive.DoRequestLastDisk(abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(disks, std::vector<int>{2});
    EXPECT_EQ(log_.texts.size(), 4u);
}

TEST_F(DiskRequests, SpannedSet_EachPartSwitchAsksForItsDisk) {
    TempFolder folder;
    const std::vector<TEntry> entries = SplitEntries();
    const std::vector<std::string> parts = catalog_test::BuildSplitZip(entries, 2048);
    // On a removable drive every disk carries the same name; here the "drive" holds the last.
    const std::string name = folder / "disk.zip";
    WriteFile(name, parts.back());
    const auto last = static_cast<uint32_t>(parts.size() - 1);

    zip::TAbSpanReadStream span(name, last,
                                std::make_unique<rtl::TFileStream>(name, rtl::fmOpenRead),
                                zip::smRemovableDisks);
    EXPECT_FALSE(span.IsSplit());
    // No request attached: a switch cannot ask, so it aborts.
    EXPECT_THROW(span.SeekImage(0, 0), zip::EAbUserAbort);

    zip::TAbSpanReadStream asked(name, last,
                                 std::make_unique<rtl::TFileStream>(name, rtl::fmOpenRead),
                                 zip::smRemovableDisks);
    // The archive is not loaded. It lends its default request, which turns a disk number into the
    // prompt text; the handler below links the stream to it.
    const auto stream = std::make_unique<rtl::TMemoryStream>();
    zip::TAbZipArchive archive(*stream, name);
    asked.OnRequestNthDisk = [&](zip::TAbObject&, uint8_t disk, bool& abort) {
        archive.DoRequestNthDisk(disk, abort);
    };
    // The "disk" in the drive stays the last one: the stream reopens the same name.
    log_.answers = {true, true, false};
    asked.SeekImage(0, 4);
    EXPECT_EQ(asked.CurrentImage(), 0u);
    asked.SeekImage(last, 0);
    // The third answer is false, so this switch aborts although the file could be reopened.
    EXPECT_THROW(asked.SeekImage(1, 0), zip::EAbUserAbort);
    // Images count from 0 and the texts from 1: images 0, last and 1 are asked for as disks 1,
    // last + 1 and 2. The stream adds the one before it raises the event, since DoRequestNthDisk
    // shows the number it is given.
    EXPECT_EQ(log_.texts,
              (std::vector<std::string>{
                  "Insert disk number 1 of the spanned disk set",
                  "Insert disk number " + std::to_string(last + 1) + " of the spanned disk set",
                  "Insert disk number 2 of the spanned disk set"}));
}

#ifndef _WIN32
// Null selects the default prompt. Its false means cancel, so on these systems a set that needs a
// disk change aborts unless a handler or another prompt is attached.
TEST(DiskPrompt, PosixDefault_AnswersCancel) {
    zip::SetDiskPrompt(nullptr);
    EXPECT_FALSE(
        zip::DiskPrompt()("Insert floppy", "Insert disk number 1 of the spanned disk set"));
}
#endif

}  // namespace
