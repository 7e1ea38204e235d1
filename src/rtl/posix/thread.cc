// TThread over std::thread (pthreads); the system's error of a refused start becomes
// rtl::EInOutError like every other refusal of the run-time layer. TMutex and
// TConditionVariable are std::mutex and std::condition_variable.
#include "rtl/thread.h"

#include <system_error>
#include <thread>
#include <utility>

#include "rtl/exceptions.h"

namespace rtl {

struct TThread::TState {
    std::thread thread;
};

TThread::TThread(TCallback<void()> body) : state_(std::make_unique<TState>()) {
    try {
        state_->thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        throw EInOutError(e.code().value());
    }
}

TThread::~TThread() { Join(); }

void TThread::Join() {
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

void TMutex::lock() noexcept { mutex_.lock(); }

bool TMutex::try_lock() noexcept { return mutex_.try_lock(); }

void TMutex::unlock() noexcept { mutex_.unlock(); }

void TConditionVariable::Wait(TMutex& held) noexcept {
    // The caller holds the lock and keeps it: the standard wait takes it over for the wait only.
    std::unique_lock<std::mutex> lock(held.mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();
}

void TConditionVariable::NotifyOne() noexcept { condition_.notify_one(); }

void TConditionVariable::NotifyAll() noexcept { condition_.notify_all(); }

unsigned TThread::ProcessorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace rtl
