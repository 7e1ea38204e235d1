// The one way the program starts a thread: TThread runs a function on a new thread and is
// joined before it goes (never detached). On Windows through _beginthreadex, elsewhere
// through std::thread; locks and condition variables are the standard ones.
#pragma once

#include <memory>

#include "rtl/callback.h"

namespace rtl {

class TThread {
  public:
    // Starts `body` on a new thread. Raises rtl::EInOutError with the system's code when the
    // system cannot start one. `body` must not throw: an exception that leaves it ends the
    // program (std::terminate).
    explicit TThread(TCallback<void()> body);
    // Joins the thread when it still runs.
    ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Waits until the body has returned; does nothing the second time.
    void Join();

    // The number of processors the system runs threads on (at least 1).
    static unsigned ProcessorCount();

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace rtl
