// The platform half of the bzip2 binding: opening a shared library by name and looking up
// its functions. Windows loads "libbz2.dll" from the system folder only (LoadLibraryExW);
// POSIX through dlopen.
#pragma once

#include <string>

namespace zip::bzip2_library {

// Opens the bzip2 library: `name` (UTF-8) when not empty, else the platform's default names
// in turn. Null when none can be loaded. Never throws.
void* OpenLibrary(const std::string& name);
// The address of the exported function `symbol`, null when the library lacks it.
void* FindFunction(void* library, const char* symbol);
// Releases a library opened by OpenLibrary.
void CloseLibrary(void* library);

}  // namespace zip::bzip2_library
