// The installation log of /LOG=FILE: UTF-8 text, one line per event, each with the local
// date and time, ended by CR LF and written at once (a log of a run that is killed still
// holds everything up to that point). Nothing secret is ever written to it.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/stream.h"
#include "support/text.h"

namespace app {

// The local date and time now, formatted by strftime's `format`.
std::string LocalTimeText(const char* format);

class TInstallLog {
  public:
    // A log that writes nothing.
    TInstallLog() = default;
    // Creates or replaces `file_name`; a log that cannot be created writes nothing.
    explicit TInstallLog(const std::string& file_name);

    bool Active() const { return file_ != nullptr; }
    // Appends "yyyy-mm-dd hh:mm:ss <text>"; line breaks inside `text` become spaces. Write
    // errors end the log silently.
    void Line(support::TTextPart text);
    // Line of the parts one after the other (no text is built when the log writes nothing).
    void Line(std::initializer_list<support::TTextPart> parts);

  private:
    std::unique_ptr<rtl::TFileStream> file_;
};

}  // namespace app
