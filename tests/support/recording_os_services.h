// A recording fake of the operating-system seam for tests: it keeps every call's arguments
// (command lines, shell requests, registry keys and values, link requests, opened addresses)
// and answers from fields the test sets. TScopedOsServices installs it for one scope.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "support/os_services.h"

namespace support::testing {

class TRecordingOsServices final : public IOsServices {
  public:
    struct TProcessCall {
        std::string command_line;
        TShowMode show;
        TWaitMode wait;
    };
    using TRegistryPath = std::pair<TRootKey, std::string>;
    using TValues = std::map<std::string, std::string>;

    // Answers.
    bool registry_fails = false;                   // CreateRegistryKey gives nullptr
    std::string refused_value_name;                // WriteString of this name fails
    std::map<int, std::string> folder_paths;       // FolderPath answers; missing gives ""
    std::string desktop_folder;                    // DesktopFolder's answer
    bool shell_execute_result = true;              // ShellExecuteRequest's answer
    bool link_result = true;                       // SaveShellLink's answer
    bool is_admin = false;                         // IsAdministratorsMember's answer...
    bool admin_query_throws = false;               // ...unless it throws EInOutError(5)
    bool is_wow64 = false;                         // IsWow64Process's answer
    std::vector<std::string> layout_names;         // all installed layouts' names
    int process_result = 0;                        // StartProcess's answer
    bool guid_result = true;                       // CreateGuid's answer...
    TGuid guid;                                    // ...and GUID
    std::map<int, std::uint32_t> system_colors;    // SystemColor answers; missing gives 0
    std::map<std::string, TFileUse> files_in_use;  // FileUse answers; missing: not in use
    bool close_programs_result = true;             // CloseProgramsUsing's answer...
    bool close_releases_files = true;              // ...and whether it empties files_in_use

    // Records.
    std::map<TRegistryPath, TValues> registry;     // keys created and values written
    std::map<TRegistryPath, TValues> registry_64;  // the 64-bit view, read only
    // Every value written, in order, as "name=value" (a DWORD as "name=dword:N").
    std::vector<std::string> value_log;
    std::vector<TRegistryPath> keys_opened;
    std::vector<int> folders_asked;
    std::vector<TShellExecuteRequest> shell_requests;
    std::vector<std::string> opened;
    std::vector<TShellLinkRequest> links;
    std::vector<std::size_t> layouts_asked;
    std::vector<TProcessCall> processes;
    std::vector<TRegistryPath> keys_deleted;               // DeleteRegistryKey calls, in order
    std::vector<TShellExecuteRequest> waited_requests;     // ShellExecuteAndWait calls
    std::vector<std::string> file_use_asked;               // FileUse calls
    std::vector<std::vector<std::string>> close_requests;  // CloseProgramsUsing calls
    int shell_wait_result = -1;                            // ShellExecuteAndWait's answer
    bool delete_key_result = true;                         // DeleteRegistryKey's answer

    std::unique_ptr<IRegistryKey> CreateRegistryKey(TRootKey root, std::string_view key) override {
        keys_opened.emplace_back(root, std::string(key));
        if (registry_fails) {
            return nullptr;
        }
        return std::make_unique<Key>(*this, registry[{root, std::string(key)}]);
    }

    bool ReadRegistryText(TRootKey root, std::string_view key, std::string_view name,
                          std::string& value) override {
        const auto found_key = registry.find({root, std::string(key)});
        if (found_key == registry.end()) {
            return false;
        }
        const auto found = found_key->second.find(std::string(name));
        if (found == found_key->second.end()) {
            return false;
        }
        value = found->second;
        return true;
    }

    bool ReadRegistryText64View(TRootKey root, std::string_view key, std::string_view name,
                                std::string& value) override {
        const auto found_key = registry_64.find({root, std::string(key)});
        if (found_key == registry_64.end()) {
            return false;
        }
        const auto found = found_key->second.find(std::string(name));
        if (found == found_key->second.end()) {
            return false;
        }
        value = found->second;
        return true;
    }

    bool DeleteRegistryKey(TRootKey root, std::string_view key) override {
        keys_deleted.emplace_back(root, std::string(key));
        if (delete_key_result) {
            registry.erase({root, std::string(key)});
        }
        return delete_key_result;
    }

    std::string FolderPath(int csidl) override {
        folders_asked.push_back(csidl);
        const auto found = folder_paths.find(csidl);
        return found != folder_paths.end() ? found->second : std::string();
    }

    std::string DesktopFolder() override { return desktop_folder; }

    bool ShellExecuteRequest(const TShellExecuteRequest& request) override {
        shell_requests.push_back(request);
        return shell_execute_result;
    }

    int ShellExecuteAndWait(const TShellExecuteRequest& request) override {
        waited_requests.push_back(request);
        return shell_wait_result;
    }

    void ShellOpen(std::string_view file) override { opened.emplace_back(file); }

    bool SaveShellLink(const TShellLinkRequest& request) override {
        links.push_back(request);
        return link_result;
    }

    bool IsAdministratorsMember() override {
        if (admin_query_throws) {
            throw rtl::EInOutError(5);
        }
        return is_admin;
    }

    bool IsWow64Process() override { return is_wow64; }

    std::vector<std::string> KeyboardLayoutNames(std::size_t max_layouts) override {
        layouts_asked.push_back(max_layouts);
        std::vector<std::string> names = layout_names;
        if (names.size() > max_layouts) {
            names.resize(max_layouts);
        }
        return names;
    }

    int StartProcess(std::string_view command_line, TShowMode show, TWaitMode wait) override {
        processes.push_back({std::string(command_line), show, wait});
        return process_result;
    }

    bool CreateGuid(TGuid& created) override {
        if (guid_result) {
            created = guid;
        }
        return guid_result;
    }

    std::uint32_t SystemColor(int index) override {
        const auto found = system_colors.find(index);
        return found != system_colors.end() ? found->second : 0;
    }

    TFileUse FileUse(std::string_view file) override {
        file_use_asked.emplace_back(file);
        const auto found = files_in_use.find(std::string(file));
        return found != files_in_use.end() ? found->second : TFileUse{};
    }

    bool CloseProgramsUsing(const std::vector<std::string>& files) override {
        close_requests.push_back(files);
        if (close_programs_result && close_releases_files) {
            files_in_use.clear();
        }
        return close_programs_result;
    }

  private:
    class Key final : public IRegistryKey {
      public:
        Key(TRecordingOsServices& owner, TValues& values) : owner_(owner), values_(values) {}
        bool WriteString(std::string_view name, std::string_view value) override {
            if (!owner_.refused_value_name.empty() && name == owner_.refused_value_name) {
                return false;
            }
            values_[std::string(name)] = std::string(value);
            owner_.value_log.push_back(std::string(name) + "=" + std::string(value));
            return true;
        }
        bool WriteDword(std::string_view name, std::uint32_t value) override {
            if (!owner_.refused_value_name.empty() && name == owner_.refused_value_name) {
                return false;
            }
            values_[std::string(name)] = "dword:" + std::to_string(value);
            owner_.value_log.push_back(std::string(name) + "=dword:" + std::to_string(value));
            return true;
        }

      private:
        TRecordingOsServices& owner_;
        TValues& values_;
    };
};

// Installs a fake for the lifetime of the object and restores the platform's own after.
class TScopedOsServices {
  public:
    explicit TScopedOsServices(IOsServices& services) { SetOsServices(&services); }
    ~TScopedOsServices() { SetOsServices(nullptr); }
    TScopedOsServices(const TScopedOsServices&) = delete;
    TScopedOsServices& operator=(const TScopedOsServices&) = delete;
};

}  // namespace support::testing
