// The shipped programs' <stdexcept> classes (src/shipped/stdexcept.cc): this program links
// them as the shipped programs do, so every std::logic_error and std::runtime_error here,
// including the ones libstdc++ itself throws (std::vector::at, std::string::substr,
// std::system_error), carries its message in their representation.
#include <windows.h>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "gtest/gtest.h"

namespace {

DWORD WINAPI RunBody(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return 0;
}

// Runs every body on a Windows thread of its own, all at once, and waits for them.
void OnThreads(std::vector<std::function<void()>> bodies) {
    std::vector<HANDLE> threads;
    for (auto& body : bodies)
        threads.push_back(CreateThread(nullptr, 0, RunBody, &body, 0, nullptr));
    for (HANDLE thread : threads) {
        if (thread == nullptr) {
            ADD_FAILURE() << "CreateThread failed";
            continue;
        }
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// Whether `error` is caught by a handler of `Error` (the class or one derived from it).
template <typename Error>
bool CaughtAs(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

template <typename Error>
void ExpectThrownAs(const std::string& message) {
    try {
        throw Error(message);
    } catch (const Error& error) {
        EXPECT_EQ(message, error.what());
    }
    try {
        throw Error(message.c_str());
    } catch (const std::exception& error) {
        EXPECT_EQ(message, error.what());
        EXPECT_TRUE(CaughtAs<Error>(std::current_exception()));
    }
}

TEST(ShippedStdexcept, EveryClassCarriesItsMessageFromEitherConstructor) {
    const std::string long_message(10000, 'x');
    for (const std::string& message : {std::string(), std::string("a"), long_message}) {
        SCOPED_TRACE(message.size());
        ExpectThrownAs<std::logic_error>(message);
        ExpectThrownAs<std::domain_error>(message);
        ExpectThrownAs<std::invalid_argument>(message);
        ExpectThrownAs<std::length_error>(message);
        ExpectThrownAs<std::out_of_range>(message);
        ExpectThrownAs<std::runtime_error>(message);
        ExpectThrownAs<std::range_error>(message);
        ExpectThrownAs<std::overflow_error>(message);
        ExpectThrownAs<std::underflow_error>(message);
    }
    try {
        throw std::out_of_range("index");
    } catch (const std::logic_error& error) {
        EXPECT_STREQ("index", error.what());
    }
    try {
        throw std::overflow_error("sum");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("sum", error.what());
    }
}

TEST(ShippedStdexcept, CopiesAndAssignmentsKeepTheMessageAfterTheOriginalIsGone) {
    std::vector<std::runtime_error> copies;
    {
        std::runtime_error original(std::string("first ") + "message");
        copies.push_back(original);
        copies.push_back(copies.front());
    }
    EXPECT_STREQ("first message", copies[0].what());
    EXPECT_STREQ("first message", copies[1].what());

    std::logic_error target("old");
    const std::logic_error source("new");
    target = source;
    EXPECT_STREQ("new", target.what());
    target = target;
    EXPECT_STREQ("new", target.what());
    std::logic_error moved(std::move(target));
    EXPECT_STREQ("new", moved.what());
    target = std::move(moved);
    EXPECT_STREQ("new", target.what());
    EXPECT_STREQ("new", source.what());

    std::length_error derived("derived");
    std::length_error derived_copy(derived);
    derived = std::length_error("replaced");
    EXPECT_STREQ("replaced", derived.what());
    EXPECT_STREQ("derived", derived_copy.what());
}

TEST(ShippedStdexcept, TheLibrarysOwnThrowsCarryTheirMessages) {
    const std::vector<int> numbers(3);
    const std::string text("abc");
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"vector::_M_range_check: __n (which is 3) >= this->size() (which is 3)",
         [&] { (void)numbers.at(3); }},
        {"basic_string::substr: __pos (which is 4) > this->size() (which is 3)",
         [&] { (void)text.substr(4); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::out_of_range& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
    try {
        std::vector<double> huge;
        huge.reserve(huge.max_size() + 1);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::length_error& error) {
        EXPECT_NE(std::string(error.what()), "");
    }
    try {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "opening");
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(0, std::string(error.what()).find("opening: ")) << error.what();
    }
}

// Every throw function of the library's headers (src/shipped/functexcept.cc): the class and
// the message each one throws.
TEST(ShippedStdexcept, TheLibrarysThrowFunctionsThrowTheirClassWithTheMessage) {
    const struct {
        const char* name;
        std::function<void()> call;
        std::function<bool(const std::exception&)> is_expected_class;
        const char* message;  // nullptr: the class's own text, not checked
    } cases[] = {
        {"bad_exception", [] { std::__throw_bad_exception(); },
         [](const std::exception& e) { return dynamic_cast<const std::bad_exception*>(&e); },
         nullptr},
        {"bad_alloc", [] { std::__throw_bad_alloc(); },
         [](const std::exception& e) { return dynamic_cast<const std::bad_alloc*>(&e); }, nullptr},
        {"bad_array_new_length", [] { std::__throw_bad_array_new_length(); },
         [](const std::exception& e) { return dynamic_cast<const std::bad_array_new_length*>(&e); },
         nullptr},
        {"bad_cast", [] { std::__throw_bad_cast(); },
         [](const std::exception& e) { return dynamic_cast<const std::bad_cast*>(&e); }, nullptr},
        {"bad_typeid", [] { std::__throw_bad_typeid(); },
         [](const std::exception& e) { return dynamic_cast<const std::bad_typeid*>(&e); }, nullptr},
        {"logic_error", [] { std::__throw_logic_error("logic"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::logic_error); }, "logic"},
        {"domain_error", [] { std::__throw_domain_error("domain"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::domain_error); }, "domain"},
        {"invalid_argument", [] { std::__throw_invalid_argument("argument"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::invalid_argument); },
         "argument"},
        {"length_error", [] { std::__throw_length_error("length"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::length_error); }, "length"},
        {"out_of_range", [] { std::__throw_out_of_range("range"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::out_of_range); }, "range"},
        {"out_of_range_fmt", [] { std::__throw_out_of_range_fmt("%s: %zu%%", "at", size_t{42}); },
         [](const std::exception& e) { return typeid(e) == typeid(std::out_of_range); }, "at: 42%"},
        {"runtime_error", [] { std::__throw_runtime_error("runtime"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::runtime_error); },
         "runtime"},
        {"range_error", [] { std::__throw_range_error("values"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::range_error); }, "values"},
        {"overflow_error", [] { std::__throw_overflow_error("over"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::overflow_error); }, "over"},
        {"underflow_error", [] { std::__throw_underflow_error("under"); },
         [](const std::exception& e) { return typeid(e) == typeid(std::underflow_error); },
         "under"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& error) {
            EXPECT_TRUE(c.is_expected_class(error)) << typeid(error).name();
            if (c.message != nullptr) {
                EXPECT_STREQ(c.message, error.what());
            }
        }
    }
}

TEST(ShippedStdexcept, OneExceptionCopiedAndRethrownOnSeveralThreads) {
    std::exception_ptr thrown;
    OnThreads({[&] {
        try {
            throw std::runtime_error("from a thread");
        } catch (...) {
            thrown = std::current_exception();
        }
    }});
    ASSERT_TRUE(thrown);

    std::vector<std::function<void()>> bodies;
    std::vector<int> matches(4);
    for (int& matched : matches) {
        bodies.push_back([&thrown, &matched] {
            for (int i = 0; i < 2000; ++i) {
                try {
                    std::rethrow_exception(thrown);
                } catch (const std::runtime_error& error) {
                    const std::runtime_error copy(error);
                    matched += std::string(copy.what()) == "from a thread";
                }
            }
        });
    }
    OnThreads(bodies);
    for (int matched : matches)
        EXPECT_EQ(2000, matched);
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        EXPECT_STREQ("from a thread", error.what());
    }
}

}  // namespace
