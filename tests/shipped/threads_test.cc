// The POSIX thread functions of the shipped programs (src/shipped/posix_threads.h) under
// several Windows threads: mutexes from their
// static initialisers and made at run time, recursion, conditions, once, keys with their
// destructors at thread exit and the last error kept, nanosleep's argument checks.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "gtest/gtest.h"
#include "shipped/posix_threads.h"

namespace {

// Runs `body(i)` on `count` Windows threads at once and waits for them all.
void OnThreads(int count, const std::function<void(int)>& body) {
    struct TStart {
        const std::function<void(int)>* body;
        int index;
    };
    std::vector<TStart> starts(static_cast<std::size_t>(count));
    std::vector<HANDLE> threads;
    for (int i = 0; i < count; ++i) {
        starts[static_cast<std::size_t>(i)] = {&body, i};
        const auto run = [](void* start) -> DWORD {
            const auto* s = static_cast<TStart*>(start);
            (*s->body)(s->index);
            return 0;
        };
        HANDLE thread =
            CreateThread(nullptr, 0, run, &starts[static_cast<std::size_t>(i)], 0, nullptr);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

TEST(ShippedThreads, MutexesFromEveryInitializer_ExcludeEachOther) {
    // PTHREAD_MUTEX_INITIALIZER, its error-checking and recursive forms, and pthread_mutex_init.
    struct Case {
        const char* name;
        intptr_t initial;
    };
    const Case cases[] = {{"plain", -1}, {"error-checking", -2}, {"recursive", -3}, {"init", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        intptr_t mutex = c.initial;
        if (c.initial == 0) {
            ASSERT_EQ(shipped::MutexInit(&mutex, nullptr), 0);
        }
        long counter = 0;  // not atomic: only the mutex keeps the increments apart
        OnThreads(6, [&](int) {
            for (int i = 0; i < 20000; ++i) {
                EXPECT_EQ(shipped::MutexLock(&mutex), 0);
                counter = counter + 1;
                EXPECT_EQ(shipped::MutexUnlock(&mutex), 0);
            }
        });
        EXPECT_EQ(counter, 6 * 20000);
        EXPECT_EQ(shipped::MutexDestroy(&mutex), 0);
        EXPECT_EQ(mutex, -1);
    }
    // The recursive kind (static guards use it) may be locked again by its holder.
    intptr_t recursive = -3;
    EXPECT_EQ(shipped::MutexLock(&recursive), 0);
    EXPECT_EQ(shipped::MutexLock(&recursive), 0);
    EXPECT_EQ(shipped::MutexUnlock(&recursive), 0);
    EXPECT_EQ(shipped::MutexUnlock(&recursive), 0);
    EXPECT_EQ(shipped::MutexDestroy(&recursive), 0);
    // Unlocking a mutex that was never locked is refused, not a crash.
    intptr_t fresh = -1;
    EXPECT_EQ(shipped::MutexUnlock(&fresh), EPERM);
}

TEST(ShippedThreads, Broadcast_WakesEveryWaiter) {
    intptr_t mutex = -3;  // as the static guards: recursive mutex, static condition
    intptr_t cond = -1;
    EXPECT_EQ(shipped::CondBroadcast(&cond), 0) << "before any waiter";
    bool ready = false;
    std::atomic<int> waiting{0};
    std::atomic<int> woken{0};
    OnThreads(5, [&](int index) {
        if (index == 0) {
            while (waiting.load() < 4) {
                Sleep(1);
            }
            Sleep(20);  // let them reach the wait
            shipped::MutexLock(&mutex);
            ready = true;
            EXPECT_EQ(shipped::CondBroadcast(&cond), 0);
            shipped::MutexUnlock(&mutex);
            return;
        }
        shipped::MutexLock(&mutex);
        ++waiting;
        while (!ready) {
            EXPECT_EQ(shipped::CondWait(&cond, &mutex), 0);
        }
        shipped::MutexUnlock(&mutex);
        ++woken;
    });
    EXPECT_EQ(woken.load(), 4);
}

std::atomic<int> once_runs{0};
std::atomic<bool> once_done{false};
void RunOnce() {
    ++once_runs;
    Sleep(30);  // the other threads arrive meanwhile and must wait
    once_done = true;
}

TEST(ShippedThreads, Once_RunsOneTimeAndOthersWaitForIt) {
    long once = 0;  // PTHREAD_ONCE_INIT
    std::atomic<int> returned_early{0};
    OnThreads(8, [&](int) {
        EXPECT_EQ(shipped::Once(&once, RunOnce), 0);
        if (!once_done.load()) {
            ++returned_early;
        }
    });
    EXPECT_EQ(once_runs.load(), 1);
    EXPECT_EQ(returned_early.load(), 0);
    EXPECT_EQ(shipped::Once(&once, RunOnce), 0);
    EXPECT_EQ(once_runs.load(), 1);
}

std::atomic<int> destroyed{0};
std::atomic<intptr_t> destroyed_sum{0};
void CountDestroyed(void* value) {
    ++destroyed;
    destroyed_sum += reinterpret_cast<intptr_t>(value);
}

TEST(ShippedThreads, Keys_PerThreadValuesDestroyedAtThreadExit) {
    unsigned key = 0;
    ASSERT_EQ(shipped::KeyCreate(&key, CountDestroyed), 0);
    OnThreads(4, [&](int index) {
        EXPECT_EQ(shipped::GetSpecific(key), nullptr);
        const auto value = static_cast<intptr_t>(100 + index);
        SetLastError(ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(shipped::SetSpecific(key, reinterpret_cast<void*>(value)), 0);
        EXPECT_EQ(reinterpret_cast<intptr_t>(shipped::GetSpecific(key)), value);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "last error kept";
    });
    EXPECT_EQ(destroyed.load(), 4);
    EXPECT_EQ(destroyed_sum.load(), 100 + 101 + 102 + 103);
    // A thread that stored nothing has nothing destroyed.
    OnThreads(1, [](int) {});
    EXPECT_EQ(destroyed.load(), 4);
}

TEST(ShippedThreads, Nanosleep_RefusesBadIntervals) {
    const timespec bad[] = {{0, -1}, {0, 1000000000L}, {-1, 0}};
    for (const timespec& interval : bad) {
        SCOPED_TRACE(testing::Message() << interval.tv_sec << " s " << interval.tv_nsec << " ns");
        errno = 0;
        EXPECT_EQ(shipped::Nanosleep(&interval, nullptr), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    const timespec short_sleep{0, 1000};
    timespec remain{5, 5};
    EXPECT_EQ(shipped::Nanosleep(&short_sleep, &remain), 0);
    EXPECT_EQ(remain.tv_sec, 0);
    EXPECT_EQ(remain.tv_nsec, 0);
}

}  // namespace
