// TThread over _beginthreadex (the C run-time's start, so that its per-thread state is set up
// and freed), joined with WaitForSingleObject; the handle is closed after the join. TMutex is
// a slim reader/writer lock taken exclusively, TConditionVariable a CONDITION_VARIABLE: both
// start as a null pointer and need no clean-up.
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
        Raise<EInOutError>(static_cast<int>(GetLastError()));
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

namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "TMutex and TConditionVariable hold the system's object in one pointer");

SRWLOCK* SystemLock(void*& lock) { return reinterpret_cast<SRWLOCK*>(&lock); }

CONDITION_VARIABLE* SystemCondition(void*& condition) {
    return reinterpret_cast<CONDITION_VARIABLE*>(&condition);
}

}  // namespace

void TMutex::lock() noexcept { AcquireSRWLockExclusive(SystemLock(lock_)); }

bool TMutex::try_lock() noexcept { return TryAcquireSRWLockExclusive(SystemLock(lock_)) != 0; }

void TMutex::unlock() noexcept { ReleaseSRWLockExclusive(SystemLock(lock_)); }

void TConditionVariable::Wait(TMutex& held) noexcept {
    // With INFINITE the wait ends only when woken: it does not fail.
    SleepConditionVariableSRW(SystemCondition(condition_), SystemLock(held.lock_), INFINITE, 0);
}

void TConditionVariable::NotifyOne() noexcept {
    WakeConditionVariable(SystemCondition(condition_));
}

void TConditionVariable::NotifyAll() noexcept {
    WakeAllConditionVariable(SystemCondition(condition_));
}

unsigned TThread::ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors;
}

}  // namespace rtl
