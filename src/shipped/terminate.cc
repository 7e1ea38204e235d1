// The terminate handler of the shipped Windows programs (see cmake/shipped.cmake). libstdc++'s
// default, __gnu_cxx::__verbose_terminate_handler, writes the type of the uncaught exception
// to standard error through its demangler (about 46 KB), but a window program has no standard
// error to read. Defining the handler here keeps the library's one out of the link; what
// remains is what it does last: std::abort().
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler();

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
