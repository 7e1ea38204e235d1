// Tests of the process queries: arguments against what GoogleTest saw in main, the
// executable's path, environment variables with non-ASCII values, and the tick count.
#include "rtl/system.h"

#include <cstdlib>
#include <string>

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

TEST(System, TickCount_AdvancesAcrossASleep) {
    const uint64_t before = rtl::GetTickCount64Ms();
    rtl::SleepMs(50);
    const uint64_t after = rtl::GetTickCount64Ms();
    // 30 instead of 50 leaves room for coarse clock steps; a busy machine may sleep longer, so
    // there is no upper bound.
    EXPECT_GE(after, before + 30);  // a sleep is never much shorter than asked
}

}  // namespace
