// The process-wide disk prompt behind the default disk requests of spanned sets. The engine
// shows no window: its own prompt answers Cancel, and a program that can ask (Setup.exe with a
// message box, setupkit on its terminal) installs its prompt with SetDiskPrompt.
#include "zip/events.h"

namespace zip {
namespace {

bool CancelDiskPrompt(const std::string&, const std::string&) {
    return false;  // nobody to ask: the request is cancelled
}

TAbDiskPrompt g_disk_prompt = CancelDiskPrompt;

}  // namespace

void SetDiskPrompt(TAbDiskPrompt prompt) {
    g_disk_prompt = prompt != nullptr ? prompt : CancelDiskPrompt;
}

TAbDiskPrompt DiskPrompt() { return g_disk_prompt; }

}  // namespace zip
