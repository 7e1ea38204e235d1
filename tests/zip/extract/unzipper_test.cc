// Tests of the unzipper component: its defaults without an archive, opening and failing to
// open (the previous archive kept or dropped), settings given before or after FileName,
// the log file, the password handler, the progress meters and their removal, and events
// arriving with the component as Sender.
#include "zip/unzipper.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract_test_util.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace {

using catalog_test::JoinPath;
using catalog_test::ReadFile;
using catalog_test::TempFolder;
using extract_test::ListTree;
using extract_test::TEventLog;
using extract_test::WriteZip;
using Lines = std::vector<std::string>;

// Records the calls a meter receives into a log that several meters may share.
class TRecordingMeter : public zip::IAbProgressMeter {
  public:
    // `log` is kept by reference and not copied, so the vector must outlive the meter. In the
    // meter test `calls` is declared before the meters and is therefore destroyed after them.
    TRecordingMeter(std::string name, Lines& log) : name_(std::move(name)), log_(log) {}
    ~TRecordingMeter() override = default;
    // The number goes through `std::to_string` as an integer, so meter "item" at 100 yields the
    // line "item 100". The tests compare these lines literally.
    void DoProgress(uint8_t Progress) override {
        log_.push_back(name_ + " " + std::to_string(Progress));
    }
    void Reset() override { log_.push_back(name_ + " reset"); }

  private:
    std::string name_;
    // Meters that share one vector append in call order, so a single comparison checks how archive
    // and item notices interleave.
    Lines& log_;
};

// Pins what a component answers before any file is named: queries return neutral values (null, 0,
// -1, `asInvalid`), while both extraction calls raise `EAbNoArchive`.
TEST(Unzipper, Defaults_NoArchiveOpen) {
    zip::TAbUnZipper unzipper;
    EXPECT_EQ(unzipper.Version(), "5.0");
    // The setter accepts the call but changes nothing; the next line still reads "5.0".
    unzipper.SetVersion("9.9");
    EXPECT_EQ(unzipper.Version(), "5.0");
    EXPECT_EQ(unzipper.ArchiveType(), zip::atUnknown);
    EXPECT_FALSE(unzipper.TypeForced());
    EXPECT_FALSE(unzipper.Logging());
    EXPECT_EQ(unzipper.LogFile(), "");
    // `eoRestorePath` is not among the defaults, so tests that expect stored folders such as
    // "sub/" must set it themselves.
    EXPECT_EQ(unzipper.ExtractOptions(), zip::TAbExtractOptions{zip::eoCreateDirs});
    EXPECT_EQ(unzipper.PasswordRetries(), 3);
    EXPECT_EQ(unzipper.Archive(), nullptr);
    EXPECT_EQ(unzipper.Status(), zip::asInvalid);
    EXPECT_EQ(unzipper.Count(), 0);
    EXPECT_EQ(unzipper.FindItem("a.txt"), -1);
    rtl::TMemoryStream out;
    EXPECT_THROW(unzipper.ExtractToStream("a.txt", out), zip::EAbNoArchive);
    EXPECT_THROW(unzipper.ExtractFilesExcluding("*.*", ""), zip::EAbNoArchive);
}

// Without `TypeForced` the given type does not stop a zip from opening under a name that does not
// end in ".zip". Once forced, the type decides, even against the file's content.
TEST(Unzipper, ArchiveTypeBeforeOpening_OnlyStoredUnlessForced) {
    TempFolder folder;
    const std::string setup_dat = WriteZip(folder / "Setup.dat", {{"Info.txt", "Title=X"}});
    zip::TAbUnZipper unzipper;
    unzipper.SetArchiveType(zip::atZip);
    unzipper.SetFileName(setup_dat);
    EXPECT_EQ(unzipper.ArchiveType(), zip::atZip);
    EXPECT_EQ(unzipper.Count(), 1);

    // Forced to a kind this reader does not handle: no archive stays open.
    unzipper.SetArchiveType(zip::atTar);
    // The file is the one that opened just above; only the forced type differs, so the exception
    // comes from the type and not from the data.
    unzipper.SetTypeForced(true);
    EXPECT_THROW(unzipper.SetFileName(setup_dat), zip::EAbUnhandledType);
    EXPECT_EQ(unzipper.Archive(), nullptr);
    EXPECT_EQ(unzipper.Count(), 0);
    // The failed opening leaves the requested type in place, although no archive is open.
    EXPECT_EQ(unzipper.ArchiveType(), zip::atTar);
}

// Failures fall into two groups. A missing, empty or folder name leaves the previous archive open
// and usable; a file that exists but is of no handled type has already displaced it when the
// exception is raised.
TEST(Unzipper, FileNameErrors_KeepPreviousArchiveUntilOneIsOpened) {
    TempFolder folder;
    const std::string good = WriteZip(folder / "good.zip", {{"a.txt", "A"}, {"b.txt", "B"}});
    catalog_test::WriteFile(folder / "empty.zip", "");
    catalog_test::WriteFile(folder / "junk.bin", std::string(64, 'j'));
    zip::TAbUnZipper unzipper;
    int changes = 0;
    unzipper.OnChange = [&](zip::TAbObject&) { ++changes; };
    unzipper.SetFileName(good);
    // The counter is followed through the whole test: 1 after this opening, still 1 after the four
    // failures, 2 when the good file is opened again and 3 when the name is cleared.
    EXPECT_EQ(changes, 1);

    struct Case {
        std::string name;
        const char* error;
    };
    // These must run while good.zip is open, since the loop checks after each one that its name,
    // count and items are untouched. The last entry is the folder itself, which is reported like a
    // missing file.
    const Case kept[] = {{folder / "missing.zip", "File not found"},
                         {folder / "empty.zip", "Invalid Stream"},
                         {folder.Path(), "File not found"}};
    for (const Case& c : kept) {
        SCOPED_TRACE(c.name);
        try {
            unzipper.SetFileName(c.name);
            // Reached only when the call above did not throw; without it a silent success would
            // skip the message check.
            ADD_FAILURE() << "no exception";
        } catch (const zip::EAbException& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
        EXPECT_EQ(unzipper.FileName(), good);
        EXPECT_EQ(unzipper.Count(), 2);
        // The stored name is "b.txt", so this also shows that the lookup ignores case. Index 1 is
        // its place in the catalog.
        EXPECT_EQ(unzipper.FindItem("B.TXT"), 1);
    }

    EXPECT_THROW(unzipper.SetFileName(folder / "junk.bin"), zip::EAbUnhandledType);
    // The name of the rejected file is kept although nothing is open under it, and `OnChange` does
    // not fire for the lost archive.
    EXPECT_EQ(unzipper.FileName(), folder / "junk.bin");
    EXPECT_EQ(unzipper.Count(), 0);
    EXPECT_EQ(changes, 1);

    unzipper.SetFileName(good);
    unzipper.SetFileName("");
    EXPECT_EQ(unzipper.Archive(), nullptr);
    EXPECT_EQ(changes, 3);
}

// Each setting is given once before and once after opening, then read back from the archive
// itself, because a value held only by the component would not affect extraction.
TEST(Unzipper, SettingsBeforeOrAfterFileName_ReachTheArchive) {
    TempFolder folder;
    const std::string name = WriteZip(folder / "a.zip", {{"sub/a.txt", "A"}});
    const std::string dest = folder / "dest";
    ASSERT_TRUE(rtl::CreateDir(dest));
    zip::TAbUnZipper unzipper;
    unzipper.SetPassword("before");
    unzipper.SetPasswordRetries(5);
    unzipper.SetBaseDirectory(dest);
    unzipper.SetFileName(name);
    // The reference is to the archive of this opening; do not use it after the `SetFileName("")`
    // further down, which closes that archive.
    zip::TAbZipArchive& archive = *unzipper.ZipArchive();
    EXPECT_EQ(archive.Password(), "before");
    EXPECT_EQ(archive.PasswordRetries(), 5);
    EXPECT_EQ(archive.BaseDirectory(), dest);
    EXPECT_EQ(archive.ExtractOptions(), zip::TAbExtractOptions{zip::eoCreateDirs});

    unzipper.SetPassword("after");
    unzipper.SetPasswordRetries(0);
    unzipper.SetBaseDirectory(dest + "\\");  // normalised by the archive
    // Replaces the whole set, so `eoCreateDirs` has to be repeated; with it "sub/" is made and the
    // item lands in "sub/a.txt".
    unzipper.SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
    EXPECT_EQ(archive.Password(), "after");
    EXPECT_EQ(archive.PasswordRetries(), 0);
    EXPECT_EQ(unzipper.BaseDirectory(), dest);
    EXPECT_EQ(archive.BaseDirectory(), dest);
    unzipper.ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(ListTree(dest), (Lines{"sub/", "sub/a.txt"}));

    // A missing folder raises at once with an archive open, and at the next opening without.
    EXPECT_THROW(unzipper.SetBaseDirectory(folder / "missing"), zip::EAbNoSuchDirectory);
    // The rejected folder is not stored, so a failed call leaves the earlier base directory in
    // force.
    EXPECT_EQ(unzipper.BaseDirectory(), dest);
    unzipper.SetFileName("");
    // With no archive open nothing checks the folder, so the same value that was rejected above is
    // accepted and fails only when a file is opened.
    unzipper.SetBaseDirectory(folder / "missing");
    EXPECT_EQ(unzipper.BaseDirectory(), folder / "missing");
    EXPECT_THROW(unzipper.SetFileName(name), zip::EAbNoSuchDirectory);
    ASSERT_NE(unzipper.Archive(), nullptr);  // opened, not loaded
    EXPECT_EQ(unzipper.Count(), 0);
}

TEST(Unzipper, LogFile_SwitchesLoggingAndRecordsConfirmedItems) {
    TempFolder folder;
    const std::string name = WriteZip(folder / "a.zip", {{"a.txt", "A"}, {"b.txt", "B"}});
    const std::string dest = folder / "dest";
    ASSERT_TRUE(rtl::CreateDir(dest));
    const std::string log_file = folder / "extract.log";
    zip::TAbUnZipper unzipper;
    unzipper.SetLogFile(log_file);
    EXPECT_TRUE(unzipper.Logging());
    unzipper.SetBaseDirectory(dest);
    unzipper.SetFileName(name);
    // Refusing b.txt shows that only items really extracted get a line: the log ends up with the
    // heading and a.txt.
    unzipper.OnConfirmProcessItem = [](zip::TAbObject&, zip::TAbArchiveItem& item,
                                       zip::TAbProcessType,
                                       bool& confirm) { confirm = item.FileName() != "b.txt"; };
    unzipper.ExtractFilesExcluding("*.*", "");
    unzipper.SetLogFile("");
    EXPECT_FALSE(unzipper.Logging());

    const std::string text = ReadFile(log_file);
    Lines lines;
    // Splits the text at CR LF. The assertion must come before `at` moves on: with no terminator
    // `end` is `npos`, and `npos + 2` wraps to 1, so the loop would start over without end.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "unterminated line";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 2u);
    // `rfind` with position 0 matches only at the start of the line; what follows the fixed words
    // is left unchecked.
    EXPECT_EQ(lines[0].rfind(name + " logging ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("a.txt extracted ", 0), 0u) << lines[1];

    unzipper.SetLogging(true);  // no file named: nothing to open
    EXPECT_TRUE(unzipper.Logging());
    // Logging is on at this point, so naming a file has to create it at once, and the folder for
    // it does not exist.
    try {
        unzipper.SetLogFile(folder / "missing/extract.log");
        ADD_FAILURE() << "no exception";
    } catch (const zip::EAbException& e) {
        EXPECT_EQ(e.Message(), "Error creating Log File");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
}

// Starts with a wrong password and lets the handler supply the right one, which must then replace
// the old one in both the component and the archive.
TEST(Unzipper, OnNeedPassword_NewPasswordServesLaterItems) {
    const std::string fixtures = catalog_test::FixturesZipDir();
    if (fixtures.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES not set: no encrypted fixture archive";
    }
    TempFolder folder;
    zip::TAbUnZipper unzipper;
    unzipper.SetBaseDirectory(folder.Path());
    unzipper.SetPassword("wrong");
    unzipper.SetFileName(JoinPath(fixtures, "generated/gen-zipcrypto-7z.zip"));
    int asked = 0;
    unzipper.OnNeedPassword = [&](zip::TAbObject& sender, std::string& new_password) {
        EXPECT_EQ(&sender, &unzipper);
        // The parameter comes in holding the password that failed, and the handler overwrites it
        // to answer.
        EXPECT_EQ(new_password, "wrong");
        ++asked;
        new_password = "secret";
    };
    TEventLog log;
    log.Attach(unzipper);
    unzipper.ExtractFilesExcluding("*.*", "");

    // One call for the whole run: had the new password not been kept, later encrypted items would
    // have asked again.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(unzipper.Password(), "secret");
    EXPECT_EQ(unzipper.ZipArchive()->Password(), "secret");
    for (const std::string& line : log.lines) {
        EXPECT_NE(line.rfind("failure", 0), 0u) << line;
    }
    EXPECT_EQ(ListTree(folder.Path()), (Lines{"empty.txt", "small.txt", "words.txt"}));
    // The checksums are of the extracted plain text, so a file of the right name but wrongly
    // decrypted would be caught.
    EXPECT_EQ(zip::Crc32OfBytes(ReadFile(folder / "small.txt")), 0x74af5a22u);
    EXPECT_EQ(zip::Crc32OfBytes(ReadFile(folder / "words.txt")), 0x004ff075u);
}

TEST(Unzipper, Meters_ReceiveProgressUntilTheyGoAway) {
    TempFolder folder;
    const std::string name = WriteZip(folder / "a.zip", {{"a.txt", "A"}, {"b.txt", "B"}});
    const std::string dest = folder / "dest";
    ASSERT_TRUE(rtl::CreateDir(dest));
    Lines calls;
    // The meters and the component are on the heap so that the test can destroy them in a chosen
    // order, before the end of the scope.
    auto archive_meter = std::make_unique<TRecordingMeter>("archive", calls);
    auto item_meter = std::make_unique<TRecordingMeter>("item", calls);
    auto unzipper = std::make_unique<zip::TAbUnZipper>();
    unzipper->SetArchiveProgressMeter(archive_meter.get());
    unzipper->SetItemProgressMeter(item_meter.get());
    unzipper->SetBaseDirectory(dest);
    // One item after another: with workers the next item is confirmed (and its meter reset)
    // while one is decoded (the per-item order is checked in parallel_test.cc).
    unzipper->SetThreads(1);
    unzipper->SetFileName(name);
    // Opening resets both, then loading reports its own progress.
    EXPECT_EQ(calls,
              (Lines{"archive reset", "item reset", "archive 50", "archive 100", "archive 100"}));

    calls.clear();
    unzipper->ExtractFilesExcluding("*.*", "");
    // Two items give 50 and 100, and the end of the run reports 100 once more. Each item resets
    // its meter before its own progress, and the archive's step follows the item.
    EXPECT_EQ(calls, (Lines{"item reset", "item 100", "archive 50", "item reset", "item 100",
                            "archive 100", "archive 100"}));

    // A meter that goes away leaves the property empty; the other keeps working.
    item_meter.reset();
    EXPECT_EQ(unzipper->ItemProgressMeter(), nullptr);
    EXPECT_EQ(unzipper->ArchiveProgressMeter(), archive_meter.get());
    calls.clear();
    unzipper->ExtractFilesExcluding("a.txt", "");
    // The excluded b.txt still counts as a step, so the archive again goes 50, 100 and a closing
    // 100. No item lines appear, as that meter is gone.
    EXPECT_EQ(calls, (Lines{"archive 50", "archive 100", "archive 100"}));

    // Replacing a meter stops the old one's notices; a component that goes first is
    // forgotten by its meter.
    TRecordingMeter other("other", calls);
    unzipper->SetArchiveProgressMeter(&other);
    unzipper->SetItemProgressMeter(&other);
    // The old meter is no longer attached, so its destruction must not clear the property that now
    // holds `other`.
    archive_meter.reset();
    EXPECT_EQ(unzipper->ArchiveProgressMeter(), &other);
    // Needed for the second case: `other` is declared after the component and would otherwise be
    // destroyed first. Here it outlives the component and must not call back into it.
    unzipper.reset();
}

TEST(Unzipper, Events_ArriveWithTheComponentAsSender) {
    TempFolder folder;
    catalog_test::TLayout layout;
    std::string bytes = catalog_test::BuildZip(
        extract_test::Writable({{"a.txt", "A"}, {"bad.txt", "B"}}), {}, {}, &layout);
    // The method is a two-byte little-endian field, at offset 10 in a central header and 8 in a
    // local one; changing its low byte is enough.
    bytes[layout.central_offsets[1] + 10] = 7;  // method 7 is not supported
    bytes[layout.local_offsets[1] + 8] = 7;     // in both headers
    const std::string name = folder / "a.zip";
    catalog_test::WriteFile(name, bytes);
    const std::string dest = folder / "dest";
    ASSERT_TRUE(rtl::CreateDir(dest));

    zip::TAbUnZipper unzipper;
    std::vector<const zip::TAbObject*> senders;
    // `OnLoad` and `OnChange` must be attached before the file name is set, because they fire
    // while it opens.
    unzipper.OnLoad = [&](zip::TAbObject& sender) { senders.push_back(&sender); };
    unzipper.OnChange = [&](zip::TAbObject& sender) { senders.push_back(&sender); };
    unzipper.SetBaseDirectory(dest);
    unzipper.SetThreads(1);  // the serial interleaving across items (see parallel_test.cc)
    unzipper.SetFileName(name);
    // Handlers attached after opening take effect.
    TEventLog log;
    log.Attach(unzipper);
    unzipper.ExtractFilesExcluding("*.*", "");

    // bad.txt is confirmed and then fails without any item progress, yet the archive still
    // advances to 100, so a failed item counts as done.
    EXPECT_EQ(log.lines, (Lines{"confirm a.txt", "item a.txt 100", "progress 50", "confirm bad.txt",
                                "failure bad.txt 0 2", "progress 100", "progress 100"}));
    senders.insert(senders.end(), log.senders.begin(), log.senders.end());
    // Seven logged events plus one `OnLoad` and one `OnChange` from the opening.
    EXPECT_EQ(senders.size(), 9u);
    for (const zip::TAbObject* sender : senders) {
        EXPECT_EQ(sender, &unzipper);
    }
    EXPECT_EQ(ListTree(dest), Lines{"a.txt"});
}

TEST(Unzipper, ItemAbort_ArchiveUnusableUntilReopened) {
    TempFolder folder;
    const std::string name = WriteZip(folder / "a.zip", {{"a.txt", "A"}, {"b.txt", "B"}});
    const std::string dest = folder / "dest";
    ASSERT_TRUE(rtl::CreateDir(dest));
    zip::TAbUnZipper unzipper;
    unzipper.SetBaseDirectory(dest);
    unzipper.SetFileName(name);
    // Aborts at the first progress report of the first item, so b.txt is never reached.
    unzipper.OnArchiveItemProgress = [](zip::TAbObject&, zip::TAbArchiveItem&, uint8_t,
                                        bool& abort) { abort = true; };
    EXPECT_THROW(unzipper.ExtractFilesExcluding("*.*", ""), zip::EAbNoArchive);
    EXPECT_EQ(unzipper.Status(), zip::asInvalid);
    // Neither the aborted item nor a temporary part of it stays behind.
    EXPECT_EQ(ListTree(dest), Lines{});
    rtl::TMemoryStream out;
    EXPECT_THROW(unzipper.ExtractToStream("a.txt", out), zip::EAbNoArchive);
    // The aborted archive is still held, so its type cannot be changed, while the catalog read
    // earlier can still be queried below.
    EXPECT_THROW(unzipper.SetArchiveType(zip::atZip), zip::EAbArchiveBusy);
    EXPECT_EQ(unzipper.Count(), 2);
    EXPECT_EQ(unzipper.FindItem("b.txt"), 1);

    // Must be cleared first; the handler belongs to the component and would abort the new run as
    // well.
    unzipper.OnArchiveItemProgress = nullptr;
    // Setting the same name again is a real reopening and not a no-op, and it is what brings the
    // status back to idle.
    unzipper.SetFileName(name);
    EXPECT_EQ(unzipper.Status(), zip::asIdle);
    unzipper.ExtractFilesExcluding("*.*", "");
    EXPECT_EQ(ListTree(dest), (Lines{"a.txt", "b.txt"}));
}

}  // namespace
