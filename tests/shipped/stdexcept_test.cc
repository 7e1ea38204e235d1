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

// Thread entry point. The parameter is a borrowed pointer to a std::function, which must stay
// alive and in place until the thread ends. Nothing here catches, so a body has to handle its own
// exceptions.
DWORD WINAPI RunBody(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return 0;
}

// Runs every body on a Windows thread of its own, all at once, and waits for them.
void OnThreads(std::vector<std::function<void()>> bodies) {
    // The threads receive pointers to elements of `bodies`, this function's own copy of the
    // vector, so it must not be resized once the first thread has started.
    std::vector<HANDLE> threads;
    for (auto& body : bodies)
        threads.push_back(CreateThread(nullptr, 0, RunBody, &body, 0, nullptr));
    for (HANDLE thread : threads) {
        // A failed creation is recorded but does not leave the loop: the other threads still use
        // `bodies` and must be waited for before it is destroyed.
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
        // `error` must not be null, since rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(error);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Throws `Error` twice, once built from a std::string and once from a C string. The first is
// caught as its own class. The second is caught as std::exception, which reads the message through
// the virtual what(), and is then rethrown by CaughtAs to show that its class was kept.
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
    // An empty, a one-character and a 10000-character message cover the sizes. None contains a
    // NUL, so the C string constructor receives the same text as the std::string one.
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
    // A handler of the base class must also catch the derived one and find the message.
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
        // Built from a temporary string that is gone after this statement, so the exception has to
        // hold the message itself.
        std::runtime_error original(std::string("first ") + "message");
        copies.push_back(original);
        // The argument refers to an element of the vector that is growing, so this copies an
        // exception while the storage around it may be replaced.
        copies.push_back(copies.front());
    }
    EXPECT_STREQ("first message", copies[0].what());
    EXPECT_STREQ("first message", copies[1].what());

    std::logic_error target("old");
    const std::logic_error source("new");
    target = source;
    EXPECT_STREQ("new", target.what());
    // Self-assignment must not give up the message before taking it again.
    target = target;
    EXPECT_STREQ("new", target.what());
    std::logic_error moved(std::move(target));
    EXPECT_STREQ("new", moved.what());
    // `target` was moved from two lines above. It is not read in that state, only assigned to,
    // after which it must carry the message again.
    target = std::move(moved);
    EXPECT_STREQ("new", target.what());
    // `target` was copied from `source` and then moved from and reassigned; none of that may reach
    // `source`.
    EXPECT_STREQ("new", source.what());

    std::length_error derived("derived");
    std::length_error derived_copy(derived);
    // Assigning to a derived class goes through the assignment of its logic_error base. The copy
    // made before it must keep the old message.
    derived = std::length_error("replaced");
    EXPECT_STREQ("replaced", derived.what());
    EXPECT_STREQ("derived", derived_copy.what());
}

TEST(ShippedStdexcept, TheLibrarysOwnThrowsCarryTheirMessages) {
    const std::vector<int> numbers(3);
    const std::string text("abc");
    // Each name is both the trace label and the wording of libstdc++ that the message must
    // contain. Index 3 is the first invalid one for three elements, while substr accepts position
    // 3, the end of the text, so its case needs 4.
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
        // One more than max_size() is rejected by the length check before any memory is requested.
        huge.reserve(huge.max_size() + 1);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::length_error& error) {
        EXPECT_NE(std::string(error.what()), "");
    }
    try {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "opening");
    } catch (const std::runtime_error& error) {
        // what() joins the given text, a colon and the error code's own description. Only the
        // beginning is checked, so the wording of the description does not matter.
        EXPECT_EQ(0, std::string(error.what()).find("opening: ")) << error.what();
    }
}

// The most derived class of the standard exception family that `error` is: the handlers are
// tried from the derived classes to their bases, so a logic_error is never taken for one of
// the classes derived from it (the programs have no type information for typeid).
std::string MostDerivedStandardClass(std::exception_ptr error) {
    // A new handler must stand before those of its bases: bad_array_new_length, for example, comes
    // before bad_alloc, from which it derives. Siblings may stand in any order. A class without
    // its own handler gets the name of its nearest listed base, so a std::system_error would be
    // reported as runtime_error.
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_exception&) {
        return "bad_exception";
    } catch (const std::bad_array_new_length&) {
        return "bad_array_new_length";
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::bad_cast&) {
        return "bad_cast";
    } catch (const std::bad_typeid&) {
        return "bad_typeid";
    } catch (const std::domain_error&) {
        return "domain_error";
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    } catch (const std::length_error&) {
        return "length_error";
    } catch (const std::out_of_range&) {
        return "out_of_range";
    } catch (const std::logic_error&) {
        return "logic_error";
    } catch (const std::range_error&) {
        return "range_error";
    } catch (const std::overflow_error&) {
        return "overflow_error";
    } catch (const std::underflow_error&) {
        return "underflow_error";
    } catch (const std::runtime_error&) {
        return "runtime_error";
    } catch (const std::exception&) {
        return "another std::exception";
    } catch (...) {
        return "not a std::exception";
    }
}

// Every throw function of the library's headers (src/shipped/functexcept.cc): the class and
// the message each one throws.
TEST(ShippedStdexcept, TheLibrarysThrowFunctionsThrowTheirClassWithTheMessage) {
    const struct {
        // Wrapped in a lambda so that functions with different parameters fit one table and
        // nothing is thrown until the loop makes the call.
        std::function<void()> call;
        const char* expected_class;
        const char* message;  // nullptr: the class's own text, not checked
    } cases[] = {
        {[] { std::__throw_bad_exception(); }, "bad_exception", nullptr},
        {[] { std::__throw_bad_alloc(); }, "bad_alloc", nullptr},
        {[] { std::__throw_bad_array_new_length(); }, "bad_array_new_length", nullptr},
        {[] { std::__throw_bad_cast(); }, "bad_cast", nullptr},
        {[] { std::__throw_bad_typeid(); }, "bad_typeid", nullptr},
        {[] { std::__throw_logic_error("logic"); }, "logic_error", "logic"},
        {[] { std::__throw_domain_error("domain"); }, "domain_error", "domain"},
        {[] { std::__throw_invalid_argument("argument"); }, "invalid_argument", "argument"},
        {[] { std::__throw_length_error("length"); }, "length_error", "length"},
        {[] { std::__throw_out_of_range("range"); }, "out_of_range", "range"},
        {[] { std::__throw_out_of_range_fmt("%s: %zu%%", "at", size_t{42}); }, "out_of_range",
         "at: 42%"},
        {[] { std::__throw_runtime_error("runtime"); }, "runtime_error", "runtime"},
        {[] { std::__throw_range_error("values"); }, "range_error", "values"},
        {[] { std::__throw_overflow_error("over"); }, "overflow_error", "over"},
        {[] { std::__throw_underflow_error("under"); }, "underflow_error", "under"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_class);
        try {
            c.call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& error) {
            // current_exception() is valid here because the handler is still active. The
            // comparison is with a std::string, so it compares the characters and not the
            // pointers.
            EXPECT_EQ(c.expected_class, MostDerivedStandardClass(std::current_exception()));
            if (c.message != nullptr) {
                EXPECT_STREQ(c.message, error.what());
            }
        }
    }
}

TEST(ShippedStdexcept, OneExceptionCopiedAndRethrownOnSeveralThreads) {
    std::exception_ptr thrown;
    // The exception is thrown and caught on a thread that ends before OnThreads returns. The
    // exception_ptr keeps the object alive past that thread, and the wait makes the write to
    // `thrown` visible here.
    OnThreads({[&] {
        try {
            throw std::runtime_error("from a thread");
        } catch (...) {
            thrown = std::current_exception();
        }
    }});
    // Stops the test if nothing was captured, since the threads below would rethrow a null
    // pointer.
    ASSERT_TRUE(thrown);

    std::vector<std::function<void()>> bodies;
    // One counter per thread, so the increments need no lock. The vector has its full size before
    // references to its elements are captured.
    std::vector<int> matches(4);
    for (int& matched : matches) {
        bodies.push_back([&thrown, &matched] {
            // Four threads with 2000 rounds each make 8000 rethrows and copies of one exception,
            // so whatever the copies share is taken and released by several threads at the same
            // time.
            for (int i = 0; i < 2000; ++i) {
                try {
                    std::rethrow_exception(thrown);
                } catch (const std::runtime_error& error) {
                    const std::runtime_error copy(error);
                    // The comparison adds 1 for an intact message, so one damaged copy leaves the
                    // count below 2000.
                    matched += std::string(copy.what()) == "from a thread";
                }
            }
        });
    }
    OnThreads(bodies);
    for (int matched : matches)
        EXPECT_EQ(2000, matched);
    // After all the copies are destroyed the original must still own its message.
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        EXPECT_STREQ("from a thread", error.what());
    }
}

}  // namespace
