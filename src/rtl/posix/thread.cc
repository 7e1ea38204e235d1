// TThread over std::thread (pthreads); the system's error of a refused start becomes
// rtl::EInOutError like every other refusal of the run-time layer.
#include "rtl/thread.h"

#include <system_error>
#include <thread>
#include <utility>

#include "rtl/exceptions.h"

namespace rtl {

struct TThread::TState {
    std::thread thread;
};

TThread::TThread(TCallback<void()> body) : state_(std::make_unique<TState>()) {
    try {
        state_->thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        throw EInOutError(e.code().value());
    }
}

TThread::~TThread() { Join(); }

void TThread::Join() {
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

unsigned TThread::ProcessorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace rtl
