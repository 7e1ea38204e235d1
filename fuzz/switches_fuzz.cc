// libFuzzer target for the installer's command line: the input is split at line feeds into
// the arguments after the program's name (a trailing line feed adds no empty argument) and
// parsed. The result is compared with a plain model of the switches written here: a first
// argument that is not a switch is the folder and nothing else counts; otherwise every
// argument is a switch by its name without ASCII case, the value switches take the rest of
// the argument without enclosing quotes (an empty value is not understood), a later value
// wins, and the first non-empty argument not understood is the error. The help text must not be
// empty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/switches.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "switch invariant broken: %s\n", what);
        std::abort();
    }
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return upper;
}

bool IsSwitchModel(const std::string& argument) {
    if (argument.empty() || argument[0] != '/') {
        return false;
    }
    std::size_t end = argument.find('=');
    if (end == std::string::npos) {
        end = argument.size();
    }
    const std::string name = argument.substr(1, end - 1);
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// The value of `argument` when it starts with `prefix` (upper case), enclosing quotes
// removed; false when it does not start so or the value is empty.
bool ValueModel(const std::string& argument, const std::string& prefix, std::string& value) {
    if (argument.size() < prefix.size() || Upper(argument.substr(0, prefix.size())) != prefix) {
        return false;
    }
    value = argument.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return !value.empty();
}

app::TSwitches Model(const std::vector<std::string>& arguments) {
    app::TSwitches model;
    if (arguments.empty()) {
        return model;
    }
    if (!IsSwitchModel(arguments[0])) {
        model.folder = arguments[0];
        return model;
    }
    for (const std::string& argument : arguments) {
        const std::string upper = Upper(argument);
        std::string value;
        if (upper == "/S" || upper == "/SILENT" || upper == "/VERYSILENT") {
            model.silent = true;
        } else if (upper == "/?") {
            model.help = true;
        } else if (upper == "/PORTABLE") {
            model.portable = true;
        } else if (upper == "/NOSHORTCUT") {
            model.no_shortcut = true;
        } else if (upper == "/LAUNCH") {
            model.launch = true;
        } else if (upper == "/VST") {
            model.vst = true;
        } else if (upper == "/CLEAN") {
            model.clean = true;
        } else if (ValueModel(argument, "/D=", value) || ValueModel(argument, "/DIR=", value)) {
            model.folder = value;
        } else if (ValueModel(argument, "/LOG=", value)) {
            model.log_file = value;
        } else if (model.error.empty()) {
            // The first argument not understood; an empty one says nothing and is passed over.
            model.error = argument;
        }
    }
    return model;
}

bool Same(const app::TSwitches& a, const app::TSwitches& b) {
    return a.silent == b.silent && a.help == b.help && a.folder == b.folder &&
           a.portable == b.portable && a.no_shortcut == b.no_shortcut && a.launch == b.launch &&
           a.vst == b.vst && a.clean == b.clean && a.log_file == b.log_file && a.error == b.error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        arguments.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    const app::TSwitches switches = app::ParseSwitches(arguments);
    const app::TSwitches model = Model(arguments);
    if (!Same(switches, model)) {
        // Say which field differs, to ease reading a reproducer.
        std::fprintf(stderr,
                     "silent %d/%d help %d/%d folder [%s]/[%s] log [%s]/[%s] error [%s]/[%s]\n",
                     switches.silent, model.silent, switches.help, model.help,
                     switches.folder.value_or("-").c_str(), model.folder.value_or("-").c_str(),
                     switches.log_file.c_str(), model.log_file.c_str(), switches.error.c_str(),
                     model.error.c_str());
        Check(false, "the parser and the model disagree");
    }
    Check(switches.folder.has_value() || arguments.empty() || IsSwitchModel(arguments[0]),
          "a first argument that is not a switch is not the folder");
    Check(!app::SwitchesHelpText().empty(), "the help text is empty");
    return 0;
}
