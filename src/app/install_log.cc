// The installation log.
#include "app/install_log.h"

#include <ctime>

namespace app {

std::string LocalTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[64] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

TInstallLog::TInstallLog(const std::string& file_name) {
    try {
        file_ =
            std::make_unique<rtl::TFileStream>(file_name, rtl::fmCreate | rtl::fmShareDenyWrite);
    } catch (...) {
        // Without a log the installation still runs.
        file_.reset();
    }
}

void TInstallLog::Line(support::TTextPart text) { Line({text}); }

void TInstallLog::Line(std::initializer_list<support::TTextPart> parts) {
    if (file_ == nullptr) {
        return;
    }
    std::string line = LocalTimeText("%Y-%m-%d %H:%M:%S ");
    for (std::string_view part : parts) {
        for (char c : part) {
            line.push_back(c == '\r' || c == '\n' ? ' ' : c);
        }
    }
    line += "\r\n";
    try {
        file_->WriteBuffer(line.data(), line.size());
    } catch (...) {
        file_.reset();  // a full disk ends the log, not the installation
    }
}

}  // namespace app
