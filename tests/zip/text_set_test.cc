// Tests of the counting text set: a table of steps with their expected answers, then many
// random steps checked against std::unordered_multiset as the oracle (texts that share
// prefixes and hashes' low bits, through several doublings of the table).
#include "zip/util/text_set.h"

#include <cstddef>
#include <random>
#include <string>
#include <unordered_set>

#include "gtest/gtest.h"

namespace zip {
namespace {

// Runs the steps in order on one set, so each expected answer depends on the steps before it.
// EXPECT lets the later steps run after a mismatch.
TEST(TextSet, Steps_CountEachTextExactly) {
    enum TOperation { kInsert, kRemove, kContains };
    struct TStep {
        TOperation operation;
        std::string text;
        bool expected;  // Insert: new; Contains: held; Remove: ignored
    };
    // "A" goes in twice, so it is still held after one Remove and gone after the second. A third
    // Remove must leave the count at zero, so that the next Insert reports it new again. "a" and
    // "A\" show that case and whole length count. The texts with a leading NUL are given with
    // their length 2, since a plain literal would end at the NUL and become the empty text,
    // already held.
    const TStep steps[] = {
        {kContains, "", false},         {kInsert, "", true},           {kContains, "", true},
        {kInsert, "A", true},           {kInsert, "A", false},         {kContains, "a", false},
        {kRemove, "A", false},          {kContains, "A", true},        {kRemove, "A", false},
        {kContains, "A", false},        {kRemove, "A", false},         {kContains, "A", false},
        {kInsert, "A", true},           {kInsert, "A\\B", true},       {kContains, "A\\", false},
        {kRemove, "absent", false},     {kContains, "absent", false},  {kInsert, {"\0x", 2}, true},
        {kContains, {"\0y", 2}, false}, {kContains, {"\0x", 2}, true},
    };
    TAbTextSet set;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const TStep& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " text \"" << step.text << "\"");
        switch (step.operation) {
            case kInsert:
                EXPECT_EQ(set.Insert(step.text), step.expected);
                break;
            case kRemove:
                set.Remove(step.text);
                break;
            case kContains:
                EXPECT_EQ(set.Contains(step.text), step.expected);
                break;
        }
    }
}

TEST(TextSet, RandomSteps_AgreeWithTheStandardMultiset) {
    std::mt19937 random(20270103);
    std::uniform_int_distribution<int> pick(0, 2999);
    // 0 to 3 insert, 4 to 6 remove, 7 to 9 query: inserts outnumber removes, so the set tends to
    // grow.
    std::uniform_int_distribution<int> operation(0, 9);
    TAbTextSet set;
    std::unordered_multiset<std::string> oracle;
    for (int step = 0; step < 60000; ++step) {
        const std::string text = "FOLDER\\SUB\\" + std::to_string(pick(random));
        SCOPED_TRACE(testing::Message() << "step " << step << " text " << text);
        const int what = operation(random);
        if (what < 4) {
            // The oracle is asked before its own insert, while its count still tells whether the
            // text is new.
            ASSERT_EQ(set.Insert(text), oracle.count(text) == 0);
            oracle.insert(text);
        } else if (what < 7) {
            set.Remove(text);
            // Erasing by iterator drops one copy, as Remove does; erasing by value would drop them
            // all. An absent text gives end(), which must not be erased.
            const auto found = oracle.find(text);
            if (found != oracle.end()) {
                oracle.erase(found);
            }
        } else {
            ASSERT_EQ(set.Contains(text), oracle.count(text) != 0);
        }
    }
    // Checks every text the steps could pick, including any that were never picked.
    for (int i = 0; i < 3000; ++i) {
        const std::string text = "FOLDER\\SUB\\" + std::to_string(i);
        ASSERT_EQ(set.Contains(text), oracle.count(text) != 0) << text;
    }
}

}  // namespace
}  // namespace zip
