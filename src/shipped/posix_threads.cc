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

// Keys: each thread's values in a block of its own, found through a thread-local storage slot;
// a fiber-local storage slot holds the same block only so that its callback runs at the
// thread's exit. The callback runs the destructors itself, newest key first, and as POSIX does
// again while a destructor has stored a value (at most kDestructorRounds times). The order
// matters: emulated thread-local storage takes its key before any thread_local object with a
// destructor can exist, and the C++ run-time's key that destroys those objects comes later,
// so the objects are destroyed before emulated storage frees their memory. (With one
// fiber-local slot per key, Windows would pick the order.)
constexpr int kMaxKeys = 16;
constexpr int kDestructorRounds = 4;
std::atomic<TDestructor> key_destructors[kMaxKeys];
std::atomic<bool> key_deleted[kMaxKeys];
std::atomic<int> keys_used{0};

struct TThreadValues {
    void* values[kMaxKeys];
};

void WINAPI DestroyThreadValues(void* block);

// The two slots, taken with the first key (under pthread_once's own mechanism, Once below).
DWORD values_slot = TLS_OUT_OF_INDEXES;
DWORD exit_slot = FLS_OUT_OF_INDEXES;
long slots_once = 0;

void TakeSlots() {
    values_slot = TlsAlloc();
    exit_slot = FlsAlloc(DestroyThreadValues);
}

void WINAPI DestroyThreadValues(void* block) {
    auto* const thread_values = static_cast<TThreadValues*>(block);
    if (thread_values == nullptr) {
        return;
    }
    for (int round = 0; round < kDestructorRounds; ++round) {
        bool any = false;
        for (int slot = kMaxKeys - 1; slot >= 0; --slot) {
            void* const value = thread_values->values[slot];
            const TDestructor destructor = key_destructors[slot].load();
            if (value == nullptr || destructor == nullptr || key_deleted[slot].load()) {
                continue;
            }
            thread_values->values[slot] = nullptr;
            destructor(value);
            any = true;
        }
        if (!any) {
            break;
        }
    }
    TlsSetValue(values_slot, nullptr);
    HeapFree(GetProcessHeap(), 0, thread_values);
}

// The calling thread's block; with `make`, made when there is none yet (null without memory).
TThreadValues* ThreadValues(bool make) {
    auto* thread_values = static_cast<TThreadValues*>(TlsGetValue(values_slot));
    if (thread_values == nullptr && make) {
        thread_values = static_cast<TThreadValues*>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TThreadValues)));
        if (thread_values != nullptr) {
            TlsSetValue(values_slot, thread_values);
            FlsSetValue(exit_slot, thread_values);
        }
    }
    return thread_values;
}

bool IsKey(unsigned key) {
    return key < static_cast<unsigned>(kMaxKeys) && static_cast<int>(key) < keys_used.load() &&
           !key_deleted[key].load();
}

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

int MutexTryLock(TMutexWord* mutex) {
    CRITICAL_SECTION* const section = SectionOf(mutex);
    if (section == nullptr) {
        return ENOMEM;
    }
    return TryEnterCriticalSection(section) ? 0 : EBUSY;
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
    const uint64_t now_ticks =
        (static_cast<uint64_t>(now_file_time.dwHighDateTime) << 32) | now_file_time.dwLowDateTime;
    const int64_t now = static_cast<int64_t>(now_ticks) - 116444736000000000LL;
    const int64_t until =
        static_cast<int64_t>(deadline->tv_sec) * 10000000 + deadline->tv_nsec / 100;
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
    Once(&slots_once, TakeSlots);
    if (values_slot == TLS_OUT_OF_INDEXES || exit_slot == FLS_OUT_OF_INDEXES) {
        return EAGAIN;
    }
    const int slot = keys_used.fetch_add(1);
    if (slot >= kMaxKeys) {
        return EAGAIN;
    }
    key_destructors[slot].store(destructor);
    *key = static_cast<unsigned>(slot);
    return 0;
}

int KeyDelete(unsigned key) {
    if (!IsKey(key)) {
        return EINVAL;
    }
    key_deleted[key].store(true);
    return 0;
}

// Like winpthread, the value functions keep the thread's last error: emulated TLS reads keys
// between a failed Windows call and the reading of its error code.
void* GetSpecific(unsigned key) {
    const DWORD last_error = GetLastError();
    TThreadValues* const thread_values = IsKey(key) ? ThreadValues(false) : nullptr;
    void* const value = thread_values != nullptr ? thread_values->values[key] : nullptr;
    SetLastError(last_error);
    return value;
}

int SetSpecific(unsigned key, const void* value) {
    if (!IsKey(key)) {
        return EINVAL;
    }
    const DWORD last_error = GetLastError();
    TThreadValues* const thread_values = ThreadValues(value != nullptr);
    if (thread_values != nullptr) {
        thread_values->values[key] = const_cast<void*>(value);
    }
    SetLastError(last_error);
    return thread_values != nullptr || value == nullptr ? 0 : ENOMEM;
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
