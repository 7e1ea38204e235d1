// Tests of the process queries: arguments against what GoogleTest saw in main, the
// executable's path, environment variables with non-ASCII values, and the tick count (against
// the standard steady clock).
#include "rtl/system.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtl/files.h"

#ifdef _WIN32
#include <windows.h>

#include "rtl/windows/win_text.h"
#endif

namespace {

// ParamCount leaves out the program name that argv holds at index 0, hence the + 1. A mismatch has
// to end the test here, or the loop could index past the end of argv.
TEST(System, ParamStr_MatchesTheCommandLine) {
    const std::vector<std::string> argv = ::testing::internal::GetArgvs();
    ASSERT_EQ(rtl::ParamCount() + 1, static_cast<int>(argv.size()));
    for (int i = 1; i <= rtl::ParamCount(); ++i) {
        EXPECT_EQ(rtl::ParamStr(i), argv[static_cast<std::size_t>(i)]);
    }
    // An index on either side of the valid range gives an empty string, not an error.
    EXPECT_EQ(rtl::ParamStr(rtl::ParamCount() + 1), "");
    EXPECT_EQ(rtl::ParamStr(-1), "");
}

TEST(System, ParamStr0_IsTheExecutablesFullPath) {
    const std::string exe = rtl::ExecutableFileName();
    EXPECT_EQ(rtl::ParamStr(0), exe);
    EXPECT_TRUE(rtl::FileExists(exe)) << exe;
#ifdef _WIN32
    EXPECT_EQ(exe.substr(1, 2), ":\\") << exe;
#else
    EXPECT_EQ(exe.substr(0, 1), "/") << exe;
#endif
    EXPECT_NE(exe.find("rtl_test"), std::string::npos) << exe;
}

// The wide call keeps non-ASCII text independent of the Windows code page. The final 1 lets setenv
// overwrite, which setting the same variable twice relies on.
void SetVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(rtl::win::WideText(name).c_str(), rtl::win::WideText(value).c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

TEST(System, EnvironmentVariables_ReadAsUtf8) {
    SetVariable("RTL_TEST_VALUE", "Wert-\xC3\x9C-\xE6\x97\xA5");
    EXPECT_EQ(rtl::GetEnvironmentVariableText("RTL_TEST_VALUE"), "Wert-\xC3\x9C-\xE6\x97\xA5");
    const std::string long_value(5000, 'v');
    SetVariable("RTL_TEST_VALUE", long_value);
    EXPECT_EQ(rtl::GetEnvironmentVariableText("RTL_TEST_VALUE"), long_value);
    // An unset variable reads as empty text, so the result alone cannot tell unset from empty.
    EXPECT_EQ(rtl::GetEnvironmentVariableText("RTL_TEST_SURELY_UNSET_42"), "");
    EXPECT_EQ(rtl::GetEnvironmentVariableText(""), "");
    EXPECT_FALSE(rtl::GetEnvironmentVariableText("PATH").empty());
}

// The tick count against std::chrono::steady_clock: each reading of one clock is bracketed by
// readings of the other, so the bounds hold however the threads are scheduled. The ticks are
// milliseconds (counted in centiseconds they would be a tenth of the span, in microseconds a
// thousand times it), never go back, and advance; kGrainMs covers the tick's resolution (about
// 16 ms on Windows).
TEST(System, TickCount_MillisecondsOfTheSteadyClock) {
    using Clock = std::chrono::steady_clock;
    constexpr uint64_t kSpanMs = 200;
    constexpr int64_t kGrainMs = 32;
    const auto elapsed_ms = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    };
    const Clock::time_point outer_start = Clock::now();
    const uint64_t first = rtl::GetTickCount64Ms();
    const Clock::time_point inner_start = Clock::now();
    // Only a tick count that stopped could keep this loop going: it then fails, after a
    // minute on the steady clock.
    const Clock::time_point give_up = inner_start + std::chrono::minutes(1);
    uint64_t previous = first;
    while (previous < first + kSpanMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const uint64_t now = rtl::GetTickCount64Ms();
        ASSERT_GE(now, previous) << "the tick count went back";
        previous = now;
        ASSERT_TRUE(Clock::now() < give_up) << "the tick count stopped at " << now;
    }
    const Clock::time_point inner_end = Clock::now();
    const uint64_t last = rtl::GetTickCount64Ms();
    const Clock::time_point outer_end = Clock::now();

    const auto ticks = static_cast<int64_t>(last - first);
    EXPECT_GE(ticks, elapsed_ms(inner_start, inner_end) - kGrainMs);
    EXPECT_LE(ticks, elapsed_ms(outer_start, outer_end) + kGrainMs);
}

}  // namespace
