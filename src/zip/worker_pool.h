// The extraction's pool of worker threads: a fixed number of threads (rtl::TThread) that take
// tasks from one queue in the order they were submitted. RunTasks also serves decoders that
// split one item into parts: the caller runs queued parts itself while it waits, so a task may
// call it without a deadlock.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "rtl/callback.h"
#include "rtl/fifo.h"
#include "rtl/thread.h"

namespace zip {

// Runs every task, possibly several at once, and returns when all are done.
using TRunTasks = rtl::TCallback<void(std::vector<rtl::TCallback<void()>>&)>;

// Owns its threads; they are joined in the destructor, which first lets the tasks already
// submitted run to their end. Submit, WaitIdle and RunTasks may be called from any thread;
// the pool is not copied or moved.
class TAbWorkerPool {
  public:
    // A task gets the number of the worker that runs it (0 to Workers() - 1), so that it can
    // use that worker's own state. It must not throw (an exception that leaves a task is
    // dropped).
    using TTask = rtl::TCallback<void(unsigned worker)>;

    // Starts `workers` threads (at least 1). Raises rtl::EInOutError when the system refuses
    // one; the threads already started are joined first.
    explicit TAbWorkerPool(unsigned workers);
    ~TAbWorkerPool();
    TAbWorkerPool(const TAbWorkerPool&) = delete;
    TAbWorkerPool& operator=(const TAbWorkerPool&) = delete;

    unsigned Workers() const { return static_cast<unsigned>(threads_.size()); }
    void Submit(TTask task);
    // Queues every task of `tasks` (moved from) under one lock.
    void Submit(std::vector<TTask>& tasks);
    // Waits until no task is queued or running.
    void WaitIdle();
    // TRunTasks: queues the tasks as parts, runs parts from the queue on the calling thread
    // until its own are all done, and returns then; the first exception a task raised is
    // raised again after all of them ended.
    void RunTasks(std::vector<rtl::TCallback<void()>>& tasks);
    // RunTasks as a TRunTasks value (the pool must outlive it).
    TRunTasks Runner() {
        return [this](std::vector<rtl::TCallback<void()>>& tasks) { RunTasks(tasks); };
    }

  private:
    struct TBatch;
    struct TPart {
        rtl::TCallback<void()>* task = nullptr;
        TBatch* batch = nullptr;
    };
    void Work(unsigned worker);
    // Called with mutex_ held: runs one part with the lock released; counts it done in its
    // batch.
    void RunPart(TPart part);

    rtl::TMutex mutex_;
    rtl::TConditionVariable work_ready_;
    rtl::TConditionVariable changed_;
    rtl::TFifo<TPart> parts_;  // served before tasks
    rtl::TFifo<TTask> tasks_;
    unsigned running_ = 0;
    bool closing_ = false;
    std::vector<std::unique_ptr<rtl::TThread>> threads_;
};

}  // namespace zip
