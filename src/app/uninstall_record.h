// The installation record of a finished run (uninstaller/install_record.h): what the run made,
// from the catalog of the payload it installed (each file with the size and CRC-32 of its
// catalog entry, which the extraction verified), the folder, the registry entry, the shortcut
// and the plug-in links. Written beside uninstall.bat; uninstall.exe works from it.
#pragma once

#include <string>
#include <vector>

#include "support/os_services.h"
#include "uninstaller/install_record.h"

namespace zip {
class TAbUnZipper;
}

namespace app {

// Adds to `record` (whose other fields the run has filled: title, names, folder F, registry
// entry, shortcut, plug-in links) what an installation of every item of `unzipper` into F
// made but the manifest (at any depth, as the extraction leaves it out): its files in catalog
// order and every folder the payload has there (its folder items and the folders of its
// files), outer first, each once.
void AddRunItems(const zip::TAbUnZipper& unzipper, uninstaller::TInstallRecord& record);

// Saves the record as "<folder>\uninstall.dat" (created or replaced). Raises the file
// layer's errors.
void SaveInstallRecord(const std::string& folder, const uninstaller::TInstallRecord& record);

}  // namespace app
