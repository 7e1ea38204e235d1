// Tests of the thread primitives: the lock excludes, TTryLock takes only a free lock and gives
// it back, the condition variable hands a turn from thread to thread and wakes every waiter.
// Threads are rtl::TThread, as in the program.
#include "rtl/thread.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace {

constexpr int kThreads = 4;

TEST(Thread, Mutex_CountsOfManyThreadsAddUp) {
    rtl::TMutex mutex;
    long count = 0;  // a plain counter: only the lock keeps the additions from being lost
    constexpr int kAdditions = 20000;
    {
        std::vector<std::unique_ptr<rtl::TThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<rtl::TThread>([&] {
                for (int i = 0; i < kAdditions; ++i) {
                    mutex.lock();
                    ++count;
                    mutex.unlock();
                }
            }));
        }
    }
    EXPECT_EQ(count, long{kThreads} * kAdditions);
}

TEST(Thread, TryLock_TakesOnlyAFreeLockAndGivesItBack) {
    rtl::TMutex mutex;
    {
        const rtl::TTryLock first(&mutex);
        EXPECT_TRUE(first.Owns());
        bool other_thread_took_it = true;
        rtl::TThread other([&] { other_thread_took_it = rtl::TTryLock(&mutex).Owns(); });
        other.Join();
        EXPECT_FALSE(other_thread_took_it);
    }
    // Released at the end of `first`: free again, for this thread and another.
    EXPECT_TRUE(rtl::TTryLock(&mutex).Owns());
    bool other_thread_took_it = false;
    rtl::TThread other([&] { other_thread_took_it = rtl::TTryLock(&mutex).Owns(); });
    other.Join();
    EXPECT_TRUE(other_thread_took_it);
    EXPECT_FALSE(rtl::TTryLock(nullptr).Owns());
}

TEST(Thread, ConditionVariable_HandsTurnsBackAndForth) {
    rtl::TMutex mutex;
    rtl::TConditionVariable changed;
    int turn = 0;  // even: this thread's, odd: the other's
    constexpr int kTurns = 2000;
    rtl::TThread other([&] {
        for (int i = 1; i < kTurns; i += 2) {
            mutex.lock();
            changed.Wait(mutex, [&] { return turn == i; });
            ++turn;
            mutex.unlock();
            changed.NotifyOne();
        }
    });
    for (int i = 0; i < kTurns; i += 2) {
        mutex.lock();
        changed.Wait(mutex, [&] { return turn == i; });
        ++turn;
        mutex.unlock();
        changed.NotifyOne();
    }
    other.Join();
    EXPECT_EQ(turn, kTurns);
}

TEST(Thread, ConditionVariable_NotifyAllWakesEveryWaiter) {
    rtl::TMutex mutex;
    rtl::TConditionVariable changed;
    bool open = false;
    int waiting = 0;
    int through = 0;
    {
        std::vector<std::unique_ptr<rtl::TThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<rtl::TThread>([&] {
                mutex.lock();
                ++waiting;
                changed.NotifyAll();
                changed.Wait(mutex, [&] { return open; });
                ++through;
                mutex.unlock();
            }));
        }
        mutex.lock();
        changed.Wait(mutex, [&] { return waiting == kThreads; });
        open = true;
        mutex.unlock();
        changed.NotifyAll();  // one call: every waiter must pass
    }
    EXPECT_EQ(through, kThreads);
}

}  // namespace
