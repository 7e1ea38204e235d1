// Standard streams of the setupkit tool (see console.h). POSIX writes with write(2); Windows
// writes bytes with WriteFile, or UTF-16 with WriteConsoleW when the handle is a console,
// so that names show correctly whatever the console's code page.
#include "console.h"

#include <algorithm>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "rtl/strings.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace setupkit {
namespace {

#ifdef _WIN32
bool WriteAll(DWORD which, std::string_view text) {
    HANDLE handle = GetStdHandle(which);
    // A null handle means the process has no such standard stream; the invalid value means the
    // query failed.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return false;
    }
    DWORD mode = 0;
    // Succeeds only for a console. Output redirected to a file or pipe goes on to the byte loop
    // below and stays UTF-8.
    if (GetConsoleMode(handle, &mode)) {
        const std::u16string wide = rtl::Utf8ToUtf16(text);
        const auto* data = reinterpret_cast<const wchar_t*>(wide.data());
        std::size_t done = 0;
        while (done < wide.size()) {
            // At most 16,384 UTF-16 units go into one call: 40,000 units are offered as 16,384,
            // 16,384 and 7,232. The position advances by what was written, which may be less.
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
            DWORD written = 0;
            if (!WriteConsoleW(handle, data + done, chunk, &written, nullptr) || written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // The cap keeps the size within a DWORD, which is narrower than size_t on 64-bit systems.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        DWORD written = 0;
        // Success with nothing written counts as failure; otherwise the loop would never end.
        if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}
#else
bool WriteAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, for example on a pipe, so the loop goes on from
        // the count returned. A call interrupted by a signal before writing anything is repeated.
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}
#endif

#ifdef _WIN32
constexpr DWORD kStdout = STD_OUTPUT_HANDLE;
constexpr DWORD kStderr = STD_ERROR_HANDLE;
#else
constexpr int kStdout = 1;
constexpr int kStderr = 2;
#endif

// One line from standard input without its line break; false at the end of the input.
bool ReadAnswer(std::string& line) {
    line.clear();
    char chunk[256];
    // fgets returns at most 255 characters at a time; a longer line is put together from several
    // pieces until its line break arrives.
    while (std::fgets(chunk, sizeof chunk, stdin) != nullptr) {
        line += chunk;
        if (!line.empty() && line.back() == '\n') {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            return true;
        }
    }
    // A last line without a line break still counts as an answer.
    return !line.empty();
}

std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

TOutput::TOutput() { buffer_.reserve(kBlockBytes + 4096); }

// The result is lost here, so a caller that must know whether the output arrived calls Flush
// first.
TOutput::~TOutput() { Flush(); }

bool TOutput::Flush() {
    // A failure is permanent: later flushes drop their text without trying to write and keep
    // returning false.
    if (!failed_ && !buffer_.empty()) {
        failed_ = !WriteAll(kStdout, buffer_);
    }
    buffer_.clear();
    return !failed_;
}

// The result is ignored because there is no further place to report a failure.
void WriteError(std::string_view text) { WriteAll(kStderr, text); }

bool StdinIsTerminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return isatty(0) == 1;
#endif
}

bool StdoutIsTerminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
    return isatty(1) == 1;
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return isatty(2) == 1;
#endif
}

int StderrColumns() {
    constexpr int kDefaultColumns = 80;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    // Measures the visible window, not the scroll buffer behind it. Both edges are inclusive: left
    // 0 and right 119 make 120 columns.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) &&
        info.srWindow.Right > info.srWindow.Left) {
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
#else
    winsize size = {};
    // A terminal that does not know its size reports 0 columns; the default serves then, and also
    // when standard error is no terminal.
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return kDefaultColumns;
}

bool TerminalDiskPrompt(const std::string& caption, const std::string& text) {
    // Without this check, piped or redirected input would be consumed as answers.
    if (!StdinIsTerminal()) {
        WriteError("setupkit: " + caption + ": " + text +
                   " (standard input is not a terminal, so the request is cancelled)\n");
        return false;
    }
    std::string answer;
    // Asks again after any answer not recognised below. Case does not matter, so "Cancel" and "C"
    // both cancel.
    for (;;) {
        WriteError(caption + ": " + text + " [OK/Cancel] ");
        if (!ReadAnswer(answer)) {
            WriteError("\n");
            return false;  // end of input: nobody is there to insert a disk
        }
        const std::string word = Lowered(answer);
        if (word.empty() || word == "ok" || word == "o") {
            return true;
        }
        if (word == "cancel" || word == "c") {
            return false;
        }
    }
}

}  // namespace setupkit
