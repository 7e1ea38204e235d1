// Move-only owners of Win32 handles. One template serves every kind of handle: a traits type
// names the handle type, its invalid values and the call that closes it. UniqueHandle owns
// kernel objects (CloseHandle), UniqueFindHandle the searches of FindFirstFileW (FindClose).
#pragma once

#include <windows.h>

#include <utility>

namespace rtl::win {

template <typename Traits>
class BasicHandle {
  public:
    using Type = typename Traits::Type;

    BasicHandle() noexcept = default;
    explicit BasicHandle(Type handle) noexcept : handle_(handle) {}
    ~BasicHandle() { Reset(); }
    BasicHandle(BasicHandle&& other) noexcept : handle_(other.Release()) {}
    BasicHandle& operator=(BasicHandle&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    BasicHandle(const BasicHandle&) = delete;
    BasicHandle& operator=(const BasicHandle&) = delete;

    Type Get() const noexcept { return handle_; }
    bool Valid() const noexcept { return Traits::IsValid(handle_); }
    explicit operator bool() const noexcept { return Valid(); }

    // Gives up ownership without closing.
    Type Release() noexcept { return std::exchange(handle_, Traits::Invalid()); }
    // Closes the owned handle (if any) and takes `handle`. Keeps the thread's last error.
    void Reset(Type handle = Traits::Invalid()) noexcept {
        if (Traits::IsValid(handle_)) {
            const DWORD error = GetLastError();
            Traits::Close(handle_);
            SetLastError(error);
        }
        handle_ = handle;
    }

  private:
    Type handle_ = Traits::Invalid();
};

// Kernel objects: files, processes, events... Both null and INVALID_HANDLE_VALUE mean none.
struct KernelHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type handle) noexcept {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static void Close(Type handle) noexcept { CloseHandle(handle); }
};

struct FindHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type handle) noexcept {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static void Close(Type handle) noexcept { FindClose(handle); }
};

using UniqueHandle = BasicHandle<KernelHandleTraits>;
using UniqueFindHandle = BasicHandle<FindHandleTraits>;

}  // namespace rtl::win
