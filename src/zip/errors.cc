// The message table of the archive engine: one English text per identifier, kept together so
// that a translation replaces one table.
#include "zip/errors.h"

#include <cstdio>

namespace zip {

// Turns failures into text and numbers and back. AbMessage maps an identifier to a fixed English
// string, and the EAbException constructors pair such a string with an error code.
// ConvertException reduces a caught exception to a class and a code, and ErrorClassText makes a
// printable line from that pair. For ecKorvane the code is read as a message identifier again, so
// the numbers behind TAbMessageId link both ends and the text itself is not carried in the pair.
const char* AbMessage(TAbMessageId id) {
    switch (id) {
        case TAbMessageId::abzipversionneededs:
            return "Cannot extract file - newer version required";
        case TAbMessageId::abunknowncompressionmethods:
            return "Cannot extract file - unsupported compression method";
        case TAbMessageId::abnoextractionmethods:
            return "Cannot extract file - no extraction support provided";
        case TAbMessageId::abinvalidpasswords:
            return "Cannot extract file - invalid password";
        case TAbMessageId::abuseraborts:
            return "Process aborted by user";
        case TAbMessageId::abarchivebusys:
            return "Archive is busy - cannot process new requests";
        case TAbMessageId::abbadspanstreams:
            return "Spanned archives must be opened as file streams";
        case TAbMessageId::abnosuchdirectorys:
            return "Directory does not exist";
        case TAbMessageId::abbadstreamtypes:
            return "Invalid Stream";
        case TAbMessageId::abzipbadcrcs:
            return "Failed CRC Check";
        case TAbMessageId::abfilenotfounds:
            return "File not found";
        case TAbMessageId::abnoarchives:
            return "Archive does not exist - Filename is blank";
        case TAbMessageId::aberrzipinvalids:
            return "Invalid file - not a PKZip file";
        case TAbMessageId::abunhandledfiletypes:
            return "Unhandled Archive Type";
        case TAbMessageId::abzipsizeexceededs:
            return "Cannot extract file - size mismatch (more data than its declared size)";
        case TAbMessageId::abzipsizeshorts:
            return "Cannot extract file - size mismatch (data ends before its declared size)";
        case TAbMessageId::aberrorcreatinglogfiles:
            return "Error creating Log File";
        case TAbMessageId::abspanwriteunsupporteds:
            return "TAbSpanReadStream.Write unsupported";
        case TAbMessageId::abspanseekunsupporteds:
            return "TAbSpanReadStream.Seek unsupported";
        case TAbMessageId::abpathnotfounds:
            return "Path not found";
        case TAbMessageId::abdiskrequests:
            return "Insert floppy";
        case TAbMessageId::ablastdiskrequests:
            return "Insert the last disk in the spanned disk set";
        case TAbMessageId::abdisknumrequests:
            return "Insert disk number %d of the spanned disk set";
        case TAbMessageId::abzipitemsoverlaps:
            return "Invalid file - items overlap each other (possible zip bomb)";
        case TAbMessageId::abzipitemindirectorys:
            return "Invalid file - item data overlaps the central directory";
        case TAbMessageId::abziplocalheadermismatchs:
            return "Cannot extract file - its local header disagrees with the central directory "
                   "(method, CRC-32 or sizes)";
    }
    // Reached by a number cast to the enum that matches no case. ErrorClassText relies on this
    // empty, non-null string to detect an unknown code.
    return "";
}

// Keeps only the text of the identifier; the code is 0, so the identifier cannot be recovered from
// the code later.
EAbException::EAbException(TAbMessageId id) : EAbException(id, 0) {}

// The tag argument selects this overload, which stores the identifier's own number as the code, so
// AbMessage can find the same text from the code alone.
EAbException::EAbException(TAbMessageId id, TWithCode)
    : EAbException(id, static_cast<int32_t>(id)) {}

EAbException::EAbException(TAbMessageId message, int32_t error_code)
    : EAbException(AbMessage(message), error_code) {}

EAbException::EAbException(const char* message, int32_t error_code)
    : rtl::Exception(message), error_code_(error_code) {}

std::string AbDiskNumRequest(int disk_number) {
    char text[96];
    // The table entry is the format string, so a translation must keep exactly one %d. The English
    // text has 43 other characters and an int needs at most 11, so 96 bytes suffice; snprintf
    // would cut a longer text short.
    std::snprintf(text, sizeof text, AbMessage(TAbMessageId::abdisknumrequests), disk_number);
    return text;
}

// The choice follows the family the exception reports, not its C++ type. A code that is not passed
// on becomes 0.
TAbErrorInfo ConvertException(const rtl::Exception& e) {
    const rtl::TExceptionClass family = e.Family();
    switch (family.family) {
        case rtl::TExceptionFamily::efCoded:
            return {ecKorvane, family.code};
        case rtl::TExceptionFamily::efInOutError:
            return {ecInOutError, family.code};
        case rtl::TExceptionFamily::efFilerError:
            return {ecFilerError, 0};
        case rtl::TExceptionFamily::efFOpenError:
            return {ecFileOpenError, 0};
        case rtl::TExceptionFamily::efFCreateError:
            // Another program holds the file: the system's number tells a caller that may ask
            // the person to close it and try again.
            return {ecFileCreateError, rtl::IsSharingViolation(family.code) ? family.code : 0};
        case rtl::TExceptionFamily::efOther:
            break;
    }
    return {ecOther, 0};
}

// Rethrowing is how the type behind the pointer is recovered. The pointer must not be null, as
// std::rethrow_exception requires.
TAbErrorInfo ConvertException(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const rtl::Exception& caught) {
        return ConvertException(caught);
    } catch (...) {
        // Anything not derived from rtl::Exception, std::bad_alloc for instance, ends here and
        // loses its own text.
        return {ecOther, 0};
    }
}

std::string ErrorClassText(TAbErrorClass error_class, int32_t error_code) {
    switch (error_class) {
        case ecKorvane: {
            // The code may come from outside the enum: with no matching case the text is empty and
            // the result is "archive error " plus the number.
            const std::string text = AbMessage(static_cast<TAbMessageId>(error_code));
            return text.empty() ? "archive error " + std::to_string(error_code) : text;
        }
        case ecInOutError:
            return "I/O error " + std::to_string(error_code) + ": " +
                   rtl::SysErrorMessage(error_code);
        case ecFilerError:
            return "stream read or write error";
        // The code is not shown here, so a caller interested in a sharing violation must look at
        // it separately.
        case ecFileCreateError:
            return "the file cannot be created";
        case ecFileOpenError:
            return "the file cannot be opened";
        // ConvertException never yields ecCabError; it shares the plain "error" text, which drops
        // the code.
        case ecCabError:
        case ecOther:
            break;
    }
    return "error";
}

}  // namespace zip
