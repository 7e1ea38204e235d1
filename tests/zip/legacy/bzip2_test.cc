// TBZDecompressionStream over the bzip2 library loaded at run time: every bzip2 item of the
// shared fixtures and of archives made at test time by Info-ZIP zip and 7-Zip decodes to its
// content; corrupt, truncated and over-long streams fail with the library's result; a
// missing library, or one without the decompression functions, is reported and not called.
// Under Wine there is no libbz2.dll, so there only the absent-library paths run.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "legacy_test_util.h"
#include "rtl/exceptions.h"
#include "zip/decode/bzip2_library.h"
#include "zip/decode/bzip2_stream.h"
#include "zip/decode/unzip_helper.h"
#include "zip/util/abutils.h"

#if __has_include(<bzlib.h>)
#include <bzlib.h>

// The record must match the library's own declaration field for field.
static_assert(sizeof(zip::TBZStreamRec) == sizeof(bz_stream));
// Equal size alone would not reveal two swapped fields of the same width, so offsets from the
// start to the end of the record are compared as well. A mismatch stops the build, before the
// library could write through a wrong layout.
static_assert(offsetof(zip::TBZStreamRec, avail_in) == offsetof(bz_stream, avail_in));
static_assert(offsetof(zip::TBZStreamRec, next_out) == offsetof(bz_stream, next_out));
static_assert(offsetof(zip::TBZStreamRec, total_out_hi32) == offsetof(bz_stream, total_out_hi32));
static_assert(offsetof(zip::TBZStreamRec, state) == offsetof(bz_stream, state));
static_assert(offsetof(zip::TBZStreamRec, bzalloc) == offsetof(bz_stream, bzalloc));
static_assert(offsetof(zip::TBZStreamRec, opaque) == offsetof(bz_stream, opaque));
#endif

namespace {

using legacy_test::TItemData;

// A library name that exists nowhere, and a real library without the bzip2 functions.
#ifdef _WIN32
const char kAbsentLibrary[] = "libbz2-absent-for-tests.dll";
// It loads without trouble, so a test that names it gets past loading and fails at the search for
// functions.
const char kOtherLibrary[] = "kernel32.dll";
#else
const char kAbsentLibrary[] = "libbz2-absent-for-tests.so.0";
// Loads like any library but has none of the bzip2 functions, so the failure comes from the lookup
// and not from loading.
const char kOtherLibrary[] = "libz.so.1";
#endif

// Appends to whatever the stream holds, so callers pass a fresh one. It returns the same stream,
// ready to be read from its start.
rtl::TMemoryStream& Fill(rtl::TMemoryStream& stream, const std::string& bytes) {
    if (!bytes.empty()) {
        stream.WriteBuffer(bytes.data(), bytes.size());
    }
    // Writing leaves the position at the end, where a decoder would find no input at all.
    stream.SetPosition(0);
    return stream;
}

// Stands in for a library that cannot be loaded.
class TAbsentLibrary final : public zip::TBzip2Library {
  public:
    // Null is how a library says that it could not be loaded; no handle exists, so the two
    // functions below have nothing to work on.
    void* Open() override { return nullptr; }
    void* FindFunction(void*, const char*) override { return nullptr; }
    void Close(void*) override {}
};

// The system's library, counting how often it is opened.
class TCountingLibrary final : public zip::TBzip2Library {
  public:
    // The counter belongs to the test and is held by reference. Open alone touches it, so closing
    // the library later does not depend on it.
    explicit TCountingLibrary(int& opens) : opens_(opens) {}
    void* Open() override {
        void* library = system_.Open();
        // Counts successful loads, not attempts: a system without the library leaves the counter
        // at 0.
        if (library != nullptr) {
            ++opens_;
        }
        return library;
    }
    void* FindFunction(void* library, const char* symbol) override {
        return system_.FindFunction(library, symbol);
    }
    void Close(void* library) override { system_.Close(library); }

  private:
    zip::TSystemBzip2Library system_;
    int& opens_;
};

using legacy_test::Bzip2LibraryLoads;

// Decodes exactly `size` bytes as the item pipeline does (stream copy of the size).
std::string Decode(const std::string& data, int64_t size) {
    // Declared before the decoder that reads from it, so that it is destroyed after it.
    rtl::TMemoryStream in;
    Fill(in, data);
    zip::TBZDecompressionStream bz(in);
    rtl::TMemoryStream out;
    // A size of 0 leaves the decoder unread and gives an empty result, even if data holds
    // something.
    if (size > 0) {
        // Asks for exactly this many bytes. If the decoder ends sooner, the copy raises
        // EReadError, and the tests of bad data rely on that.
        out.CopyFrom(bz, size);
    }
    return std::string(reinterpret_cast<const char*>(out.Memory()),
                       static_cast<std::size_t>(out.Size()));
}

// The exception of `action`, as "class: message".
template <typename TAction>
std::string Failure(TAction action) {
    // The more specific classes are caught first, since a handler for a shared base placed above
    // them would take them and report the wrong name. An exception of any other class passes
    // through and fails the test.
    try {
        action();
    } catch (const zip::EBZCompressionError& e) {
        return std::string("EBZCompressionError: ") + e.what();
    } catch (const zip::EBZDecompressionError& e) {
        return std::string("EBZDecompressionError: ") + e.what();
    } catch (const zip::EBZip2Error& e) {
        return std::string("EBZip2Error: ") + e.what();
    } catch (const rtl::EReadError& e) {
        return std::string("EReadError: ") + e.what();
    }
    // Returned as text, so that a missing error shows up as a readable mismatch in the caller's
    // comparison.
    return "no exception";
}

// Restores the default library name after each test that changes it.
class Bzip2Library : public ::testing::Test {
  protected:
    // Null selects the default library again. Without this, a replacement would carry over into
    // the tests that run next in the same process.
    void TearDown() override { zip::SetBzip2Library(nullptr); }
};

TEST_F(Bzip2Library, Absent_RaisesNotFoundAtEveryAttempt) {
    zip::SetBzip2Library(std::make_unique<TAbsentLibrary>());
    rtl::TMemoryStream in;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // The base class itself, not one of the compression or decompression errors.
        EXPECT_EQ(Failure([&] { zip::TBZDecompressionStream bz(in); }),
                  "EBZip2Error: Bzip2 shared library not found");
    }
}

TEST_F(Bzip2Library, Absent_OnlyBzip2ItemsFail) {
    const std::string dir = legacy_test::FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES does not point to the shared fixtures";
    }
    // Takes the real loader with a name that does not exist, where the previous test replaced the
    // loader altogether.
    zip::SetBzip2Library(std::make_unique<zip::TSystemBzip2Library>(kAbsentLibrary));
    const auto bzip2_items =
        legacy_test::ReadItems(legacy_test::JoinPath(dir, "generated/gen-bzip2-infozip.zip"));
    ASSERT_FALSE(bzip2_items.empty());
    // The failure comes from creating the decoder, before any of the item's data matters.
    EXPECT_EQ(Failure([&] { Decode(bzip2_items[0].data, bzip2_items[0].uncompressed); }),
              "EBZip2Error: Bzip2 shared library not found");
    // An imploded item decodes all the same.
    const auto imploded =
        legacy_test::ReadItems(legacy_test::JoinPath(dir, "real/ziprs-implode.zip")).at(0);
    rtl::TMemoryStream in;
    Fill(in, imploded.data);
    rtl::TMemoryStream out;
    zip::TAbUnzipHelper helper(in, out);
    // Method 6 is implode in the zip format, which is decoded without the bzip2 library.
    helper.SetCompressionMethod(6);
    helper.SetUncompressedSize(static_cast<int32_t>(imploded.uncompressed));
    // Imploded data does not state its own dictionary size or number of trees; they come from the
    // item's header and must be set before Execute.
    helper.SetDictionarySize(imploded.dictionary_size);
    helper.SetShannonFanoTreeCount(imploded.tree_count);
    helper.Execute();
    EXPECT_EQ(out.Size(), imploded.uncompressed);
}

TEST_F(Bzip2Library, AfterAbsence_TheNextAttemptLoadsOnce) {
    zip::SetBzip2Library(std::make_unique<zip::TSystemBzip2Library>(kAbsentLibrary));
    // A failed attempt has to come first, or the test would not show a recovery from absence.
    EXPECT_FALSE(Bzip2LibraryLoads());
    int loads = 0;
    zip::SetBzip2Library(std::make_unique<TCountingLibrary>(loads));
    // This check performs the one load that is counted next. With no library on the system it
    // fails, and the test is skipped.
    if (!Bzip2LibraryLoads()) {
        SETUP_SKIP_MISSING(kLinuxTool)
            << "no bzip2 library on this system: only its absence can be tested";
    }
    EXPECT_EQ(loads, 1);
    rtl::TMemoryStream in;
    // Both streams are alive at the same time and share the library that the check above has
    // already loaded.
    zip::TBZDecompressionStream first(in);
    zip::TBZDecompressionStream second(in);
    EXPECT_EQ(loads, 1);  // not loaded again
}

#ifdef _WIN32
// A "libbz2.dll" planted beside the program (a download folder, say) is never loaded: here a
// copy of a real system DLL under that name, which a search of the program's folder would
// load.
TEST_F(Bzip2Library, PlantedBesideTheProgram_IsNotLoaded) {
    wchar_t buffer[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(buffer, MAX_PATH), 0u);
    // A genuine DLL is needed: a file that is no DLL would fail to load wherever it was found and
    // prove nothing.
    const std::wstring real = std::wstring(buffer) + L"\\version.dll";
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A path that does not fit is cut and reported with the length of the buffer, so a length
    // equal to MAX_PATH is refused as well as 0.
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    std::wstring planted(buffer, length);
    // Keeps everything up to and including the last backslash: in C:\t\x.exe it is at index 4, so
    // the first 5 characters, C:\t\, remain and the new name follows.
    planted = planted.substr(0, planted.find_last_of(L'\\') + 1) + L"libbz2.dll";
    // FALSE lets the copy overwrite a file of that name left by an earlier run.
    ASSERT_TRUE(CopyFileW(real.c_str(), planted.c_str(), FALSE));
    zip::TSystemBzip2Library system;
    void* library = system.Open();
    DeleteFileW(planted.c_str());
    EXPECT_EQ(library, nullptr) << "the planted copy was loaded";
    if (library != nullptr) {
        system.Close(library);
    }
}
#endif

TEST_F(Bzip2Library, WithoutTheDecompressionFunctions_IsReportedNotCalled) {
    zip::SetBzip2Library(std::make_unique<zip::TSystemBzip2Library>(kOtherLibrary));
    rtl::TMemoryStream in;
    // The message names the function that was not found, which shows that the lookup failed before
    // anything was called. The empty source is enough, as the constructor already raises.
    EXPECT_EQ(Failure([&] { zip::TBZDecompressionStream bz(in); }),
              "EBZip2Error: Bzip2 shared library lacks BZ2_bzDecompressInit");
}

class Bzip2Stream : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test bodies from running, so they may create decoders
        // without checking for the library themselves.
        if (!Bzip2LibraryLoads()) {
            SETUP_SKIP_MISSING(kLinuxTool)
                << "no bzip2 library here (" << zip::kSBzip2LibraryNotFound << ")";
        }
    }
    // `text` compressed by the bzip2 tool; empty (and the test skipped) when it is missing.
    std::string Compressed(const std::string& text) {
        // An empty result clearly means that nothing was compressed, because bzip2 writes a header
        // and an end marker even for empty input. The callers turn it into a skip.
        if (!legacy_test::HaveTool("bzip2 --help")) {
            return {};
        }
        legacy_test::TempFolder folder;
        legacy_test::WriteFile(folder / "in", text);
        if (!legacy_test::RunIn(folder.Path(), "bzip2 -c in > out")) {
            ADD_FAILURE() << "bzip2 failed";
            return {};
        }
        rtl::TMemoryStream bytes;
        // Loaded into memory here, because the folder goes away at the end of the function.
        bytes.LoadFromFile(folder / "out");
        return std::string(reinterpret_cast<const char*>(bytes.Memory()),
                           static_cast<std::size_t>(bytes.Size()));
    }
};

TEST_F(Bzip2Stream, Fixtures_EveryBzip2ItemDecodesToItsSizeAndCrc) {
    const std::string dir = legacy_test::FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES does not point to the shared fixtures";
    }
    std::vector<std::string> files;
    for (const auto& row : legacy_test::ReadManifest(dir)) {
        // Method 12 is bzip2. Comparing with the last name drops neighbouring repeats: rows a, a,
        // b give a, b. Rows a, b, a would list a twice, which merely decodes it twice.
        if (row.method == 12 && (files.empty() || files.back() != row.file)) {
            files.push_back(row.file);
        }
    }
    int decoded = 0;
    for (const std::string& file : files) {
        for (const TItemData& item : legacy_test::ReadItems(legacy_test::JoinPath(dir, file))) {
            // An archive listed for one bzip2 item may hold items of other methods, so each is
            // checked again. Bit 0 of the flags marks encryption.
            if (item.method != 12 || (item.flags & 1) != 0) {
                continue;  // encrypted items need the decryption stream first
            }
            SCOPED_TRACE(file + " " + item.name);
            const std::string content = Decode(item.data, item.uncompressed);
            EXPECT_EQ(static_cast<int64_t>(content.size()), item.uncompressed);
            EXPECT_EQ(zip::Crc32OfBytes(content), item.crc);
            ++decoded;
        }
    }
    // Guards against passing with nothing tested, for instance when the manifest yields no rows or
    // all items are skipped.
    EXPECT_GE(decoded, 10);
}

TEST_F(Bzip2Stream, ArchivesMadeByZipAnd7z_Decode) {
    const std::string text = legacy_test::SampleText(300000, 21);
    const std::string binary = legacy_test::SampleBinary(200000, 22);
    struct TTool {
        const char* probe;
        const char* command;
    };
    const TTool tools[] = {{"zip -v", "zip -q -X -Z bzip2 out.zip text.txt mixed.bin"},
                           {"7z i", "7z a -tzip -mm=BZip2 out.zip text.txt mixed.bin"}};
    // Missing tools are collected instead of ending the test, so that one absent tool does not
    // keep the other from being tried.
    std::string missing;
    for (const TTool& tool : tools) {
        SCOPED_TRACE(tool.command);
        if (!legacy_test::HaveTool(tool.probe)) {
            missing += legacy_test::MissingTool(tool.probe) + "; ";
            continue;
        }
        // A new folder for each tool: both write out.zip, and each would add to an archive already
        // there.
        legacy_test::TempFolder folder;
        legacy_test::WriteFile(folder / "text.txt", text);
        legacy_test::WriteFile(folder / "mixed.bin", binary);
        ASSERT_TRUE(legacy_test::RunIn(folder.Path(), tool.command));
        const std::vector<TItemData> items = legacy_test::ReadItems(folder / "out.zip");
        ASSERT_EQ(items.size(), 2U);
        for (const TItemData& item : items) {
            SCOPED_TRACE(item.name);
            // 7-Zip stores what bzip2 cannot shrink; the text always compresses.
            if (item.method == 0 && item.name == "mixed.bin") {
                continue;
            }
            // Any other method here would mean that the tool ignored its option, and decoding the
            // data as bzip2 would give a misleading error.
            ASSERT_EQ(item.method, 12);
            EXPECT_EQ(Decode(item.data, item.uncompressed),
                      item.name == "text.txt" ? text : binary);
        }
    }
    // Reported after the loop, when the tools that are present have already been checked.
    if (!missing.empty()) {
        SETUP_SKIP_MISSING(kLinuxTool) << "not run: " << missing;
    }
}

TEST_F(Bzip2Stream, BadData_FailsWithTheLibrarysResult) {
    const std::string text = legacy_test::SampleText(200000, 23);
    const std::string data = Compressed(text);
    if (data.empty()) {
        SETUP_SKIP_MISSING(kLinuxTool) << legacy_test::MissingTool("bzip2");
    }
    // The undamaged data must decode first; otherwise the errors below could come from something
    // other than the damage.
    ASSERT_EQ(Decode(data, static_cast<int64_t>(text.size())), text);

    const auto size = static_cast<int64_t>(text.size());
    std::string bad_magic = data;
    // Breaks the first letter of the signature, so the library refuses the stream at once.
    bad_magic[0] = 'X';
    std::string changed = data;
    // XOR with a non-zero value is certain to change the byte, where a fixed value might equal it.
    // The middle lies well behind the signature, so the error comes from the data and not from the
    // header.
    changed[data.size() / 2] = static_cast<char>(changed[data.size() / 2] ^ 0x5A);
    struct TCase {
        const char* why;
        std::string data;
        int64_t size;
        const char* expected;
    };
    // Damage the library detects is reported with its own number, while a source that runs out
    // ends as a short read in the copy. In the last case 200010 bytes are asked for and 200000
    // exist: the trailing text is not taken for data, so the copy comes up short.
    const TCase cases[] = {
        {"cut in half: the source ends first", data.substr(0, data.size() / 2), size,
         "EReadError: Stream read error"},
        {"empty", "", size, "EReadError: Stream read error"},
        {"not a bzip2 stream (BZ_DATA_ERROR_MAGIC)", bad_magic, size,
         "EBZCompressionError: error -5"},
        {"a changed byte (BZ_DATA_ERROR)", changed, size, "EBZCompressionError: error -4"},
        {"data after the end, and more asked for: the stream ends at its end marker",
         data + "trailing", size + 10, "EReadError: Stream read error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Failure([&] { Decode(c.data, c.size); }), c.expected);
    }
}

TEST_F(Bzip2Stream, Read_ReturnsShortOnlyAtTheEndOfTheSource) {
    const std::string text = legacy_test::SampleText(100000, 24);
    const std::string data = Compressed(text);
    if (data.empty()) {
        SETUP_SKIP_MISSING(kLinuxTool) << legacy_test::MissingTool("bzip2");
    }
    rtl::TMemoryStream in;
    Fill(in, data);
    zip::TBZDecompressionStream bz(in);
    int progress_calls = 0;
    // Set before the first read, since reading is what raises the event.
    bz.OnProgress = [&](zip::TCustomBZip2Stream& sender) {
        EXPECT_EQ(&sender, &bz);
        ++progress_calls;
    };
    std::string got(60000, '\0');
    // 60000 of the 100000 bytes fit, so this read must be full even if it takes several rounds of
    // input.
    ASSERT_EQ(bz.Read(got.data(), 60000), 60000U);
    EXPECT_EQ(bz.Position(), 60000);
    // The source is moved away between reads: the stream puts it back where it was.
    in.SetPosition(0);
    std::string rest(60000, '\0');
    // Again 60000 are asked for, but 100000 - 60000 = 40000 remain, and the short count tells the
    // caller that the end is reached.
    ASSERT_EQ(bz.Read(rest.data(), rest.size()), 40000U);
    // Joining both parts shows that no byte was lost or repeated when the source was moved.
    EXPECT_EQ(got + rest.substr(0, 40000), text);
    // No exact count is expected, as it depends on how the source is read in pieces.
    EXPECT_GT(progress_calls, 0);
}

// Bytes after the end-of-stream marker are not decoded (the library would refuse them): the
// stream ends there, and stays ended.
TEST_F(Bzip2Stream, Read_StopsAtTheEndOfTheBzip2Stream) {
    const std::string text = legacy_test::SampleText(50000, 25);
    const std::string data = Compressed(text);
    if (data.empty()) {
        SETUP_SKIP_MISSING(kLinuxTool) << legacy_test::MissingTool("bzip2");
    }
    rtl::TMemoryStream in;
    Fill(in, data + data);  // a second stream after the first, as any trailing bytes
    zip::TBZDecompressionStream bz(in);
    // 100 bytes more than the first stream yields, so a decoder that ran on into the second one
    // would return more than 50000.
    std::string got(text.size() + 100, '\0');
    ASSERT_EQ(bz.Read(got.data(), got.size()), text.size());
    EXPECT_EQ(got.substr(0, text.size()), text);
    // Another read must not start on the second stream, although its bytes are still unread in the
    // source.
    EXPECT_EQ(bz.Read(got.data(), got.size()), 0U);
    // The position counts decoded bytes handed out, so the read that returned 0 leaves it at
    // 50000.
    EXPECT_EQ(bz.Position(), static_cast<int64_t>(text.size()));
}

TEST_F(Bzip2Stream, Write_RaisesInvalidStreamOperation) {
    rtl::TMemoryStream in;
    // Creating the decoder on an empty source does not fail; the missing data would matter at the
    // first read.
    zip::TBZDecompressionStream bz(in);
    EXPECT_EQ(Failure([&] { bz.Write("x", 1); }),
              "EBZDecompressionError: Invalid stream operation");
    // Even a seek to the start, where the new stream already stands, is refused.
    EXPECT_EQ(Failure([&] { bz.Seek(0, rtl::TSeekOrigin::soBeginning); }),
              "EBZDecompressionError: Invalid stream operation");
}

}  // namespace
