// The destination's validation before anything is made: a path with a component that is not a
// plain name is refused and creates nothing (the observed case: "C:\apps\foo\bar. " left
// "C:\apps\foo" behind), a destination the system cannot make leaves none of the levels made
// on the way, and the one rule for a title the installer can install.
#include "app/destination.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/temp_folder.h"
#include "support/recording_os_services.h"

namespace {

// Everything below `folder`, read with std::filesystem.
std::vector<std::string> Tree(const rtl_test::TempFolder& folder) {
    std::vector<std::string> names;
    const std::filesystem::path root = rtl_test::FsPath(folder.Path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        names.push_back(test_common::GenericUtf8Of(entry.path().lexically_relative(root)));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class DestinationCheck : public testing::Test {
  protected:
    DestinationCheck() {
        os_.folder_paths = {{28, "C:\\Users\\user\\AppData\\Local"}, {36, "C:\\Windows"}};
    }

    // `rest` below a private folder, with ":\" as every accepted destination has (on POSIX the
    // drive-like part is an ordinary folder name, made like the others).
    std::string Local(const std::string& rest) const {
#ifdef _WIN32
        return temp_.Path() + "\\" + rest;
#else
        return temp_.Path() + "\\C:\\" + rest;
#endif
    }

    support::testing::TRecordingOsServices os_;
    support::testing::TScopedOsServices installed_{os_};
    rtl_test::TempFolder temp_;
};

// Each refused path is refused before the first folder is made: nothing appears, not even the
// levels that are plain.
TEST_F(DestinationCheck, NotPlainComponents_RefusedAndNothingCreated) {
    const struct {
        const char* what;
        std::string rest;
    } cases[] = {
        {"trailing dot and space", "apps\\foo\\bar. "},
        {"trailing dots", "apps\\foo\\bar.."},
        {"trailing dot", "apps\\foo\\bar."},
        {"trailing space", "apps\\foo\\bar "},
        {"a space after a separator", "apps\\foo\\ "},
        {"not plain in the middle", "apps\\bar. \\foo"},
        {"dot-dot", "apps\\..\\foo"},
        {"dot", "apps\\.\\foo"},
        {"device", "apps\\foo\\CON"},
        {"device with an extension", "apps\\nul.txt\\foo"},
        {"device with a number", "apps\\foo\\com1"},
        {"device with spaces", "apps\\LPT1 .log"},
        {"console input", "apps\\CONIN$"},
        {"less than", "apps\\a<b"},
        {"greater than", "apps\\a>b"},
        {"colon", "apps\\a:b"},
        {"quote", "apps\\a\"b"},
        {"bar", "apps\\a|b"},
        {"question mark", "apps\\a?b"},
        {"star", "apps\\*"},
        {"control character", "apps\\a\x01z"},
        {"tab", "apps\\a\tb\\c"},
        {"slash-separated not plain", "apps/foo/bar./baz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Local(c.rest);
        EXPECT_TRUE(app::IsRefusedDestination(folder));
        std::vector<std::string> created = {"stale"};
        EXPECT_EQ(app::CreateDestination(folder, created), app::TDestinationCheck::dcInvalid);
        EXPECT_TRUE(created.empty());
        EXPECT_TRUE(Tree(temp_).empty()) << "something was created";
    }
}

TEST_F(DestinationCheck, PlainComponents_Accepted) {
    for (const char* rest :
         {"apps\\foo\\bar", "apps\\foo\\bar.baz", "apps\\ lead", "apps\\...x", "apps\\CONSOLE",
          "apps\\com10", "apps\\a b\\Caf\xC3\xA9 100%", "apps\\\\doubled\\separators\\"}) {
        SCOPED_TRACE(rest);
        EXPECT_FALSE(app::IsRefusedDestination(Local(rest)));
        std::vector<std::string> created;
        EXPECT_EQ(app::CreateDestination(Local(rest), created), app::TDestinationCheck::dcAccepted);
        EXPECT_TRUE(rtl::DirectoryExists(Local(rest)));
        EXPECT_FALSE(created.empty());
    }
}

TEST_F(DestinationCheck, NoDriveLetter_Refused) {
    for (const std::string& folder :
         {std::string("relative\\no drive"), std::string(":\\apps"), std::string("CC:\\apps"),
          std::string("1:\\apps"), temp_.Path() + "\\x" + "C:\\apps"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> created;
        EXPECT_EQ(app::CreateDestination(folder, created), app::TDestinationCheck::dcInvalid);
        EXPECT_TRUE(created.empty());
    }
    EXPECT_TRUE(Tree(temp_).empty());
}

// A plain destination the system cannot make: the levels made before the failure go again,
// and the answer still tells an existing parent (the restart offer) from none.
TEST_F(DestinationCheck, SystemRefuses_LevelsMadeOnTheWayRemoved) {
    const std::string too_long(300, 'n');  // more than any file system takes in one name
    std::vector<std::string> created;
    EXPECT_EQ(app::CreateDestination(Local("apps\\foo\\" + too_long + "\\bar"), created),
              app::TDestinationCheck::dcInvalid)
        << "its parent could not be made either";
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(Tree(temp_).empty());

    EXPECT_EQ(app::CreateDestination(Local("apps\\foo\\" + too_long), created),
              app::TDestinationCheck::dcInaccessible)
        << "its parent existed once made";
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(Tree(temp_).empty());

    // What existed before stays.
    ASSERT_TRUE(rtl::ForceDirectories(Local("apps")));
    const std::vector<std::string> before = Tree(temp_);
    EXPECT_EQ(app::CreateDestination(Local("apps\\foo\\" + too_long), created),
              app::TDestinationCheck::dcInaccessible);
    EXPECT_EQ(Tree(temp_), before);
}

// --- the title rule ---------------------------------------------------------------------

TEST(TitleRule, InstallableTitles) {
    const std::string key = "\xF0\x9F\x8E\xB9";  // U+1F3B9, two UTF-16 units
    std::string keys_64;
    for (int i = 0; i < 64; ++i) {
        keys_64 += key;
    }
    const struct {
        const char* what;
        std::string title;
        const char* problem;  // a part of the reason; nullptr: installable
    } cases[] = {
        {"typical", "Sample Synth", nullptr},
        {"128 units", std::string(128, 'a'), nullptr},
        {"128 units in 64 characters beyond the BMP", keys_64, nullptr},
        {"forbidden characters are replaced", "a/b:c", nullptr},
        {"only dots: the name is \"_\"", "...", nullptr},
        {"trailing dots dropped before counting", std::string(128, 'a') + "...", nullptr},
        {"empty", "", "it is empty"},
        {"129 units", std::string(129, 'a'), "would have 129 UTF-16 units"},
        {"130 units in 65 characters", keys_64 + key, "would have 130 UTF-16 units"},
        {"300 characters", std::string(300, 'x'), "at most 128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string problem = app::TitleProblem(c.title);
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

}  // namespace
