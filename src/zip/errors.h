// The archive exception family: every failure of the ZIP reader and the item decoders is an
// EAbException with a fixed code and a fixed English message from one message table
// (errors.cc). ConvertException turns any exception back into an error class and code for
// the per-item failure event of an extraction.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "rtl/exceptions.h"

namespace zip {

// Identifiers of the message table; the value is the error code where the message has one.
enum class TAbMessageId : int32_t {
    abzipversionneededs = 1,
    abunknowncompressionmethods = 2,
    abnoextractionmethods = 3,
    abinvalidpasswords = 4,
    abuseraborts = 9,
    abarchivebusys = 10,
    abbadspanstreams = 11,
    abnosuchdirectorys = 15,
    abbadstreamtypes = 17,
    abzipbadcrcs = 19,
    abfilenotfounds = 21,
    abnoarchives = 23,
    aberrzipinvalids = 24,
    abunhandledfiletypes = 28,
    abzipsizeexceededs = 29,
    abzipsizeshorts = 30,
    // Texts without an error code.
    aberrorcreatinglogfiles = 1000,
    abspanwriteunsupporteds,
    abspanseekunsupporteds,
    abpathnotfounds,
    abdiskrequests,
    ablastdiskrequests,
    abdisknumrequests,  // holds %d: the disk number
    // Reasons an archive is refused when its catalog is loaded (EAbZipInvalid, code 24).
    abzipitemsoverlaps,
    abzipitemindirectorys,
    // An item refused when it is decoded (EAbZipInvalid, code 24).
    abziplocalheadermismatchs,
};

// The English text of a message identifier, exactly as shown to the user.
const char* AbMessage(TAbMessageId id);
// "Insert disk number N of the spanned disk set".
std::string AbDiskNumRequest(int disk_number);

// Root of the family. Constructed directly it carries a message of the table and ErrorCode 0.
// The constructors are out of line (errors.cc): a throw site only names its class.
class EAbException : public rtl::Exception {
  public:
    explicit EAbException(TAbMessageId id);
    int32_t ErrorCode() const noexcept { return error_code_; }
    rtl::TExceptionClass Family() const noexcept override {
        return {rtl::TExceptionFamily::efCoded, error_code_};
    }

  protected:
    // Entry `id` of the table, with `id` as its code: the subclasses of the family.
    struct TWithCode {};
    EAbException(TAbMessageId id, TWithCode);
    // A message of the table with the code of another entry.
    EAbException(TAbMessageId message, int32_t error_code);
    // A message outside the table.
    EAbException(const char* message, int32_t error_code);

  private:
    int32_t error_code_;
};

class EAbZipException : public EAbException {
  protected:
    using EAbException::EAbException;
};

// Each class below: the message of its entry of the table and that entry's code.
class EAbArchiveBusy final : public EAbException {
  public:
    EAbArchiveBusy() : EAbException(TAbMessageId::abarchivebusys, TWithCode()) {}
};
class EAbFileNotFound final : public EAbException {
  public:
    EAbFileNotFound() : EAbException(TAbMessageId::abfilenotfounds, TWithCode()) {}
};
class EAbNoArchive final : public EAbException {
  public:
    EAbNoArchive() : EAbException(TAbMessageId::abnoarchives, TWithCode()) {}
};
class EAbUserAbort final : public EAbException {
  public:
    EAbUserAbort() : EAbException(TAbMessageId::abuseraborts, TWithCode()) {}
};
class EAbNoSuchDirectory final : public EAbException {
  public:
    EAbNoSuchDirectory() : EAbException(TAbMessageId::abnosuchdirectorys, TWithCode()) {}
};
class EAbUnhandledType final : public EAbException {
  public:
    EAbUnhandledType() : EAbException(TAbMessageId::abunhandledfiletypes, TWithCode()) {}
};
class EAbZipBadSpanStream final : public EAbZipException {
  public:
    EAbZipBadSpanStream() : EAbZipException(TAbMessageId::abbadspanstreams, TWithCode()) {}
};
class EAbZipBadCRC final : public EAbZipException {
  public:
    EAbZipBadCRC() : EAbZipException(TAbMessageId::abzipbadcrcs, TWithCode()) {}
};
// "Invalid file - not a PKZip file", code 24; or, with a reason, code 24 with the reason's
// text (a message of the table without a code of its own).
class EAbZipInvalid final : public EAbZipException {
  public:
    EAbZipInvalid() : EAbZipException(TAbMessageId::aberrzipinvalids, TWithCode()) {}
    explicit EAbZipInvalid(TAbMessageId reason)
        : EAbZipException(reason, static_cast<int32_t>(TAbMessageId::aberrzipinvalids)) {}
};
class EAbZipInvalidMethod final : public EAbZipException {
  public:
    EAbZipInvalidMethod()
        : EAbZipException(TAbMessageId::abunknowncompressionmethods, TWithCode()) {}
};
class EAbZipInvalidPassword final : public EAbZipException {
  public:
    EAbZipInvalidPassword() : EAbZipException(TAbMessageId::abinvalidpasswords, TWithCode()) {}
};
class EAbZipNoExtraction final : public EAbZipException {
  public:
    EAbZipNoExtraction() : EAbZipException(TAbMessageId::abnoextractionmethods, TWithCode()) {}
};
class EAbZipVersion final : public EAbZipException {
  public:
    EAbZipVersion() : EAbZipException(TAbMessageId::abzipversionneededs, TWithCode()) {}
};

// The decoded data of an item does not have the uncompressed size its catalog entry declares:
// EAbZipSizeExceeded at the first byte beyond it (nothing beyond it is written), EAbZipSizeShort
// when the data ends before it.
class EAbZipSizeMismatch : public EAbZipException {
  protected:
    using EAbZipException::EAbZipException;
};
class EAbZipSizeExceeded final : public EAbZipSizeMismatch {
  public:
    EAbZipSizeExceeded() : EAbZipSizeMismatch(TAbMessageId::abzipsizeexceededs, TWithCode()) {}
};
class EAbZipSizeShort final : public EAbZipSizeMismatch {
  public:
    EAbZipSizeShort() : EAbZipSizeMismatch(TAbMessageId::abzipsizeshorts, TWithCode()) {}
};

// "Invalid Stream". InnerException is always empty in this system.
class EAbBadStream final : public EAbException {
  public:
    EAbBadStream() : EAbException(TAbMessageId::abbadstreamtypes, TWithCode()) {}
    std::exception_ptr InnerException() const { return nullptr; }
};

// The coarse kind of a failure handed to the per-item failure event (one byte, in order).
enum TAbErrorClass : uint8_t {
    ecKorvane,
    ecInOutError,
    ecFilerError,
    ecFileCreateError,
    ecFileOpenError,
    ecCabError,  // part of the enumeration; never produced here
    ecOther,
};

struct TAbErrorInfo {
    TAbErrorClass error_class;
    int32_t error_code;
};

// Classifies an exception by its family (rtl::Exception::Family): any EAbException (ecKorvane, its
// code); EInOutError (ecInOutError, the system's number); EFilerError and its read and write errors
// (ecFilerError, 0); EFOpenError (ecFileOpenError, 0); EFCreateError (ecFileCreateError, 0; the
// system's number where it is a sharing or lock violation, rtl::IsSharingViolation: the file is
// held by another program); anything else (ecOther, 0).
TAbErrorInfo ConvertException(const rtl::Exception& e);
// The same for an exception in flight (for catch (...) sites); one that is no rtl::Exception
// (std::bad_alloc, a non-std exception) is ecOther.
TAbErrorInfo ConvertException(std::exception_ptr e);

// A short text for a failure's class and code: the archive's message for ecKorvane, the
// system's message for ecInOutError, a plain description for the others.
std::string ErrorClassText(TAbErrorClass error_class, int32_t error_code);

}  // namespace zip
