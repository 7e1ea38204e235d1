// The POSIX thread functions of the shipped programs over Windows primitives (see
// posix_threads.h; threads.cc gives them their POSIX names). The types and static
// initialisers are winpthread's (pthread.h): a mutex or condition is a pointer-sized word that
// holds an initialiser (-1 to -3) until its first use and then the address of its
// CRITICAL_SECTION or CONDITION_VARIABLE.
#include "shipped/posix_threads.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace shipped {
namespace {

// PTHREAD_MUTEX_INITIALIZER (-1), its error-checking (-2) and recursive (-3) forms, and
// PTHREAD_COND_INITIALIZER (-1). A CRITICAL_SECTION serves all three mutex kinds: it is
// recursive, and a program that locks a plain mutex twice is wrong anyway.
bool IsInitializer(intptr_t word) { return word >= -3 && word <= -1; }

// The first objects come from static pools, so that locking a statically initialised mutex
// never depends on the heap (the emergency exception pool takes its mutex first when memory
// has run out); objects beyond the pools come from the process heap. A pool slot is never
// reused: std::mutex is never destroyed through pthread_mutex_destroy, so slots would not come
// back anyway.
constexpr int kPoolObjects = 16;
CRITICAL_SECTION section_pool[kPoolObjects];
CONDITION_VARIABLE condition_pool[kPoolObjects];
std::atomic<int> sections_used{0};
std::atomic<int> conditions_used{0};

template <typename T>
T* TakeSlot(T (&pool)[kPoolObjects], std::atomic<int>& used) {
    const int index = used.fetch_add(1);
    if (index < kPoolObjects) {
        return &pool[index];
    }
    return static_cast<T*>(HeapAlloc(GetProcessHeap(), 0, sizeof(T)));
}

template <typename T>
bool FromPool(const T* object, const T (&pool)[kPoolObjects]) {
    return object >= &pool[0] && object < &pool[kPoolObjects];
}

CRITICAL_SECTION* NewSection() {
    CRITICAL_SECTION* section = TakeSlot(section_pool, sections_used);
    if (section != nullptr) {
        InitializeCriticalSection(section);  // cannot fail since Windows Vista
    }
    return section;
}

void FreeSection(CRITICAL_SECTION* section) {
    DeleteCriticalSection(section);
    if (!FromPool(section, section_pool)) {
        HeapFree(GetProcessHeap(), 0, section);
    }
}

// The object of a word that may still hold an initialiser: the first thread to use it makes
// the object and publishes its address; a thread that loses the race frees its own.
template <typename T, typename TMake, typename TFree>
T* ObjectOf(intptr_t* word, TMake make, TFree free_object) {
    std::atomic_ref<intptr_t> atomic_word(*word);
    intptr_t current = atomic_word.load(std::memory_order_acquire);
    if (!IsInitializer(current)) {
        return reinterpret_cast<T*>(current);
    }
    T* const made = make();
    if (made == nullptr) {
        return nullptr;
    }
    if (atomic_word.compare_exchange_strong(current, reinterpret_cast<intptr_t>(made),
                                            std::memory_order_acq_rel)) {
        return made;
    }
    free_object(made);
    return reinterpret_cast<T*>(current);
}

CRITICAL_SECTION* SectionOf(TMutexWord* mutex) {
    return ObjectOf<CRITICAL_SECTION>(mutex, NewSection, FreeSection);
}

CONDITION_VARIABLE* ConditionOf(TCondWord* cond) {
    const auto make = [] {
        CONDITION_VARIABLE* condition = TakeSlot(condition_pool, conditions_used);
        if (condition != nullptr) {
            InitializeConditionVariable(condition);
        }
        return condition;
    };
    const auto free_object = [](CONDITION_VARIABLE* condition) {
        if (!FromPool(condition, condition_pool)) {
            HeapFree(GetProcessHeap(), 0, condition);
        }
    };
    return ObjectOf<CONDITION_VARIABLE>(cond, make, free_object);
}

// Keys: fiber-local storage, whose callback at thread exit runs the key's destructor. The
// callback is a WINAPI function of the value alone, so each key gets its own, reading the
// destructor from its slot; the run-time needs one key (emulated TLS), a few are offered.
constexpr int kMaxKeys = 4;
std::atomic<TDestructor> key_destructors[kMaxKeys];
DWORD key_indexes[kMaxKeys];
std::atomic<int> keys_used{0};

template <int kSlot>
void WINAPI RunDestructor(void* value) {
    const TDestructor destructor = key_destructors[kSlot].load();
    if (value != nullptr && destructor != nullptr) {
        destructor(value);
    }
}

constexpr PFLS_CALLBACK_FUNCTION kKeyCallbacks[kMaxKeys] = {RunDestructor<0>, RunDestructor<1>,
                                                            RunDestructor<2>, RunDestructor<3>};

}  // namespace

int MutexInit(TMutexWord* mutex, const unsigned* /*attributes*/) {
    CRITICAL_SECTION* const section = NewSection();
    if (section == nullptr) {
        return ENOMEM;
    }
    *mutex = reinterpret_cast<intptr_t>(section);
    return 0;
}

int MutexDestroy(TMutexWord* mutex) {
    if (!IsInitializer(*mutex)) {
        FreeSection(reinterpret_cast<CRITICAL_SECTION*>(*mutex));
    }
    *mutex = -1;
    return 0;
}

int MutexLock(TMutexWord* mutex) {
    CRITICAL_SECTION* const section = SectionOf(mutex);
    if (section == nullptr) {
        return ENOMEM;
    }
    EnterCriticalSection(section);
    return 0;
}

int MutexUnlock(TMutexWord* mutex) {
    if (IsInitializer(*mutex)) {
        return EPERM;  // never locked
    }
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(*mutex));
    return 0;
}

int CondWait(TCondWord* cond, TMutexWord* mutex) {
    CONDITION_VARIABLE* const condition = ConditionOf(cond);
    if (condition == nullptr) {
        return ENOMEM;
    }
    if (IsInitializer(*mutex)) {
        return EPERM;  // the caller must hold the mutex
    }
    SleepConditionVariableCS(condition, reinterpret_cast<CRITICAL_SECTION*>(*mutex), INFINITE);
    return 0;
}

int CondTimedWait(TCondWord* cond, TMutexWord* mutex, const timespec* deadline) {
    if (deadline == nullptr || deadline->tv_nsec < 0 || deadline->tv_nsec >= 1000000000L) {
        return EINVAL;
    }
    CONDITION_VARIABLE* const condition = ConditionOf(cond);
    if (condition == nullptr) {
        return ENOMEM;
    }
    if (IsInitializer(*mutex)) {
        return EPERM;
    }
    // The system clock in 100 ns steps since 1601, as the deadline's seconds since 1970.
    FILETIME now_file_time;
    GetSystemTimeAsFileTime(&now_file_time);
    const int64_t now = static_cast<int64_t>((static_cast<uint64_t>(now_file_time.dwHighDateTime)
                                              << 32) |
                                             now_file_time.dwLowDateTime) -
                        116444736000000000LL;
    const int64_t until = static_cast<int64_t>(deadline->tv_sec) * 10000000 +
                          deadline->tv_nsec / 100;
    if (until <= now) {
        return ETIMEDOUT;
    }
    // Whole milliseconds, rounded up; a wait longer than Sleep's steps ends early, which a
    // caller takes as a spurious wake-up and waits again.
    const int64_t milliseconds = (until - now + 9999) / 10000;
    const auto step = static_cast<DWORD>(milliseconds < 0x7FFFFFFF ? milliseconds : 0x7FFFFFFF);
    if (!SleepConditionVariableCS(condition, reinterpret_cast<CRITICAL_SECTION*>(*mutex), step)) {
        return GetLastError() == ERROR_TIMEOUT ? ETIMEDOUT : EINVAL;
    }
    return 0;
}

int CondSignal(TCondWord* cond) {
    if (IsInitializer(*cond)) {
        return 0;  // no thread has waited on it yet
    }
    WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(*cond));
    return 0;
}

// A CONDITION_VARIABLE needs no clean-up; a heap object is freed, a pool slot stays taken.
int CondDestroy(TCondWord* cond) {
    if (!IsInitializer(*cond)) {
        auto* const condition = reinterpret_cast<CONDITION_VARIABLE*>(*cond);
        if (!FromPool(condition, condition_pool)) {
            HeapFree(GetProcessHeap(), 0, condition);
        }
    }
    *cond = -1;
    return 0;
}

int CondBroadcast(TCondWord* cond) {
    if (IsInitializer(*cond)) {
        return 0;  // no thread has waited on it yet
    }
    WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(*cond));
    return 0;
}

// pthread_once_t: 0 (PTHREAD_ONCE_INIT) not run yet, 1 running, 2 done. A thread that finds it
// running waits for the one that runs it.
int Once(long* once, void (*function)()) {
    std::atomic_ref<long> state(*once);
    long expected = 0;
    if (state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        function();
        state.store(2, std::memory_order_release);
        return 0;
    }
    while (state.load(std::memory_order_acquire) != 2) {
        SwitchToThread();
    }
    return 0;
}

int KeyCreate(unsigned* key, TDestructor destructor) {
    const int slot = keys_used.fetch_add(1);
    if (slot >= kMaxKeys) {
        return EAGAIN;
    }
    key_destructors[slot] = destructor;
    const DWORD index = FlsAlloc(kKeyCallbacks[slot]);
    if (index == FLS_OUT_OF_INDEXES) {
        return EAGAIN;
    }
    key_indexes[slot] = index;
    *key = index;
    return 0;
}

// FlsFree calls the callback for every value still stored; a deleted key's destructor does not
// run, so it is forgotten first.
int KeyDelete(unsigned key) {
    const int used = keys_used.load();
    for (int slot = 0; slot < kMaxKeys && slot < used; ++slot) {
        if (key_indexes[slot] == key) {
            key_destructors[slot].store(nullptr);
        }
    }
    return FlsFree(key) ? 0 : EINVAL;
}

// Like winpthread, the value functions keep the thread's last error: emulated TLS reads keys
// between a failed Windows call and the reading of its error code.
void* GetSpecific(unsigned key) {
    const DWORD last_error = GetLastError();
    void* const value = FlsGetValue(key);
    SetLastError(last_error);
    return value;
}

int SetSpecific(unsigned key, const void* value) {
    const DWORD last_error = GetLastError();
    const BOOL stored = FlsSetValue(key, const_cast<void*>(value));
    SetLastError(last_error);
    return stored ? 0 : EINVAL;
}

int Nanosleep(const timespec* request, timespec* remain) {
    if (request == nullptr || request->tv_nsec < 0 || request->tv_nsec >= 1000000000L ||
        request->tv_sec < 0) {
        errno = EINVAL;
        return -1;
    }
    // Whole milliseconds, rounded up, in steps that Sleep takes (INFINITE is 0xFFFFFFFF).
    int64_t milliseconds =
        static_cast<int64_t>(request->tv_sec) * 1000 + (request->tv_nsec + 999999) / 1000000;
    while (milliseconds > 0) {
        const auto step = static_cast<DWORD>(milliseconds < 0x7FFFFFFF ? milliseconds : 0x7FFFFFFF);
        Sleep(step);
        milliseconds -= step;
    }
    if (remain != nullptr) {
        remain->tv_sec = 0;
        remain->tv_nsec = 0;
    }
    return 0;
}

}  // namespace shipped
