// The process-wide choice of the operating-system seam: a test's implementation when one is
// installed, else the platform's own. A plain pointer, read and set on the user-interface
// thread only, like everything else that touches the system.
#include "support/os_services.h"

namespace support {

namespace {

IOsServices* installed_services = nullptr;

}  // namespace

IOsServices& OsServices() {
    return installed_services != nullptr ? *installed_services : PlatformOsServices();
}

void SetOsServices(IOsServices* services) { installed_services = services; }

}  // namespace support
