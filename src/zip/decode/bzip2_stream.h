// Items of compression method 12 hold a bzip2 stream. They are decoded by the bzip2 library
// (libbzip2), loaded at run time on first use and never linked: "libbz2.dll" on Windows,
// Debian's "libbz2.so.1.0" (else "libbz2.so.1") elsewhere. Without it only these items fail.
// TBZDecompressionStream is a read-only stream that drives the library's streaming
// decompression, reading the source in 64 KiB blocks and decoding straight into the caller's
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/callback.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace zip {

// Texts of the bzip2 errors.
extern const char kSBzip2LibraryNotFound[];         // "Bzip2 shared library not found"
extern const char kSBzip2FunctionNotFound[];        // "Bzip2 shared library lacks %s"
extern const char kSBzip2InvalidStreamOperation[];  // "Invalid stream operation"
// "error %d" with a result of the library.
std::string Bzip2ResultMessage(int result);

// Base of the bzip2 errors: the library cannot be loaded or lacks a function.
class EBZip2Error : public rtl::Exception {
  public:
    using rtl::Exception::Exception;
};
// Raised by Read when the library reports a failure while decoding ("error %d").
class EBZCompressionError : public EBZip2Error {
  public:
    using EBZip2Error::EBZip2Error;
};
// The library refused to start decoding ("error %d"), or an operation the stream does not
// offer ("Invalid stream operation").
class EBZDecompressionError : public EBZip2Error {
  public:
    using EBZip2Error::EBZip2Error;
};

// The stream record of the bzip2 library's interface (bz_stream), field for field.
struct TBZStreamRec {
    char* next_in;
    unsigned int avail_in;
    unsigned int total_in_lo32;
    unsigned int total_in_hi32;
    char* next_out;
    unsigned int avail_out;
    unsigned int total_out_lo32;
    unsigned int total_out_hi32;
    void* state;
    void* (*bzalloc)(void* opaque, int items, int size);
    void (*bzfree)(void* opaque, void* block);
    void* opaque;
};

// Common part of the bzip2 streams: the source, where it must stand for the next read, the
// library's record and a 64 KiB buffer of compressed bytes. The source is not owned and must
// outlive the stream.
class TCustomBZip2Stream : public rtl::TStream {
  public:
    static constexpr std::size_t kBufferBytes = 65536;

    // Called after each call into the library when set; empty by default.
    rtl::TCallback<void(TCustomBZip2Stream& sender)> OnProgress;

  protected:
    // Remembers the source and its position; the record allocates through malloc and free.
    explicit TCustomBZip2Stream(rtl::TStream& source);

    rtl::TStream& source_;
    int64_t source_position_;
    TBZStreamRec record_{};
    std::unique_ptr<uint8_t[]> buffer_;
};

// The library's functions, looked up once per process (bzip2_stream.cc).
struct TBzip2Functions;

// Decompresses the bzip2 stream that starts at the source's current position.
class TBZDecompressionStream final : public TCustomBZip2Stream {
  public:
    // Loads the library on first use in the process (EBZip2Error kSBzip2LibraryNotFound when
    // it cannot be loaded, the next attempt tries again; EBZip2Error kSBzip2FunctionNotFound
    // when it lacks one of the three decompression functions) and starts decoding
    // (EBZDecompressionError "error %d" when the library refuses).
    explicit TBZDecompressionStream(rtl::TStream& source);
    // Ends the library's decompression.
    ~TBZDecompressionStream() override;

    // Decodes up to `count` bytes. Returns fewer only when the source ends first or the bzip2
    // stream has ended (its end-of-stream marker was decoded); bytes after that marker are
    // never decoded, and every later Read returns 0. A negative result of the library
    // (corrupt data) raises EBZCompressionError "error %d". Source errors pass through.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Raises EBZDecompressionError kSBzip2InvalidStreamOperation.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Only the position query (0 from the current position) is answered: the bytes decoded so
    // far. Anything else raises EBZDecompressionError kSBzip2InvalidStreamOperation.
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

  private:
    const TBzip2Functions* functions_ = nullptr;  // the process-wide binding; not owned
    bool stream_ended_ = false;                   // the library answered BZ_STREAM_END
};

}  // namespace zip
