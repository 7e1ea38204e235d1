// COM on the program's one (user-interface) thread: the owner of one interface pointer and the
// scope that initialises COM. Every COM user of the program (the folder picker, shell
// links) goes through these two, so the apartment is chosen in one place.
#pragma once

#include <objbase.h>

#include <utility>

namespace rtl::win {

// Owns one COM interface pointer and releases it when it goes out of scope or is replaced.
template <typename Interface>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // The slot a creating call fills; the interface held before is released first.
    Interface** Out() {
        Reset();
        return &pointer_;
    }
    // The same slot for calls that take any interface (CoCreateInstance, QueryInterface).
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    void Reset() {
        if (pointer_ != nullptr) {
            std::exchange(pointer_, nullptr)->Release();
        }
    }

  private:
    Interface* pointer_ = nullptr;
};

// Initialises COM on this thread for its lifetime and undoes only what it did: a nested scope
// on a thread already initialised adds a reference that it gives back; a thread already in
// another apartment keeps it (RPC_E_CHANGED_MODE, and nothing to undo). The apartment is
// single-threaded, as the shell's objects (folder picker, shell links) require, with OLE 1's
// DDE support off, as the shell's documentation recommends for its callers: nothing here
// uses it.
class ComScope {
  public:
    ComScope()
        : initialised_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (initialised_) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool initialised_;
};

}  // namespace rtl::win
