// The installation record: what the writer writes reads back field for field, and a table of
// damaged and hostile records, each refused with the reason it is bad; the path and key rules
// on their own.
#include "uninstaller/install_record.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using uninstaller::TInstallRecord;

// The tests below cut pieces out of this key, so its leading backslash, upper-case digits and
// closing brace all matter.
constexpr char kKey[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";

// Written out, this record has a header, one line each for title, name, version, folder, registry,
// shortcut and link, two for folders and three for files. That makes the 13 in the closing line,
// which does not count itself. Adding a field here means changing that number in the tests.
TInstallRecord Sample() {
    TInstallRecord record;
    record.title = "Sample Synth";
    record.display_name = "Sample Synth";
    record.version = "v2.4.1 ";
    record.folder = "D:\\Apps\\Sample Synth";
    record.root = support::TRootKey::rkLocalMachine;
    record.key = kKey;
    record.shortcut = "C:\\Users\\user\\Desktop\\Sample Synth.lnk";
    record.plugin_links = {"C:\\Program Files\\VSTPlugins\\Sample Synth"};
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "\x9Fe" would be read as one oversized character.
    record.folders = {"data",
                      "data\\Gr\xC3\xBC\xC3\x9F"
                      "e"};
    // The sizes and checksums are picked for their edges: an empty file with checksum 0, a size
    // that does not fit in 32 bits, and a checksum that needs leading zeros.
    record.files = {{"Synth.exe", 40000, 0x89ABCDEF},
                    {"data\\Gr\xC3\xBC\xC3\x9F"
                     "e\\\xE6\x97\xA5.txt",
                     0, 0},
                    {"uninstall.exe", 123456789012ull, 0x00000001}};
    return record;
}

TEST(InstallRecord, RoundTrip_EveryFieldReadsBack) {
    const TInstallRecord record = Sample();
    const std::string text = uninstaller::InstallRecordText(record);
    // The 24 characters are the 20 of the format name, a tab, the version digit and the CR LF.
    EXPECT_EQ(text.substr(0, 24), "setup-install-record\t1\r\n");
    EXPECT_NE(text.find("file\t40000\t89ABCDEF\tSynth.exe\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 8), "end\t13\r\n") << text;

    TInstallRecord read;
    std::string error;
    ASSERT_TRUE(uninstaller::ParseInstallRecord(text, read, error)) << error;
    EXPECT_EQ(read.title, record.title);
    EXPECT_EQ(read.display_name, record.display_name);
    EXPECT_EQ(read.version, "v2.4.1 ") << "the trailing space of the caption stays";
    EXPECT_EQ(read.folder, record.folder);
    EXPECT_EQ(read.root, support::TRootKey::rkLocalMachine);
    EXPECT_EQ(read.key, record.key);
    EXPECT_EQ(read.shortcut, record.shortcut);
    EXPECT_EQ(read.plugin_links, record.plugin_links);
    EXPECT_EQ(read.folders, record.folders);
    // The size check is an assertion because the loop below indexes both lists with the same i.
    ASSERT_EQ(read.files.size(), record.files.size());
    for (std::size_t i = 0; i < read.files.size(); ++i) {
        SCOPED_TRACE(record.files[i].relative);
        EXPECT_EQ(read.files[i].relative, record.files[i].relative);
        EXPECT_EQ(read.files[i].size_bytes, record.files[i].size_bytes);
        EXPECT_EQ(read.files[i].crc32, record.files[i].crc32);
    }

    // LF line ends (an editor's save) read the same.
    std::string lf = text;
    for (std::size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) {
        // Erasing one character removes the CR and leaves at on the LF, from where the next search
        // goes on.
        lf.erase(at, 1);
    }
    ASSERT_TRUE(uninstaller::ParseInstallRecord(lf, read, error)) << error;
    // The same read object is filled a second time. Three files, not six, shows that parsing
    // replaces the old contents instead of adding to them.
    EXPECT_EQ(read.files.size(), 3u);
}

TEST(InstallRecord, Writer_LeavesOutWhatCouldNotReadBack) {
    TInstallRecord record = Sample();
    record.title = "Tab\there";
    // This path and the absolute folder below break the plain path rule, so the writer drops them,
    // while the tab in the title merely becomes a space. The closing count must cover just the
    // lines really written, or the parse would fail.
    record.files.push_back({"..\\outside.txt", 1, 1});
    record.folders.push_back("C:\\absolute");
    TInstallRecord read;
    std::string error;
    ASSERT_TRUE(
        uninstaller::ParseInstallRecord(uninstaller::InstallRecordText(record), read, error))
        << error;
    EXPECT_EQ(read.title, "Tab here");
    EXPECT_EQ(read.files.size(), 3u);
    EXPECT_EQ(read.folders.size(), 2u);
}

// A good record with one line replaced, added or removed.
std::string Changed(const std::string& from, const std::string& to) {
    std::string text = uninstaller::InstallRecordText(Sample());
    // The first match is the one replaced, so callers include the neighbouring tab or line end to
    // pick the right line. "\tSynth.exe", for example, matches the file line and not the title.
    const std::size_t at = text.find(from);
    // EXPECT is used because ASSERT needs a function that returns void. If the text is missing,
    // the replace below throws std::out_of_range.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(InstallRecord, Damaged_RefusedWithTheReason) {
    const std::string good = uninstaller::InstallRecordText(Sample());
    struct TCase {
        const char* name;
        std::string bytes;
        // The reason also pins the order of the checks. A repeated title makes the count wrong
        // too, yet the error must name the title, so faults in a line are reported before the
        // count is compared.
        const char* reason;  // a part of the error
    };
    // Some inputs sit right on a limit. 18446744073709551616 is 2 to the 64th, one more than 64
    // bits can hold. The bytes C0 AF are a two-byte form of "/", which UTF-8 forbids. Cutting 3
    // characters leaves "end\t1" with no line end.
    const TCase cases[] = {
        {"empty", "", "empty"},
        {"another format", "@echo off\r\n", "not an installation record"},
        {"another version", Changed("record\t1", "record\t2"), "another version"},
        {"cut short: no closing line", good.substr(0, good.find("end\t")), "closing line"},
        {"cut short inside a line", good.substr(0, good.size() - 3), "no end"},
        {"a line added (the count)", Changed("dir\tdata\r\n", "dir\tdata\r\ndir\tmore\r\n"),
         "count"},
        {"text after the end", good + "file\t1\t00000000\tx\r\n", "after the closing line"},
        {"unknown kind", Changed("dir\tdata\r\n", "run\tcmd.exe\r\n"), "unknown kind"},
        {"a field too many", Changed("dir\tdata\r\n", "dir\tdata\tx\r\n"), "folder"},
        {"not UTF-8", Changed("title\tSample", "title\t\xFFSample"), "not UTF-8"},
        {"overlong UTF-8", Changed("title\tSample", "title\t\xC0\xAFSample"), "not UTF-8"},
        {"control character", Changed("title\tSample", "title\tSam\x01ple"), "control"},
        {"title twice", Changed("name\t", "title\tX\r\nname\t"), "title"},
        {"name twice", Changed("version\t", "name\tX\r\nversion\t"), "damaged name"},
        {"version twice", Changed("folder\t", "version\tX\r\nfolder\t"), "damaged version"},
        {"folder twice", Changed("registry\t", "folder\tD:\\B\r\nregistry\t"), "folder"},
        {"registry twice",
         Changed("shortcut\t", std::string("registry\tHKCU\t") + kKey + "\r\nshortcut\t"),
         "registry"},
        {"shortcut twice", Changed("link\t", "shortcut\tC:\\x.lnk\r\nlink\t"), "shortcut"},
        {"folder relative", Changed("folder\tD:\\Apps", "folder\tApps"), "absolute"},
        {"folder with ..", Changed("folder\tD:\\Apps", "folder\tD:\\..\\Apps"), "absolute"},
        {"folder a network share", Changed("folder\tD:\\Apps", "folder\t\\\\server\\Apps"),
         "absolute"},
        {"root unknown", Changed("registry\tHKLM", "registry\tHKCR"), "registry"},
        {"key of another program", Changed("Uninstall\\{0A1B", "Run\\{0A1B"), "registry"},
        {"key without GUID", Changed("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}", "Sample"),
         "registry"},
        {"file with ..", Changed("\tSynth.exe", "\t..\\Synth.exe"), "plain path"},
        {"file absolute", Changed("\tSynth.exe", "\tC:\\Windows\\Synth.exe"), "plain path"},
        {"file on another drive relative", Changed("\tSynth.exe", "\tC:Synth.exe"), "plain path"},
        {"file with a leading \\", Changed("\tSynth.exe", "\t\\Synth.exe"), "plain path"},
        {"file a device", Changed("\tSynth.exe", "\tdata\\NUL.txt"), "plain path"},
        {"file with a stream", Changed("\tSynth.exe", "\tSynth.exe:evil"), "plain path"},
        {"file with /", Changed("\tSynth.exe", "\tdata/../../x"), "plain path"},
        {"folder with ..", Changed("dir\tdata\r\n", "dir\t..\r\n"), "plain path"},
        {"size not a number", Changed("\t40000\t", "\t-1\t"), "file line"},
        {"size with a leading zero", Changed("\t40000\t", "\t040000\t"), "file line"},
        {"size beyond 64 bits", Changed("\t40000\t", "\t18446744073709551616\t"), "file line"},
        {"CRC in lower case", Changed("89ABCDEF", "89abcdef"), "file line"},
        {"CRC too short", Changed("89ABCDEF", "89ABCDE"), "file line"},
        {"no folder", Changed("folder\tD:\\Apps\\Sample Synth\r\n", ""), "count"},
        {"four plug-in links", Changed("link\t", "link\tA\r\nlink\tB\r\nlink\tC\r\nlink\t"),
         "plug-in link"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallRecord read;
        std::string error;
        EXPECT_FALSE(uninstaller::ParseInstallRecord(c.bytes, read, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Without a folder line, once the count agrees.
    std::string no_folder = Changed("folder\tD:\\Apps\\Sample Synth\r\n", "");
    // Removing a line alone trips the count check, as the "no folder" case in the table shows.
    // Lowering the count from 13 to 12 lets the parser get as far as noticing that the folder is
    // missing.
    no_folder.replace(no_folder.find("end\t13"), 6, "end\t12");
    TInstallRecord read;
    std::string error;
    EXPECT_FALSE(uninstaller::ParseInstallRecord(no_folder, read, error));
    EXPECT_NE(error.find("no folder"), std::string::npos) << error;
}

TEST(InstallRecord, PlainRelativePath_AndUninstallKey) {
    // These come close to the rules without breaking them: dots inside a name, a leading dot, a
    // name that merely begins like a device, and a COM number outside the reserved ones.
    for (const char* good : {"a", "a\\b.txt",
                             "Gr\xC3\xBC\xC3\x9F"
                             "e\\x y.txt",
                             ".hidden", "a..b", "CONSOLE.txt", "COM0"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(uninstaller::IsPlainRelativePath(good));
    }
    // Windows drops a trailing dot or space, so "a." and "a " would name a different file than
    // they say. Device names are refused in either case, with an extension, and as a later part of
    // the path.
    for (const char* bad :
         {"",     ".",        "..",     "a\\..\\b", "\\a", "a\\", "a\\\\b", "C:\\a",
          "C:a",  "a/b",      "a:b",    "a\tb",     "a.",  "a ",  "con",    "aux.txt",
          "LPT1", "com9.log", "a\\NUL", "a*b",      "a?b", "a|b", "a\"b",   "a<b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(uninstaller::IsPlainRelativePath(bad));
    }
    EXPECT_TRUE(uninstaller::IsUninstallEntryKey(kKey));
    const std::string key = kKey;
    // In order: no leading backslash, a subkey, a wrong closing bracket, a lower-case hex digit in
    // place of the last one, and a key that stops short of the uninstall entries.
    for (const std::string& bad :
         {key.substr(1), key + "\\Sub", key.substr(0, key.size() - 1) + "]",
          key.substr(0, key.size() - 2) + "f}", std::string("\\SOFTWARE\\Microsoft\\Windows")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(uninstaller::IsUninstallEntryKey(bad));
    }
}

TEST(InstallRecord, PluginLinkPaths_AsTheInstallersCommandMakesThem) {
    // The base folder is given with its trailing backslash, and the results contain no doubled
    // one. The vectors are compared in order, so the sequence of the three folders is part of the
    // contract.
    EXPECT_EQ(uninstaller::PluginLinkPaths("Sample Synth", "C:\\Program Files\\"),
              (std::vector<std::string>{"C:\\Program Files\\VSTPlugins\\Sample Synth",
                                        "C:\\Program Files\\Steinberg\\VSTPlugins\\Sample Synth",
                                        "C:\\Program Files\\Common Files\\VST3\\Sample Synth"}));
}

}  // namespace
