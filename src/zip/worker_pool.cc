// The worker pool (see worker_pool.h): one lock over two queues, parts of a split item first
// so that an item that waits for its parts is never starved by whole items queued behind it.
#include "zip/worker_pool.h"

#include <exception>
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
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        work_ready_.notify_all();
        threads_.clear();  // joins those that started
        throw;
    }
}

TAbWorkerPool::~TAbWorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_ready_.notify_all();
    threads_.clear();  // joins every thread: explicit, before the queues go
}

void TAbWorkerPool::Submit(TTask task) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    work_ready_.notify_one();
}

void TAbWorkerPool::Submit(std::vector<TTask>& tasks) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (TTask& task : tasks) {
            tasks_.push_back(std::move(task));
        }
    }
    if (tasks.size() == 1) {
        work_ready_.notify_one();
    } else {
        work_ready_.notify_all();
    }
}

void TAbWorkerPool::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return tasks_.empty() && parts_.empty() && running_ == 0; });
}

void TAbWorkerPool::RunPart(TPart part, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr error;
    try {
        (*part.task)();
    } catch (...) {
        error = std::current_exception();  // raised again by the batch's caller
    }
    lock.lock();
    if (error && !part.batch->error) {
        part.batch->error = error;
    }
    --part.batch->left;
    changed_.notify_all();
}

void TAbWorkerPool::RunTasks(std::vector<rtl::TCallback<void()>>& tasks) {
    TBatch batch;
    std::unique_lock<std::mutex> lock(mutex_);
    batch.left = tasks.size();
    for (rtl::TCallback<void()>& task : tasks) {
        parts_.push_back(TPart{&task, &batch});
    }
    lock.unlock();
    work_ready_.notify_all();
    lock.lock();
    while (batch.left > 0) {
        // Its own parts that no worker took yet, run here.
        bool ran = false;
        for (auto part = parts_.begin(); part != parts_.end(); ++part) {
            if (part->batch == &batch) {
                const TPart mine = *part;
                parts_.erase(part);
                RunPart(mine, lock);
                ran = true;
                break;
            }
        }
        if (!ran && batch.left > 0) {
            changed_.wait(lock);
        }
    }
    if (batch.error) {
        std::rethrow_exception(batch.error);
    }
}

void TAbWorkerPool::Work(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return closing_ || !parts_.empty() || !tasks_.empty(); });
        if (!parts_.empty()) {
            const TPart part = parts_.front();
            parts_.pop_front();
            ++running_;
            RunPart(part, lock);
            --running_;
            changed_.notify_all();
            continue;
        }
        if (!tasks_.empty()) {
            TTask task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
            lock.unlock();
            try {
                task(worker);
            } catch (...) {
                // A task reports its own errors; nothing may unwind through the pool.
            }
            task = nullptr;  // its captures go before the pool counts it done
            lock.lock();
            --running_;
            changed_.notify_all();
            continue;
        }
        if (closing_) {
            return;
        }
    }
}

}  // namespace zip
