// Messages of the platform exceptions and the system's error texts. Every text the run-time
// layer raises is defined here; throw sites name the class (and, for the plain stream and
// conversion errors, one of the k* texts). Windows asks FormatMessageW, POSIX strerror_r.
#include "rtl/exceptions.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "rtl/windows/win_text.h"
#endif

namespace rtl {

namespace {

constexpr char kSReadError[] = "Stream read error";
constexpr char kSWriteError[] = "Stream write error";
constexpr char kSInvalidCast[] = "Invalid type cast";
constexpr char kSFOpenError[] = "Unable to open file \"";
constexpr char kSFCreateError[] = "Unable to create file \"";

std::string FileErrorMessage(const char* prefix, const std::string& file_name, int error_code) {
    return prefix + file_name + "\": " + SysErrorMessage(error_code);
}

std::string UnknownError(int error_code) { return "Unknown error " + std::to_string(error_code); }

#ifndef _WIN32
// strerror_r comes in two shapes: the GNU one returns the text, the XSI one fills the buffer.
[[maybe_unused]] const char* StrErrorResult(const char* text, const char* /*buffer*/) {
    return text;
}
[[maybe_unused]] const char* StrErrorResult(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
#endif

}  // namespace

const char kSInvalidStreamPosition[] = "Invalid stream position: before the start of the stream";
const char kSInvalidStreamSize[] = "Invalid stream size";
const char kSStreamSizeFixed[] = "The stream cannot change its size";
const char kSInvalidCopyCount[] = "Invalid stream copy count";
const char kSMemoryStreamError[] = "Out of memory while expanding memory stream";
const char kSDateEncodeError[] = "%d-%d-%d is not a valid date specification";
const char kSTimeEncodeError[] = "%d:%d:%d.%d is not a valid time specification";

Exception::Exception(const char* message) : message_(message) {}
Exception::~Exception() = default;

EInOutError::EInOutError(int error_code)
    : Exception(SysErrorMessage(error_code)), error_code_(error_code) {}

EReadError::EReadError() : EFilerError(kSReadError) {}

EWriteError::EWriteError() : EFilerError(kSWriteError) {}

EInvalidCast::EInvalidCast() : Exception(kSInvalidCast) {}

EFOpenError::EFOpenError(const std::string& file_name, int error_code)
    : EStreamError(FileErrorMessage(kSFOpenError, file_name, error_code)) {}

EFCreateError::EFCreateError(const std::string& file_name, int error_code)
    : EStreamError(FileErrorMessage(kSFCreateError, file_name, error_code)),
      error_code_(error_code) {}

std::string SysErrorMessage(int error_code) {
    std::string text;
    try {
#ifdef _WIN32
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(error_code), 0,
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length != 0 && buffer != nullptr) {
            text = win::Utf8Text(std::wstring_view(buffer, length));
        }
        if (buffer != nullptr) {
            LocalFree(buffer);
        }
#else
        char buffer[256] = {};
        const char* result = StrErrorResult(strerror_r(error_code, buffer, sizeof buffer), buffer);
        if (result != nullptr) {
            text = result;
        }
#endif
        // The system's texts end with a line break (Windows: CR LF); drop trailing blanks.
        while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
            text.pop_back();
        }
        if (text.empty()) {
            text = UnknownError(error_code);
        }
    } catch (...) {
        // Out of memory while building the text: an empty text is all that can be offered.
        text.clear();
    }
    return text;
}

bool IsSharingViolation(int error_code) noexcept {
#ifdef _WIN32
    return error_code == ERROR_SHARING_VIOLATION || error_code == ERROR_LOCK_VIOLATION;
#else
    return error_code == EBUSY || error_code == ETXTBSY;
#endif
}

int GetLastOSError() {
#ifdef _WIN32
    return static_cast<int>(GetLastError());
#else
    return errno;
#endif
}

}  // namespace rtl
