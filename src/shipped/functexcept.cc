// The functions through which libstdc++'s headers throw (std::__throw_length_error and its
// siblings) for the shipped Windows programs (see cmake/shipped.cmake). libstdc++ defines them
// in one object that brings its own small formatter (__snprintf_lite) for the one that
// formats; these throw the same classes with the same messages and format through the
// shipped snprintf (print_format.h). Every function of that object is defined here, so that
// no part of it is needed; if one were, the link would fail with "multiple definition".
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "shipped/print_format.h"

namespace std {

void __throw_bad_exception() { throw bad_exception(); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_logic_error(const char* message) { throw logic_error(message); }
void __throw_domain_error(const char* message) { throw domain_error(message); }
void __throw_invalid_argument(const char* message) { throw invalid_argument(message); }
void __throw_length_error(const char* message) { throw length_error(message); }
void __throw_out_of_range(const char* message) { throw out_of_range(message); }
void __throw_runtime_error(const char* message) { throw runtime_error(message); }
void __throw_range_error(const char* message) { throw range_error(message); }
void __throw_overflow_error(const char* message) { throw overflow_error(message); }
void __throw_underflow_error(const char* message) { throw underflow_error(message); }

void __throw_out_of_range_fmt(const char* format, ...) {
    // As libstdc++ does: room for the format and 512 bytes of what it inserts (the formats
    // are the library's own: %s, %zu and %%).
    const size_t size = strlen(format) + 512;
    char* const text = static_cast<char*>(__builtin_alloca(size));
    va_list arguments;
    va_start(arguments, format);
    shipped::PrintFormat(text, size, format, arguments);
    va_end(arguments);
    throw out_of_range(text);
}

}  // namespace std
