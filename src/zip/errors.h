// The archive exception family: every failure of the ZIP reader and the item decoders is an
// EAbException with a fixed code and a fixed English message from one message table
// (errors.cc). ConvertException turns any exception back into an error class and code for
// the per-item failure event of an extraction.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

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
class EAbException : public rtl::Exception {
  public:
    explicit EAbException(TAbMessageId id) : EAbException(AbMessage(id), 0) {}
    int32_t ErrorCode() const noexcept { return error_code_; }
    rtl::TExceptionClass Family() const noexcept override {
        return {rtl::TExceptionFamily::efCoded, error_code_};
    }

  protected:
    EAbException(std::string message, int32_t error_code)
        : rtl::Exception(std::move(message)), error_code_(error_code) {}

  private:
    int32_t error_code_;
};

class EAbZipException : public EAbException {
  protected:
    using EAbException::EAbException;
};

// A subclass of `Base` whose message is entry `Id` of the table and whose code is `Id`.
template <TAbMessageId Id, typename Base>
class TAbCodedException : public Base {
  public:
    TAbCodedException() : Base(AbMessage(Id), static_cast<int32_t>(Id)) {}
};

class EAbArchiveBusy final : public TAbCodedException<TAbMessageId::abarchivebusys, EAbException> {
};
class EAbFileNotFound final
    : public TAbCodedException<TAbMessageId::abfilenotfounds, EAbException> {};
class EAbNoArchive final : public TAbCodedException<TAbMessageId::abnoarchives, EAbException> {};
class EAbUserAbort final : public TAbCodedException<TAbMessageId::abuseraborts, EAbException> {};
class EAbNoSuchDirectory final
    : public TAbCodedException<TAbMessageId::abnosuchdirectorys, EAbException> {};
class EAbUnhandledType final
    : public TAbCodedException<TAbMessageId::abunhandledfiletypes, EAbException> {};
class EAbZipBadSpanStream final
    : public TAbCodedException<TAbMessageId::abbadspanstreams, EAbZipException> {};
class EAbZipBadCRC final : public TAbCodedException<TAbMessageId::abzipbadcrcs, EAbZipException> {};
// "Invalid file - not a PKZip file", code 24; or, with a reason, code 24 with the reason's
// text (a message of the table without a code of its own).
class EAbZipInvalid final : public EAbZipException {
  public:
    EAbZipInvalid() : EAbZipInvalid(TAbMessageId::aberrzipinvalids) {}
    explicit EAbZipInvalid(TAbMessageId reason)
        : EAbZipException(AbMessage(reason), static_cast<int32_t>(TAbMessageId::aberrzipinvalids)) {
    }
};
class EAbZipInvalidMethod final
    : public TAbCodedException<TAbMessageId::abunknowncompressionmethods, EAbZipException> {};
class EAbZipInvalidPassword final
    : public TAbCodedException<TAbMessageId::abinvalidpasswords, EAbZipException> {};
class EAbZipNoExtraction final
    : public TAbCodedException<TAbMessageId::abnoextractionmethods, EAbZipException> {};
class EAbZipVersion final
    : public TAbCodedException<TAbMessageId::abzipversionneededs, EAbZipException> {};

// The decoded data of an item does not have the uncompressed size its catalog entry declares:
// EAbZipSizeExceeded at the first byte beyond it (nothing beyond it is written), EAbZipSizeShort
// when the data ends before it.
class EAbZipSizeMismatch : public EAbZipException {
  protected:
    using EAbZipException::EAbZipException;
};
class EAbZipSizeExceeded final
    : public TAbCodedException<TAbMessageId::abzipsizeexceededs, EAbZipSizeMismatch> {};
class EAbZipSizeShort final
    : public TAbCodedException<TAbMessageId::abzipsizeshorts, EAbZipSizeMismatch> {};

// "Invalid Stream". InnerException is always empty in this system.
class EAbBadStream final : public TAbCodedException<TAbMessageId::abbadstreamtypes, EAbException> {
  public:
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
