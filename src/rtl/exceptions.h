// The platform exception family the archive engine and the installer raise and catch: a base
// exception holding its message, the input/output error with the operating system's code, the
// stream errors, the file open and create errors and the conversion error. Messages are data in one
// place (exceptions.cc); a throw site names the class, never a literal message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace rtl {

// The families a handler sorts failures into (Exception::Family), without testing classes.
enum class TExceptionFamily : uint8_t {
    efOther,         // Exception itself and every class below not named here
    efInOutError,    // EInOutError; the code is the system's error number
    efFilerError,    // EFilerError and its read and write errors
    efFOpenError,    // EFOpenError
    efFCreateError,  // EFCreateError; the code is the system's error number
    efCoded,         // a family of a layer above whose code is an entry of its own message
                     // table (the archive engine's EAbException)
};

// An exception's family and the number it carries (0 where the family carries none).
struct TExceptionClass {
    TExceptionFamily family;
    int code;
};

// Base of every exception of the system. Owns its message (UTF-8).
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    // Out of line, so that a throw site with a fixed text builds no string itself.
    explicit Exception(const char* message);
    // Out of line: one destructor in the program instead of an inline copy for each of its two
    // ABI names, and this class's table of virtual functions in one place.
    ~Exception() override;
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // The family of this exception's class and its number; each family's base class says it.
    virtual TExceptionClass Family() const noexcept { return {TExceptionFamily::efOther, 0}; }

  private:
    std::string message_;
};

// An operating-system call failed; carries the system's error number (GetLastError or errno).
class EInOutError : public Exception {
  public:
    // Message is the system's text for `error_code`.
    explicit EInOutError(int error_code);
    int ErrorCode() const noexcept { return error_code_; }
    TExceptionClass Family() const noexcept override {
        return {TExceptionFamily::efInOutError, error_code_};
    }

  private:
    int error_code_;
};

// Base of the stream errors.
class EStreamError : public Exception {
  public:
    using Exception::Exception;
};

// Stream filing error: base of the read and write errors.
class EFilerError : public EStreamError {
  public:
    using EStreamError::EStreamError;
    TExceptionClass Family() const noexcept override { return {TExceptionFamily::efFilerError, 0}; }
};

// An exact read got fewer bytes than asked: "Stream read error".
class EReadError : public EFilerError {
  public:
    EReadError();
};

// An exact write put fewer bytes than asked: "Stream write error".
class EWriteError : public EFilerError {
  public:
    EWriteError();
};

// A file could not be opened: `Unable to open file "NAME": SYSTEM TEXT`.
class EFOpenError : public EStreamError {
  public:
    EFOpenError(const std::string& file_name, int error_code);
    TExceptionClass Family() const noexcept override { return {TExceptionFamily::efFOpenError, 0}; }
};

// A file could not be created: `Unable to create file "NAME": SYSTEM TEXT`. Keeps the
// system's error number (GetLastError or errno) of the failure.
class EFCreateError : public EStreamError {
  public:
    EFCreateError(const std::string& file_name, int error_code);
    int ErrorCode() const noexcept { return error_code_; }
    TExceptionClass Family() const noexcept override {
        return {TExceptionFamily::efFCreateError, error_code_};
    }

  private:
    int error_code_;
};

// A value could not be converted (invalid date or time, for example).
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// A type-tested cast found an object of another class: "Invalid type cast".
class EInvalidCast : public Exception {
  public:
    EInvalidCast();
};

// Raises a new `E` made from `arguments` (taken by value: numbers and fixed texts), from one
// place per class and argument types: each site that raises it is then one call, not the
// exception's allocation, construction, throw and clean-up.
template <typename E, typename... TArguments>
[[noreturn, gnu::noinline]] void Raise(TArguments... arguments) {
    throw E(arguments...);
}

// Texts of the errors the run-time layer raises as a plain EStreamError or EConvertError
// (defined with the other messages in exceptions.cc). The two conversion texts are printf
// formats taking (year, month, day) and (hour, minute, second, millisecond).
extern const char kSInvalidStreamPosition[];  // a seek would end before the start
extern const char kSInvalidStreamSize[];      // a negative size was asked for
extern const char kSStreamSizeFixed[];        // the stream cannot change its size
extern const char kSInvalidCopyCount[];       // CopyFrom with a negative count
extern const char kSMemoryStreamError[];      // a memory stream could not grow
extern const char kSDateEncodeError[];
extern const char kSTimeEncodeError[];

// The system's text for an error number of GetLastError (Windows) or errno (POSIX), UTF-8,
// without a trailing line break. Never throws.
std::string SysErrorMessage(int error_code);

// The calling thread's last operating-system error number (GetLastError or errno).
int GetLastOSError();

// Whether a system error number says that another program holds the file: Windows'
// ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION, POSIX's EBUSY and ETXTBSY.
bool IsSharingViolation(int error_code) noexcept;

}  // namespace rtl
