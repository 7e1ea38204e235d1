// TFileStream over a POSIX file descriptor. Names pass through NativePath (`\` -> `/`); the
// descriptor is opened with O_CLOEXEC; share modes cannot be expressed with open(2) and are
// only checked for validity. Reads and writes restart after EINTR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"

namespace rtl {

namespace {

// One read(2) or write(2) moves at most this much (Linux stops just below 2 GiB anyway).
constexpr std::size_t kMaxTransferBytes = std::size_t{1} << 30;

// The handle is stored as intptr_t, while the system calls take an int. Narrowing loses nothing,
// because the values stored here are descriptors from open or -1.
int FileDescriptor(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

TFileStream::TFileStream(const std::string& file_name, uint16_t mode)
    : file_name_(file_name), handle_(-1) {
    // Comparing with the whole mask demands every bit of fmCreate, so a mode that shares only some
    // of them is not taken for a create.
    const bool create = (mode & fmCreate) == fmCreate;
    int flags = O_CLOEXEC;
    if (create) {
        // Creating empties an existing file and allows reading as well as writing; the access bits
        // of `mode` are not looked at in this branch.
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        switch (mode & 0x0003) {
            case fmOpenRead:
                flags |= O_RDONLY;
                break;
            case fmOpenWrite:
                flags |= O_WRONLY;
                break;
            case fmOpenReadWrite:
                flags |= O_RDWR;
                break;
            default:
                throw EFOpenError(file_name, EINVAL);
        }
    }
    const int share = mode & 0x00F0;
    const bool bad_name = file_name.empty() || file_name.find('\0') != std::string::npos;
    // A NUL is refused because c_str() would end there and open a different, shorter name. With
    // both a bad name and a bad share mode, the name decides the error: ENOENT, not EINVAL.
    if (share > fmShareDenyNone || bad_name) {
        const int error = bad_name ? ENOENT : EINVAL;
        if (create) {
            throw EFCreateError(file_name, error);
        }
        throw EFOpenError(file_name, error);
    }

    const std::string native = NativePath(file_name);
    int fd = -1;
    do {
        fd = open(native.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    // errno is copied at once, since the later calls may overwrite it.
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // open(2) accepts a folder for reading; a Windows file open does not.
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            error = errno;
        } else if (S_ISDIR(info.st_mode)) {
            error = EISDIR;
        }
        if (error != 0) {
            // The destructor does not run when a constructor throws, so the descriptor has to be
            // closed here. The code to report is already in `error`, which close cannot change.
            close(fd);
        }
    }
    if (error != 0) {
        if (create) {
            throw EFCreateError(file_name, error);
        }
        throw EFOpenError(file_name, error);
    }
    handle_ = fd;
}

// Reports failure through `error` and a null result instead of throwing. O_EXCL makes the
// existence test and the creation one step: when two callers race for a name, one gets the file
// and the other EEXIST, which NameTaken recognises. No folder check is needed, because success
// means a file that was just created.
std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& file_name,
                                                    uint16_t share_mode, int& error) {
    if ((share_mode & 0x00F0) > fmShareDenyNone) {
        error = EINVAL;
        return nullptr;
    }
    if (file_name.empty() || file_name.find('\0') != std::string::npos) {
        error = ENOENT;
        return nullptr;
    }
    const std::string native = NativePath(file_name);
    int fd = -1;
    do {
        fd = open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::unique_ptr<TFileStream>(new TFileStream(file_name, TOpenHandle{fd}));
}

bool TFileStream::NameTaken(int error) { return error == EEXIST; }

TFileStream::~TFileStream() {
    if (handle_ >= 0) {
        close(FileDescriptor(handle_));
    }
}

// Makes one successful read at most, so fewer bytes than asked may come back before the end of the
// file. End of file and a failed read both answer 0.
std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, kMaxTransferBytes);
    ssize_t got = 0;
    do {
        got = read(FileDescriptor(handle_), buffer, n);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
}

std::size_t TFileStream::ReadAt(int64_t offset, void* buffer, std::size_t count) {
    if (offset < 0) {
        return 0;
    }
    const std::size_t n = std::min(count, kMaxTransferBytes);
    ssize_t got = 0;
    do {
        got = pread(FileDescriptor(handle_), buffer, n, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
}

// Repeats until all bytes are written or a call fails, and returns the number written so far. A
// count of 3 GiB needs at least three calls of 1 GiB each.
std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put =
            write(FileDescriptor(handle_), bytes + done, std::min(count - done, kMaxTransferBytes));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 also ends the loop; continuing without progress could spin forever.
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = SEEK_SET;
    switch (origin) {
        case TSeekOrigin::soBeginning:
            whence = SEEK_SET;
            break;
        case TSeekOrigin::soCurrent:
            whence = SEEK_CUR;
            break;
        case TSeekOrigin::soEnd:
            whence = SEEK_END;
            break;
    }
    static_assert(sizeof(off_t) == sizeof(int64_t), "64-bit file offsets");
    const off_t result = lseek(FileDescriptor(handle_), static_cast<off_t>(offset), whence);
    if (result < 0) {
        // EINVAL: the result would be negative (the origin is always valid here).
        if (errno == EINVAL) {
            Raise<EStreamError>(kSInvalidStreamPosition);
        }
        Raise<EInOutError>(errno);
    }
    return static_cast<int64_t>(result);
}

int64_t TFileStream::Size() {
    struct stat info {};
    if (fstat(FileDescriptor(handle_), &info) != 0) {
        Raise<EInOutError>(errno);
    }
    return static_cast<int64_t>(info.st_size);
}

void TFileStream::SetSize(int64_t size_bytes) {
    if (size_bytes < 0) {
        Raise<EStreamError>(kSInvalidStreamSize);
    }
    const int64_t position = Position();
    int result = 0;
    do {
        result = ftruncate(FileDescriptor(handle_), static_cast<off_t>(size_bytes));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        Raise<EInOutError>(errno);
    }
    if (position > size_bytes) {
        Seek(size_bytes, TSeekOrigin::soBeginning);
    }
}

}  // namespace rtl
