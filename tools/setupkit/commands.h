// The setupkit command line: a table of subcommands (list, test, extract, build), the option
// parsing they share, the help texts and the exit statuses.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace setupkit {

constexpr int kExitSuccess = 0;
// The archive was read, but at least one item failed (test, extract).
constexpr int kExitItemsFailed = 1;
// The archive could not be opened, is not an archive or could not be read, or the command
// line is wrong.
constexpr int kExitFailure = 2;

// A wrong command line; the message says what is wrong and the usage follows it.
class EUsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One subcommand: its name, the synopsis line of the usage, a one-line summary, its help
// text, and the function that runs it with the arguments after its name (UTF-8). The function
// returns the exit status and raises EUsageError, the archive family or the rtl errors.
struct TCommand {
    std::string_view name;
    std::string_view synopsis;
    std::string_view summary;
    std::string_view help;
    int (*run)(const std::vector<std::string>& args);
};

// `setupkit list [-v | --tsv] ARCHIVE`.
int RunList(const std::vector<std::string>& args);
extern const TCommand kListCommand;

// `setupkit test [-q | -v] [-P PASSWORD] ARCHIVE`.
int RunTest(const std::vector<std::string>& args);
extern const TCommand kTestCommand;

// `setupkit extract [-q | -v] [-d DIR] [-P PASSWORD] [-x EXCLUDE_MASKS] ARCHIVE [MASKS...]`.
int RunExtract(const std::vector<std::string>& args);
extern const TCommand kExtractCommand;

// `setupkit build [options] FOLDER`.
int RunBuild(const std::vector<std::string>& args);
extern const TCommand kBuildCommand;

// `setupkit manifest (--winget --id ID | --chocolatey) --url URL [options] INSTALLER`.
int RunManifest(const std::vector<std::string>& args);
extern const TCommand kManifestCommand;

// Runs setupkit with the arguments after the program name (UTF-8); returns the exit status.
// Errors are reported on standard error prefixed "setupkit: ".
int RunSetupKit(const std::vector<std::string>& args);

}  // namespace setupkit
