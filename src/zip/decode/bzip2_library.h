// How the bzip2 binding reaches the bzip2 library, which is never linked but loaded at run
// time: a small interface (open, look up a function, close) that the system loader implements
// (Windows: "libbz2.dll" from the system folder only, LoadLibraryExW; POSIX: dlopen) and that
// tests implement to stand in for an absent or a counted library.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace zip {

class TBzip2Library {
  public:
    virtual ~TBzip2Library() = default;
    // Opens the library; null when it cannot be loaded. Never throws.
    virtual void* Open() = 0;
    // The address of the exported function `symbol` of an opened library, null when it lacks
    // it.
    virtual void* FindFunction(void* library, const char* symbol) = 0;
    // Releases a library returned by Open.
    virtual void Close(void* library) = 0;
};

// The system's loader: the library file `name` (UTF-8) when not empty, else the platform's
// default names in turn.
class TSystemBzip2Library final : public TBzip2Library {
  public:
    explicit TSystemBzip2Library(std::string name = {}) : name_(std::move(name)) {}
    void* Open() override;
    void* FindFunction(void* library, const char* symbol) override;
    void Close(void* library) override;

  private:
    std::string name_;
};

// Replaces the loader of the process-wide binding (null: TSystemBzip2Library with the default
// names, the one used until this is called). A library loaded before is released, so no bzip2
// stream may exist during the call; the next stream loads through `library`.
void SetBzip2Library(std::unique_ptr<TBzip2Library> library);

}  // namespace zip
