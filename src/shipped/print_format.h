// The printf formatting of the shipped Windows programs: integers, characters and strings
// only. mingw-w64's snprintf (__mingw_vsnprintf, with libstdc++'s __USE_MINGW_ANSI_STDIO)
// brings its floating-point formatting and gdtoa along, about 22 KB that these programs never
// use; print.cc defines the names std::snprintf and std::vsnprintf reach over PrintFormat.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace shipped {

// vsnprintf for the conversions d, i, u, o, x, X, c, s, p and %%, with the flags - + space 0
// and #, a width and a precision (digits or *), and the sizes hh, h, l, ll, j, z, t and I64.
// Writes at most `size` bytes including the terminating null (nothing when `size` is 0) and
// returns the length the whole text has. Any other conversion (floating point, wide
// characters, %n) is refused: -1, and `buffer` holds the text before it.
int PrintFormat(char* buffer, std::size_t size, const char* format, std::va_list arguments);

}  // namespace shipped
