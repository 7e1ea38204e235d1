// Helpers every test binary shares (see the header). Everything goes through std::filesystem
// and std::system rather than the project's own rtl, so that the tests inspect the code under
// test with independent means.
#include "test_common.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <system_error>

#include "gtest/gtest.h"

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace test_common {

// Supplies the surroundings of a test: temporary folders, files with chosen contents and ages, the
// fixture list, and runs of outside tools. Paths travel as UTF-8 strings and are converted here
// through std::u8string, so the Windows code page has no say in them. WriteAgedTree builds a tree,
// Snapshot reads one back into a map, and ExpectEntriesIn compares two such maps. RequireAll
// decides whether something missing skips a test or fails it. TPermissionsBind and ScopedEnv
// change the state of the thread or process and put it back in their destructors, so they must
// live as long as the code that relies on them.
std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Gives forward slashes on both platforms, so the keys made by Snapshot can be compared with names
// written in the tests.
std::string GenericUtf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// Tries up to 100 random names. create_directory answers false for a folder that already exists,
// so a folder of someone else is never taken over. If all attempts fail, path_ stays empty and the
// test is marked as failed but goes on.
TempFolder::TempFolder() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        std::filesystem::path candidate =
            base / ("setup-test-" + std::to_string(random()) + "-" + std::to_string(attempt));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = Utf8Of(candidate.make_preferred());
        }
    }
    if (path_.empty()) {
        ADD_FAILURE() << "cannot create a temporary folder under " << Utf8Of(base);
    }
}

// Tests may have taken rights away, and a folder that cannot be listed cannot be emptied, so the
// owner's rights are given back first, from the root down. The error_code overloads keep failures
// from throwing out of the destructor.
TempFolder::~TempFolder() {
    if (path_.empty()) {
        return;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root = FsPath(path_);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    // The iterator enters a folder on the next increment, so the rights added in the loop body
    // arrive in time for it.
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // permissions() follows links, so without this test the rights of a target outside the
        // folder would change.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(root, error);
}

std::string TempFolder::operator/(const std::string& name) const { return JoinPath(path_, name); }

namespace {

// Changes the path in the Windows build alone: elsewhere a backslash is an ordinary character of a
// file name.
void UseBackslashes(std::string& path) {
#ifdef _WIN32
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
#else
    (void)path;
#endif
}

}  // namespace

// The folder must not be empty: "" and "x" give "/x", a path from the root.
std::string JoinPath(const std::string& folder, const std::string& relative) {
    std::string joined = folder + "/" + relative;
    UseBackslashes(joined);
    return joined;
}

// In the Windows build "/srv/zip" becomes "Z:\srv\zip", while a path with a drive letter just gets
// its slashes turned. On Linux the path comes back unchanged.
std::string HostPath(std::string path) {
#ifdef _WIN32
    // Under Wine drive Z: is the Linux root.
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
#endif
    UseBackslashes(path);
    return path;
}

void WriteFile(const std::string& name, const std::string& bytes) {
    std::error_code error;
    // The error is not looked at here: without the parent folder the stream cannot open, and the
    // assertion below reports it. That assertion leaves this function only, and the caller goes
    // on.
    std::filesystem::create_directories(FsPath(name).parent_path(), error);
    std::ofstream out(FsPath(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << name;
}

// A file that cannot be opened gives the same empty text as an empty file, so a test that must
// tell them apart has to check for existence as well.
std::string ReadFile(const std::string& name) {
    std::ifstream in(FsPath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at '\n' and adds no empty line after a final one: "a\n\nb\n" gives "a", "" and "b". A
// '\r' stays at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// An empty answer means no fixtures, whether the variable is unset or empty or its folder has no
// "zip" inside.
std::string FixturesZipDir() {
    const char* root = std::getenv("SETUP_FIXTURES");
    if (root == nullptr || *root == '\0') {
        return {};
    }
    const std::string dir = JoinPath(HostPath(root), "zip");
    std::error_code error;
    return std::filesystem::is_directory(FsPath(dir), error) ? dir : std::string();
}

namespace {

// Reads two digits per byte, so "4a6f" gives "Jo". A single digit left at the end is dropped, and
// a pair that does not start with a hex digit makes std::stoi throw.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::vector<TManifestRow> ReadManifest(const std::string& fixtures_zip_dir) {
    std::vector<TManifestRow> rows;
    const std::vector<std::string> lines =
        Lines(ReadFile(JoinPath(fixtures_zip_dir, "MANIFEST.tsv")));
    for (std::size_t i = 1; i < lines.size(); ++i) {  // line 0 is the header
        const std::string& line = lines[i];
        std::vector<std::string> cells;
        std::stringstream split(line);
        std::string cell;
        while (std::getline(split, cell, '\t')) {
            cells.push_back(cell);
        }
        // getline yields no cell after a final tab, so a row with an empty last column also has
        // too few cells. A bad row fails the test but the remaining rows are still read.
        if (cells.size() != 8) {
            ADD_FAILURE() << "bad manifest line: " << line;
            continue;
        }
        TManifestRow row;
        row.file = cells[0];
        row.entry = cells[1];
        // A name that is not plain text is listed as "hex:" and its bytes: "hex:4a6f" gives the
        // raw name "Jo".
        row.name_is_text = row.entry.rfind("hex:", 0) != 0;
        row.raw_name = row.name_is_text ? row.entry : Unhex(row.entry.substr(4));
        row.method = std::stoi(cells[2]);
        // Flags and CRC are written in hexadecimal, the method, sizes and disk in decimal. The
        // sizes go through stoll since they may exceed 32 bits.
        row.flags = static_cast<uint32_t>(std::stoul(cells[3], nullptr, 16));
        row.crc = static_cast<uint32_t>(std::stoul(cells[4], nullptr, 16));
        row.compressed = std::stoll(cells[5]);
        row.uncompressed = std::stoll(cells[6]);
        row.start_disk = static_cast<uint32_t>(std::stoul(cells[7]));
        // Everything after the second tab: for "a.zip", tab, "x", tab, the rest starts at 5 + 1 +
        // 1 + 1 = 8.
        row.rest = line.substr(cells[0].size() + 1 + cells[1].size() + 1);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Groups neighbouring rows and keeps their order. Rows of one file must stand together in the
// manifest, or the file appears twice in the result.
std::vector<std::pair<std::string, std::vector<TManifestRow>>> ManifestFiles(
    const std::string& fixtures_zip_dir) {
    std::vector<std::pair<std::string, std::vector<TManifestRow>>> files;
    for (TManifestRow& row : ReadManifest(fixtures_zip_dir)) {
        if (files.empty() || files.back().first != row.file) {
            files.emplace_back(row.file, std::vector<TManifestRow>());
        }
        files.back().second.push_back(std::move(row));
    }
    return files;
}

// The name is compared whole, with its folder, except for the generated files, which share a
// prefix. An empty answer means that no password is listed.
std::string FixturePassword(const std::string& file) {
    if (file.rfind("generated/gen-zipcrypto-", 0) == 0) {
        return "secret";
    }
    static const std::map<std::string, std::string> passwords = {
        {"real/sharpcompress-zipcrypto.zip", "test"},
        {"real/sharpcompress-Zip.bzip2.pkware.zip", "test"},
        {"real/sharpcompress-Zip.deflate.pkware.zip", "12345678"},
        {"real/dotnet-PasswordProtected_MixedEncryptions.zip", "S3cur3P@ssw0rd"},
    };
    const auto found = passwords.find(file);
    return found == passwords.end() ? std::string() : found->second;
}

bool HaveTool(const std::string& probe_command) {
#ifdef _WIN32
    (void)probe_command;
    return false;
#else
    // The shell returns a non-zero status for an unknown command, so a tool counts as present if
    // its probe command ends with 0.
    return std::system((probe_command + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

std::string MissingTool(const std::string& tool) {
#ifdef _WIN32
    return tool + " is a Linux tool: not run in the Windows build";
#else
    return tool + " is not installed";
#endif
}

bool RunIn(const std::string& folder, const std::string& command) {
#ifdef _WIN32
    (void)folder;
    (void)command;
    return false;
#else
    // The && keeps the command from running in the wrong folder when cd fails, and the parentheses
    // make the redirection cover a command of several parts. The folder may contain spaces but no
    // single quote.
    const std::string line = "cd '" + folder + "' && (" + command + ") >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
#endif
}

bool RequireAll() {
    const char* value = std::getenv("SETUP_REQUIRE_ALL");
    return value != nullptr && std::string(value) == "1";
}

::testing::TestPartResult::Type MissingOutcome(TMissing what) {
#ifdef _WIN32
    // A Linux tool can never be there in the Windows build, so it is skipped even under
    // SETUP_REQUIRE_ALL=1; missing fixtures still fail.
    if (what == TMissing::kLinuxTool) {
        return ::testing::TestPartResult::kSkip;
    }
#else
    (void)what;
#endif
    return RequireAll() ? ::testing::TestPartResult::kFatalFailure
                        : ::testing::TestPartResult::kSkip;
}

const char* MissingSummary(TMissing what) {
    // Asks MissingOutcome rather than repeating its conditions, so the text and the outcome cannot
    // disagree.
    if (MissingOutcome(what) == ::testing::TestPartResult::kSkip) {
        return "";
    }
    return what == TMissing::kFixtures
               ? "SETUP_REQUIRE_ALL=1 and the shared fixtures are missing"
               : "SETUP_REQUIRE_ALL=1 and a Linux tool or library is missing";
}

// The same size and seed give the same bytes on each platform, because uint32_t wraps at 2^32.
// Seed 0 starts with x = 7, the first step gives 3429651764, and its top byte is 0xCC. The top
// byte is used because the low bits of such a generator repeat after short periods.
std::string Pattern(std::size_t size_bytes, unsigned seed) {
    std::string data(size_bytes, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

#ifndef _WIN32
namespace {

// The calling thread's capability sets (the first 32 capabilities are enough here).
bool GetCapabilities(__user_cap_data_struct (&data)[2]) {
    // Process id 0 means the calling thread. Version 3 of the interface fills two structures,
    // hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

// Root passes permission checks through either of these, so both must go. They are numbers 1 and
// 2, which makes the mask 6 and places them in data[0].
constexpr uint32_t kDacCapabilities = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

// Makes file permissions count for root too. Another user is bound by them already and needs no
// change. The effect is limited to the calling thread, so the checks must run on the thread that
// made this object.
TPermissionsBind::TPermissionsBind() {
    if (geteuid() != 0) {
        ok_ = true;
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (!GetCapabilities(data)) {
        return;
    }
    saved_effective_ = data[0].effective;
    // The permitted set is left alone; it is what allows the destructor to raise the effective set
    // again.
    data[0].effective &= ~kDacCapabilities;
    lowered_ = SetCapabilities(data);
    ok_ = lowered_;
}

TPermissionsBind::~TPermissionsBind() {
    if (!lowered_) {
        return;
    }
    // Reads the sets afresh and replaces just the effective word, so the other sets go back as
    // they are now.
    __user_cap_data_struct data[2] = {};
    if (GetCapabilities(data)) {
        data[0].effective = saved_effective_;
        SetCapabilities(data);
    }
}
#endif

// Text that compresses well, nine words to a line, the same for the same seed. With seed 1 the
// first x is 1103527590; shifted by 16 it is 16838, and 16838 % 10 = 8 picks "stream".
std::string Words(int lines, int seed) {
    static const char* const kWords[] = {"archive", "folder",  "item",    "deflate", "window",
                                         "install", "payload", "catalog", "stream",  "byte"};
    std::string text;
    uint32_t x = static_cast<uint32_t>(seed);
    for (int i = 0; i < lines; ++i) {
        for (int w = 0; w < 9; ++w) {
            x = x * 1103515245u + 12345u;
            text += kWords[(x >> 16) % 10];
            text += w == 8 ? "\n" : " ";
        }
    }
    return text;
}

void Age(const std::string& name, int64_t age_seconds) {
    std::error_code error;
    std::filesystem::last_write_time(
        FsPath(name),
        std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_seconds), error);
    ASSERT_FALSE(error) << name << ": " << error.message();
}

// Each file is 7919 seconds older than the one before, so swapped times stand out. Two files from
// age 100 get 100 and 8019, and the result 15938 can start the next call. The two empty folders
// keep their current times.
int64_t WriteAgedTree(const std::string& root,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      int64_t age_seconds) {
    for (const auto& [name, bytes] : files) {
        WriteFile(JoinPath(root, name), bytes);
        Age(JoinPath(root, name), age_seconds);
        age_seconds += 7919;
    }
    std::error_code error;
    std::filesystem::create_directories(FsPath(JoinPath(root, "emptydir")), error);
    std::filesystem::create_directories(FsPath(JoinPath(root, "outer/empty inner")), error);
    return age_seconds;
}

// Lists folders as well as files, so empty folders can be compared too. A root that does not exist
// makes the iterator throw.
std::map<std::string, TEntry> Snapshot(const std::string& root) {
    std::map<std::string, TEntry> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(root))) {
        TEntry e;
        e.folder = entry.is_directory();
        e.time = entry.last_write_time();
        if (!e.folder) {
            e.bytes = ReadFile(GenericUtf8Of(entry.path()));
        }
        entries[GenericUtf8Of(entry.path().lexically_relative(FsPath(root)))] = std::move(e);
    }
    return entries;
}

// Checks that every expected entry is present; further entries in `got` are not reported.
void ExpectEntriesIn(const std::map<std::string, TEntry>& expected,
                     const std::map<std::string, TEntry>& got, TTimeCheck times) {
    for (const auto& [name, entry] : expected) {
        SCOPED_TRACE(name);
        const auto found = got.find(name);
        if (found == got.end()) {
            ADD_FAILURE() << "missing";
            continue;
        }
        EXPECT_EQ(found->second.folder, entry.folder);
        // A plain comparison, so that a difference does not print the whole contents of both
        // files.
        EXPECT_TRUE(found->second.bytes == entry.bytes) << "contents differ";
        if (times == TTimeCheck::kAll || (times == TTimeCheck::kFiles && !entry.folder)) {
            // The cast drops fractions, so a difference of 2.9 seconds still passes. ZIP's DOS
            // times advance in steps of two seconds.
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(found->second.time - entry.time);
            EXPECT_LE(std::abs(seconds.count()), 2)
                << "time differs by " << seconds.count() << " s";
        }
    }
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before Set, since changing the environment may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    Set(value);
}

ScopedEnv::~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

void ScopedEnv::Set(const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and "" have the same effect; on
    // Linux "" leaves it set but empty.
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value) {
        setenv(name_.c_str(), value, 1);
    } else {
        unsetenv(name_.c_str());
    }
#endif
}

}  // namespace test_common
