// The destination folder: the name derived from the application's title and the rule for a
// title that can be installed, the six folder suggestions, the folder text of an
// installation (the chosen parent plus that name) and its validation. A destination is
// refused when it names a drive or share root or a well-known folder itself (the Windows
// folder, Program Files, the user's profile, Desktop, Documents, application data): installing
// into such a folder, and later removing what was installed, would act on the user's files.
// It is refused too when a component after its root is not a plain name (see
// IsRefusedDestination), because the system would make another folder of it than the one
// named, or none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The folder, shortcut and link name of an application called `title`: the title with every
// character Windows forbids in a name ('<', '>', ':', '"', '/', '\', '|', '?', '*' and the
// control characters) and every invisible formatting character (InvisibleFormattingAt)
// replaced by "_", and trailing dots and spaces removed. A result that
// is empty (a title of only dots and spaces, "..") or a device name ("CON", "nul.txt") gets
// a leading "_". An empty title gives the empty name. So the name is always one plain
// component: it never leads outside the folder it is appended to.
std::string FolderName(std::string_view title);

// The length in bytes of the UTF-8 sequence at byte `at` of `text` when it encodes a character
// that changes how text around it is shown while being invisible itself, else 0: the bidi
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, which can make a name
// read backwards), the C1 control characters (U+0080 to U+009F), the soft hyphen (U+00AD), the
// zero-width space (U+200B), U+180E, U+2060 to U+2064, U+206A to U+206F, U+FEFF, U+FFF9 to
// U+FFFB and the tag characters (U+E0000 to U+E007F). The zero-width non-joiner and joiner
// (U+200C, U+200D) are part of the spelling of Persian, Arabic and Indic words and of emoji,
// and pass. FolderName replaces each such character by "_"; `setupkit build` refuses a title
// holding one.
std::size_t InvisibleFormattingAt(std::string_view text, std::size_t at);
// `text` with every such character replaced by "_" (the uninstall entry's display name).
std::string ReplaceInvisibleFormatting(std::string_view text);

// The most UTF-16 units of an application's folder name: half of the 255 units Windows allows
// in one name, so that the desktop shortcut "<name>.lnk", the plug-in links and the default
// destinations (a system folder, "Programs\" and the name) stay within MAX_PATH (260) for the
// programs that still take plain paths: the shell's shortcuts, and cmd.exe, which makes the
// plug-in links and runs the uninstall script. The installer itself creates folders and files
// past MAX_PATH (verbatim paths), so a destination built from such a name is always one it can
// create.
constexpr std::size_t kMaxFolderNameUnits = 128;

// Why an application called `title` cannot be installed; empty when it can. The title must
// give a folder name (FolderName): not empty, and at most kMaxFolderNameUnits UTF-16 units
// long. The installer takes a manifest whose title breaks this rule for no manifest, and
// `setupkit build` refuses such a title, so both apply the one rule.
std::string TitleProblem(std::string_view title);

// The program files folder (with a trailing "\"), with every " (x86)" removed on 64-bit
// Windows, so that a 32-bit installer suggests and links into the native one.
std::string ProgramFilesFolder();

// The destination suggestions in list order: 0 `program_folder` (the installer's own), 1
// "C:\", 2 local application data, 3 its "Programs" folder (preselected), 4 the desktop (the
// portable choice), 5 program files, each joined with `folder_name` by AddPath.
std::vector<std::string> FolderSuggestions(std::string_view program_folder,
                                           std::string_view folder_name);
constexpr int kPreselectedSuggestion = 3;
constexpr int kPortableSuggestion = 4;
constexpr int kProgramFilesSuggestion = 5;

// The destination F of folder text `text`: `text` itself when it ends with `folder_name`
// (case-sensitive; an empty name always counts as present), else AddPath(text, folder_name).
std::string DestinationFolder(std::string_view text, std::string_view folder_name);

enum class TDestinationCheck {
    dcAccepted,      // the folder exists now (missing levels were created)
    dcInaccessible,  // it could not be created, though its parent exists
    dcInvalid,       // not a usable destination, or neither it nor its parent can be had
};

// Whether `folder` is refused outright as a destination; nothing is created. Refused: a drive
// or share root, a well-known folder (asked from the system each time), and a path with a
// component after its root ("C:\" or "\\server\share") that is not a plain name: one that ends
// with a dot or a space ("." and ".." included), holds a character Windows forbids in names
// (<>:"|?* or a control character) or is a device name (CON, NUL, COM1, LPT1.txt...). "/" is a
// separator like "\", and empty components (doubled separators) count as none.
bool IsRefusedDestination(std::string_view folder);

// Validates F and creates its missing levels: a text without ":\" (after a drive letter) and
// a refused destination are dcInvalid at once, before anything is created; otherwise the
// folder tree is created, and a failure is dcInaccessible when F's parent exists then, else
// dcInvalid. After a failure the levels this call created (empty folders) are removed again.
// `created` receives the folders this call created that exist on return, outermost first.
TDestinationCheck CreateDestination(const std::string& folder, std::vector<std::string>& created);

}  // namespace app
