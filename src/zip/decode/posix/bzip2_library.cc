// The bzip2 library on POSIX systems: dlopen of Debian's libbz2 package name, "libbz2.so.1.0",
// then "libbz2.so.1" (the name other distributions use), resolved at once and kept private.
#include "zip/decode/bzip2_library.h"

#include <dlfcn.h>

namespace zip {

void* TSystemBzip2Library::Open() {
    if (!name_.empty()) {
        return dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    for (const char* candidate : {"libbz2.so.1.0", "libbz2.so.1"}) {
        if (void* library = dlopen(candidate, RTLD_NOW | RTLD_LOCAL)) {
            return library;
        }
    }
    return nullptr;
}

void* TSystemBzip2Library::FindFunction(void* library, const char* symbol) {
    return dlsym(library, symbol);
}

void TSystemBzip2Library::Close(void* library) { dlclose(library); }

}  // namespace zip
