// The worker pool (see worker_pool.h): one lock over two queues, parts of a split item first
// so that an item that waits for its parts is never starved by whole items queued behind it.
#include "zip/worker_pool.h"

#include <exception>
#include <mutex>
#include <utility>

#include "rtl/callback.h"

namespace zip {

struct TAbWorkerPool::TBatch {
    std::size_t left = 0;
    std::exception_ptr error;
};

TAbWorkerPool::TAbWorkerPool(unsigned workers) {
    if (workers == 0) {
        workers = 1;
    }
    try {
        for (unsigned i = 0; i < workers; ++i) {
            threads_.push_back(std::make_unique<rtl::TThread>([this, i] { Work(i); }));
        }
    } catch (...) {
        {
            const std::lock_guard<rtl::TMutex> lock(mutex_);
            closing_ = true;
        }
        work_ready_.NotifyAll();
        threads_.clear();  // joins those that started
        throw;
    }
}

TAbWorkerPool::~TAbWorkerPool() {
    {
        const std::lock_guard<rtl::TMutex> lock(mutex_);
        closing_ = true;
    }
    work_ready_.NotifyAll();
    threads_.clear();  // joins every thread: explicit, before the queues go
}

void TAbWorkerPool::Submit(TTask task) {
    {
        const std::lock_guard<rtl::TMutex> lock(mutex_);
        tasks_.Push(std::move(task));
    }
    work_ready_.NotifyOne();
}

void TAbWorkerPool::Submit(std::vector<TTask>& tasks) {
    {
        const std::lock_guard<rtl::TMutex> lock(mutex_);
        for (TTask& task : tasks) {
            tasks_.Push(std::move(task));
        }
    }
    if (tasks.size() == 1) {
        work_ready_.NotifyOne();
    } else {
        work_ready_.NotifyAll();
    }
}

void TAbWorkerPool::WaitIdle() {
    const std::lock_guard<rtl::TMutex> lock(mutex_);
    changed_.Wait(mutex_, [this] { return tasks_.Empty() && parts_.Empty() && running_ == 0; });
}

void TAbWorkerPool::RunPart(TPart part) {
    mutex_.unlock();
    std::exception_ptr error;
    try {
        (*part.task)();
    } catch (...) {
        error = std::current_exception();  // raised again by the batch's caller
    }
    mutex_.lock();
    if (error && !part.batch->error) {
        part.batch->error = error;
    }
    --part.batch->left;
    changed_.NotifyAll();
}

void TAbWorkerPool::RunTasks(std::vector<rtl::TCallback<void()>>& tasks) {
    TBatch batch;
    {
        const std::lock_guard<rtl::TMutex> lock(mutex_);
        batch.left = tasks.size();
        for (rtl::TCallback<void()>& task : tasks) {
            parts_.Push(TPart{&task, &batch});
        }
    }
    work_ready_.NotifyAll();
    const std::lock_guard<rtl::TMutex> lock(mutex_);
    while (batch.left > 0) {
        // Its own parts that no worker took yet, run here.
        bool ran = false;
        for (auto part = parts_.begin(); part != parts_.end(); ++part) {
            if (part->batch == &batch) {
                const TPart mine = *part;
                parts_.Erase(part);
                RunPart(mine);
                ran = true;
                break;
            }
        }
        if (!ran && batch.left > 0) {
            changed_.Wait(mutex_);
        }
    }
    if (batch.error) {
        std::rethrow_exception(batch.error);
    }
}

void TAbWorkerPool::Work(unsigned worker) {
    const std::lock_guard<rtl::TMutex> lock(mutex_);
    for (;;) {
        work_ready_.Wait(mutex_, [this] { return closing_ || !parts_.Empty() || !tasks_.Empty(); });
        if (!parts_.Empty()) {
            const TPart part = parts_.Front();
            parts_.PopFront();
            ++running_;
            RunPart(part);
            --running_;
            changed_.NotifyAll();
            continue;
        }
        if (!tasks_.Empty()) {
            TTask task = std::move(tasks_.Front());
            tasks_.PopFront();
            ++running_;
            mutex_.unlock();
            try {
                task(worker);
            } catch (...) {
                // A task reports its own errors; nothing may unwind through the pool.
            }
            task = nullptr;  // its captures go before the pool counts it done
            mutex_.lock();
            --running_;
            changed_.NotifyAll();
            continue;
        }
        if (closing_) {
            return;
        }
    }
}

}  // namespace zip
