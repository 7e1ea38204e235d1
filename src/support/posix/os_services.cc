// The POSIX stand-in of the operating-system seam, so that the native build runs: processes
// start through posix_spawnp from a Windows command line split by the C run time's rules;
// the registry is kept in memory, or as one file per value below the folder named by
// SETUP_REGISTRY_DIR; special folders follow XDG and HOME; the administrator is root; there
// is no elevation prompt (it is always declined) and no 32-bit emulation.
#include "support/os_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "rtl/system.h"

extern char** environ;

namespace support {

namespace {

// Whether `program` is an executable file, searched on PATH as posix_spawnp searches when the
// name has no '/'. POSIX lets posix_spawnp report a program that cannot be started as a child
// that exits with 127 (so it does under qemu user-mode emulation): asking first keeps that a
// failure to start.
bool Executable(const std::string& program) {
    if (program.empty()) {
        return false;
    }
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (::access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits a Windows command line as the C run time does: the program name runs to the first
// blank, or between double quotes when it starts with one (no escapes there); in each later
// argument 2n backslashes before a double quote give n backslashes and the quote toggles
// quoting, 2n + 1 give n backslashes and a literal quote, other backslashes are literal, and
// a doubled quote inside quotes is one literal quote.
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    std::string program;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') {
            program.push_back(line[i++]);
        }
        if (i < line.size()) {
            ++i;
        }
    } else {
        while (i < line.size() && !IsBlank(line[i])) {
            program.push_back(line[i++]);
        }
    }
    arguments.push_back(std::move(program));
    for (;;) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument.push_back('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument.push_back('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || !IsBlank(line[i]))) {
                    argument.push_back(line[i++]);
                }
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// The exit code of a waited-for child in the Windows manner: its status, or 128 plus the
// signal that ended it.
int ExitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

std::string HomeFolder() { return rtl::GetEnvironmentVariableText("HOME"); }

// An XDG folder from its variable, else HOME + `fallback`; empty without either.
std::string XdgFolder(const char* variable, const char* fallback) {
    std::string folder = rtl::GetEnvironmentVariableText(variable);
    if (folder.empty()) {
        const std::string home = HomeFolder();
        if (!home.empty()) {
            folder = home + fallback;
        }
    }
    return folder;
}

// Splits a registry key path at "\" into folder names; false when a part is empty, "." or ".."
// (it would not name a sub-folder of the store).
bool KeyParts(std::string_view key, std::vector<std::string>& parts) {
    parts.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = key.find('\\', start);
        const std::string_view part =
            key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            return false;
        }
        parts.emplace_back(part);
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

using MemoryKey = std::map<std::string, std::string>;

// A key of the in-memory store.
class MemoryRegistryKey final : public IRegistryKey {
  public:
    explicit MemoryRegistryKey(MemoryKey& values) : values_(values) {}
    bool WriteString(std::string_view name, std::string_view value) override {
        values_[std::string(name)] = std::string(value);
        return true;
    }
    // A DWORD is kept as its decimal text.
    bool WriteDword(std::string_view name, std::uint32_t value) override {
        return WriteString(name, std::to_string(value));
    }

  private:
    MemoryKey& values_;
};

// A key of the file store: a folder holding one file per value, named after the value.
class FileRegistryKey final : public IRegistryKey {
  public:
    explicit FileRegistryKey(std::string folder) : folder_(std::move(folder)) {}
    bool WriteString(std::string_view name, std::string_view value) override {
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            return false;
        }
        const std::string path = folder_ + "/" + std::string(name);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            return false;
        }
        const bool written = std::fwrite(value.data(), 1, value.size(), file) == value.size();
        return std::fclose(file) == 0 && written;
    }
    // A DWORD is kept as its decimal text.
    bool WriteDword(std::string_view name, std::uint32_t value) override {
        return WriteString(name, std::to_string(value));
    }

  private:
    std::string folder_;
};

// Default colours of the standard Windows scheme, indexed by COLOR_* number, as 0x00BBGGRR.
constexpr std::uint32_t kSystemColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x544E43, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};

class PosixOsServices final : public IOsServices {
  public:
    std::unique_ptr<IRegistryKey> CreateRegistryKey(TRootKey root, std::string_view key) override {
        std::vector<std::string> parts;
        if (!KeyParts(key, parts)) {
            return nullptr;
        }
        const char* root_name =
            root == TRootKey::rkLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
        const std::string store = rtl::GetEnvironmentVariableText("SETUP_REGISTRY_DIR");
        if (store.empty()) {
            std::string path = root_name;
            for (const std::string& part : parts) {
                path += "\\" + part;
            }
            return std::make_unique<MemoryRegistryKey>(memory_registry_[path]);
        }
        std::string folder = store + "/" + root_name;
        for (const std::string& part : parts) {
            folder += "/" + part;
        }
        if (!rtl::ForceDirectories(folder)) {
            return nullptr;
        }
        return std::make_unique<FileRegistryKey>(folder);
    }

    bool ReadRegistryText(TRootKey root, std::string_view key, std::string_view name,
                          std::string& value) override {
        std::string path;
        if (!StorePath(root, key, path)) {
            return false;
        }
        if (rtl::GetEnvironmentVariableText("SETUP_REGISTRY_DIR").empty()) {
            const auto found_key = memory_registry_.find(path);
            if (found_key == memory_registry_.end()) {
                return false;
            }
            const auto found = found_key->second.find(std::string(name));
            if (found == found_key->second.end()) {
                return false;
            }
            value = found->second;
            return true;
        }
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            return false;
        }
        std::FILE* file = std::fopen((path + "/" + std::string(name)).c_str(), "rb");
        if (file == nullptr) {
            return false;
        }
        std::string text;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        const bool read = std::ferror(file) == 0;
        std::fclose(file);
        if (read) {
            value = std::move(text);
        }
        return read;
    }

    bool DeleteRegistryKey(TRootKey root, std::string_view key) override {
        std::string path;
        if (!StorePath(root, key, path)) {
            return false;
        }
        if (rtl::GetEnvironmentVariableText("SETUP_REGISTRY_DIR").empty()) {
            const std::string prefix = path + "\\";
            for (const auto& [other, values] : memory_registry_) {
                if (other.compare(0, prefix.size(), prefix) == 0) {
                    return false;  // a sub-key
                }
            }
            memory_registry_.erase(path);
            return true;
        }
        if (!rtl::DirectoryExists(path)) {
            return true;
        }
        // The key's folder holds one file per value; a sub-folder is a sub-key.
        DIR* folder = opendir(path.c_str());
        if (folder == nullptr) {
            return false;
        }
        std::vector<std::string> values;
        bool sub_key = false;
        while (const dirent* entry = readdir(folder)) {
            const std::string entry_name = entry->d_name;
            if (entry_name == "." || entry_name == "..") {
                continue;
            }
            if (rtl::DirectoryExists(path + "/" + entry_name)) {
                sub_key = true;
            }
            values.push_back(path + "/" + entry_name);
        }
        closedir(folder);
        if (sub_key) {
            return false;
        }
        for (const std::string& value : values) {
            std::remove(value.c_str());
        }
        return rtl::RemoveDir(path);
    }

    std::string FolderPath(int csidl) override {
        std::string folder;
        switch (csidl) {
            case kCsidlDesktopDirectory:
                folder = XdgFolder("XDG_DESKTOP_DIR", "/Desktop");
                break;
            case kCsidlLocalAppData:
                folder = XdgFolder("XDG_DATA_HOME", "/.local/share");
                break;
            case kCsidlProgramFiles:
                folder = "/opt";
                break;
            default:
                return {};
        }
        if (folder.empty() || !rtl::ForceDirectories(folder)) {
            return {};
        }
        return folder;
    }

    std::string DesktopFolder() override {
        const std::string folder = XdgFolder("XDG_DESKTOP_DIR", "/Desktop");
        return !folder.empty() && rtl::DirectoryExists(folder) ? folder : std::string();
    }

    bool ShellExecuteRequest(const TShellExecuteRequest& /*request*/) override {
        // There is no elevation prompt here: it counts as declined.
        return false;
    }

    int ShellExecuteAndWait(const TShellExecuteRequest& /*request*/) override {
        return -1;  // declined, as above
    }

    void ShellOpen(std::string_view file) override {
        const pid_t child = Spawn(SplitCommandLine("xdg-open " + std::string(file)));
        if (child > 0) {
            running_.push_back(child);
        }
    }

    bool SaveShellLink(const TShellLinkRequest& request) override {
        // A text stand-in for the link file; as on Windows, a failed save is not reported.
        std::FILE* file = std::fopen(rtl::NativePath(request.link_file).c_str(), "wb");
        if (file != nullptr) {
            const std::string text =
                "Target=" + request.target + "\nWorkingDirectory=" + request.work_folder +
                "\nRunAsAdministrator=" + (request.run_as_administrator ? "1" : "0") + "\n";
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        return true;
    }

    bool IsAdministratorsMember() override { return geteuid() == 0; }

    bool IsWow64Process() override { return false; }

    std::vector<std::string> KeyboardLayoutNames(std::size_t max_layouts) override {
        // One layout: the language of the user's locale.
        std::vector<std::string> names;
        if (max_layouts == 0) {
            return names;
        }
        std::string locale;
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            locale = rtl::GetEnvironmentVariableText(variable);
            if (!locale.empty()) {
                break;
            }
        }
        const std::string language = locale.substr(0, locale.find_first_of("_.@"));
        static const std::map<std::string, std::string> kLanguageNames = {
            {"C", "English"},    {"POSIX", "English"}, {"", "English"},      {"en", "English"},
            {"fa", "Persian"},   {"de", "German"},     {"fr", "French"},     {"es", "Spanish"},
            {"it", "Italian"},   {"nl", "Dutch"},      {"pt", "Portuguese"}, {"ru", "Russian"},
            {"uk", "Ukrainian"}, {"pl", "Polish"},     {"tr", "Turkish"},    {"ar", "Arabic"},
            {"he", "Hebrew"},    {"zh", "Chinese"},    {"ja", "Japanese"},   {"ko", "Korean"},
        };
        const auto found = kLanguageNames.find(language);
        names.push_back(found != kLanguageNames.end() ? found->second : std::string());
        return names;
    }

    int StartProcess(std::string_view command_line, TShowMode /*show*/, TWaitMode wait) override {
        std::vector<std::string> arguments = SplitCommandLine(command_line);
        if (arguments.front().empty()) {
            return -1;
        }
        arguments.front() = rtl::NativePath(arguments.front());
        const pid_t child = Spawn(arguments);
        if (child < 0) {
            return -1;
        }
        int status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(child, &status, wait == TWaitMode::wmWait ? 0 : WNOHANG);
        } while (waited < 0 && errno == EINTR);
        if (waited == child) {
            return ExitCode(status);
        }
        running_.push_back(child);
        return 0;
    }

    bool CreateGuid(TGuid& guid) override {
        unsigned char bytes[16] = {};
        const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (source < 0) {
            return false;
        }
        std::size_t got = 0;
        while (got < sizeof(bytes)) {
            const ssize_t n = read(source, bytes + got, sizeof(bytes) - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        close(source);
        if (got != sizeof(bytes)) {
            return false;
        }
        guid.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
                     static_cast<std::uint32_t>(bytes[1]) << 16 |
                     static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
        // RFC 4122 version 4 (random): the version nibble is 4 and the variant bits are 10.
        guid.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
        guid.data3 = static_cast<std::uint16_t>(0x4000 | ((bytes[6] & 0x0F) << 8) | bytes[7]);
        guid.data4[0] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3F));
        for (std::size_t i = 1; i < sizeof(guid.data4); ++i) {
            guid.data4[i] = bytes[8 + i];
        }
        return true;
    }

    std::uint32_t SystemColor(int index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= std::size(kSystemColors)) {
            return 0;
        }
        return kSystemColors[index];
    }

    // POSIX files have no sharing modes: nothing is ever in use.
    TFileUse FileUse(std::string_view) override { return {}; }
    bool CloseProgramsUsing(const std::vector<std::string>&) override { return true; }

  private:
    // Where `key` below `root` is kept: the in-memory store's name, or the folder of the file
    // store. False for a key that names no sub-key of the store.
    static bool StorePath(TRootKey root, std::string_view key, std::string& path) {
        std::vector<std::string> parts;
        if (!KeyParts(key, parts)) {
            return false;
        }
        const char* root_name =
            root == TRootKey::rkLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
        const std::string store = rtl::GetEnvironmentVariableText("SETUP_REGISTRY_DIR");
        const char separator = store.empty() ? '\\' : '/';
        path = store.empty() ? std::string(root_name) : store + "/" + root_name;
        for (const std::string& part : parts) {
            path += separator + part;
        }
        return true;
    }

    // Starts `arguments` (program first, searched on PATH); the pid, or -1. Reaps children
    // that ended since an earlier call that did not wait for them.
    pid_t Spawn(const std::vector<std::string>& arguments) {
        ReapEnded();
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_t child = 0;
        if (arguments.empty() || !Executable(arguments.front())) {
            return -1;
        }
        if (posix_spawnp(&child, argv.front(), nullptr, nullptr, argv.data(), environ) != 0) {
            return -1;
        }
        return child;
    }

    void ReapEnded() {
        std::vector<pid_t> still_running;
        for (const pid_t child : running_) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == 0) {
                still_running.push_back(child);
            }
        }
        running_ = std::move(still_running);
    }

    std::map<std::string, MemoryKey> memory_registry_;
    std::vector<pid_t> running_;
};

}  // namespace

IOsServices& PlatformOsServices() {
    static PosixOsServices services;
    return services;
}

}  // namespace support
