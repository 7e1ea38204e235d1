// The one throw of an empty callback's call (see callback.h), out of line so that every call
// site keeps only the test and a call; and the moves and destruction every TCallback shares.
#include "rtl/callback.h"

#include <functional>

namespace rtl {

void RaiseEmptyCallback() { throw std::bad_function_call(); }

namespace callback_detail {

TCallbackBase& TCallbackBase::operator=(TCallbackBase&& other) noexcept {
    if (this != &other) {
        Reset();
        table_ = other.table_;
        storage_ = other.storage_;
        other.table_ = nullptr;
    }
    return *this;
}

void TCallbackBase::Reset() noexcept {
    const TTableHead* const table = table_;
    table_ = nullptr;
    if (table != nullptr && table->destroy != nullptr) {
        table->destroy(storage_);
    }
}

}  // namespace callback_detail

}  // namespace rtl
