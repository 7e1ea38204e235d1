// ModuleFileName on POSIX: the module that holds this library, found by dladdr1 on an object
// of the library. A shared object reports its path as loaded; the main program (where the
// static library normally lives) is named by the run time's executable path.
#include <dlfcn.h>
#include <link.h>

#include "rtl/system.h"
#include "support/text.h"

namespace support {

namespace {

// An object whose address lies in the module being asked about.
const char kModuleAnchor = 0;

// The name buffer of the Windows query holds 260 characters and the terminating zero.
constexpr std::size_t kMaxModuleName = 260;

}  // namespace

std::string ModuleFileName() {
    std::string name;
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(&kModuleAnchor, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) != 0 &&
        module != nullptr && module->l_name != nullptr && module->l_name[0] != '\0') {
        name = module->l_name;
    } else {
        name = rtl::ExecutableFileName();
    }
    if (name.size() > kMaxModuleName) {
        name.resize(kMaxModuleName);
    }
    return name;
}

}  // namespace support
