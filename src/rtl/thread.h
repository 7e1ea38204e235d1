// The one way the program starts a thread: TThread runs a function on a new thread and is
// joined before it goes (never detached). On Windows through _beginthreadex, elsewhere
// through std::thread. The lock and the condition variable are the system's own on Windows
// (a slim reader/writer lock taken exclusively, CONDITION_VARIABLE), the standard ones
// elsewhere: neither can fail, so neither carries std::system_error's error paths.
#pragma once

#include <memory>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

#include "rtl/callback.h"

namespace rtl {

class TThread {
  public:
    // Starts `body` on a new thread. Raises rtl::EInOutError with the system's code when the
    // system cannot start one. `body` must not throw: an exception that leaves it ends the
    // program (std::terminate).
    explicit TThread(TCallback<void()> body);
    // Joins the thread when it still runs.
    ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Waits until the body has returned; does nothing the second time.
    void Join();

    // The number of processors the system runs threads on (at least 1).
    static unsigned ProcessorCount();

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// A lock that is not recursive: a thread that holds it must not take it again. The members
// have the standard names, so that std::lock_guard takes it (std::unique_lock would bring
// std::system_error's error paths back: TTryLock below and TConditionVariable serve instead).
// Not copied or moved.
class TMutex {
  public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void lock() noexcept;
    // Takes the lock when no thread holds it; false, without waiting, when one does.
    bool try_lock() noexcept;
    // Precondition: the calling thread holds the lock.
    void unlock() noexcept;

  private:
    friend class TConditionVariable;
#ifdef _WIN32
    void* lock_ = nullptr;  // an SRWLOCK, whose SRWLOCK_INIT is a null pointer
#else
    std::mutex mutex_;
#endif
};

// Holds `mutex` from its construction to its end when it was free then; no wait.
class TTryLock {
  public:
    // A null `mutex` is never held.
    explicit TTryLock(TMutex* mutex) noexcept
        : mutex_(mutex != nullptr && mutex->try_lock() ? mutex : nullptr) {}
    ~TTryLock() {
        if (mutex_ != nullptr) {
            mutex_->unlock();
        }
    }
    TTryLock(const TTryLock&) = delete;
    TTryLock& operator=(const TTryLock&) = delete;

    bool Owns() const noexcept { return mutex_ != nullptr; }

  private:
    TMutex* const mutex_;
};

// Threads wait here for a change that another announces. Not copied or moved.
class TConditionVariable {
  public:
    TConditionVariable() = default;
    TConditionVariable(const TConditionVariable&) = delete;
    TConditionVariable& operator=(const TConditionVariable&) = delete;

    // Precondition: the calling thread holds `held`. Releases it, waits for a notification
    // (or a spurious wake-up) and takes it again before it returns.
    void Wait(TMutex& held) noexcept;
    // Waits as above until `ready()` (called with `held` taken) is true.
    template <typename TPredicate>
    void Wait(TMutex& held, TPredicate ready) {
        while (!ready()) {
            Wait(held);
        }
    }
    void NotifyOne() noexcept;
    void NotifyAll() noexcept;

  private:
#ifdef _WIN32
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, whose CONDITION_VARIABLE_INIT is null
#else
    std::condition_variable condition_;
#endif
};

}  // namespace rtl
