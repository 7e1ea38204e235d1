// The installation record "uninstall.dat": what a finished installation made, written by the
// installer beside uninstall.bat and read by uninstall.exe. UTF-8 text, one item per line
// (CR LF), fields separated by tabs, a versioned first line and a closing line that counts the
// lines before it, so a record cut short or changed by hand is recognised as damaged:
//
//   setup-install-record<TAB>1
//   title<TAB>Sample Synth                 the manifest's title (the name of the links)
//   name<TAB>Sample Synth                  the title caption (DisplayName)
//   version<TAB>v2.4.1                     the version caption
//   folder<TAB>C:\Apps\Sample Synth        F
//   registry<TAB>HKCU<TAB>\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{GUID}
//   shortcut<TAB>C:\Users\u\Desktop\Sample Synth.lnk          (when one was made)
//   link<TAB>C:\Program Files\VSTPlugins\Sample Synth         (each of the three, when made)
//   dir<TAB>data                           a folder of the installation, relative to F
//   file<TAB>1234<TAB>89ABCDEF<TAB>data\presets.dat   size in bytes, CRC-32, relative path
//   end<TAB>12                             the number of lines before this one
//
// The record lies in a folder the person may change, so the reader trusts nothing: every
// field is checked and relative paths must be plain (no "..", no drive, no device name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/os_services.h"

namespace uninstaller {

inline constexpr char kInstallRecordName[] = "uninstall.dat";
inline constexpr int kInstallRecordVersion = 1;
// A record larger than this is no record of ours.
inline constexpr std::int64_t kInstallRecordMaxBytes = 64 * 1024 * 1024;

struct TRecordedFile {
    std::string relative;  // below F, "\" separators
    std::uint64_t size_bytes = 0;
    std::uint32_t crc32 = 0;
};

struct TInstallRecord {
    std::string title;         // the manifest's title (empty without one)
    std::string display_name;  // the title caption
    std::string version;       // the version caption ("v2.4.1 ")
    std::string folder;        // F, without a trailing "\"
    support::TRootKey root = support::TRootKey::rkCurrentUser;
    std::string key;                        // "\SOFTWARE\...\Uninstall\{GUID}"
    std::string shortcut;                   // empty when none was made
    std::vector<std::string> plugin_links;  // full paths, as PluginLinkPaths makes them
    std::vector<std::string> folders;       // relative to F, outer before inner
    std::vector<TRecordedFile> files;       // relative to F, in the order they were written
};

// The record's bytes. Control characters in the texts (title, name, version) become spaces;
// a path holding one (no Windows path does) or a relative path that is not plain is left
// out, so that what is written always reads back.
std::string InstallRecordText(const TInstallRecord& record);

// Reads `bytes` into `record`; false with the reason in `error` (one English sentence) when
// the record is damaged: no or another version line, a line of an unknown kind or with the
// wrong number of fields, a text that is not UTF-8 or holds a control character, a field
// given twice, a folder that is not an absolute local path, a registry key that is not an
// uninstall entry, a relative path that is not plain, a size or CRC-32 that is not a number,
// or a closing line missing or counting other lines.
bool ParseInstallRecord(std::string_view bytes, TInstallRecord& record, std::string& error);

// Whether `relative` is a plain path below a folder: components separated by single "\",
// none empty, "." or "..", none holding ":", "/", a control character or one of <>"|?*, none
// ending with a dot or a space, none a device name (CON, NUL, COM1 ... with any extension).
bool IsPlainRelativePath(std::string_view relative);

// Whether `key` is an uninstall entry's key as the installer makes it: the uninstall key
// prefix (with its leading "\") and a GUID in registry text form with upper-case digits.
bool IsUninstallEntryKey(std::string_view key);

// The plug-in links the installer's command makes for `link_name` below `program_files` (with
// a trailing "\"): "<PF>VSTPlugins\<name>", "<PF>Steinberg\VSTPlugins\<name>" and
// "<PF>Common Files\VST3\<name>".
std::vector<std::string> PluginLinkPaths(std::string_view link_name,
                                         std::string_view program_files);

}  // namespace uninstaller
