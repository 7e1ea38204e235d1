// TFileStream over a Win32 file handle opened with CreateFileW on the name's WidePath (so
// names past MAX_PATH open too). The fm* access and share bits map onto GENERIC_* and
// FILE_SHARE_* (see stream.h; compatibility mode shares both); positions are 64-bit through
// SetFilePointerEx and GetFileSizeEx.
#include <windows.h>

#include <algorithm>

#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "rtl/windows/wide_path.h"

namespace rtl {

namespace {

// ReadFile and WriteFile count in DWORDs; move at most 1 GiB per call.
constexpr std::size_t kMaxTransferBytes = std::size_t{1} << 30;

// Handles travel through the class as intptr_t, so each Win32 call converts the stored value back
// here.
HANDLE FileHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// FILE_SHARE_* for the share bits of a mode; false for a value outside the fm* constants.
bool ShareFlags(uint16_t mode, DWORD& share) {
    // Only the share bits are looked at, so a whole open mode can be passed in. The fm* names say
    // what others are denied while FILE_SHARE_* says what they may still do, hence "deny write"
    // becomes FILE_SHARE_READ. No case grants FILE_SHARE_DELETE, so others cannot delete or rename
    // the file while the stream is open.
    switch (mode & 0x00F0) {
        case fmShareExclusive:
            share = 0;
            return true;
        case fmShareDenyWrite:
            share = FILE_SHARE_READ;
            return true;
        case fmShareDenyRead:
            share = FILE_SHARE_WRITE;
            return true;
        case fmShareCompat:
        case fmShareDenyNone:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            return true;
        default:
            return false;
    }
}

}  // namespace

TFileStream::TFileStream(const std::string& file_name, uint16_t mode)
    : file_name_(file_name), handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
    const bool create = (mode & fmCreate) == fmCreate;
    DWORD access = 0;
    DWORD share = 0;
    bool valid = ShareFlags(mode, share);
    if (create) {
        access = GENERIC_READ | GENERIC_WRITE;
    } else {
        switch (mode & 0x0003) {
            case fmOpenRead:
                access = GENERIC_READ;
                break;
            case fmOpenWrite:
                access = GENERIC_WRITE;
                break;
            case fmOpenReadWrite:
                access = GENERIC_READ | GENERIC_WRITE;
                break;
            default:
                valid = false;
                break;
        }
    }
    DWORD error = ERROR_INVALID_PARAMETER;
    if (file_name.find('\0') != std::string::npos) {
        valid = false;
        error = ERROR_INVALID_NAME;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (valid) {
        handle =
            CreateFileW(win::WidePath(file_name).c_str(), access, share, nullptr,
                        create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
    }
    if (handle == INVALID_HANDLE_VALUE) {
        if (create) {
            throw EFCreateError(file_name, static_cast<int>(error));
        }
        throw EFOpenError(file_name, static_cast<int>(error));
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
}

std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& file_name,
                                                    uint16_t share_mode, int& error) {
    DWORD share = 0;
    if (!ShareFlags(share_mode, share)) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (file_name.find('\0') != std::string::npos) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    HANDLE handle = CreateFileW(win::WidePath(file_name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return nullptr;
    }
    error = 0;
    return std::unique_ptr<TFileStream>(
        new TFileStream(file_name, TOpenHandle{reinterpret_cast<intptr_t>(handle)}));
}

bool TFileStream::NameTaken(int error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

TFileStream::~TFileStream() {
    if (FileHandle(handle_) != INVALID_HANDLE_VALUE) {
        CloseHandle(FileHandle(handle_));
    }
}

// A short count means either end of file or a failed read; the two are not told apart. With 10
// bytes left and 100 asked for, the first call gets 10, which is less than `want`, and the loop
// ends with 10.
std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const auto want = static_cast<DWORD>(std::min(count - done, kMaxTransferBytes));
        DWORD got = 0;
        if (!ReadFile(FileHandle(handle_), bytes + done, want, &got, nullptr) || got == 0) {
            break;
        }
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

std::size_t TFileStream::ReadAt(int64_t offset, void* buffer, std::size_t count) {
    if (offset < 0) {
        return 0;
    }
    // A synchronous handle reads at the OVERLAPPED offset and waits; the file pointer moves
    // too, which the stream's own reads do not rely on across a positioned read.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    const auto want = static_cast<DWORD>(std::min(count, kMaxTransferBytes));
    DWORD got = 0;
    if (!ReadFile(FileHandle(handle_), buffer, want, &got, &at)) {
        return 0;
    }
    return got;
}

// Unlike Read, a partial transfer does not end the loop: the remainder is tried again until a call
// fails or moves nothing. Nothing is thrown, so the caller must compare the result with `count`.
std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const auto want = static_cast<DWORD>(std::min(count - done, kMaxTransferBytes));
        DWORD put = 0;
        if (!WriteFile(FileHandle(handle_), bytes + done, want, &put, nullptr) || put == 0) {
            break;
        }
        done += put;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    DWORD method = FILE_BEGIN;
    switch (origin) {
        case TSeekOrigin::soBeginning:
            method = FILE_BEGIN;
            break;
        case TSeekOrigin::soCurrent:
            method = FILE_CURRENT;
            break;
        case TSeekOrigin::soEnd:
            method = FILE_END;
            break;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER result{};
    if (!SetFilePointerEx(FileHandle(handle_), distance, &result, method)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NEGATIVE_SEEK) {
            Raise<EStreamError>(kSInvalidStreamPosition);
        }
        Raise<EInOutError>(static_cast<int>(error));
    }
    return result.QuadPart;
}

int64_t TFileStream::Size() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(FileHandle(handle_), &size)) {
        Raise<EInOutError>(static_cast<int>(GetLastError()));
    }
    return size.QuadPart;
}

void TFileStream::SetSize(int64_t size_bytes) {
    if (size_bytes < 0) {
        Raise<EStreamError>(kSInvalidStreamSize);
    }
    // SetEndOfFile cuts at the file pointer: go there, cut, and come back.
    const int64_t position = Position();
    Seek(size_bytes, TSeekOrigin::soBeginning);
    if (!SetEndOfFile(FileHandle(handle_))) {
        const DWORD error = GetLastError();
        Seek(position, TSeekOrigin::soBeginning);
        Raise<EInOutError>(static_cast<int>(error));
    }
    Seek(std::min(position, size_bytes), TSeekOrigin::soBeginning);
}

}  // namespace rtl
