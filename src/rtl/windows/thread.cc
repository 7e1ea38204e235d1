// TThread over _beginthreadex (the C run-time's start, so that its per-thread state is set up
// and freed), joined with WaitForSingleObject; the handle is closed after the join.
#include "rtl/thread.h"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <utility>

#include "rtl/exceptions.h"

namespace rtl {

struct TThread::TState {
    TCallback<void()> body;
    HANDLE handle = nullptr;
};

namespace {

unsigned __stdcall RunBody(void* argument) {
    static_cast<TCallback<void()>*>(argument)->operator()();
    return 0;
}

}  // namespace

TThread::TThread(TCallback<void()> body) : state_(std::make_unique<TState>()) {
    state_->body = std::move(body);
    const uintptr_t handle = _beginthreadex(nullptr, 0, RunBody, &state_->body, 0, nullptr);
    if (handle == 0) {
        throw EInOutError(static_cast<int>(GetLastError()));
    }
    state_->handle = reinterpret_cast<HANDLE>(handle);
}

TThread::~TThread() { Join(); }

void TThread::Join() {
    if (state_->handle != nullptr) {
        WaitForSingleObject(state_->handle, INFINITE);
        CloseHandle(state_->handle);
        state_->handle = nullptr;
    }
}

unsigned TThread::ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors;
}

}  // namespace rtl
