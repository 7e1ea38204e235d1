// Callables without std::function's cost. TCallback owns a callable: one pointer to a static
// table of {destroy, invoke} per callable type, the captures in place when they are trivially
// copyable and fit three pointers, on the heap otherwise; it is move-only and keeps no type
// information. Moving and destroying do not depend on the signature: one base class does them
// for every signature. TCallbackRef refers to a callable it does not own (two pointers: the
// object and a thunk), for a parameter that is called during the call only.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace rtl {

// Raises std::bad_function_call: an empty TCallback or TCallbackRef was called.
[[noreturn]] void RaiseEmptyCallback();

// Tells the type of callable a TCallback holds without type information: two callbacks of one
// signature that hold the same type have the same kind; an empty one has nullptr.
using TCallbackKind = const void*;

namespace callback_detail {

// Where a TCallback's captures live: in place (`local`) or on the heap (`heap`, owned).
union TStorage {
    void* heap;
    alignas(void*) unsigned char local[3 * sizeof(void*)];
};

// The first member of every callable type's table, whatever the signature.
struct TTableHead {
    void (*destroy)(TStorage& storage);  // nullptr for captures in place (trivial)
};

// What every TCallback does without its signature: own the table and the captures, move and
// destroy them. Out of line once (callback.cc) instead of once per signature.
class TCallbackBase {
  protected:
    TCallbackBase() noexcept = default;
    TCallbackBase(TCallbackBase&& other) noexcept : table_(other.table_), storage_(other.storage_) {
        other.table_ = nullptr;
    }
    // Destroys this callable, then takes `other`'s (left empty); a move to itself does nothing.
    TCallbackBase& operator=(TCallbackBase&& other) noexcept;
    TCallbackBase(const TCallbackBase&) = delete;
    TCallbackBase& operator=(const TCallbackBase&) = delete;
    ~TCallbackBase() { Reset(); }

    // Destroys the callable, if any; the callback is empty afterwards.
    void Reset() noexcept;

    const TTableHead* table_ = nullptr;
    mutable TStorage storage_{};  // the call may change the captures, as std::function's does
};

}  // namespace callback_detail

template <typename Signature>
class TCallback;

template <typename R, typename... Args>
class TCallback<R(Args...)> : private callback_detail::TCallbackBase {
    using TStorage = callback_detail::TStorage;
    // A standard-layout struct whose first member is the head: the head's address is the
    // table's (the kind of the callback).
    struct TTable {
        callback_detail::TTableHead head;
        R (*invoke)(TStorage& storage, Args&&... args);
    };

    // In place only when moving the bytes moves the callable and nothing needs destroying.
    template <typename F>
    static constexpr bool kInPlace =
        sizeof(F) <= sizeof(TStorage::local) &&
        alignof(F) <= alignof(void*) && std::is_trivially_copyable_v<F>;

    template <typename F>
    static F& Target(TStorage& storage) {
        if constexpr (kInPlace<F>) {
            return *std::launder(reinterpret_cast<F*>(storage.local));
        } else {
            return *static_cast<F*>(storage.heap);
        }
    }
    template <typename F>
    static R Invoke(TStorage& storage, Args&&... args) {
        if constexpr (std::is_void_v<R>) {
            Target<F>(storage)(std::forward<Args>(args)...);
        } else {
            return Target<F>(storage)(std::forward<Args>(args)...);
        }
    }
    template <typename F>
    static void Destroy(TStorage& storage) {
        delete static_cast<F*>(storage.heap);
    }
    template <typename F>
    static constexpr TTable kTable = {{kInPlace<F> ? nullptr : &Destroy<F>}, &Invoke<F>};

    template <typename F>
    using EnableIfCallable = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TCallback> &&
                                              std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>;

  public:
    TCallback() noexcept = default;
    TCallback(std::nullptr_t) noexcept {}
    // Takes `callable` (moved or copied in); a null function pointer makes an empty callback.
    // Raises std::bad_alloc when captures that do not fit in place cannot be allocated.
    template <typename F, typename = EnableIfCallable<F>>
    TCallback(F&& callable) {
        using D = std::decay_t<F>;
        if constexpr (std::is_pointer_v<std::remove_reference_t<F>>) {
            if (callable == nullptr) {
                return;
            }
        }
        if constexpr (kInPlace<D>) {
            ::new (static_cast<void*>(storage_.local)) D(std::forward<F>(callable));
        } else {
            // The one owner of the heap copy; Destroy<D> deletes it.
            storage_.heap = new D(std::forward<F>(callable));
        }
        table_ = &kTable<D>.head;
    }
    TCallback(TCallback&& other) noexcept = default;
    TCallback& operator=(TCallback&& other) noexcept = default;
    TCallback& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }
    // Replaces the callable by `callable`; the old one goes after the new one is made.
    template <typename F, typename = EnableIfCallable<F>>
    TCallback& operator=(F&& callable) {
        return *this = TCallback(std::forward<F>(callable));
    }
    TCallback(const TCallback&) = delete;
    TCallback& operator=(const TCallback&) = delete;

    explicit operator bool() const noexcept { return table_ != nullptr; }

    // Calls the callable; what it raises passes through. Raises std::bad_function_call when
    // empty.
    R operator()(Args... args) const {
        if (table_ == nullptr) {
            RaiseEmptyCallback();
        }
        // The head is the first member of this signature's TTable (standard layout).
        return reinterpret_cast<const TTable*>(table_)->invoke(storage_,
                                                               std::forward<Args>(args)...);
    }

    TCallbackKind Kind() const noexcept { return table_; }
    // The kind of a callback that holds a callable of type F.
    template <typename F>
    static TCallbackKind KindOf() noexcept {
        return &kTable<std::decay_t<F>>.head;
    }
};

template <typename Signature>
class TCallbackRef;

// Refers to `callable` for as long as the callable lives: a temporary bound to a parameter
// lives until the end of the call's full expression, so a TCallbackRef is a parameter type
// and is never kept after the call. Copying it copies the reference.
template <typename R, typename... Args>
class TCallbackRef<R(Args...)> {
    union TTarget {
        void* object;
        void (*function)();
    };

    template <typename F>
    static R CallObject(TTarget target, Args&&... args) {
        if constexpr (std::is_void_v<R>) {
            (*static_cast<F*>(target.object))(std::forward<Args>(args)...);
        } else {
            return (*static_cast<F*>(target.object))(std::forward<Args>(args)...);
        }
    }
    template <typename P>
    static R CallFunction(TTarget target, Args&&... args) {
        if constexpr (std::is_void_v<R>) {
            reinterpret_cast<P>(target.function)(std::forward<Args>(args)...);
        } else {
            return reinterpret_cast<P>(target.function)(std::forward<Args>(args)...);
        }
    }

  public:
    constexpr TCallbackRef() noexcept = default;
    constexpr TCallbackRef(std::nullptr_t) noexcept {}
    // Refers to `callable` (not owned); a function or function pointer is kept by value, and
    // a null function pointer makes an empty reference.
    template <typename F, typename D = std::remove_reference_t<F>,
              typename = std::enable_if_t<!std::is_same_v<std::remove_cv_t<D>, TCallbackRef> &&
                                          std::is_invocable_r_v<R, D&, Args...>>>
    TCallbackRef(F&& callable) noexcept {
        if constexpr (std::is_function_v<D> || std::is_function_v<std::remove_pointer_t<D>>) {
            using P = std::add_pointer_t<std::remove_pointer_t<D>>;
            const P function = callable;
            if (function != nullptr) {
                target_.function = reinterpret_cast<void (*)()>(function);
                thunk_ = &CallFunction<P>;
            }
        } else {
            target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
            thunk_ = &CallObject<D>;
        }
    }

    explicit operator bool() const noexcept { return thunk_ != nullptr; }

    // Calls the callable; what it raises passes through. Raises std::bad_function_call when
    // empty.
    R operator()(Args... args) const {
        if (thunk_ == nullptr) {
            RaiseEmptyCallback();
        }
        return thunk_(target_, std::forward<Args>(args)...);
    }

  private:
    TTarget target_{nullptr};
    R (*thunk_)(TTarget target, Args&&... args) = nullptr;
};

}  // namespace rtl
