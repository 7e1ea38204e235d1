// A form's member function as an event handler: `Handler<&TfrmMain::FormCreate>(this)`. The
// closure holds two plain pointers (the form and the member function pointer, which itself is
// twice a pointer's size and stays in static storage), so an event keeps it in its own storage
// instead of allocating it; its type depends on the form and the signature only, so every
// handler of one signature shares one event type.
#pragma once

namespace ui {

namespace handler_detail {

// The member function pointer kMethod in static storage.
template <auto kMethod>
struct TStoredMethod {
    static constexpr auto value = kMethod;
};

template <typename TOwner, typename... Args>
auto Bind(TOwner* form, void (TOwner::*const* method)(Args...)) {
    return [form, method](Args... args) { (form->**method)(args...); };
}

}  // namespace handler_detail

// `kMethod` (a member function of TOwner) called on `form`, which must outlive the handler.
template <auto kMethod, typename TOwner>
auto Handler(TOwner* form) {
    return handler_detail::Bind(form, &handler_detail::TStoredMethod<kMethod>::value);
}

}  // namespace ui
