// The guards of function-local statics for the shipped programs (see cmake/shipped.cmake):
// __cxa_guard_acquire, __cxa_guard_release and __cxa_guard_abort over one Windows slim lock and
// one condition variable shared by every guard, instead of libstdc++'s guard object with its
// general mutex and condition classes and their exception classes. A guard is the C++ ABI's
// 64-bit word: its first byte, set once the object is made, is what the compiler's inline check
// reads without a call; its second byte, here, says that a thread is making the object. All
// three functions are defined, so that no part of libstdc++'s object is needed; if one were, the
// link would fail with "multiple definition".
#include <cxxabi.h>
#include <windows.h>

#include <cstdint>

namespace {

SRWLOCK guard_lock = SRWLOCK_INIT;
CONDITION_VARIABLE guard_settled = CONDITION_VARIABLE_INIT;

// The first byte: the object is made (read by the compiler's check with acquire ordering,
// written here with release ordering under the lock). The second: a thread is making it (only
// ever touched under the lock).
uint8_t* MadeByte(__cxxabiv1::__guard* guard) { return reinterpret_cast<uint8_t*>(guard); }
uint8_t* MakingByte(__cxxabiv1::__guard* guard) { return reinterpret_cast<uint8_t*>(guard) + 1; }

}  // namespace

namespace __cxxabiv1 {

// 1: the caller makes the object and then calls release (or abort when its constructor
// throws); 0: the object is made. A thread that arrives while another makes it waits until
// that one releases or aborts. A constructor that reaches its own static again waits forever
// (the language leaves that undefined).
int __cxa_guard_acquire(__guard* guard) {
    if (__atomic_load_n(MadeByte(guard), __ATOMIC_ACQUIRE) != 0) {
        return 0;
    }
    AcquireSRWLockExclusive(&guard_lock);
    while (*MakingByte(guard) != 0) {
        SleepConditionVariableSRW(&guard_settled, &guard_lock, INFINITE, 0);
    }
    const bool made = *MadeByte(guard) != 0;
    if (!made) {
        *MakingByte(guard) = 1;
    }
    ReleaseSRWLockExclusive(&guard_lock);
    return made ? 0 : 1;
}

void __cxa_guard_release(__guard* guard) noexcept {
    AcquireSRWLockExclusive(&guard_lock);
    __atomic_store_n(MadeByte(guard), 1, __ATOMIC_RELEASE);
    *MakingByte(guard) = 0;
    ReleaseSRWLockExclusive(&guard_lock);
    WakeAllConditionVariable(&guard_settled);
}

// The constructor threw: the object is not made, and the next thread to arrive makes it.
void __cxa_guard_abort(__guard* guard) noexcept {
    AcquireSRWLockExclusive(&guard_lock);
    *MakingByte(guard) = 0;
    ReleaseSRWLockExclusive(&guard_lock);
    WakeAllConditionVariable(&guard_settled);
}

}  // namespace __cxxabiv1
