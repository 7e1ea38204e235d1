// Byte streams: the abstract stream with exact reads and writes and block copy, a file
// stream over the operating system's handle, and a growable memory stream.
// Exact reads and writes raise EReadError / EWriteError; copies move at most 128 KiB at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rtl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Where a Seek of `offset` from `origin` lands in a stream that stands at `position` and
// holds `size` bytes (both at least 0); nullopt when that is before the start or beyond what
// int64_t holds. An origin outside the enumeration counts from the start.
std::optional<int64_t> SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position,
                                  int64_t size);

// A byte source that reads at an offset. ReadAt may be called from several threads at once;
// it returns how many bytes were read (0 at or past the end, or on a system failure) and may
// return fewer than asked before the end. On Windows a synchronous handle's file pointer
// moves with every ReadAt: the owner of the stream repositions it before its own next read.
class TPositionedSource {
  public:
    virtual std::size_t ReadAt(int64_t offset, void* buffer, std::size_t count) = 0;

  protected:
    // Offered by a stream that also is one and destroyed as that stream, never through this
    // interface: no virtual destructor, so no destructor thunks in the stream classes.
    ~TPositionedSource() = default;
};

// A stream whose Read reads another stream's bytes and then decrypts them in place, offered
// in those two steps so that they can run on different threads. Every byte read must go
// through DecryptBuffer once, in stream order, before the next DecryptBuffer or Read.
class TCipherReader {
  public:
    // The bytes as stored; as Read, up to `count`, 0 at the end.
    virtual std::size_t ReadCipher(void* buffer, std::size_t count) = 0;
    virtual void DecryptBuffer(void* buffer, std::size_t count) = 0;

  protected:
    ~TCipherReader() = default;  // as TPositionedSource's: never destroyed through it
};

class TFileStream;
class TMemoryStream;

// Open and share modes of a file stream, combined with `|` (16 bits, as stored by callers).
// fmCreate creates or truncates; the others open an existing file.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

// The largest piece CopyFrom moves at once.
constexpr std::size_t kCopyBlockBytes = 128 * 1024;

class TStream {
  public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Reads up to `count` bytes into `buffer`; returns how many were read (0 at the end).
    // May return fewer than asked before the end; callers that need all use ReadBuffer.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes up to `count` bytes; returns how many were written.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    // Moves the position; returns the new position from the start. A position past the end
    // is allowed (reads there return 0). Throws EStreamError for a negative result.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    // Size in bytes. The default seeks to the end and back.
    virtual int64_t Size();
    // Changes the size (truncates or extends). The default raises EStreamError.
    virtual void SetSize(int64_t size_bytes);

    // Reads exactly `count` bytes (looping over short reads); raises EReadError when the
    // stream ends first.
    void ReadBuffer(void* buffer, std::size_t count);
    // Writes exactly `count` bytes (looping over short writes); raises EWriteError when a
    // write takes nothing before all went.
    void WriteBuffer(const void* buffer, std::size_t count);
    // Copies `count` bytes from `source`'s position to this stream in pieces of at most
    // kCopyBlockBytes, each read and written exactly (EReadError when `source` ends early).
    // A count of 0 copies the whole of `source` (Size() bytes) from its start; a negative
    // count raises EStreamError. Returns the bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);

    // What a caller that treats some streams apart asks instead of testing classes; each
    // answers null unless the stream is of that kind (or derives from it).
    // Reads at an offset (TPositionedSource) over the same bytes as Read, when it has them.
    virtual TPositionedSource* PositionedSource() { return nullptr; }
    // Reads and decrypts in two steps (TCipherReader), when it is such a stream.
    virtual TCipherReader* CipherReader() { return nullptr; }
    virtual TFileStream* AsFileStream() { return nullptr; }
    virtual TMemoryStream* AsMemoryStream() { return nullptr; }
};

// A file opened through the operating system (wide entry points on Windows; on POSIX the
// `\` of the name becomes `/`, and share modes are not enforced).
//
// Windows share modes: fmShareExclusive shares nothing, fmShareDenyWrite shares reading,
// fmShareDenyRead shares writing, fmShareDenyNone shares both; fmShareCompat is taken as
// fmShareDenyNone (DOS compatibility mode let every opener in). fmCreate opens for reading
// and writing and may be combined with a share mode. Positions are 64-bit.
//
// An operating-system failure inside Read or Write transfers nothing more (the count so far
// is returned), so ReadBuffer / WriteBuffer turn it into EReadError / EWriteError. Seek, Size
// and SetSize raise EInOutError with the system's code when the system refuses.
class TFileStream : public TStream, public TPositionedSource {
  public:
    // Opens or creates `file_name` in `mode` (fm* constants). Raises EFOpenError, or
    // EFCreateError for fmCreate, with the system's reason; an access or share value outside
    // the constants above is refused the same way. A folder cannot be opened.
    TFileStream(const std::string& file_name, uint16_t mode);
    ~TFileStream() override;

    // Creates `file_name` only when no entry of that name exists (O_EXCL, CREATE_NEW), open
    // for reading and writing and sharing as the share bits of `share_mode` say. Null on
    // failure, with the system's reason in `error`; NameTaken(error) tells that the name
    // exists. Costs one system call where opening by fmCreate after a check would cost more.
    static std::unique_ptr<TFileStream> CreateNew(const std::string& file_name, uint16_t share_mode,
                                                  int& error);
    static bool NameTaken(int error);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    // Truncates or extends (with zeros); a position past the new end moves to the end.
    void SetSize(int64_t size_bytes) override;
    // pread / ReadFile with an OVERLAPPED offset (see TPositionedSource).
    std::size_t ReadAt(int64_t offset, void* buffer, std::size_t count) override;
    TPositionedSource* PositionedSource() override { return this; }
    TFileStream* AsFileStream() override { return this; }

    const std::string& FileName() const { return file_name_; }

    // Set the file's last-write time from a local DOS date and time, and its attributes (fa*
    // values; the folder bit ignored), as FileSetDate and FileSetAttr do by name, without
    // looking the name up again; 0 or the system's error code. A later write moves the time.
    int SetDate(uint32_t dos_local);
    int SetAttributes(int32_t attributes);

  private:
    struct TOpenHandle {
        intptr_t handle;
    };
    TFileStream(std::string file_name, TOpenHandle open)
        : file_name_(std::move(file_name)), handle_(open.handle) {}

    std::string file_name_;
    intptr_t handle_;  // HANDLE on Windows, file descriptor on POSIX
};

// A stream over a growable block of memory that it owns. Writing past the end fills the gap
// with zeros; capacity grows geometrically, so appending costs amortised constant time.
// Growth beyond what memory allows raises EStreamError (kSMemoryStreamError).
class TMemoryStream : public TStream, public TPositionedSource {
  public:
    TMemoryStream() = default;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    // Truncates or extends with zeros; a position past the new end moves to the end.
    void SetSize(int64_t size_bytes) override;
    // Copies without moving the position; safe from several threads while nobody writes.
    std::size_t ReadAt(int64_t offset, void* buffer, std::size_t count) override;
    // This stream itself. A derived stream that changes what Read returns answers null, as
    // ReadAt would bypass its Read.
    TPositionedSource* PositionedSource() override { return this; }
    TMemoryStream* AsMemoryStream() override { return this; }

    // The bytes (Size() of them); valid until the next write or resize.
    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    // Frees the memory; size and position become 0.
    void Clear();

    // Replace the contents with the whole of `source` (from its start) / the file; the
    // position becomes 0.
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& file_name);
    // Write the whole contents to `target` at its position / to a new file.
    void SaveToStream(TStream& target) const;
    void SaveToFile(const std::string& file_name) const;

  private:
    // Makes room for `size_bytes` (zero-filled), growing the capacity geometrically.
    void Grow(std::size_t size_bytes);

    std::vector<uint8_t> data_;
    int64_t position_ = 0;  // may lie past the end
};

// A read-only view of `source` (not owned) that reads it in blocks and serves reads and
// seeks that stay inside the block from memory, so that many small reads and moves cost one
// read of the source. Its position is its own: the source is moved (only when it does not
// already stand there) just before a block is read, and may stand anywhere in between. A read
// of a whole block or more with nothing buffered goes straight into the caller's buffer.
// Seeks before the start raise what the source raises; Write raises EWriteError. The bytes
// held are those the source had when they were read: call Discard when it may have changed.
class TReadAheadStream : public TStream {
  public:
    static constexpr std::size_t kDefaultBlockBytes = 256 * 1024;

    // The block is allocated on the first read.
    explicit TReadAheadStream(TStream& source, std::size_t block_bytes = kDefaultBlockBytes);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return source_.Size(); }

    TStream& Source() const { return source_; }
    // Forgets the buffered bytes (the next read reads the source again).
    void Discard() { held_ = 0; }

  private:
    // Moves the source to `position_` unless it stands there.
    void PlaceSource();

    TStream& source_;
    std::size_t block_bytes_;
    std::unique_ptr<uint8_t[]> block_;
    int64_t block_start_ = 0;  // source position of block_[0]
    std::size_t held_ = 0;     // valid bytes in block_
    int64_t position_;
    int64_t source_position_;  // where the source stands; -1 when unknown
};

}  // namespace rtl
