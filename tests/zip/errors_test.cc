// The archive exception family: each class's fixed code and message and its place in the
// class tree, the texts without a code, and the conversion of any exception into the error
// class and code that the per-item failure event reports.
#include "zip/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "rtl/exceptions.h"

namespace {

using namespace zip;

// The system's number for a file that another program holds without sharing.
#ifdef _WIN32
constexpr int kHeldError = 32;  // ERROR_SHARING_VIOLATION
#else
// The ConvertException test raises EFCreateError with this number and expects the same number back
// as the code, whereas its row with number 5 expects 0. It has to be the running system's own
// number, because the conversion tells the two cases apart by value.
constexpr int kHeldError = EBUSY;
#endif

// Wraps the throw of a default-constructed E in a callable, so that a table row can hold a class
// to raise. Rows that need constructor arguments, such as a message id, use their own lambda
// instead.
template <typename E>
std::function<void()> Thrower() {
    return [] { throw E(); };
}

// Raises each row and lets the handler that catches it check the row. Handlers are tried in source
// order, so a row reaches the second one only when its class is not an EAbZipException; that is
// how the test proves the place in the class tree.
TEST(AbErrors, EveryClass_CarriesItsCodeAndMessage) {
    const struct {
        const char* name;
        std::function<void()> raise;
        int32_t code;
        const char* message;
        // Whether the first handler, the one for EAbZipException, has to catch the row.
        bool zip_exception;
    } cases[] = {
        {"EAbZipVersion", Thrower<EAbZipVersion>(), 1,
         "Cannot extract file - newer version required", true},
        {"EAbZipInvalidMethod", Thrower<EAbZipInvalidMethod>(), 2,
         "Cannot extract file - unsupported compression method", true},
        {"EAbZipNoExtraction", Thrower<EAbZipNoExtraction>(), 3,
         "Cannot extract file - no extraction support provided", true},
        {"EAbZipInvalidPassword", Thrower<EAbZipInvalidPassword>(), 4,
         "Cannot extract file - invalid password", true},
        {"EAbUserAbort", Thrower<EAbUserAbort>(), 9, "Process aborted by user", false},
        {"EAbArchiveBusy", Thrower<EAbArchiveBusy>(), 10,
         "Archive is busy - cannot process new requests", false},
        {"EAbZipBadSpanStream", Thrower<EAbZipBadSpanStream>(), 11,
         "Spanned archives must be opened as file streams", true},
        {"EAbNoSuchDirectory", Thrower<EAbNoSuchDirectory>(), 15, "Directory does not exist",
         false},
        {"EAbBadStream", Thrower<EAbBadStream>(), 17, "Invalid Stream", false},
        {"EAbZipBadCRC", Thrower<EAbZipBadCRC>(), 19, "Failed CRC Check", true},
        {"EAbFileNotFound", Thrower<EAbFileNotFound>(), 21, "File not found", false},
        {"EAbNoArchive", Thrower<EAbNoArchive>(), 23, "Archive does not exist - Filename is blank",
         false},
        {"EAbZipInvalid", Thrower<EAbZipInvalid>(), 24, "Invalid file - not a PKZip file", true},
        {"EAbUnhandledType", Thrower<EAbUnhandledType>(), 28, "Unhandled Archive Type", false},
        {"EAbZipSizeExceeded", Thrower<EAbZipSizeExceeded>(), 29,
         "Cannot extract file - size mismatch (more data than its declared size)", true},
        {"EAbZipSizeShort", Thrower<EAbZipSizeShort>(), 30,
         "Cannot extract file - size mismatch (data ends before its declared size)", true},
        // Refusals of a catalog keep the code of an invalid file and say why.
        {"EAbZipInvalid, overlapping items",
         [] { throw EAbZipInvalid(TAbMessageId::abzipitemsoverlaps); }, 24,
         "Invalid file - items overlap each other (possible zip bomb)", true},
        {"EAbZipInvalid, item in the directory",
         [] { throw EAbZipInvalid(TAbMessageId::abzipitemindirectorys); }, 24,
         "Invalid file - item data overlaps the central directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // The expectations sit in the handlers, so without this line a row that raises nothing
            // would pass unnoticed. The failure is not fatal and the remaining rows still run.
            ADD_FAILURE() << "nothing raised";
        } catch (const EAbZipException& e) {
            EXPECT_TRUE(c.zip_exception);
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_EQ(e.Message(), c.message);
        } catch (const EAbException& e) {
            EXPECT_FALSE(c.zip_exception);
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_EQ(e.Message(), c.message);
            // what() has to give the same text as Message(). EXPECT_STREQ compares the characters;
            // EXPECT_EQ on two C strings would compare addresses.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// These ids are raised through the base class, which gives code 0 whatever the text. The coded
// classes differ: EAbZipInvalid keeps 24 even when it is built with another message id.
TEST(AbErrors, PlainException_HasCodeZero) {
    const struct {
        TAbMessageId id;
        const char* message;
    } cases[] = {
        {TAbMessageId::aberrorcreatinglogfiles, "Error creating Log File"},
        {TAbMessageId::abspanwriteunsupporteds, "TAbSpanReadStream.Write unsupported"},
        {TAbMessageId::abspanseekunsupporteds, "TAbSpanReadStream.Seek unsupported"},
        {TAbMessageId::abpathnotfounds, "Path not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const EAbException e(c.id);
        EXPECT_EQ(e.ErrorCode(), 0);
        EXPECT_EQ(e.Message(), c.message);
    }
}

// A default-constructed EAbBadStream wraps no cause, and callers see that as a null pointer.
TEST(AbErrors, BadStream_HasNoInnerException) {
    EXPECT_EQ(EAbBadStream().InnerException(), nullptr);
}

TEST(AbErrors, DiskRequestTexts_AreTheTable) {
    EXPECT_STREQ(AbMessage(TAbMessageId::abdiskrequests), "Insert floppy");
    EXPECT_STREQ(AbMessage(TAbMessageId::ablastdiskrequests),
                 "Insert the last disk in the spanned disk set");
    // The number goes into the text in decimal as given, with no range check: -12 keeps its sign.
    EXPECT_EQ(AbDiskNumRequest(3), "Insert disk number 3 of the spanned disk set");
    EXPECT_EQ(AbDiskNumRequest(-12), "Insert disk number -12 of the spanned disk set");
}

// The numeric values matter beyond this test: the event log of the extraction tests prints the
// class as a number, so "failure a.txt 6 0" means ecOther with code 0. Inserting or reordering an
// enumerator would shift those lines.
TEST(AbErrors, ErrorClass_HasTheDocumentedOrder) {
    static_assert(sizeof(TAbErrorClass) == 1);
    const TAbErrorClass order[] = {ecKorvane,       ecInOutError, ecFilerError, ecFileCreateError,
                                   ecFileOpenError, ecCabError,   ecOther};
    // The bound 7 is the length of the order array, and both have to grow together when a class is
    // added.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(static_cast<int>(order[i]), i);
    }
}

// Each row goes through ConvertException as an exception_ptr and, where it is an rtl::Exception,
// also by reference; both forms must agree. Archive exceptions keep their own code and EInOutError
// its number. EFOpenError and EFCreateError have classes of their own, while EReadError and
// EWriteError share ecFilerError.
TEST(AbErrors, ConvertException_ClassifiesFirstMatch) {
    const struct {
        const char* name;
        std::function<void()> raise;
        TAbErrorClass error_class;
        int32_t code;
    } cases[] = {
        {"EAbUserAbort", Thrower<EAbUserAbort>(), ecKorvane, 9},
        {"EAbZipInvalid", Thrower<EAbZipInvalid>(), ecKorvane, 24},
        {"EAbZipBadCRC", Thrower<EAbZipBadCRC>(), ecKorvane, 19},
        {"plain EAbException", [] { throw EAbException(TAbMessageId::aberrorcreatinglogfiles); },
         ecKorvane, 0},
        {"EInOutError", [] { throw rtl::EInOutError(5); }, ecInOutError, 5},
        {"EReadError", [] { throw rtl::EReadError(); }, ecFilerError, 0},
        {"EWriteError", [] { throw rtl::EWriteError(); }, ecFilerError, 0},
        {"EFilerError", [] { throw rtl::EFilerError("filer"); }, ecFilerError, 0},
        {"EFOpenError", [] { throw rtl::EFOpenError("x.zip", 2); }, ecFileOpenError, 0},
        {"EFCreateError", [] { throw rtl::EFCreateError("x.txt", 5); }, ecFileCreateError, 0},
        {"EFCreateError, the file held by another program",
         [] { throw rtl::EFCreateError("x.txt", kHeldError); }, ecFileCreateError, kHeldError},
        {"EStreamError", [] { throw rtl::EStreamError("stream"); }, ecOther, 0},
        {"EConvertError", [] { throw rtl::EConvertError("convert"); }, ecOther, 0},
        {"rtl::Exception", [] { throw rtl::Exception("base"); }, ecOther, 0},
        {"std::runtime_error", [] { throw std::runtime_error("std"); }, ecOther, 0},
        {"not a std::exception", [] { throw 42; }, ecOther, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr in_flight;
        try {
            c.raise();
        } catch (...) {
            // The exception_ptr keeps the exception alive after this handler ends, so the same
            // object can be converted and then rethrown below.
            in_flight = std::current_exception();
        }
        // Fatal on purpose: if the row raised nothing the pointer is null, and
        // std::rethrow_exception must not be given a null pointer.
        ASSERT_NE(in_flight, nullptr);
        const TAbErrorInfo info = ConvertException(in_flight);
        EXPECT_EQ(info.error_class, c.error_class);
        EXPECT_EQ(info.error_code, c.code);
        try {
            // Rethrowing is the way to get a typed reference out of the pointer. The rows with
            // std::runtime_error and the plain int 42 land in the catch-all, having no such
            // reference to offer.
            std::rethrow_exception(in_flight);
        } catch (const rtl::Exception& e) {
            const TAbErrorInfo direct = ConvertException(e);
            EXPECT_EQ(direct.error_class, c.error_class);
            EXPECT_EQ(direct.error_code, c.code);
        } catch (...) {
            // Not an rtl::Exception: only the exception_ptr form applies.
        }
    }
}

}  // namespace
