// The destination folder: the name derived from the application's title, the six folder
// suggestions, the folder text of an installation (the chosen parent plus that name) and
// its validation. A destination is refused when it is not a local path, names a drive or
// share root or a well-known folder itself (the Windows folder, Program Files, the user's
// profile, Desktop, Documents, application data), or holds "." or ".." components: installing
// into such a folder, and later removing what was installed, would act on the user's files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The folder, shortcut and link name of an application called `title`: the title with every
// character Windows forbids in a name ('<', '>', ':', '"', '/', '\', '|', '?', '*' and the
// control characters) replaced by "_", and trailing dots and spaces removed. A result that
// is empty (a title of only dots and spaces, "..") or a device name ("CON", "nul.txt") gets
// a leading "_". An empty title gives the empty name. So the name is always one plain
// component: it never leads outside the folder it is appended to.
std::string FolderName(std::string_view title);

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

// Whether `folder` is refused outright as a destination (see the file comment); nothing is
// created. Well-known folders are asked from the system each time.
bool IsRefusedDestination(std::string_view folder);

// Validates F and creates its missing levels: refused destinations and texts without ":\"
// are dcInvalid at once; otherwise the folder tree is created, and a failure is
// dcInaccessible when F's parent exists, else dcInvalid. `created` receives the folders this
// call created, outermost first.
TDestinationCheck CreateDestination(const std::string& folder, std::vector<std::string>& created);

}  // namespace app
