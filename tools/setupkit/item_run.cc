// The command line, failure texts and item report shared by test and extract (see
// item_run.h). The bar is one line on standard error rewritten in place with a carriage
// return; every other line written while it is shown first wipes it, so the bar never ends
// up inside a message.
#include "item_run.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "commands.h"
#include "rtl/exceptions.h"
#include "rtl/system.h"
#include "zip/methods.h"

namespace setupkit {
namespace {

constexpr uint64_t kRedrawMs = 250;  // at most four drawings a second
// One cell stands for 5 percent; the cell count is cut down, so a cell fills only when its 5
// percent are complete.
constexpr int kBarCells = 20;
constexpr std::size_t kListWordColumns = 10;  // "extracted " and "FAILED    " line up

// Number of characters (code points) of UTF-8 text: every byte that is not a continuation.
std::size_t Columns(std::string_view text) {
    // The cast matters where char is signed, and the mask 0xC0 picks out bytes of the form
    // 10xxxxxx, which continue a character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The last `columns` characters of `text` behind "...", when it is wider than that.
std::string Tail(const std::string& text, std::size_t columns) {
    if (Columns(text) <= columns) {
        return text;
    }
    // No room for a character behind the dots: a width of 2 gives "..".
    if (columns <= 3) {
        return std::string(columns, '.');
    }
    // Walks back from the end and counts only lead bytes, so the cut never splits a character.
    // With "abcdefgh" and 6 columns, three characters are kept and the result is "...fgh".
    std::size_t start = text.size();
    for (std::size_t kept = 0; start > 0 && kept < columns - 3;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
            ++kept;
        }
    }
    return "..." + text.substr(start);
}

}  // namespace

TItemCommandLine ParseItemCommandLine(std::string_view command,
                                      const std::vector<std::string>& args, TItemOptions options) {
    const std::string prefix = std::string(command) + ": ";
    TItemCommandLine line;
    bool level_given = false;
    bool password_given = false;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            line.operands.push_back(arg);
            continue;
        }
        // The value of an option that takes one: the next argument, whatever it looks like.
        const auto value = [&](const char* what) -> const std::string& {
            if (i + 1 >= args.size()) {
                throw EUsageError(prefix + arg + " needs " + what);
            }
            return args[++i];
        };
        if (arg == "--") {
            options_done = true;
        } else if (arg == "-q" || arg == "-v") {
            const TReportLevel wanted =
                arg == "-q" ? TReportLevel::rlQuiet : TReportLevel::rlVerbose;
            if (level_given && wanted != line.level) {
                throw EUsageError(prefix + "-q and -v cannot be combined");
            }
            line.level = wanted;
            level_given = true;
        } else if (arg == "-P") {
            line.password = value("a PASSWORD");
            password_given = true;
        } else if (arg == "-j") {
            const std::string& text = value("a number of threads");
            unsigned threads = 0;
            for (char c : text) {
                if (c < '0' || c > '9' || threads > 1000) {
                    threads = 0;
                    break;
                }
                threads = threads * 10 + static_cast<unsigned>(c - '0');
            }
            if (threads == 0 || threads > 1024) {
                throw EUsageError(prefix + "-j needs a number of threads from 1 to 1024");
            }
            line.threads = threads;
        } else if (options == TItemOptions::ioExtract && arg == "-d") {
            if (line.directory_given) {
                throw EUsageError(prefix + "only one -d DIR may be given");
            }
            line.directory = value("a DIR");
            line.directory_given = true;
        } else if (options == TItemOptions::ioExtract && arg == "-x") {
            line.exclusions.push_back(value("EXCLUDE_MASKS"));
        } else {
            throw EUsageError(prefix + "unknown option '" + arg + "'");
        }
    }
    if (!password_given) {
        line.password = rtl::GetEnvironmentVariableText("SETUPKIT_PASSWORD");
    }
    return line;
}

// `error` must not be null, since rethrowing a null pointer is undefined. The handlers go from
// special to general: std::bad_alloc derives from std::exception and would otherwise never reach
// its own text.
std::string ExceptionMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const rtl::Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string ItemFailureMessage(zip::TAbErrorClass error_class, int32_t error_code,
                               std::exception_ptr error) {
    if (error) {
        const zip::TAbErrorInfo info = zip::ConvertException(error);
        if (info.error_class == error_class && info.error_code == error_code) {
            const std::string message = ExceptionMessage(error);
            // An exception without a text falls through to the message table.
            if (!message.empty()) {
                return message;
            }
        }
    }
    return zip::ErrorClassText(error_class, error_code);
}

std::string ItemMethodMessage(const zip::TAbZipItem& item, const std::string& message) {
    const uint16_t method = item.CompressionMethod();
    if (zip::MethodDecoder(method) != zip::mdNone) {
        return message;
    }
    return zip::UnsupportedMethodText(method);
}

void AddItemBytes(int64_t& total, const zip::TAbArchiveItem& item) {
    if (!item.IsDirectory() && item.UncompressedSize() > 0) {
        // `total` must not be negative, or the subtraction could overflow. With total at INT64_MAX
        // - 10, an item of 25 bytes adds only 10.
        total += std::min(item.UncompressedSize(), INT64_MAX - total);
    }
}

std::string PrintableName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole; a line feed
        // becomes \x0a. A backslash is not escaped, so the result is for display and cannot be
        // turned back into the name.
        if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

TItemReport::TItemReport(TReportLevel level, int item_count, int64_t total_bytes)
    : level_(level), item_count_(item_count), total_bytes_(total_bytes) {
    bar_shown_ = level != TReportLevel::rlQuiet && StderrIsTerminal();
    if (bar_shown_) {
        // The lower bound keeps columns_ - 1 positive for the widths computed in Draw and
        // ClearBar.
        columns_ = std::max(StderrColumns(), 20);
        flush_lines_ = StdoutIsTerminal();
    }
}

TItemReport::~TItemReport() {
    ClearBar();
    out_.Flush();
}

void TItemReport::Begin(std::string_view name, int64_t size_bytes) {
    // Closes an item the caller left open. This must come first, because End still needs the old
    // name, size and failure mark.
    End();
    in_item_ = true;
    item_failed_ = false;
    item_name_.assign(name);
    item_bytes_ = std::max<int64_t>(size_bytes, 0);
    item_percent_ = 0;
    if (bar_shown_) {
        Draw();
    }
}

void TItemReport::Progress(uint8_t percent) {
    item_percent_ = std::min<uint8_t>(percent, 100);
    if (bar_shown_) {
        Draw();
    }
}

void TItemReport::Succeeded(std::string_view word) {
    if (!in_item_) {
        return;
    }
    // A caller may report success even after Failed, as extract does: the item then ends as a
    // failed one and `word` is not used.
    if (item_failed_) {
        End();
        return;
    }
    // Cleared before drawing, so the bytes of this item count once, in done_bytes_, and not again
    // as current progress.
    in_item_ = false;
    ++items_done_;
    done_bytes_ += std::min(item_bytes_, INT64_MAX - done_bytes_);  // sizes are untrusted
    WriteList(word, item_name_);
    if (bar_shown_) {
        Draw();
    }
}

void TItemReport::Failed(std::string_view message) {
    ClearBar();
    // On a shared terminal, list lines already buffered must appear before this message.
    if (flush_lines_) {
        out_.Flush();
    }
    std::string line = "setupkit: ";
    line += PrintableName(item_name_);
    line += ": ";
    line += message;
    line += '\n';
    WriteError(line);
    // Only marks the item; End does the counting, so several messages still make one failed item.
    item_failed_ = true;
}

void TItemReport::Warned(std::string_view message) {
    ClearBar();
    if (flush_lines_) {
        out_.Flush();
    }
    WriteError("setupkit: " + PrintableName(item_name_) + ": warning: " + std::string(message) +
               "\n");
}

void TItemReport::End() {
    if (!in_item_) {
        return;
    }
    in_item_ = false;
    ++items_done_;
    done_bytes_ += std::min(item_bytes_, INT64_MAX - done_bytes_);  // sizes are untrusted
    // An item ended without Failed or Succeeded counts as done but gets no list line.
    if (item_failed_) {
        ++items_failed_;
        WriteList("FAILED", item_name_);
    }
}

// Changes no counter, so the caller must keep track itself that the run went wrong.
void TItemReport::Error(std::string_view message) {
    ClearBar();
    if (flush_lines_) {
        out_.Flush();
    }
    WriteError("setupkit: " + std::string(message) + "\n");
}

void TItemReport::Summary(std::string_view line) {
    if (level_ == TReportLevel::rlQuiet) {
        return;
    }
    ClearBar();
    out_.Append(line);
    out_.Append("\n");
    // Otherwise the line stays in the buffer until the destructor writes it.
    if (flush_lines_) {
        out_.Flush();
    }
}

void TItemReport::WriteList(std::string_view word, std::string_view name) {
    if (level_ != TReportLevel::rlVerbose) {
        return;
    }
    std::string& out = out_.Buffer();
    out += word;
    // Compares before subtracting, since the unsigned difference would wrap for a long word.
    // "FAILED" gets 4 spaces, and a word of 10 or more characters gets one.
    out.append(kListWordColumns > word.size() ? kListWordColumns - word.size() : 1, ' ');
    out += PrintableName(name);
    out += '\n';
    if (flush_lines_) {
        ClearBar();
        out_.Flush();
    } else {
        out_.FlushIfFull();
    }
}

void TItemReport::Draw() {
    const uint64_t now = rtl::GetTickCount64Ms();
    // The first drawing is never held back. ClearBar does not reset the time, so a wiped bar may
    // stay away until the interval has passed.
    if (drawn_ && now - last_draw_ms_ < kRedrawMs) {
        return;
    }
    drawn_ = true;
    last_draw_ms_ = now;
    // Doubles: sizes come from the archive and may be anything up to 2^63.
    double fraction = 0;
    // With 300 of 1000 bytes done and an item of 400 at 50 percent, the fraction is 0.5: 10 cells
    // and "50%". When there are no bytes to count, such as with folders only, finished items are
    // counted instead.
    if (total_bytes_ > 0) {
        const double current =
            in_item_ ? static_cast<double>(item_bytes_) * item_percent_ / 100.0 : 0.0;
        fraction = (static_cast<double>(done_bytes_) + current) / static_cast<double>(total_bytes_);
    } else if (item_count_ > 0) {
        fraction = static_cast<double>(items_done_) / item_count_;
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int cells = static_cast<int>(fraction * kBarCells);
    const int percent = static_cast<int>(fraction * 100);
    std::string line = "\r[";
    line.append(static_cast<std::size_t>(cells), '#');
    line.append(static_cast<std::size_t>(kBarCells - cells), '.');
    line += "] ";
    const std::string percent_text = std::to_string(percent);
    // Pads the number to three places so that the text behind it does not shift.
    line.append(3 - std::min<std::size_t>(percent_text.size(), 3), ' ');
    line += percent_text + "%  " + std::to_string(items_done_) + "/" + std::to_string(item_count_) +
            "  ";
    // The whole line stays below the terminal width, so it never wraps.
    const std::size_t used = Columns(line) - 1;  // the "\r" takes no column
    const auto width = static_cast<std::size_t>(columns_ - 1);
    // The name gets what is left: at 80 columns, "5/12" leaves 79 - 35 = 44 for it. The test also
    // keeps the unsigned subtraction from wrapping.
    if (in_item_ && used < width) {
        line += Tail(PrintableName(item_name_), width - used);
    }
    const std::size_t shown = Columns(line) - 1;
    // Trailing blanks overwrite what a longer name left behind from the previous drawing.
    line.append(width > shown ? width - shown : 0, ' ');
    WriteError(line);
    bar_on_screen_ = true;
}

void TItemReport::ClearBar() {
    if (!bar_on_screen_) {
        return;
    }
    // The second carriage return puts the cursor back at the start, where the next message begins.
    std::string blank = "\r";
    blank.append(static_cast<std::size_t>(columns_ - 1), ' ');
    blank += '\r';
    WriteError(blank);
    bar_on_screen_ = false;
}

}  // namespace setupkit
