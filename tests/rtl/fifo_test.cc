// Tests of the vector-backed queue: random pushes, takes and erasures checked against
// std::deque as the oracle (through many compactions of the vector), and a taken item's
// value released when it is taken, not when the vector is compacted.
#include "rtl/fifo.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <random>

#include "gtest/gtest.h"

namespace {

TEST(Fifo, RandomSteps_AgreeWithTheStandardDeque) {
    std::mt19937 random(20270103);
    std::uniform_int_distribution<int> operation(0, 9);
    rtl::TFifo<int> fifo;
    std::deque<int> oracle;
    int next_value = 0;
    for (int step = 0; step < 40000; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const int what = operation(random);
        // More pushes than takes in the first half, more takes in the second: the queue grows
        // past the compaction threshold and empties again.
        const bool grow = step < 20000 ? what < 6 : what < 3;
        if (grow) {
            fifo.Push(next_value);
            oracle.push_back(next_value);
            ++next_value;
        } else if (!oracle.empty() && what != 9) {
            ASSERT_EQ(fifo.Front(), oracle.front());
            fifo.PopFront();
            oracle.pop_front();
        } else if (!oracle.empty()) {
            const std::size_t at =
                std::uniform_int_distribution<std::size_t>(0, oracle.size() - 1)(random);
            fifo.Erase(fifo.begin() + at);
            oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(at));
        }
        ASSERT_EQ(fifo.Size(), oracle.size());
        ASSERT_EQ(fifo.Empty(), oracle.empty());
        if (step % 97 == 0) {
            std::size_t i = 0;
            for (const int value : fifo) {
                ASSERT_EQ(value, oracle[i]) << "index " << i;
                ASSERT_EQ(fifo[i], oracle[i]) << "index " << i;
                ++i;
            }
            ASSERT_EQ(i, oracle.size());
        }
    }
}

TEST(Fifo, PopFront_ReleasesTheTakenValueAtOnce) {
    struct TCounted {
        explicit TCounted(int& alive) : alive_(alive) { ++alive_; }
        ~TCounted() { --alive_; }
        TCounted(const TCounted&) = delete;
        TCounted& operator=(const TCounted&) = delete;
        int& alive_;
    };
    int alive = 0;
    rtl::TFifo<std::unique_ptr<TCounted>> fifo;
    for (int i = 0; i < 3; ++i) {
        fifo.Push(std::make_unique<TCounted>(alive));
    }
    EXPECT_EQ(alive, 3);
    fifo.PopFront();
    EXPECT_EQ(alive, 2);  // fewer than 64 taken: no compaction, yet the value is gone
    fifo.Erase(fifo.begin() + 1);
    EXPECT_EQ(alive, 1);
    fifo.Erase(fifo.begin());
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(fifo.Empty());
}

}  // namespace
