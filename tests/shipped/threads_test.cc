// The POSIX thread functions of the shipped programs (src/shipped/posix_threads.h) under
// several Windows threads: mutexes from their static initialisers and made at run time,
// recursion, conditions with and without a time limit, once, keys with their destructors at
// thread exit and the last error kept, nanosleep's argument checks; and the C++ run-time over
// them as a shipped program uses it (this test program links them as one): a work queue
// under std::mutex and std::condition_variable, thread_local destructors, static guards (also
// one whose constructor throws) and exceptions on several threads at once.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shipped/posix_threads.h"

namespace {

struct TStart {
    const std::function<void(int)>* body;
    int index;
};

DWORD WINAPI RunStart(void* start) {
    const auto* s = static_cast<TStart*>(start);
    (*s->body)(s->index);
    return 0;
}

// Runs `body(i)` on `count` Windows threads at once and waits for them all (joins them).
void OnThreads(int count, const std::function<void(int)>& body) {
    std::vector<TStart> starts(static_cast<std::size_t>(count));
    std::vector<HANDLE> threads;
    for (int i = 0; i < count; ++i) {
        starts[static_cast<std::size_t>(i)] = {&body, i};
        HANDLE thread =
            CreateThread(nullptr, 0, RunStart, &starts[static_cast<std::size_t>(i)], 0, nullptr);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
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

TEST(ShippedThreads, TryLock_BusyWhileAnotherThreadHoldsIt) {
    // std::unique_lock with std::try_to_lock: EBUSY while another thread holds the mutex, then
    // taken once it is free; a mutex still at its static initialiser is made on the first try.
    intptr_t mutex = -1;
    std::atomic<int> stage{0};
    OnThreads(2, [&](int index) {
        if (index == 0) {
            EXPECT_EQ(shipped::MutexTryLock(&mutex), 0);
            stage = 1;
            while (stage != 2) {
                Sleep(1);
            }
            EXPECT_EQ(shipped::MutexUnlock(&mutex), 0);
            stage = 3;
        } else {
            while (stage != 1) {
                Sleep(1);
            }
            EXPECT_EQ(shipped::MutexTryLock(&mutex), EBUSY);
            stage = 2;
            while (stage != 3) {
                Sleep(1);
            }
            EXPECT_EQ(shipped::MutexTryLock(&mutex), 0);
            EXPECT_EQ(shipped::MutexUnlock(&mutex), 0);
        }
    });
    std::mutex standard;
    {
        std::unique_lock<std::mutex> held(standard, std::try_to_lock);
        EXPECT_TRUE(held.owns_lock());
    }
    EXPECT_EQ(shipped::MutexDestroy(&mutex), 0);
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

TEST(ShippedThreads, TimedWaitAndSignal) {
    intptr_t mutex = -1;
    intptr_t cond = -1;
    ASSERT_EQ(shipped::MutexLock(&mutex), 0);
    // A deadline already past, one a few milliseconds ahead, and bad ones.
    const timespec past{1, 0};
    EXPECT_EQ(shipped::CondTimedWait(&cond, &mutex, &past), ETIMEDOUT);
    const auto soon = std::chrono::system_clock::now() + std::chrono::milliseconds(20);
    const auto soon_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(soon.time_since_epoch()).count();
    const timespec ahead{static_cast<time_t>(soon_ns / 1000000000),
                         static_cast<long>(soon_ns % 1000000000)};
    int result = 0;
    do {  // a wake-up before the deadline may be spurious
        result = shipped::CondTimedWait(&cond, &mutex, &ahead);
    } while (result == 0);
    EXPECT_EQ(result, ETIMEDOUT);
    EXPECT_GE(std::chrono::system_clock::now(), soon);
    const timespec bad{0, 1000000000L};
    EXPECT_EQ(shipped::CondTimedWait(&cond, &mutex, &bad), EINVAL);
    EXPECT_EQ(shipped::MutexUnlock(&mutex), 0);

    // pthread_cond_signal wakes a waiter; nobody else signals, so a wait that ends without
    // the flag set comes from a spurious wake-up and waits again.
    bool go = false;
    OnThreads(2, [&](int index) {
        shipped::MutexLock(&mutex);
        if (index == 0) {
            while (!go) {
                EXPECT_EQ(shipped::CondWait(&cond, &mutex), 0);
            }
        } else {
            go = true;
            EXPECT_EQ(shipped::CondSignal(&cond), 0);
        }
        shipped::MutexUnlock(&mutex);
    });
    EXPECT_TRUE(go);
    EXPECT_EQ(shipped::CondDestroy(&cond), 0);
    EXPECT_EQ(cond, -1);
    intptr_t never_used = -1;
    EXPECT_EQ(shipped::CondSignal(&never_used), 0);
    EXPECT_EQ(shipped::CondDestroy(&never_used), 0);
    EXPECT_EQ(shipped::MutexDestroy(&mutex), 0);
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

std::atomic<int> deleted_key_destroyed{0};
void CountDeletedKey(void*) { ++deleted_key_destroyed; }

TEST(ShippedThreads, DeletedKey_DestroysNothing) {
    unsigned key = 0;
    ASSERT_EQ(shipped::KeyCreate(&key, CountDeletedKey), 0);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stored = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OnThreads(2, [&](int index) {
        if (index == 0) {  // stores a value and exits only after the key is deleted
            EXPECT_EQ(shipped::SetSpecific(key, &key), 0);
            SetEvent(stored);
            WaitForSingleObject(release, INFINITE);
            return;
        }
        WaitForSingleObject(stored, INFINITE);
        EXPECT_EQ(shipped::KeyDelete(key), 0);
        SetEvent(release);
    });
    CloseHandle(release);
    CloseHandle(stored);
    EXPECT_EQ(deleted_key_destroyed.load(), 0);
}

// The order of destruction at thread exit: the newest key first, and another round for a
// value a destructor stores.
std::vector<int> destruction_order;
unsigned older_key = 0;
unsigned newer_key = 0;
void DestroyOlder(void*) { destruction_order.push_back(1); }
void DestroyNewer(void* value) {
    destruction_order.push_back(2);
    if (value == &older_key) {  // the first round: store again under the same key
        shipped::SetSpecific(newer_key, &newer_key);
    }
}

TEST(ShippedThreads, KeysDestroyedNewestFirstAndAgainWhenStoredAgain) {
    ASSERT_EQ(shipped::KeyCreate(&older_key, DestroyOlder), 0);
    ASSERT_EQ(shipped::KeyCreate(&newer_key, DestroyNewer), 0);
    OnThreads(1, [](int) {
        EXPECT_EQ(shipped::SetSpecific(older_key, &older_key), 0);
        EXPECT_EQ(shipped::SetSpecific(newer_key, &older_key), 0);
    });
    EXPECT_EQ(destruction_order, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(shipped::SetSpecific(12345, &older_key), EINVAL) << "no such key";
    EXPECT_EQ(shipped::GetSpecific(12345), nullptr);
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

// --- the C++ run-time over them -----------------------------------------------------------

TEST(ShippedRunTime, WorkQueue_EveryItemTakenOnceAndTheWorkersJoined) {
    // Two producers hand the numbers 1..kItems to four workers through a bounded queue under
    // std::mutex; the workers wait on a std::condition_variable (notify_one per item; the last
    // producer closes the queue with notify_all) and add their sums under the same mutex.
    constexpr int kItems = 20000;
    constexpr int kProducers = 2;
    std::mutex mutex;
    std::condition_variable has_work;
    std::condition_variable has_room;
    std::deque<int> queue;
    int producers_left = kProducers;
    long long total = 0;
    int taken = 0;
    std::vector<int> per_worker(4, 0);
    OnThreads(kProducers + 4, [&](int index) {
        if (index < kProducers) {
            for (int item = index + 1; item <= kItems; item += kProducers) {
                std::unique_lock<std::mutex> lock(mutex);
                has_room.wait(lock, [&] { return queue.size() < 64; });
                queue.push_back(item);
                has_work.notify_one();
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (--producers_left == 0) {
                has_work.notify_all();
            }
            return;
        }
        long long sum = 0;
        int count = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            has_work.wait(lock, [&] { return !queue.empty() || producers_left == 0; });
            if (queue.empty()) {
                break;
            }
            sum += queue.front();
            queue.pop_front();
            ++count;
            has_room.notify_one();
        }
        total += sum;
        taken += count;
        per_worker[static_cast<std::size_t>(index - kProducers)] = count;
    });
    EXPECT_EQ(taken, kItems);
    EXPECT_EQ(total, static_cast<long long>(kItems) * (kItems + 1) / 2);
    EXPECT_TRUE(queue.empty());
}

TEST(ShippedRunTime, ConditionWaitFor_TimesOutAndWakes) {
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_FALSE(condition.wait_for(lock, std::chrono::milliseconds(10), [] { return false; }));
    lock.unlock();
    bool ready = false;
    bool woken_in_time = false;
    OnThreads(2, [&](int index) {
        std::unique_lock<std::mutex> thread_lock(mutex);
        if (index == 0) {
            // A minute is far beyond the notification below: the wait ends by it.
            woken_in_time =
                condition.wait_for(thread_lock, std::chrono::minutes(1), [&] { return ready; });
        } else {
            ready = true;
            condition.notify_all();
        }
    });
    EXPECT_TRUE(woken_in_time);
}

std::atomic<int> thread_objects_destroyed{0};
struct TThreadObject {
    std::string text = "made on this thread";
    ~TThreadObject() { ++thread_objects_destroyed; }
};
thread_local TThreadObject thread_object;

int StaticMadeOnce() {
    static std::atomic<int> made{0};
    static const int value = [] {
        ++made;
        Sleep(20);  // the other threads arrive meanwhile and wait at the guard
        return 42;
    }();
    EXPECT_EQ(made.load(), 1);
    return value;
}

// A static whose constructor throws is not made: the guard is given up (__cxa_guard_abort),
// the threads waiting at it wake, and the next one to arrive makes it. The first maker throws
// while the others wait; exactly one of the waiters then makes it and the rest see its value.
std::atomic<int> attempts_to_make{0};
int StaticMadeAfterAFailure() {
    static const int value = [] {
        if (attempts_to_make.fetch_add(1) == 0) {
            Sleep(20);  // the other threads arrive meanwhile and wait at the guard
            throw std::runtime_error("first attempt fails");
        }
        return 7;
    }();
    return value;
}

TEST(ShippedRunTime, StaticWhoseConstructorThrows_MadeByTheNextThread) {
    std::atomic<int> failures{0};
    std::atomic<int> values_seen{0};
    OnThreads(6, [&](int) {
        try {
            if (StaticMadeAfterAFailure() == 7) {
                ++values_seen;
            }
        } catch (const std::runtime_error&) {
            ++failures;
        }
    });
    EXPECT_EQ(failures.load(), 1) << "only the first maker's attempt fails";
    EXPECT_EQ(values_seen.load(), 5);
    EXPECT_EQ(attempts_to_make.load(), 2) << "made once after the failure, not once per thread";
    EXPECT_EQ(StaticMadeAfterAFailure(), 7) << "made for good";
}

TEST(ShippedRunTime, ThreadLocalsStaticsAndExceptionsOnSeveralThreads) {
    std::atomic<int> caught{0};
    std::atomic<int> statics_seen{0};
    OnThreads(6, [&](int index) {
        EXPECT_EQ(thread_object.text, "made on this thread");
        if (StaticMadeOnce() == 42) {
            ++statics_seen;
        }
        for (int round = 0; round < 200; ++round) {
            try {
                throw std::runtime_error("thread " + std::to_string(index));
            } catch (const std::runtime_error& error) {
                if (round == 0 && error.what() == "thread " + std::to_string(index)) {
                    ++caught;
                }
            }
        }
    });
    EXPECT_EQ(thread_objects_destroyed.load(), 6) << "one destructor per thread, at its exit";
    EXPECT_EQ(statics_seen.load(), 6);
    EXPECT_EQ(caught.load(), 6);
}

}  // namespace
