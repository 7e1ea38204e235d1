// Dispatch of the setupkit subcommands through one table, the general help and the error
// report: a failure that ends a command ends in one line "setupkit: MESSAGE" on standard
// error and exit status 2, a wrong command line adds the usage.
#include "commands.h"

#include <exception>
#include <new>

#include "console.h"
#include "rtl/exceptions.h"
#include "zip/events.h"

namespace setupkit {
namespace {

// Subcommands in the order of the help.
const TCommand* const kCommands[] = {&kListCommand, &kTestCommand, &kExtractCommand, &kBuildCommand,
                                     &kManifestCommand};

// The comparison is exact, including case. A null result means no such subcommand, and both
// callers turn it into a usage error.
const TCommand* FindCommand(std::string_view name) {
    for (const TCommand* command : kCommands) {
        if (command->name == name) {
            return command;
        }
    }
    return nullptr;
}

// Serves the general help as well as the report of a wrong command line, so both show the same
// synopses.
std::string Usage() {
    std::string text = "Usage:\n";
    for (const TCommand* command : kCommands) {
        text += "  setupkit ";
        text += command->synopsis;
        text += "\n";
    }
    text += "  setupkit help [COMMAND]\n  setupkit --help | -h\n";
    return text;
}

constexpr std::string_view kOverview =
    "setupkit: the command-line face of the Setup installer's ZIP engine, and the tool that\n"
    "makes installers.\n"
    "\n";

constexpr std::string_view kArchives =
    "\n"
    "ARCHIVE may be:\n"
    "  - a ZIP file, whatever its name;\n"
    "  - a split set, named by its last part: for 'backup.zip' the parts 'backup.z01',\n"
    "    'backup.z02', ... must lie beside it;\n"
    "  - an installer (Setup.exe) with its payload archive appended behind the payload\n"
    "    marker: list and test read the payload in place; extract reads a temporary copy\n"
    "    of it, deleted afterwards;\n"
    "  - a self-extracting ZIP whose offsets count the program in front of the archive.\n"
    "A spanned set on removable disks asks for disks on the terminal ('Insert ... [OK/Cancel]';\n"
    "an empty answer is OK); when standard input is not a terminal the request is cancelled\n"
    "and the command fails with \"Process aborted by user\".\n"
    "\n"
    "Names are printed as UTF-8; a control character in a name is printed as \\xNN.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  test, extract: the archive was read, but some item failed (each one is named on\n"
    "     standard error as \"setupkit: NAME: MESSAGE\")\n"
    "  2  the archive cannot be opened, is not a ZIP archive or cannot be read (the reason\n"
    "     follows \"setupkit: \" on standard error, e.g. \"File not found\" or \"Invalid file -\n"
    "     not a PKZip file\"), or the command line is wrong (the usage follows the reason)\n";

std::string GeneralHelp() {
    std::string text(kOverview);
    text += Usage();
    text += "\nCommands:\n";
    for (const TCommand* command : kCommands) {
        std::string line = "  ";
        line += command->name;
        // Pads the name so that the summaries start in column 15, in line with the "help" row
        // written by hand below. The resize would also cut a line longer than 14, so a name may
        // have at most 12 characters after the indent.
        line.resize(14, ' ');
        line += command->summary;
        text += line + "\n";
    }
    text += "  help        this text, or the help of COMMAND\n";
    for (const TCommand* command : kCommands) {
        text += "\n";
        text += command->help;
    }
    text += kArchives;
    return text;
}

int PrintHelp(std::string_view topic) {
    TOutput out;
    if (topic.empty()) {
        out.Append(GeneralHelp());
    } else if (const TCommand* command = FindCommand(topic)) {
        out.Append("Usage: setupkit ");
        out.Append(command->synopsis);
        out.Append("\n\n");
        out.Append(command->help);
        if (command != &kBuildCommand && command != &kManifestCommand) {
            out.Append(kArchives);
        }
    } else {
        throw EUsageError("unknown command '" + std::string(topic) + "'");
    }
    return out.Flush() ? kExitSuccess : kExitFailure;
}

int Dispatch(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw EUsageError("no command given");
    }
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        return PrintHelp({});
    }
    // Handled apart from the table, which has no entry for it. "help list" has two arguments and
    // passes "list" on; a third argument is an error.
    if (first == "help") {
        if (args.size() > 2) {
            throw EUsageError("help takes at most one COMMAND");
        }
        return PrintHelp(args.size() == 2 ? std::string_view(args[1]) : std::string_view());
    }
    // Comes before the table lookup so that a mistyped option is called an option and not a
    // command. An empty argument falls through to the lookup.
    if (!first.empty() && first[0] == '-') {
        throw EUsageError("unknown option '" + first + "'");
    }
    const TCommand* command = FindCommand(first);
    if (command == nullptr) {
        throw EUsageError("unknown command '" + first + "'");
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // A help request anywhere before "--" wins, and the command does not run or check its other
    // arguments. After "--" the same words are left to the command, so a file named "--help" can
    // still be given.
    for (const std::string& arg : rest) {
        if (arg == "--") {
            break;
        }
        if (arg == "--help" || arg == "-h") {
            return PrintHelp(command->name);
        }
    }
    return command->run(rest);
}

}  // namespace

int RunSetupKit(const std::vector<std::string>& args) {
    // Set before any command runs, since opening a spanned set may ask for a disk.
    zip::SetDiskPrompt(TerminalDiskPrompt);
    try {
        return Dispatch(args);
    } catch (const EUsageError& e) {
        WriteError(std::string("setupkit: ") + e.what() + "\n" + Usage() +
                   "Try 'setupkit --help' for more information.\n");
    } catch (const rtl::Exception& e) {
        // The archive family and the platform's stream and file errors.
        WriteError("setupkit: " + e.Message() + "\n");
    } catch (const std::bad_alloc&) {
        // A literal passed as a view, so composing the message needs no further memory.
        WriteError("setupkit: out of memory\n");
    } catch (const std::exception& e) {
        WriteError(std::string("setupkit: ") + e.what() + "\n");
    }
    return kExitFailure;
}

}  // namespace setupkit
