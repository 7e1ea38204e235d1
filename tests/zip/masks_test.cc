// TAbMaskList, the mask list made ready once: a table of lists and names, and a randomized
// check against the list matched piece by piece with FileMatchesMask (split at ";", pieces
// trimmed of characters below 33, SplitFileSpec of each), on names and masks drawn from the
// characters that matter (separators, a drive colon, wildcards, letters of both cases).
#include "zip/util/masks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "zip/util/abutils.h"

namespace zip {
namespace {

// The list matched one piece at a time, each piece split and matched anew.
bool MatchesPieceByPiece(const std::string& path, const std::string& mask_list) {
    std::size_t start = 0;
    while (start < mask_list.size()) {
        std::size_t end = mask_list.find(';', start);
        if (end == std::string::npos) {
            end = mask_list.size();
        }
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && static_cast<unsigned char>(mask_list[first]) < 33) {
            ++first;
        }
        while (last > first && static_cast<unsigned char>(mask_list[last - 1]) < 33) {
            --last;
        }
        std::string drive;
        std::string folder;
        std::string name;
        SplitFileSpec(mask_list.substr(first, last - first), drive, folder, name);
        if (FileMatchesMask(path, folder + name)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

TEST(AbMaskList, Table) {
    const struct {
        const char* list;
        const char* path;
        bool matches;
    } cases[] = {
        {"info.txt", "Info.txt", true},
        {"info.txt", "docs\\INFO.TXT", true},  // no folder part: the last component at any depth
        {"info.txt", "docs\\info.txt\\x", false},
        {"docs\\info.txt", "docs\\info.txt", true},
        {"docs/info.txt", "DOCS\\Info.Txt", true},
        {"docs\\info.txt", "info.txt", false},
        {"docs\\info.txt", "a\\docs\\info.txt", false},  // a folder part matches the whole folder
        {"c:\\docs\\info.txt", "docs\\info.txt", true},  // the drive is dropped
        {"c:info.txt", "sub\\info.txt", true},
        {"\\\\srv\\share\\docs\\a.txt", "docs\\a.txt", true},  // so is a server and share
        {"info.txt;uninstall.exe", "bin\\Uninstall.exe", true},
        {" info.txt ; readme.txt ", "readme.txt", true},
        {"\tapp.exe\r\n;", "app.exe", true},
        {"", "x", false},
        {";", "x", false},
        {"a;;b", "", true},  // the empty piece between two ";" matches an empty name
        {"", "", false},
        {"*", "", false},
        {"*.*", "readme", true},
        {"?.b", "a.b", true},
        {"?.b", "ab.b", false},
        {"docs\\*.txt", "docs\\a.txt", true},
        {"docs\\*.txt", "other\\a.txt", false},
        {"d?cs\\*", "DOCS\\x", true},
        {"nothing.txt;*.dll", "lib\\z.DLL", true},
        {"a:b:c", "b:c", true},  // only the first drive is dropped; ":" also splits the name
        {"a:b:c", "x\\c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '\'' << c.list << "' / '" << c.path << '\'');
        const TAbMaskList masks(c.list);
        EXPECT_EQ(masks.Matches(c.path), c.matches);
        EXPECT_EQ(MatchesPieceByPiece(c.path, c.list), c.matches);
    }
}

TEST(AbMaskList, NamesEveryItem) {
    EXPECT_TRUE(TAbMaskList("*").NamesEveryItem());
    EXPECT_TRUE(TAbMaskList("x.txt; *.* ").NamesEveryItem());
    EXPECT_FALSE(TAbMaskList("*.txt").NamesEveryItem());
    EXPECT_FALSE(TAbMaskList("c:*").NamesEveryItem());
    EXPECT_FALSE(TAbMaskList("").NamesEveryItem());
}

TEST(AbMaskList, AgreesWithPieceByPieceMatching) {
    std::mt19937 rng(1951);
    auto random_text = [&](std::string_view letters, std::size_t max_length) {
        std::string text(rng() % (max_length + 1), ' ');
        for (char& ch : text) {
            ch = letters[rng() % letters.size()];
        }
        return text;
    };
    // Names and masks over few letters, so that they often meet.
    const std::string_view name_letters = "aAb.\\/:";
    const std::string_view mask_letters = "aAb.\\/:*? ;";
    for (int i = 0; i < 20000; ++i) {
        const std::string list = random_text(mask_letters, 14);
        const TAbMaskList masks(list);
        for (int j = 0; j < 10; ++j) {
            const std::string path = random_text(name_letters, 8);
            ASSERT_EQ(masks.Matches(path), MatchesPieceByPiece(path, list))
                << "list '" << list << "', path '" << path << '\'';
        }
    }
}

TEST(AbMaskList, ManyNamesAgreeWithPieceByPieceMatching) {
    // A long list of plain names with a few wildcard masks among them, as a command line of
    // thousands of names gives: every listed name is found at any depth, others are not.
    std::string list;
    for (int i = 0; i < 3000; ++i) {
        list += (i % 1000 == 999 ? "dir" + std::to_string(i) + "\\*.x"
                                 : "File" + std::to_string(i) + ".txt") +
                ";";
    }
    const TAbMaskList masks(list);
    for (const std::string path : {"file0.txt", "sub\\FILE2998.TXT", "file3000.txt", "dir999\\a.x",
                                   "dir999\\a.y", "x\\dir1999\\a.x", "dir2999\\b.X"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(masks.Matches(path), MatchesPieceByPiece(path, list));
    }
    EXPECT_TRUE(masks.Matches("sub\\FILE2998.TXT"));
    EXPECT_FALSE(masks.Matches("file3000.txt"));
}

}  // namespace
}  // namespace zip
