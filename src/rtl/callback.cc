// The one throw of an empty callback's call (see callback.h), out of line so that every call
// site keeps only the test and a call.
#include "rtl/callback.h"

#include <functional>

namespace rtl {

void RaiseEmptyCallback() { throw std::bad_function_call(); }

}  // namespace rtl
