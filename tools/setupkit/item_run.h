// What `setupkit test` and `setupkit extract` share: their command line (-q, -v, -P and the
// password from the environment), the text of an item failure, and the report of a run over
// the items: a progress bar on standard error when it is a terminal (redrawn a few times a
// second at most, so its cost does not depend on the number of events), the -v list of
// items on standard output and one line per failure on standard error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "zip/archive.h"
#include "zip/errors.h"

namespace setupkit {

enum class TReportLevel { rlQuiet, rlNormal, rlVerbose };

// The parsed command line of test or extract. Options may come before, between or after the
// operands; "--" ends the options.
struct TItemCommandLine {
    TReportLevel level = TReportLevel::rlNormal;
    // -P PASSWORD, else the environment variable SETUPKIT_PASSWORD; empty for none.
    std::string password;
    bool directory_given = false;
    std::string directory;                // -d DIR
    std::vector<std::string> exclusions;  // each -x EXCLUDE_MASKS
    // -j N: the worker threads items are decoded on (0: one per processor; 1: none).
    unsigned threads = 0;
    std::vector<std::string> operands;
};

// Which options a command takes besides -q, -v and -P.
enum class TItemOptions { ioTestOnly, ioExtract };

// Parses the arguments of `command` ("test" or "extract"); raises EUsageError for an unknown
// or incomplete option and for -q with -v.
TItemCommandLine ParseItemCommandLine(std::string_view command,
                                      const std::vector<std::string>& args, TItemOptions options);

// The text of an item failure reported as `error_class` and `error_code`: the message of
// `error` (the exception being handled when the failure was reported, may be null) when it
// classifies as that class and code, else the message table's text for the class and code.
std::string ItemFailureMessage(zip::TAbErrorClass error_class, int32_t error_code,
                               std::exception_ptr error);
// The message of any exception (e.g. from a catch (...) block); "unknown error" for one that
// is not a std::exception.
std::string ExceptionMessage(std::exception_ptr error);

// The failure text of an item whose method this engine does not decode, naming the method
// (AES: "the item uses AES encryption, which this engine does not decode"); `message` (the
// engine's text) for any other item.
std::string ItemMethodMessage(const zip::TAbZipItem& item, const std::string& message);

// Adds the bytes `item` will produce (its uncompressed size; 0 for a folder) to `total`.
// Sizes come from the archive: the sum saturates instead of overflowing.
void AddItemBytes(int64_t& total, const zip::TAbArchiveItem& item);

// A name as it is printed: UTF-8 with its control characters as \xNN.
std::string PrintableName(std::string_view name);

// The report of one run over the items of an archive. Items are handled one at a time:
// Begin, any number of Progress, then Succeeded or Failed (several Failed are allowed; the
// item counts once). The bar is drawn only at level rlNormal or rlVerbose when standard
// error is a terminal.
class TItemReport {
  public:
    // `item_count` and `total_bytes`: what the run is going to handle, for the bar.
    TItemReport(TReportLevel level, int item_count, int64_t total_bytes);
    ~TItemReport();  // clears the bar and writes out the -v list
    TItemReport(const TItemReport&) = delete;
    TItemReport& operator=(const TItemReport&) = delete;

    // Whether the bar is shown (callers may skip the work that only feeds it).
    bool BarShown() const { return bar_shown_; }

    void Begin(std::string_view name, int64_t size_bytes);
    // `percent` (0 to 100) of the current item is done.
    void Progress(uint8_t percent);
    // The current item is done; with -v a line "`word` NAME" goes to standard output.
    void Succeeded(std::string_view word);
    // Writes "setupkit: NAME: MESSAGE" to standard error; with -v the item is listed as
    // FAILED when it ends (End).
    void Failed(std::string_view message);
    // Writes "setupkit: NAME: warning: MESSAGE" to standard error; the item does not fail.
    void Warned(std::string_view message);
    // Ends the current item: counts it and, with -v, lists it as FAILED when Failed was called.
    // Succeeded ends it too; calling End without a current item does nothing.
    void End();
    // A line of standard error that is not about one item ("setupkit: " is added).
    void Error(std::string_view message);
    // Writes a line to standard output (after the -v list) unless the level is rlQuiet.
    void Summary(std::string_view line);

    int ItemsDone() const { return items_done_; }
    int ItemsFailed() const { return items_failed_; }

  private:
    void Draw();
    void ClearBar();
    void WriteList(std::string_view word, std::string_view name);

    TReportLevel level_;
    bool bar_shown_ = false;
    bool bar_on_screen_ = false;
    bool drawn_ = false;        // drawn at least once: last_draw_ms_ holds a time
    bool flush_lines_ = false;  // stdout shares the terminal with the bar: line by line
    int columns_ = 80;
    int item_count_;
    int64_t total_bytes_;
    int64_t done_bytes_ = 0;  // of the items ended so far
    uint64_t last_draw_ms_ = 0;

    bool in_item_ = false;
    bool item_failed_ = false;
    std::string item_name_;
    int64_t item_bytes_ = 0;
    uint8_t item_percent_ = 0;

    int items_done_ = 0;
    int items_failed_ = 0;
    TOutput out_;
};

}  // namespace setupkit
