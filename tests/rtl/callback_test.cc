// Tests of the owning TCallback and the non-owning TCallbackRef: captures that fit in place and
// those that go to the heap, moves, how often captures are made and destroyed, the refused call
// of an empty one, exceptions through the call and the arguments passed through.
#include "rtl/callback.h"

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace {

using rtl::TCallback;
using rtl::TCallbackRef;

// Counts the live copies of itself; not trivially copyable, so a TCallback keeps it on the heap.
struct TCounted {
    static inline int live = 0;
    static inline int made = 0;
    int value;
    explicit TCounted(int v) : value(v) {
        ++live;
        ++made;
    }
    TCounted(const TCounted& other) : value(other.value) {
        ++live;
        ++made;
    }
    TCounted(TCounted&& other) noexcept : value(other.value) {
        ++live;
        ++made;
    }
    ~TCounted() { --live; }
    int operator()(int x) const { return value + x; }
};

int Twice(int x) { return 2 * x; }

// Callables of several capture sizes and kinds, with what each returns for 10.
struct TCaptureCase {
    const char* name;
    int expected;
    TCallback<int(int)> callback;
};

std::vector<TCaptureCase> CaptureCases(int& outside) {
    std::vector<TCaptureCase> cases;
    int* pointer = &outside;
    cases.push_back({"no capture", 10, [](int x) { return x; }});
    cases.push_back({"a reference", 17, [&outside](int x) { return outside + x; }});
    cases.push_back(
        {"three pointers", 31, [pointer, pointer2 = pointer, pointer3 = pointer](int x) {
             return *pointer + *pointer2 + *pointer3 + x;
         }});
    const std::array<int, 8> big = {1, 2, 3, 4, 5, 6, 7, 8};
    cases.push_back({"eight ints (heap)", 46, [big](int x) {
                         int sum = x;
                         for (int v : big) {
                             sum += v;
                         }
                         return sum;
                     }});
    cases.push_back(
        {"a string (heap, not trivially copyable)", 15,
         [text = std::string("abcde")](int x) { return static_cast<int>(text.size()) + x; }});
    cases.push_back({"a function pointer", 20, &Twice});
    return cases;
}

TEST(Callback, Captures_CalledInPlaceOnHeapAndAfterMoves) {
    int outside = 7;
    for (TCaptureCase& c : CaptureCases(outside)) {
        SCOPED_TRACE(c.name);
        const int expected = c.expected;
        ASSERT_TRUE(static_cast<bool>(c.callback));
        EXPECT_EQ(c.callback(10), expected);

        TCallback<int(int)> moved(std::move(c.callback));
        EXPECT_FALSE(static_cast<bool>(c.callback));
        EXPECT_THROW(c.callback(1), std::bad_function_call);
        EXPECT_EQ(moved(10), expected);

        TCallback<int(int)> assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(static_cast<bool>(moved));
        EXPECT_EQ(assigned(10), expected);
        assigned = std::move(assigned);  // self-move keeps it
        EXPECT_EQ(assigned(10), expected);
    }
}

TEST(Callback, Captures_MadeOnceAndDestroyedOnce) {
    TCounted::live = 0;
    TCounted::made = 0;
    {
        TCallback<int(int)> callback = TCounted(5);
        EXPECT_EQ(TCounted::live, 1);  // the temporary went, the callback's copy stays
        EXPECT_EQ(callback(1), 6);

        TCallback<int(int)> moved = std::move(callback);
        TCallback<int(int)> assigned;
        assigned = std::move(moved);
        EXPECT_EQ(TCounted::made, 2);  // moving the callback moves no capture
        EXPECT_EQ(TCounted::live, 1);

        assigned = TCounted(9);  // the old capture goes, the new one stays
        EXPECT_EQ(TCounted::live, 1);
        EXPECT_EQ(assigned(1), 10);

        assigned = nullptr;
        EXPECT_EQ(TCounted::live, 0);
        EXPECT_FALSE(static_cast<bool>(assigned));

        TCallback<int(int)> kept = TCounted(1);
        const TCounted lvalue(2);
        TCallback<int(int)> copied_in = lvalue;  // an lvalue is copied, the original stays
        EXPECT_EQ(TCounted::live, 3);
    }
    EXPECT_EQ(TCounted::live, 0);  // the destructor destroys what it holds
}

TEST(Callback, Empty_TestsFalseAndRefusesTheCall) {
    int (*null_function)(int) = nullptr;
    TCallback<int(int)> empties[] = {TCallback<int(int)>(), TCallback<int(int)>(nullptr),
                                     TCallback<int(int)>(null_function)};
    for (const TCallback<int(int)>& empty : empties) {
        EXPECT_FALSE(static_cast<bool>(empty));
        EXPECT_EQ(empty.Kind(), nullptr);
        EXPECT_THROW(empty(1), std::bad_function_call);
    }
    const TCallbackRef<int(int)> refs[] = {TCallbackRef<int(int)>(),
                                           TCallbackRef<int(int)>(nullptr),
                                           TCallbackRef<int(int)>(null_function)};
    for (const TCallbackRef<int(int)>& empty : refs) {
        EXPECT_FALSE(static_cast<bool>(empty));
        EXPECT_THROW(empty(1), std::bad_function_call);
    }
}

TEST(Callback, Exceptions_PassThroughAndLeaveItUsable) {
    int calls = 0;
    const std::array<int, 6> padding = {};  // puts the captures on the heap
    TCallback<void(bool)> small = [&calls](bool fail) {
        ++calls;
        if (fail) {
            throw std::runtime_error("small failed");
        }
    };
    TCallback<void(bool)> large = [&calls, padding](bool fail) {
        calls += 1 + padding[0];
        if (fail) {
            throw std::runtime_error("large failed");
        }
    };
    for (TCallback<void(bool)>* callback : {&small, &large}) {
        try {
            (*callback)(true);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("failed"), std::string::npos);
        }
        EXPECT_NO_THROW((*callback)(false));
    }
    EXPECT_EQ(calls, 4);
    const auto thrower = [](int) -> int { throw std::out_of_range("ref"); };
    const TCallbackRef<int(int)> ref = thrower;
    EXPECT_THROW(ref(1), std::out_of_range);
}

TEST(Callback, Arguments_ReferencesMoveOnlyValuesAndState) {
    // A handler that changes its reference argument (Abort), takes a move-only value, and keeps
    // state of its own between calls (a mutable lambda, as std::function allows).
    TCallback<int(std::unique_ptr<int>, bool&)> callback = [count = 0](std::unique_ptr<int> value,
                                                                       bool& abort) mutable {
        abort = *value > 1;
        return ++count;
    };
    bool abort = false;
    EXPECT_EQ(callback(std::make_unique<int>(1), abort), 1);
    EXPECT_FALSE(abort);
    EXPECT_EQ(callback(std::make_unique<int>(2), abort), 2);
    EXPECT_TRUE(abort);

    TCallback<std::string(const std::string&)> echo = [](const std::string& s) { return s + s; };
    EXPECT_EQ(echo("ab"), "abab");
}

TEST(Callback, Kind_SameTypeSameKind) {
    struct TFirst {
        void operator()() const {}
    };
    struct TSecond {
        void operator()() const {}
    };
    const TCallback<void()> first = TFirst{};
    const TCallback<void()> first_again = TFirst{};
    const TCallback<void()> second = TSecond{};
    EXPECT_EQ(first.Kind(), TCallback<void()>::KindOf<TFirst>());
    EXPECT_EQ(first.Kind(), first_again.Kind());
    EXPECT_NE(first.Kind(), second.Kind());
    EXPECT_NE(second.Kind(), nullptr);
}

int CallWith(TCallbackRef<int(int)> callback, int x) { return callback(x); }

TEST(CallbackRef, RefersToTheCallableNotACopy) {
    int calls = 0;
    auto counter = [&calls, seen = 0](int x) mutable {
        ++calls;
        seen += x;
        return seen;
    };
    // The lambda's own state changes: the reference calls it, not a copy.
    EXPECT_EQ(CallWith(counter, 2), 2);
    EXPECT_EQ(CallWith(counter, 3), 5);
    EXPECT_EQ(counter(0), 5);
    // A temporary lives for the call.
    EXPECT_EQ(CallWith([](int x) { return x + 1; }, 4), 5);
    // Functions, function pointers, owning callbacks and std::function.
    EXPECT_EQ(CallWith(Twice, 4), 8);
    EXPECT_EQ(CallWith(&Twice, 5), 10);
    TCallback<int(int)> owning = [](int x) { return x * x; };
    EXPECT_EQ(CallWith(owning, 6), 36);
    const std::function<int(int)> standard = [](int x) { return -x; };
    EXPECT_EQ(CallWith(standard, 6), -6);
    // A copy of a reference refers to the same callable.
    const TCallbackRef<int(int)> ref = counter;
    const TCallbackRef<int(int)> copy = ref;
    EXPECT_EQ(copy(1), 6);
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(static_cast<bool>(copy));
}

}  // namespace
