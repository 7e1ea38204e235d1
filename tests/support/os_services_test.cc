// The platform's own layer of the operating-system seam, for real: the POSIX stand-in in the
// native build, the Win32 layer in the Windows build (run under wine64). Results are read
// back through independent calls (RegGetValueW, IShellLinkW::Load, CommandLineToArgvW,
// the file system) rather than through the layer under test.
#include "support/os_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "../rtl/temp_folder.h"
#include "support/registry.h"
#include "support/shell.h"

#ifdef _WIN32
#include <windows.h>
// The shell headers need the types of windows.h.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "rtl/windows/win_text.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace support {
namespace {

using rtl_test::FsPath;
using rtl_test::TempFolder;

TEST(PlatformServices, CreateGuidText_FreshVersion4Guids) {
    const std::regex form(
        "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    const std::string first = CreateGuidText();
    const std::string second = CreateGuidText();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_NE(first, second);
}

TEST(PlatformServices, SpecialFolder_ExistsWithTrailingSeparator) {
    for (const int csidl : {kCsidlDesktopDirectory, kCsidlLocalAppData, kCsidlProgramFiles}) {
        SCOPED_TRACE(csidl);
        const std::string folder = SpecialFolder(csidl);
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(folder.back(), '\\');
        EXPECT_TRUE(std::filesystem::is_directory(FsPath(folder)));
    }
}

TEST(PlatformServices, RunProcess_MissingProgramFails) {
    TempFolder temp;
    EXPECT_EQ(RunProcess(temp / "missing.exe", "", TShowMode::smHidden, TWaitMode::wmWait), -1);
}

TEST(PlatformServices, IsAdmin_AnswersWithoutRaising) { EXPECT_NO_THROW(IsAdmin()); }

// The uninstaller's registry calls: a value read back as text, a key with a sub-key kept, a
// key deleted with its values, and a key that is not there counts as deleted.
void ExpectReadAndDelete() {
    IOsServices& os = PlatformOsServices();
    const std::string key = "SOFTWARE\\SetupKitTest\\" + CreateGuidText();
    {
        TRegistry registry(TRootKey::rkCurrentUser);
        ASSERT_TRUE(registry.OpenKey("\\" + key + "\\Sub"));
        ASSERT_TRUE(registry.OpenKey("\\" + key));
        registry.WriteString("InstallLocation",
                             "C:\\Apps\\Gr\xC3\xBC\xC3\x9F"
                             "e");
    }
    std::string value;
    EXPECT_TRUE(os.ReadRegistryText(TRootKey::rkCurrentUser, key, "InstallLocation", value));
    EXPECT_EQ(value,
              "C:\\Apps\\Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_FALSE(os.ReadRegistryText(TRootKey::rkCurrentUser, key, "Missing", value));
    EXPECT_FALSE(os.DeleteRegistryKey(TRootKey::rkCurrentUser, key)) << "it has a sub-key";
    EXPECT_TRUE(os.DeleteRegistryKey(TRootKey::rkCurrentUser, key + "\\Sub"));
    EXPECT_TRUE(os.DeleteRegistryKey(TRootKey::rkCurrentUser, key));
    EXPECT_FALSE(os.ReadRegistryText(TRootKey::rkCurrentUser, key, "InstallLocation", value));
    EXPECT_TRUE(os.DeleteRegistryKey(TRootKey::rkCurrentUser, key)) << "gone counts as deleted";
    os.DeleteRegistryKey(TRootKey::rkCurrentUser, "SOFTWARE\\SetupKitTest");
}

TEST(PlatformServices, Registry_ReadBackAndDelete) { ExpectReadAndDelete(); }

#ifndef _WIN32

std::string ReadFile(const std::string& name) {
    std::ifstream in(FsPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A shell script at `path` that writes its first argument to "<path>.arg" and exits with
// 6 plus its argument count; with `wait_for_go` it first waits for "<path>.go" to appear.
void WriteScript(const std::string& path, bool wait_for_go) {
    std::ofstream out(FsPath(path), std::ios::binary);
    out << "#!/bin/sh\n";
    if (wait_for_go) {
        // Bounded, so that a failed test never leaves it behind (about 30 s at most).
        out << "i=0; while [ ! -e \"$0.go\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); "
               "done\n";
    }
    out << "printf '%s' \"$1\" > \"$0.arg\"\nexit $(( $# + 6 ))\n";
    out.close();
    ::chmod(FsPath(path).c_str(), 0755);
}

TEST(PosixServices, RunProcess_PassesOneArgumentAndReturnsTheExitCode) {
    TempFolder temp;
    ASSERT_TRUE(std::filesystem::create_directory(FsPath(temp / "with space")));
    const std::string script = temp / "with space\\probe.sh";
    WriteScript(script, false);
    struct Case {
        const char* params;
        int exit_code;
        const char* first_argument;
    };
    const Case cases[] = {
        {"a b", 7, "a b"},
        {"D:\\My Apps\\", 7, "D:\\My Apps\\"},
        {"plain", 7, "plain"},
        // Quotes make it the caller's own argument text: here two arguments.
        {"\"x y\" z", 8, "x y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(RunProcess(script, c.params, TShowMode::smHidden, TWaitMode::wmWait),
                  c.exit_code);
        EXPECT_EQ(ReadFile(script + ".arg"), c.first_argument);
    }
}

TEST(PosixServices, RunProcess_WithoutWaitReturnsZeroWhileRunning) {
    TempFolder temp;
    const std::string script = temp / "slow.sh";
    WriteScript(script, true);
    EXPECT_EQ(RunProcess(script, "x", TShowMode::smNormal, TWaitMode::wmNoWait), 0);
    std::ofstream(FsPath(script + ".go")).put('\n');
    // Let it finish before the folder goes (bounded; not a timing check).
    for (int i = 0; i < 1000 && ReadFile(script + ".arg") != "x"; ++i) {
        ::usleep(10000);
    }
    EXPECT_EQ(ReadFile(script + ".arg"), "x");
    // The next start reaps it; the waited-for start reports its own code. An empty parameter
    // ends the command line in a space, which gives no argument.
    const std::string quick = temp / "quick.sh";
    WriteScript(quick, false);
    EXPECT_EQ(RunProcess(quick, "", TShowMode::smNormal, TWaitMode::wmWait), 6);
}

TEST(PosixServices, AdministratorIsRootAndNoElevation) {
    EXPECT_EQ(IsAdmin(), ::geteuid() == 0);
    EXPECT_FALSE(RunAsAdmin(nullptr, "/bin/true", "", TShowMode::smNormal, TWaitMode::wmNoWait));
    // The stand-in has no 32-bit emulation to report: a 32-bit build answers as on 32-bit
    // Windows.
    EXPECT_EQ(IsWindows64(), sizeof(void*) >= 8);
}

TEST(PosixServices, Registry_FileStoreHoldsOneFilePerValue) {
    TempFolder temp;
    ASSERT_EQ(::setenv("SETUP_REGISTRY_DIR", temp.Path().c_str(), 1), 0);
    TRegistry registry(TRootKey::rkCurrentUser);
    const bool escaped = registry.OpenKey("SOFTWARE\\..\\..\\escape");
    const bool opened = registry.OpenKey("\\SOFTWARE\\Test\\{KEY}");
    if (opened) {
        registry.WriteString("DisplayName", "Sample Synth \xC3\xBC 1.0");
        EXPECT_THROW(registry.WriteString("a/b", "x"), ERegistryException);
    }
    ::unsetenv("SETUP_REGISTRY_DIR");
    EXPECT_FALSE(escaped);
    ASSERT_TRUE(opened);
    EXPECT_EQ(ReadFile(temp / "HKEY_CURRENT_USER\\SOFTWARE\\Test\\{KEY}\\DisplayName"),
              "Sample Synth \xC3\xBC 1.0");
}

TEST(PosixServices, Registry_FileStore_ReadBackAndDelete) {
    TempFolder temp;
    ASSERT_EQ(::setenv("SETUP_REGISTRY_DIR", temp.Path().c_str(), 1), 0);
    ExpectReadAndDelete();
    ::unsetenv("SETUP_REGISTRY_DIR");
}

#else  // _WIN32

// Owns one COM interface pointer for the read-back checks.
template <typename Interface>
struct ComRelease {
    Interface* pointer = nullptr;
    ~ComRelease() { Reset(); }
    void Reset() {
        if (pointer != nullptr) {
            pointer->Release();
            pointer = nullptr;
        }
    }
};

TEST(Win32Services, RunProcess_ReturnsTheExitCode) {
    // The parameter holds quotes, so it reaches cmd.exe unchanged.
    EXPECT_EQ(RunProcess("cmd.exe", "/c \"exit 7\"", TShowMode::smHidden, TWaitMode::wmWait), 7);
    EXPECT_EQ(RunProcess("cmd.exe", "/c exit 7", TShowMode::smHidden, TWaitMode::wmWait), 7);
}

TEST(Win32Services, RunAsAdmin_StartsThroughTheShell) {
    EXPECT_TRUE(
        RunAsAdmin(nullptr, "cmd.exe", "/c exit 0", TShowMode::smHidden, TWaitMode::wmWait));
    TempFolder temp;
    // No error dialog: the failure is only the answer.
    EXPECT_FALSE(
        RunAsAdmin(nullptr, temp / "missing.exe", "", TShowMode::smHidden, TWaitMode::wmNoWait));
}

TEST(Win32Services, QuoteArgument_RoundTripsThroughCommandLineToArgvW) {
    for (const char* argument : {"plain", "a b", "", "D:\\My Apps\\", "say \"hi\"", "a\\\"b",
                                 "a\\\\b c\\\\", "\t", "\xC3\xBC \xE2\x82\xAC"}) {
        SCOPED_TRACE(argument);
        const std::wstring line = rtl::win::WideText("p.exe " + QuoteArgument(argument));
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(count, 2);
        if (count == 2) {
            EXPECT_EQ(rtl::win::Utf8Text(argv[1]), argument);
        }
        LocalFree(argv);
    }
}

TEST(Win32Services, Registry_ValueWrittenAndReadBack) {
    const std::string key = "SOFTWARE\\SetupKitTest\\" + CreateGuidText();
    TRegistry registry(TRootKey::rkCurrentUser);
    ASSERT_TRUE(registry.OpenKey("\\" + key));
    const std::string value = "Sample Synth \xC3\xBC 1.0";
    registry.WriteString("DisplayName", value);
    registry.CloseKey();

    wchar_t buffer[256] = {};
    DWORD type = 0;
    DWORD size_bytes = sizeof(buffer);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, rtl::win::WideText(key).c_str(),
                                        L"DisplayName", RRF_RT_ANY, &type, buffer, &size_bytes);
    RegDeleteTreeW(HKEY_CURRENT_USER, rtl::win::WideText(key).c_str());
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(rtl::win::Utf8Text(buffer), value);
}

// A shell link object with the interfaces the checks use, in a COM scope of its own.
class LinkReader {
  public:
    LinkReader() {
        initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        ok_ =
            SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellLinkW, reinterpret_cast<void**>(&link.pointer))) &&
            SUCCEEDED(link.pointer->QueryInterface(IID_IPersistFile,
                                                   reinterpret_cast<void**>(&file.pointer))) &&
            SUCCEEDED(link.pointer->QueryInterface(IID_IShellLinkDataList,
                                                   reinterpret_cast<void**>(&data.pointer)));
    }
    ~LinkReader() {
        data.Reset();
        file.Reset();
        link.Reset();
        if (initialised_) {
            CoUninitialize();
        }
    }
    bool Ok() const { return ok_; }

    ComRelease<IShellLinkW> link;
    ComRelease<IPersistFile> file;
    ComRelease<IShellLinkDataList> data;

  private:
    bool initialised_ = false;
    bool ok_ = false;
};

TShellLinkRequest SampleLink(const TempFolder& temp, bool run_as_administrator) {
    TShellLinkRequest request;
    request.target = "C:\\windows\\system32\\cmd.exe";
    request.work_folder = "C:\\windows\\system32\\";
    request.run_as_administrator = run_as_administrator;
    request.link_file = temp / "Sample \xC3\xBC.lnk";
    return request;
}

TEST(Win32Services, ShellLink_SavedWithTargetAndWorkFolder) {
    TempFolder temp;
    const TShellLinkRequest request = SampleLink(temp, false);
    ASSERT_TRUE(PlatformOsServices().SaveShellLink(request));
    ASSERT_TRUE(std::filesystem::exists(FsPath(request.link_file)));

    LinkReader reader;
    ASSERT_TRUE(reader.Ok());
    ASSERT_EQ(reader.file.pointer->Load(rtl::win::WideText(request.link_file).c_str(), STGM_READ),
              S_OK);
    wchar_t text[MAX_PATH] = {};
    ASSERT_EQ(reader.link.pointer->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH), S_OK);
    EXPECT_EQ(_wcsicmp(text, L"C:\\windows\\system32\\cmd.exe"), 0);
    ASSERT_EQ(reader.link.pointer->GetWorkingDirectory(text, MAX_PATH), S_OK);
    EXPECT_EQ(_wcsicmp(text, L"C:\\windows\\system32\\"), 0);
    DWORD flags = 0;
    ASSERT_EQ(reader.data.pointer->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags & kSldfRunAsUser, 0u);
}

TEST(Win32Services, ShellLink_RunAsAdministratorFlagSaved) {
    {
        // Wine 8 implements IShellLinkDataList::SetFlags as a stub that keeps nothing.
        LinkReader probe;
        ASSERT_TRUE(probe.Ok());
        DWORD flags = 0;
        probe.data.pointer->SetFlags(kSldfRunAsUser);
        probe.data.pointer->GetFlags(&flags);
        if ((flags & kSldfRunAsUser) == 0) {
            GTEST_SKIP() << "this system's shell link object ignores SetFlags";
        }
    }
    TempFolder temp;
    const TShellLinkRequest request = SampleLink(temp, true);
    ASSERT_TRUE(PlatformOsServices().SaveShellLink(request));
    LinkReader reader;
    ASSERT_TRUE(reader.Ok());
    ASSERT_EQ(reader.file.pointer->Load(rtl::win::WideText(request.link_file).c_str(), STGM_READ),
              S_OK);
    DWORD flags = 0;
    ASSERT_EQ(reader.data.pointer->GetFlags(&flags), S_OK);
    EXPECT_NE(flags & kSldfRunAsUser, 0u);
}

TEST(Win32Services, CreateDesktopShortcut_FileOnTheDesktop) {
    const std::string name = "SetupKit test " + CreateGuidText();
    const std::string path = CreateDesktopShortcut("C:\\windows\\notepad.exe", name, false);
    const std::string desktop = PlatformOsServices().DesktopFolder();
    ASSERT_FALSE(desktop.empty());
    EXPECT_EQ(path, desktop + "\\" + name + ".lnk");
    EXPECT_TRUE(std::filesystem::exists(FsPath(path)));
    std::error_code error;
    std::filesystem::remove(FsPath(path), error);
}

TEST(Win32Services, SystemQueries) {
    EXPECT_TRUE(IsWindows64());
    EXPECT_FALSE(PlatformOsServices().IsWow64Process());  // a 64-bit process is not emulated
    EXPECT_FALSE(PlatformOsServices().KeyboardLayoutNames(10).empty());
    EXPECT_FALSE(KeyboardLanguages().empty());
    EXPECT_EQ(ColorToRgb(kSystemColorFlag | COLOR_WINDOWTEXT),
              GetSysColor(COLOR_WINDOWTEXT) & 0xFFFFFF);
}

#endif  // _WIN32

}  // namespace
}  // namespace support
