// Helpers of the setupkit tests (see the header). The child process writes into two files of
// a private folder, so a large listing can never block on a full pipe.
#include "setupkit_test_util.h"

#include "gtest/gtest.h"
#include "zip/util/abutils.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// POSIX leaves this declaration to the program. Spawn passes it on, so the child sees the
// environment as it is at that moment, including changes a test has made.
extern char** environ;
#endif

namespace setupkit_test {
namespace {

// Emits the low byte first and drops whatever does not fit: Le(0x0314, 2) gives the bytes 14 03.
std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

}  // namespace

// Names and sizes are not checked, and duplicates are written as given. An empty list yields just
// the 22-byte end record.
std::string BuildStoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string archive;
    std::string directory;
    for (const auto& [name, data] : entries) {
        const uint32_t crc = zip::Crc32OfBytes(data);
        // The run of fields that local and central headers share, from version needed to extra
        // field length. The size appears twice because stored data is as long compressed as plain.
        // Time and date are constants, so equal entries give equal bytes.
        const std::string common = Le(20, 2) + Le(0, 2) + Le(0, 2) + Le(0x6000, 2) + Le(0x5A2F, 2) +
                                   Le(crc, 4) + Le(data.size(), 4) + Le(data.size(), 4) +
                                   Le(name.size(), 2) + Le(0, 2);
        // Must come before the local header is appended, while archive.size() is still this
        // entry's offset. With a first entry "a" holding "hi", the second gets 30 + 1 + 2 = 33.
        // The high byte 3 of 0x0314 marks a Unix origin, so the upper half of the attributes,
        // 0x81A4, reads as a regular file with mode 0644.
        directory += "PK\x01\x02" + Le(0x0314, 2) + common + Le(0, 2) + Le(0, 2) + Le(0, 2) +
                     Le(0x81A40000u, 4) + Le(archive.size(), 4) + name;
        archive += "PK\x03\x04" + common + name + data;
    }
    // Taken before the directory is appended, since the end record needs the place where it
    // starts.
    const std::size_t directory_offset = archive.size();
    archive += directory;
    archive += "PK\x05\x06" + Le(0, 2) + Le(0, 2) + Le(entries.size(), 2) + Le(entries.size(), 2) +
               Le(directory.size(), 4) + Le(directory_offset, 4) + Le(0, 2);
    return archive;
}

std::string SetupKitPath() { return test_common::HostPath(SETUPKIT_EXE); }

#ifdef _WIN32
namespace {

std::wstring Wide(const std::string& utf8) {
    // The explicit length keeps a terminator out of the count; empty text gives 0 and an empty
    // result.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

// One argument quoted as the C run time splits a command line: backslashes are literal
// unless they precede a double quote.
std::wstring Quoted(const std::wstring& arg) {
    // Quotes go around every argument, so an empty one still arrives as an argument.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes becomes 2n + 1 before a quote, the last one escaping it, and
        // stays n before other characters: a\"b turns into a\\\"b.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

HANDLE InheritableFile(const std::wstring& name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TRun RunSetupKit(const std::vector<std::string>& args) {
    TempFolder folder;
    const std::string out_name = folder / "stdout";
    const std::string err_name = folder / "stderr";
    TRun run;
    {
        std::wstring command_line = Quoted(Wide(SetupKitPath()));
        for (const std::string& arg : args) {
            command_line += L" " + Quoted(Wide(arg));
        }
        HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
        HANDLE out = InheritableFile(Wide(out_name), GENERIC_WRITE, CREATE_ALWAYS);
        HANDLE err = InheritableFile(Wide(err_name), GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process = {};
        const std::wstring application = Wide(SetupKitPath());
        // CreateProcessW may write into the command line, hence the mutable buffer. TRUE lets the
        // child inherit the three handles.
        if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, nullptr, &startup, &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            // Read only after the wait; a running process would report STILL_ACTIVE.
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            run.exit_code = static_cast<int>(code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            ADD_FAILURE() << "cannot start " << SetupKitPath() << ": error " << GetLastError();
        }
        CloseHandle(in);
        CloseHandle(out);
        CloseHandle(err);
    }
    run.out = ReadFile(out_name);
    run.err = ReadFile(err_name);
    return run;
}
#else
namespace {

// Runs `program` with `args` (argument 0 included), standard input empty.
TRun Spawn(const std::string& program, const std::vector<std::string>& args) {
    TempFolder folder;
    const std::string out_name = folder / "stdout";
    const std::string err_name = folder / "stderr";
    TRun run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // The pointers borrow from `args`, which outlives the spawn call.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. The result then keeps exit code -1 and empty
    // texts.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << spawned;
        return run;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal is reported as a shell does: signal 9 gives 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(out_name);
    run.err = ReadFile(err_name);
    return run;
}

// setupkit's command line: a build for another processor (linux32) runs it under the same
// emulator as the tests.
std::vector<std::string> SetupKitCommand() {
#ifdef SETUPKIT_EMULATOR
    return {SETUPKIT_EMULATOR, SetupKitPath()};
#else
    return {SetupKitPath()};
#endif
}

}  // namespace

TRun RunSetupKit(const std::vector<std::string>& args) {
    std::vector<std::string> argv = SetupKitCommand();
    argv.insert(argv.end(), args.begin(), args.end());
    // The first word is the program to start: the emulator if there is one, otherwise setupkit.
    return Spawn(argv.front(), argv);
}

// The limit is set in the child shell, so the test program keeps its own. It also covers the
// captured stdout and stderr files. exec replaces bash, so the exit status is setupkit's; if
// ulimit fails, setupkit is not started and bash's status comes back.
TRun RunSetupKitWithFileSizeLimit(int limit_kib, const std::vector<std::string>& args) {
    // bash counts ulimit -f in KiB (sh may count 512-byte blocks: bash is asked for).
    std::vector<std::string> argv = {
        "/bin/bash", "-c", "ulimit -f " + std::to_string(limit_kib) + " && exec \"$0\" \"$@\""};
    const std::vector<std::string> command = SetupKitCommand();
    // The first word after the script becomes $0 and the rest "$@", so arguments with spaces pass
    // through unsplit.
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn("/bin/bash", argv);
}
#endif

// Nothing is quoted and a space ends the text: "a b" and "c" give "a b c ", fit for reading but
// not for running.
std::string JoinArgs(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += arg + " ";
    }
    return text;
}

}  // namespace setupkit_test
