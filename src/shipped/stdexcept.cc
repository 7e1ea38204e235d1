// The standard exception classes of <stdexcept> (std::logic_error, std::runtime_error and the
// classes derived from them) for the shipped Windows programs (see cmake/shipped.cmake).
// libstdc++ keeps their message in a reference-counted string of its old string type, so
// its definitions bring that whole type along (with the personality's .eh_frame, which the
// PE linker keeps for every function, about 42 KB). These definitions, linked first, keep
// them out: the message is one reference-counted block, shared by copies, so that copying an
// exception never throws.
//
// Every member that libstdc++ defines out of line for these classes is defined here, so
// that no part of the library's objects is needed; if one were, the link would fail with
// "multiple definition" rather than mix the two representations.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// A message: the count of its holders, then its text and a terminating zero. __cow_string's
// one pointer points at the text; nullptr is the empty message.
struct TMessageBlock {
    std::atomic<long> holders;
    char text[1];
};

constexpr std::size_t kTextOffset = offsetof(TMessageBlock, text);

TMessageBlock* BlockOf(const char* text) {
    return reinterpret_cast<TMessageBlock*>(const_cast<char*>(text) - kTextOffset);
}

const char* NewMessage(const char* text, std::size_t size) {
    void* memory = ::operator new(kTextOffset + size + 1);
    auto* block = new (memory) TMessageBlock{{1}, {}};
    std::memcpy(block->text, text, size);
    block->text[size] = '\0';
    return block->text;
}

const char* Share(const char* text) {
    if (text != nullptr)
        BlockOf(text)->holders.fetch_add(1, std::memory_order_relaxed);
    return text;
}

void Release(const char* text) {
    if (text == nullptr)
        return;
    TMessageBlock* block = BlockOf(text);
    if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~TMessageBlock();
        ::operator delete(block);
    }
}

}  // namespace

namespace std {

__cow_string::__cow_string() : _M_p(nullptr) {}
__cow_string::__cow_string(const std::string& text) : _M_p(NewMessage(text.data(), text.size())) {}
__cow_string::__cow_string(const char* text, size_t size) : _M_p(NewMessage(text, size)) {}
__cow_string::__cow_string(const __cow_string& other) noexcept : _M_p(Share(other._M_p)) {}
__cow_string::__cow_string(__cow_string&& other) noexcept : _M_p(other._M_p) {
    other._M_p = nullptr;
}
__cow_string& __cow_string::operator=(const __cow_string& other) noexcept {
    const char* kept = Share(other._M_p);
    Release(_M_p);
    _M_p = kept;
    return *this;
}
__cow_string& __cow_string::operator=(__cow_string&& other) noexcept {
    if (this != &other) {
        Release(_M_p);
        _M_p = other._M_p;
        other._M_p = nullptr;
    }
    return *this;
}
__cow_string::~__cow_string() { Release(_M_p); }

logic_error::logic_error(const string& message) : _M_msg(message) {}
logic_error::logic_error(const char* message) : _M_msg(message, strlen(message)) {}
logic_error::logic_error(const logic_error& other) noexcept = default;
logic_error::logic_error(logic_error&& other) noexcept = default;
logic_error& logic_error::operator=(const logic_error& other) noexcept = default;
logic_error& logic_error::operator=(logic_error&& other) noexcept = default;
logic_error::~logic_error() noexcept {}
const char* logic_error::what() const noexcept { return _M_msg._M_p ? _M_msg._M_p : ""; }

runtime_error::runtime_error(const string& message) : _M_msg(message) {}
runtime_error::runtime_error(const char* message) : _M_msg(message, strlen(message)) {}
runtime_error::runtime_error(const runtime_error& other) noexcept = default;
runtime_error::runtime_error(runtime_error&& other) noexcept = default;
runtime_error& runtime_error::operator=(const runtime_error& other) noexcept = default;
runtime_error& runtime_error::operator=(runtime_error&& other) noexcept = default;
runtime_error::~runtime_error() noexcept {}
const char* runtime_error::what() const noexcept { return _M_msg._M_p ? _M_msg._M_p : ""; }

#define SETUP_DERIVED_ERROR(name, base)                  \
    name::name(const string& message) : base(message) {} \
    name::name(const char* message) : base(message) {}   \
    name::~name() noexcept {}

SETUP_DERIVED_ERROR(domain_error, logic_error)
SETUP_DERIVED_ERROR(invalid_argument, logic_error)
SETUP_DERIVED_ERROR(length_error, logic_error)
SETUP_DERIVED_ERROR(out_of_range, logic_error)
SETUP_DERIVED_ERROR(range_error, runtime_error)
SETUP_DERIVED_ERROR(overflow_error, runtime_error)
SETUP_DERIVED_ERROR(underflow_error, runtime_error)

#undef SETUP_DERIVED_ERROR

}  // namespace std
