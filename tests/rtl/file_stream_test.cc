// Tests of the file stream: a round trip with seeks and resizing, the open and create errors
// with their exact texts, names the system cannot take, and (on Windows, where they exist)
// the share modes.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "temp_folder.h"

namespace {

using rtl::TFileStream;
using rtl::TSeekOrigin;

// Drives TFileStream on real files in a temporary folder that each test makes for itself. A stream
// lives in an inner block, so that it is closed before ReadAll opens the same name afresh and
// compares what reached the file. Failures are told apart by exception class (open, create, read,
// write, seek), except for CreateNew, which returns no stream and an error code instead.
std::string ReadAll(const std::string& name) {
    TFileStream file(name, rtl::fmOpenRead);
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    file.ReadBuffer(text.data(), text.size());
    return text;
}

TEST(FileStream, RoundTrip_WriteSeekReadResize) {
    rtl_test::TempFolder folder;
    const std::string name = folder / "data.bin";
    {
        TFileStream file(name, rtl::fmCreate);
        EXPECT_EQ(file.FileName(), name);
        file.WriteBuffer("0123456789", 10);
        EXPECT_EQ(file.Size(), 10);
        // Seek returns the new position counted from the start: 10 - 4 = 6.
        EXPECT_EQ(file.Seek(-4, TSeekOrigin::soEnd), 6);
        char four[4] = {};
        file.ReadBuffer(four, 4);
        EXPECT_EQ(std::string(four, 4), "6789");
        // The position is at the end here. ReadBuffer delivers the full count or raises; it does
        // not return fewer bytes.
        EXPECT_THROW(file.ReadBuffer(four, 1), rtl::EReadError);

        // A write past the end leaves a gap of zeros.
        EXPECT_EQ(file.Seek(2, TSeekOrigin::soCurrent), 12);
        file.WriteBuffer("AB", 2);
        EXPECT_EQ(file.Size(), 14);

        // 14 - 15 would be position -1, which is refused, and the position stays where it was.
        EXPECT_THROW(file.Seek(-15, TSeekOrigin::soEnd), rtl::EStreamError);
        EXPECT_EQ(file.Position(), 14);
        // Shrinking pulls the position back from 14 to the new end, while growing to 7 afterwards
        // leaves it at 5.
        file.SetSize(5);
        EXPECT_EQ(file.Size(), 5);
        EXPECT_EQ(file.Position(), 5);
        file.SetSize(7);
        EXPECT_EQ(file.Position(), 5);
    }
    // The length is given because the zeros would otherwise end the literal. They come from
    // growing 5 to 7; the earlier gap was cut off with the rest.
    EXPECT_EQ(ReadAll(name), std::string("01234\0\0", 7));

    // fmCreate truncates an existing file.
    { TFileStream file(name, rtl::fmCreate); }
    EXPECT_EQ(ReadAll(name), "");
}

TEST(FileStream, OpenModes_ReadWriteAndReadOnly) {
    rtl_test::TempFolder folder;
    const std::string name = folder / "modes.txt";
    { TFileStream(name, rtl::fmCreate).WriteBuffer("abcdef", 6); }
    {
        TFileStream file(name, rtl::fmOpenReadWrite);
        file.SetPosition(2);
        file.WriteBuffer("XY", 2);
    }
    EXPECT_EQ(ReadAll(name), "abXYef");
    {
        TFileStream file(name, rtl::fmOpenWrite);  // opens without truncating
        file.WriteBuffer("Z", 1);
    }
    EXPECT_EQ(ReadAll(name), "ZbXYef");
    {
        TFileStream file(name, rtl::fmOpenRead);
        // Opening succeeds; only the write itself fails, and with the write error.
        EXPECT_THROW(file.WriteBuffer("Q", 1), rtl::EWriteError);
    }
    // The file exists and is closed by now, so both errors come from the mode value alone.
    EXPECT_THROW(TFileStream(name, 0x0003), rtl::EFOpenError);                    // access 3
    EXPECT_THROW(TFileStream(name, rtl::fmOpenRead | 0x0050), rtl::EFOpenError);  // share 5
}

TEST(FileStream, OpenMissing_RaisesOpenErrorNamingTheFile) {
    rtl_test::TempFolder folder;
    const std::string name = folder / "missing.txt";
    try {
        TFileStream file(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        FAIL() << "no exception";
    } catch (const rtl::EFOpenError& error) {
        // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
        EXPECT_EQ(error.Message(),
                  "Unable to open file \"" + name + "\": " + rtl::SysErrorMessage(2));
    }
}

TEST(FileStream, CreateInMissingFolder_RaisesCreateErrorNamingTheFile) {
    rtl_test::TempFolder folder;
    const std::string name = folder / "no-such-folder\\new.txt";
    try {
        TFileStream file(name, rtl::fmCreate);
        FAIL() << "no exception";
    } catch (const rtl::EFCreateError& error) {
        // Only the start is fixed, as the reason differs: POSIX reports ENOENT (2) for a missing
        // parent folder, Windows ERROR_PATH_NOT_FOUND (3). The size check makes sure that some
        // reason follows.
        const std::string prefix = "Unable to create file \"" + name + "\": ";
        EXPECT_EQ(error.Message().substr(0, prefix.size()), prefix);
        EXPECT_GT(error.Message().size(), prefix.size());
    }
}

TEST(FileStream, CreateNew_TakesOnlyAFreeName) {
    rtl_test::TempFolder folder;
    const std::string name = folder / "new.tmp";
    // Starting at -1 shows that success really writes 0.
    int error = -1;
    {
        const auto file = TFileStream::CreateNew(name, rtl::fmShareDenyWrite, error);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(error, 0);
        file->WriteBuffer("abc", 3);
        // Reading back through the same stream shows that CreateNew opens for both writing and
        // reading.
        file->SetPosition(0);
        char back[3] = {};
        file->ReadBuffer(back, 3);
        EXPECT_EQ(std::string(back, 3), "abc");
    }
    // Taken (a file, then a folder), missing folder: no stream, and only the first two say
    // that the name is taken; the existing file is untouched.
    EXPECT_EQ(TFileStream::CreateNew(name, rtl::fmShareDenyWrite, error), nullptr);
    EXPECT_TRUE(TFileStream::NameTaken(error));
    // Still 3 bytes: the refused attempt did not truncate the file.
    EXPECT_EQ(TFileStream(name, rtl::fmOpenRead).Size(), 3);
    EXPECT_TRUE(rtl::CreateDir(folder / "sub"));
    EXPECT_EQ(TFileStream::CreateNew(folder / "sub", rtl::fmShareDenyWrite, error), nullptr);
    EXPECT_TRUE(TFileStream::NameTaken(error));
    EXPECT_EQ(TFileStream::CreateNew(folder / "none\\x.tmp", rtl::fmShareDenyWrite, error),
              nullptr);
    EXPECT_FALSE(TFileStream::NameTaken(error));
    // A missing folder must still give an error code, so a caller can tell "try another name" from
    // a failure that no other name would cure.
    EXPECT_NE(error, 0);
}

TEST(FileStream, OddNames_FailCleanlyOrWork) {
    rtl_test::TempFolder folder;
    // A folder is not a file.
    EXPECT_THROW(TFileStream(folder.Path(), rtl::fmOpenRead), rtl::EFOpenError);
    EXPECT_THROW(TFileStream(folder.Path(), rtl::fmCreate), rtl::EFCreateError);
    EXPECT_THROW(TFileStream("", rtl::fmOpenRead), rtl::EFOpenError);
    // The explicit length 8 keeps the zero byte inside the name. Cut at the zero, the name would
    // be "nul" and a wrong file would be created without an error.
    EXPECT_THROW(TFileStream(folder / std::string("nul\0byte", 8), rtl::fmCreate),
                 rtl::EFCreateError);

    // Invalid UTF-8 is a name like any other: POSIX keeps the bytes, Windows gets U+FFFD.
    const std::string bad = folder / "bad-\xFF\xC0\xE2\x82.txt";
    { TFileStream(bad, rtl::fmCreate).WriteBuffer("x", 1); }
    EXPECT_EQ(ReadAll(bad), "x");
}

TEST(FileStream, ShareModes_DenyWriteBlocksWritersDenyNoneAllowsThem) {
#ifndef _WIN32
    GTEST_SKIP() << "share modes are enforced on Windows only";
#else
    rtl_test::TempFolder folder;
    const std::string name = folder / "shared.txt";
    { TFileStream(name, rtl::fmCreate).WriteBuffer("data", 4); }
    {
        TFileStream reader(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        // Sharing is judged from both sides: the newcomer denies nothing, but the open reader
        // denies writing.
        EXPECT_THROW(TFileStream(name, rtl::fmOpenWrite | rtl::fmShareDenyNone), rtl::EFOpenError);
        TFileStream second_reader(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        EXPECT_EQ(second_reader.Size(), 4);
    }
    {
        TFileStream reader(name, rtl::fmOpenRead | rtl::fmShareDenyNone);
        TFileStream writer(name, rtl::fmOpenWrite | rtl::fmShareDenyNone);
        // Overwrites the first two of the four bytes, which gives the "DAta" read at the end.
        writer.WriteBuffer("DA", 2);
    }
    {
        TFileStream owner(name, rtl::fmOpenReadWrite | rtl::fmShareExclusive);
        // Exclusive use blocks even a reader that denies nothing itself.
        EXPECT_THROW(TFileStream(name, rtl::fmOpenRead | rtl::fmShareDenyNone), rtl::EFOpenError);
    }
    {
        TFileStream writer(name, rtl::fmOpenWrite | rtl::fmShareDenyRead);
        EXPECT_THROW(TFileStream(name, rtl::fmOpenRead | rtl::fmShareDenyNone), rtl::EFOpenError);
        // Denying reads leaves room for a second writer, so this must not raise.
        TFileStream second_writer(name, rtl::fmOpenWrite | rtl::fmShareDenyRead);
    }
    EXPECT_EQ(ReadAll(name), "DAta");
#endif
}

TEST(SysErrorMessage, Texts_HaveNoTrailingBreakAndFeedInOutError) {
    for (const int code : {2, 3, 5, 13}) {
        SCOPED_TRACE(code);
        const std::string text = rtl::SysErrorMessage(code);
        ASSERT_FALSE(text.empty());
        // A line break or a space at the end would fail here. The cast matters where char is
        // signed, since a UTF-8 byte above 127 would be negative and fail as well.
        EXPECT_GT(static_cast<unsigned char>(text.back()), ' ');
        const rtl::EInOutError error(code);
        EXPECT_EQ(error.Message(), text);
        EXPECT_EQ(error.ErrorCode(), code);
    }
    // For such a code only some text is required, not a given wording.
    EXPECT_FALSE(rtl::SysErrorMessage(0x7654321).empty());
}

}  // namespace
