// Standard streams of the setupkit tool: output collected in a buffer and written in large
// blocks (a listing of 100,000 items costs a handful of writes, never a flush per line),
// messages on standard error, whether a stream is a terminal, and the terminal questions of
// the spanned-set disk requests.
// Text is UTF-8; on Windows a console gets it as UTF-16 and a pipe or file as UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace setupkit {

// Standard output behind a buffer. Append grows the buffer; FlushIfFull writes it once it
// holds a block (call it at line ends so that a console never sees half a character).
class TOutput {
  public:
    TOutput();
    ~TOutput();  // flushes what is left, ignoring errors (call Flush to see them)
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    std::string& Buffer() { return buffer_; }
    void Append(std::string_view text) { buffer_.append(text); }
    void FlushIfFull() {
        if (buffer_.size() >= kBlockBytes) {
            Flush();
        }
    }
    // Writes the buffer out; false (and every later Flush false) when the system refused.
    bool Flush();

    static constexpr std::size_t kBlockBytes = 1024 * 1024;

  private:
    std::string buffer_;
    bool failed_ = false;
};

// Writes `text` to standard error at once.
void WriteError(std::string_view text);

// Whether standard input is an interactive terminal (a console on Windows).
bool StdinIsTerminal();
// Whether standard output / standard error is an interactive terminal (a console on Windows).
bool StdoutIsTerminal();
bool StderrIsTerminal();
// The width of the terminal behind standard error in columns; 80 when it cannot be told.
int StderrColumns();

// The disk prompt of spanned sets for a console program: asks "caption: text [OK/Cancel]" on
// the terminal and answers true for OK; without a terminal it says so on standard error and
// answers false (Cancel), so the request ends in "Process aborted by user".
bool TerminalDiskPrompt(const std::string& caption, const std::string& text);

}  // namespace setupkit
