// `setupkit build`: makes an installer from a folder. Everything that can be checked is
// checked before a byte is written (options, the stub, the folder's names, the manifest);
// the output is then written under temporary names beside OUTPUT and renamed at the end, so
// a failed build leaves no file that looks complete. The archive is the writer's
// (zip/writer/packer.h): items compressed on every core, written in a fixed order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/build_settings.h"
#include "app/uninstall.h"
#include "build_manifest.h"
#include "build_output.h"
#include "build_source.h"
#include "commands.h"
#include "console.h"
#include "item_run.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/strings.h"
#include "rtl/system.h"
#include "setupkit/defaults.h"
#include "zip/payload.h"
#include "zip/writer/packer.h"
#include "zip/writer/records.h"

namespace setupkit {

const TCommand kBuildCommand = {
    "build",
    "build [options] FOLDER",
    "make an installer from FOLDER",
    "build [options] FOLDER\n"
    "  Makes an installer of every file and folder in FOLDER: the installer program (the\n"
    "  stub), the payload marker and a ZIP archive of FOLDER behind it. Nothing is written\n"
    "  when a check fails; the output appears only when it is complete.\n"
    "  -o OUTPUT        the installer to write (default: Setup.exe)\n"
    "  --stub SETUP_EXE the installer program to put in front (default: the shipped\n"
    "                   Setup.exe of this build, see below); it must hold the payload\n"
    "                   marker exactly once, so a Setup.exe that carries a payload is refused\n"
    "  --separate       write the stub as OUTPUT and the archive as Setup.dat beside it\n"
    "  --uninstaller FILE  the uninstaller to ship as the top-level item uninstall.exe\n"
    "                   (default: the uninstall.exe beside the stub, built with it)\n"
    "  --no-uninstaller leave the uninstaller out (removal then runs uninstall.bat)\n"
    "  --level N        0 stores everything; 1 (fastest) to 9 (smallest, the default) is\n"
    "                   the Deflate level: libdeflate's 1 to 6, 8, 10 and 12 where setupkit\n"
    "                   has libdeflate (Linux), zlib's 1 to 9 in the Windows setupkit.exe;\n"
    "                   an item that Deflate does not shrink is stored\n"
    "  --no-encryption  do not encrypt the items\n"
    "  -P PASSWORD      the archive password of a stub built with another one (default:\n"
    "                   the environment variable SETUPKIT_PASSWORD, else the build's own\n"
    "                   setting); never printed\n"
    "  The manifest Info.txt is FOLDER's own when it has one; otherwise it is written from\n"
    "  these options (giving both is an error):\n"
    "  --title T        the application's name and the name of its folder (required)\n"
    "  --version V      its version, shown as 'vV'\n"
    "  --win32 EXE      the program to start on 32-bit Windows, a path inside FOLDER\n"
    "  --win64 EXE      the program to start on 64-bit Windows, a path inside FOLDER\n"
    "  --webpage URL    an http:// or https:// page to open after the installation; may be\n"
    "                   repeated\n"
    "  --vst            offer links in the VST plug-in folders\n"
    "  --app-id GUID    the application's lasting identity (its entry in the installed\n"
    "                   programs, found again by updates); default: derived from the title\n"
    "  -q               no progress bar and no summary; -v lists every item as it is added\n"
    "  Symbolic links, devices, names Windows cannot hold, an uninstall.exe or Info.txt below\n"
    "  the top level, an uninstall.exe in FOLDER unless --no-uninstaller is given, and an\n"
    "  OUTPUT inside FOLDER are refused. SOURCE_DATE_EPOCH (seconds\n"
    "  since 1970, UTC) sets every item's time and makes the encryption headers repeatable,\n"
    "  so the same input gives the same bytes.\n"
    "  The default stub is the i686 Setup.exe of the build this setupkit belongs to (for a\n"
    "  setupkit made for Windows: Setup.exe beside setupkit.exe); it was made with the same\n"
    "  archive password setting.\n",
    RunBuild,
};

namespace {

namespace fs = std::filesystem;

struct TBuildCommandLine {
    TReportLevel level = TReportLevel::rlNormal;
    std::string output = "Setup.exe";
    std::optional<std::string> stub;
    std::optional<std::string> uninstaller;
    bool no_uninstaller = false;
    bool separate = false;
    int deflate_level = 9;
    bool encrypt = true;
    std::optional<std::string> password;
    TManifestOptions manifest;
    std::vector<std::string> operands;
};

TBuildCommandLine ParseBuildCommandLine(const std::vector<std::string>& args) {
    TBuildCommandLine line;
    bool level_given = false;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            line.operands.push_back(arg);
            continue;
        }
        const auto value = [&](const char* what) -> const std::string& {
            if (i + 1 >= args.size()) {
                throw EUsageError("build: " + arg + " needs " + what);
            }
            return args[++i];
        };
        const auto once = [&](std::optional<std::string>& slot, const char* what) {
            if (slot) {
                throw EUsageError("build: " + arg + " may be given only once");
            }
            slot = value(what);
        };
        if (arg == "--") {
            options_done = true;
        } else if (arg == "-q" || arg == "-v") {
            const TReportLevel wanted =
                arg == "-q" ? TReportLevel::rlQuiet : TReportLevel::rlVerbose;
            if (level_given && wanted != line.level) {
                throw EUsageError("build: -q and -v cannot be combined");
            }
            line.level = wanted;
            level_given = true;
        } else if (arg == "-o") {
            line.output = value("an OUTPUT");
        } else if (arg == "--stub") {
            once(line.stub, "a SETUP_EXE");
        } else if (arg == "--uninstaller") {
            once(line.uninstaller, "a FILE");
        } else if (arg == "--no-uninstaller") {
            line.no_uninstaller = true;
        } else if (arg == "--separate") {
            line.separate = true;
        } else if (arg == "--level") {
            const std::string& text = value("a level N from 0 to 9");
            if (text.size() != 1 || text[0] < '0' || text[0] > '9') {
                throw EUsageError("build: --level takes a number from 0 to 9, not '" + text + "'");
            }
            line.deflate_level = text[0] - '0';
        } else if (arg == "--no-encryption") {
            line.encrypt = false;
        } else if (arg == "-P") {
            line.password = value("a PASSWORD");
        } else if (arg == "--title") {
            once(line.manifest.title, "a title T");
        } else if (arg == "--version") {
            once(line.manifest.version, "a version V");
        } else if (arg == "--win32") {
            once(line.manifest.win32, "an EXE");
        } else if (arg == "--win64") {
            once(line.manifest.win64, "an EXE");
        } else if (arg == "--webpage") {
            line.manifest.web_pages.push_back(value("a URL"));
        } else if (arg == "--vst") {
            line.manifest.vst = true;
        } else if (arg == "--app-id") {
            once(line.manifest.app_id, "a GUID");
        } else {
            throw EUsageError("build: unknown option '" + arg + "'");
        }
    }
    if (line.operands.empty()) {
        throw EUsageError("build: no FOLDER given");
    }
    if (line.operands.size() > 1) {
        throw EUsageError("build: only one FOLDER may be given");
    }
    if (!line.encrypt && line.password) {
        throw EUsageError("build: -P and --no-encryption cannot be combined");
    }
    if (line.uninstaller && line.no_uninstaller) {
        throw EUsageError("build: --uninstaller and --no-uninstaller cannot be combined");
    }
    return line;
}

// Going through std::u8string makes the path read the bytes as UTF-8 on every platform. A path
// built from a plain std::string would use the system's narrow encoding on Windows and garble
// names outside ASCII.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The reverse of PathOf. The UTF-8 text comes as char8_t, a type of its own, so it is copied byte
// by byte into a std::string.
std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The stub given, or the default: a relative default is taken from setupkit's own folder.
std::string StubFileName(const TBuildCommandLine& line) {
    // A stub named on the command line is used as it stands, so a relative one is looked up from
    // the current folder, unlike a relative default.
    if (line.stub) {
        return *line.stub;
    }
    const fs::path stub = PathOf(kDefaultStub);
    if (stub.is_absolute()) {
        return kDefaultStub;
    }
    return Utf8Of(PathOf(rtl::ExecutableFileName()).parent_path() / stub);
}

// The uninstaller to ship: --uninstaller's, else the uninstall.exe beside the stub; none with
// --no-uninstaller.
std::optional<std::string> UninstallerFileName(const TBuildCommandLine& line,
                                               const std::string& stub) {
    if (line.no_uninstaller) {
        return std::nullopt;
    }
    if (line.uninstaller) {
        return *line.uninstaller;
    }
    return Utf8Of(PathOf(stub).parent_path() / PathOf(app::kUninstallerName));
}

// Raises EBuildError unless `uninstaller` is a Windows program ("MZ").
void CheckUninstaller(const std::string& uninstaller, bool named) {
    if (!rtl::FileExists(uninstaller)) {
        throw EBuildError("build: uninstaller " + Quoted(uninstaller) +
                          (named ? " not found"
                                 : " not found beside the stub; build it with the stub, name "
                                   "one with --uninstaller FILE or leave it out with "
                                   "--no-uninstaller"));
    }
    rtl::TFileStream file(uninstaller, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    char magic[2] = {};
    if (file.Read(magic, 2) != 2 || magic[0] != 'M' || magic[1] != 'Z') {
        throw EBuildError("build: uninstaller " + Quoted(uninstaller) +
                          " is not a Windows program");
    }
}

// Whether `inner` lies inside the folder `outer` (both resolved as far as they exist).
bool Inside(const std::string& inner, const std::string& outer) {
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and normalizes the rest. OUTPUT
    // usually does not exist yet, which plain canonical would report as an error.
    const fs::path folder = fs::weakly_canonical(PathOf(outer), error);
    if (error) {
        return false;
    }
    const fs::path file = fs::weakly_canonical(PathOf(inner), error);
    if (error) {
        return false;
    }
    // The relative path leaves the folder when its first component is "..". For folder /a/b, the
    // file /a/b/c.exe gives "c.exe" and is inside, while /a/c.exe gives "../c.exe" and is not.
    // Whole components are compared, so a name such as "..x" is not mistaken for a step up. The
    // result is empty when no relative path can be formed, for example across two Windows drives.
    const fs::path relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Compares the files themselves, not their names, so different spellings and links to one file
// count as the same. When OUTPUT does not exist yet the call reports an error and the answer is
// false, which is the ordinary case for a first build.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(PathOf(a), PathOf(b), error);
}

// SOURCE_DATE_EPOCH as seconds, when set.
std::optional<int64_t> SourceDateEpoch() {
    // An empty variable counts as unset, so the build then uses the real clock and the files' own
    // times.
    const std::string text = rtl::GetEnvironmentVariableText("SOURCE_DATE_EPOCH");
    if (text.empty()) {
        return std::nullopt;
    }
    int64_t seconds = 0;
    for (const char c : text) {
        // The limit is tested before the multiplication, because signed overflow would be
        // undefined. At the largest value let through, 922337203685477579, ten times it plus 9 is
        // still below INT64_MAX. Signs and spaces are refused like any other non-digit.
        if (c < '0' || c > '9' || seconds > (INT64_MAX - 9) / 10) {
            throw EBuildError("build: SOURCE_DATE_EPOCH " + Quoted(text) +
                              " is not a number of seconds since 1970");
        }
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

// "12.3 MB": bytes in powers of 1000 with one decimal.
std::string SizeText(double bytes) {
    const char* const units[] = {"bytes", "kB", "MB", "GB", "TB"};
    int unit = 0;
    // Divides until the number is below 1000 or the last unit is reached: 12345678 becomes
    // 12345.678 kB, then 12.345678 MB, printed as "12.3 MB". Plain bytes print without a decimal,
    // and sizes beyond TB stay in TB.
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

}  // namespace

int RunBuild(const std::vector<std::string>& args) {
    const uint64_t started_ms = rtl::GetTickCount64Ms();
    const TBuildCommandLine line = ParseBuildCommandLine(args);
    const std::string& folder = line.operands[0];
    const std::string folder_label = FolderLabel(folder);

    // --- checks, before anything is written -------------------------------------------
    const std::string stub = StubFileName(line);
    CheckStub(stub);
    // Appending the payload would break the stub's signature, so the output would carry an
    // invalid one: refused rather than stripped, which would hand out an unsigned program
    // the publisher meant to be signed.
    if (!line.separate && IsSignedProgram(stub)) {
        throw EBuildError("build: stub " + Quoted(stub) +
                          " is signed, and the payload appended to it would make the signature "
                          "invalid; build from the unsigned Setup.exe and sign OUTPUT afterwards "
                          "(signtool sign, osslsigncode sign), or give --separate, which keeps "
                          "the signed stub as it is and writes the payload as Setup.dat");
    }
    const std::optional<std::string> uninstaller = UninstallerFileName(line, stub);
    if (uninstaller) {
        CheckUninstaller(*uninstaller, line.uninstaller.has_value());
    }
    const std::vector<TSourceEntry> entries = ListSourceFolder(folder);
    CheckLayout(folder_label, entries);
    if (uninstaller) {
        for (const TSourceEntry& entry : entries) {
            if (rtl::SameTextAscii(entry.relative, app::kUninstallerName)) {
                throw EBuildError("build: " + Quoted(folder_label + "/" + entry.relative) +
                                  ": FOLDER has an uninstall.exe of its own; give "
                                  "--no-uninstaller to ship it instead of this build's");
            }
        }
    }
    const TManifestPlan plan = PlanManifest(folder_label, entries, line.manifest);
    if (Inside(line.output, folder)) {
        throw EBuildError("build: OUTPUT " + Quoted(line.output) + " lies inside FOLDER " +
                          Quoted(folder_label) + "; it would end up in its own payload");
    }
    if (SameFile(line.output, stub)) {
        throw EBuildError("build: OUTPUT " + Quoted(line.output) + " is the stub itself");
    }
    if (uninstaller && SameFile(line.output, *uninstaller)) {
        throw EBuildError("build: OUTPUT " + Quoted(line.output) + " is the uninstaller itself");
    }
    const fs::path output_folder = PathOf(line.output).parent_path();
    std::error_code error;
    if (!output_folder.empty() && !fs::is_directory(output_folder, error)) {
        throw EBuildError("build: the folder of OUTPUT " + Quoted(line.output) + " does not exist");
    }
    const std::string data_file = Utf8Of(output_folder / PathOf("Setup.dat"));
    const std::optional<int64_t> epoch = SourceDateEpoch();

    std::string password;
    if (line.encrypt) {
        const std::string environment = rtl::GetEnvironmentVariableText("SETUPKIT_PASSWORD");
        password = line.password          ? *line.password
                   : !environment.empty() ? environment
                                          : std::string(app::kArchivePassword);
        if (password.empty()) {
            throw EUsageError("build: the PASSWORD of -P is empty; use --no-encryption");
        }
    }

    // --- the items: the manifest first, then the folder in listing order ------------------
    const uint32_t build_time =
        zip::DosDateTimeOf(epoch.value_or(static_cast<int64_t>(std::time(nullptr))),
                           epoch ? zip::TDosClock::dcUtc : zip::TDosClock::dcLocal);
    std::vector<zip::TZipSource> sources;
    sources.reserve(entries.size() + 1);
    {
        zip::TZipSource manifest;
        if (plan.folder_index != std::string::npos) {
            const TSourceEntry& entry = entries[plan.folder_index];
            manifest.stored_name = entry.relative;
            manifest.dos_date_time =
                epoch ? build_time
                      : zip::DosDateTimeOf(entry.unix_seconds, zip::TDosClock::dcLocal);
        } else {
            manifest.stored_name = app::kManifestName;
            manifest.dos_date_time = build_time;
        }
        manifest.content = plan.text;
        manifest.size_bytes = static_cast<int64_t>(plan.text.size());
        sources.push_back(std::move(manifest));
    }
    int64_t total_bytes = static_cast<int64_t>(plan.text.size());
    std::size_t folders = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == plan.folder_index) {
            continue;
        }
        const TSourceEntry& entry = entries[i];
        zip::TZipSource source;
        source.stored_name = entry.is_folder ? entry.relative + "/" : entry.relative;
        source.is_folder = entry.is_folder;
        source.file_name = entry.is_folder ? std::string() : entry.file_name;
        source.size_bytes = entry.size_bytes;
        source.dos_date_time =
            epoch ? build_time : zip::DosDateTimeOf(entry.unix_seconds, zip::TDosClock::dcLocal);
        total_bytes += entry.size_bytes;
        folders += entry.is_folder ? 1 : 0;
        sources.push_back(std::move(source));
    }

    if (uninstaller) {
        // The top-level uninstall.exe that the installer registers (and portable mode omits).
        zip::TZipSource source;
        source.stored_name = app::kUninstallerName;
        source.file_name = *uninstaller;
        source.size_bytes = rtl::FileSize(*uninstaller);
        source.dos_date_time = build_time;
        total_bytes += source.size_bytes;
        sources.push_back(std::move(source));
    }

    if (!line.separate && line.level != TReportLevel::rlQuiet && rtl::FileExists(data_file)) {
        WriteError("setupkit: build: note: " + Quoted(data_file) +
                   " lies beside the output; the installer reads it instead of the appended "
                   "payload, so remove it before shipping\n");
    }

    // --- writing --------------------------------------------------------------------------
    TPendingFiles pending;
    zip::TZipPackResult result;
    {
        std::unique_ptr<rtl::TFileStream> program =
            std::make_unique<rtl::TFileStream>(pending.Add(line.output), rtl::fmCreate);
        {
            rtl::TFileStream stub_file(stub, rtl::fmOpenRead | rtl::fmShareDenyWrite);
            program->CopyFrom(stub_file, 0);
        }
        std::unique_ptr<rtl::TFileStream> data_stream;
        rtl::TFileStream* archive = program.get();
        if (line.separate) {
            data_stream = std::make_unique<rtl::TFileStream>(pending.Add(data_file), rtl::fmCreate);
            archive = data_stream.get();
        } else {
            // A run-time copy of the marker: the constant itself stays the only one in setupkit.
            program->WriteBuffer(zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes);
        }

        zip::TZipPackOptions options;
        options.level = line.deflate_level;
        options.password = password;
        if (epoch) {
            options.header_seed = static_cast<uint64_t>(*epoch);
        }
        TItemReport report(line.level, static_cast<int>(sources.size()), total_bytes);
        bool in_item = false;
        options.OnItemBegin = [&](std::size_t index) {
            if (in_item) {
                report.Succeeded("added");
            }
            const zip::TZipSource& source = sources[index];
            report.Begin(source.stored_name, source.is_folder ? 0 : source.size_bytes);
            in_item = true;
        };
        if (report.BarShown()) {
            options.OnItemProgress = [&](std::size_t index, int64_t done_bytes) {
                const int64_t size = sources[index].size_bytes;
                report.Progress(static_cast<uint8_t>(
                    size > 0 ? std::min<int64_t>(100, done_bytes * 100 / size) : 100));
            };
        }
        result = zip::PackArchive(*archive, sources, options);
        if (in_item) {
            report.Succeeded("added");
        }
        data_stream.reset();
        program.reset();
        pending.Commit();

        const double seconds = static_cast<double>(rtl::GetTickCount64Ms() - started_ms) / 1000;
        char ratio[64];
        std::snprintf(ratio, sizeof ratio, "%.1f%%, %.1f s",
                      total_bytes > 0 ? 100.0 * static_cast<double>(result.archive_bytes) /
                                            static_cast<double>(total_bytes)
                                      : 100.0,
                      seconds);
        report.Summary(
            (line.separate ? line.output + " and " + data_file : line.output) + ": " +
            std::to_string(sources.size()) + " items (" + std::to_string(folders) +
            (folders == 1 ? " folder), " : " folders), ") +
            SizeText(static_cast<double>(total_bytes)) + " in a payload of " +
            SizeText(static_cast<double>(result.archive_bytes)) + " (" + ratio + ")" +
            (line.encrypt ? "" : ", not encrypted") +
            (plan.manifest.app_id.empty() ? ", no AppId" : ", AppId " + plan.manifest.app_id));
    }
    return kExitSuccess;
}

}  // namespace setupkit
