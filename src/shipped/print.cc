// The names std::snprintf and std::vsnprintf reach in a mingw-w64 program (stdio.h with
// __USE_MINGW_ANSI_STDIO), over the shipped programs' integer-only formatting
// (print_format.h). Linked before the libraries, they keep libmingwex's snprintf, with its
// floating-point formatting, out of the program.
#include <cstdarg>
#include <cstddef>

#include "shipped/print_format.h"

extern "C" {

int __cdecl __mingw_vsnprintf(char* buffer, std::size_t size, const char* format,
                              std::va_list arguments) {
    return shipped::PrintFormat(buffer, size, format, arguments);
}

int __cdecl __mingw_snprintf(char* buffer, std::size_t size, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = shipped::PrintFormat(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

}  // extern "C"
