// One large item decoded serially and by its chunks on 1 to N threads, in clear and encrypted,
// beside the floor of an encrypted item (the cipher alone over its bytes). Each file given is
// packed in memory by the archive writer (level 9, so it gets a chunk table from 4 MiB up) and
// decoded from memory into a sink that keeps nothing; the best of RUNS runs is shown, in MB/s
// of content. `--smoke` times nothing: it checks on a small input that every way decodes.
// Usage: chunked_inflate_bench [--smoke] [--runs N] FILE...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtl/callback.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/chunked_inflate.h"
#include "zip/decode/decrypt.h"
#include "zip/decode/pipeline.h"
#include "zip/writer/packer.h"

namespace {

// A pool of `threads` - 1 workers; the calling thread takes tasks too.
class TPool {
  public:
    // Runs in the body, after every member has been initialised, so no worker can touch the mutex
    // or the conditions before they exist. With `threads` at 1 there is no worker and Run does all
    // the work on the calling thread.
    explicit TPool(unsigned threads) {
        for (unsigned i = 1; i < threads; ++i) {
            workers_.emplace_back([this] { Work(); });
        }
    }
    // No round may be running at this point. The flag is set under the mutex so that a worker
    // which has just tested its wait condition cannot miss the wake-up and sleep on; each thread
    // must be joined before its std::thread is destroyed, or the program terminates.
    ~TPool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }
    // Hands out one round of tasks and returns when the last has finished. The vector stays the
    // caller's and is used in place, so it must not change during the round; a second call before
    // the first returns would overwrite the shared counters.
    void Run(std::vector<rtl::TCallback<void()>>& tasks) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            tasks_ = &tasks;
            next_ = 0;
            left_ = tasks.size();
            ++generation_;
        }
        wake_.notify_all();
        Take();
        // Take returns when no task is left to start, but workers may still be running theirs,
        // hence the wait on `left_` and not on `next_`.
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return left_ == 0; });
        // A worker that wakes late finds null here and goes back to waiting, so it never reaches a
        // vector the caller may already have destroyed.
        tasks_ = nullptr;
    }

  private:
    // Shared by the workers and the caller of Run. The mutex is held to choose a task and to count
    // it off, but not while the task runs, so tasks overlap.
    void Take() {
        for (;;) {
            rtl::TCallback<void()>* task = nullptr;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (tasks_ == nullptr || next_ >= tasks_->size()) {
                    return;
                }
                task = &(*tasks_)[next_++];
            }
            (*task)();
            // Counted only after the task has run: with 5 tasks on 3 threads `next_` reaches 5
            // while up to 3 tasks are still busy, and `left_` reaches 0 when the last of them
            // ends.
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--left_ == 0) {
                done_.notify_all();
            }
        }
    }
    void Work() {
        // The last round this worker joined. Comparing it with `generation_` lets a worker join a
        // round that was announced while it was busy, and keeps it from joining the same round
        // twice.
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) {
                    return;
                }
                // A worker that slept through several rounds jumps to the newest; the missed ones
                // were finished by the other threads.
                seen = generation_;
            }
            Take();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<rtl::TCallback<void()>>* tasks_ = nullptr;
    std::size_t next_ = 0;
    std::size_t left_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

// Keeps nothing; counts.
class TNullStream final : public rtl::TStream {
  public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override {
        size_ += static_cast<int64_t>(count);
        return count;
    }
    // Ignores the requested move and answers with the number of bytes written so far, which is the
    // position of a sink that is only appended to.
    int64_t Seek(int64_t, rtl::TSeekOrigin) override { return size_; }
    int64_t size_ = 0;
};

std::string ReadWhole(const std::string& name) {
    rtl::TFileStream file(name, rtl::fmOpenRead | rtl::fmShareDenyNone);
    std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
    file.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

std::string PackOne(const std::string& content, const std::string& password) {
    zip::TZipSource source;
    source.stored_name = "item";
    source.content = content;
    source.size_bytes = static_cast<int64_t>(content.size());
    zip::TZipPackOptions options;
    options.password = password;
    options.header_seed = 1;
    rtl::TMemoryStream target;
    zip::PackArchive(target, {source}, options);
    // Copies the archive out, because the memory stream ends with this function.
    return {reinterpret_cast<const char*>(target.Memory()),
            static_cast<std::size_t>(target.Size())};
}

// Decodes the one item of `archive_bytes`; returns the seconds taken, checks the size.
double DecodeOnce(const std::string& archive_bytes, const std::string& password, TPool* pool,
                  int64_t expected) {
    rtl::TMemoryStream stream;
    stream.Write(archive_bytes.data(), archive_bytes.size());
    stream.SetPosition(0);
    zip::TAbZipArchive archive(stream, "bench.zip");
    archive.SetPassword(password);
    archive.Load();
    zip::TAbDecodeWorkspace workspace;
    // Without a pool `run_tasks` stays unset, which is the serial case. The lambda keeps only the
    // pointer, so the pool must outlive the decode.
    if (pool != nullptr) {
        workspace.run_tasks = [pool](std::vector<rtl::TCallback<void()>>& tasks) {
            pool->Run(tasks);
        };
    }
    TNullStream sink;
    // The clock starts after the catalog is loaded, so the time covers opening the item's data and
    // decoding it.
    const auto start = std::chrono::steady_clock::now();
    const std::unique_ptr<rtl::TStream> input = zip::OpenItemData(archive, archive.Items(0));
    zip::DecodeItemData(archive, archive.Items(0), *input, sink, &workspace, zip::cmRaise);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Only the number of bytes is compared here, as the sink keeps no content. A mismatch ends the
    // whole program with status 1.
    if (sink.size_ != expected) {
        std::fprintf(stderr, "decoded %lld bytes of %lld\n", static_cast<long long>(sink.size_),
                     static_cast<long long>(expected));
        std::exit(1);
    }
    return took.count();
}

double Best(int runs, const std::function<double()>& run) {
    // A start value above any real run time; `runs` is at least 1, so a measured time replaces it.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        best = std::min(best, run());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    int runs = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // Steps over the number as well. Text that is not a number gives 0 from atoi and is
            // raised to 1.
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::vector<std::pair<std::string, std::string>> inputs;
    if (smoke) {
        std::string text;
        // Stops just above 5 MiB, past the 4 MiB from which an item gets a chunk table, so the
        // chunked path is exercised too. The multiplier scatters the line numbers: 0, 7919, 15838,
        // and at i = 13 the remainder wraps to 2944.
        for (int i = 0; text.size() < (5u << 20) + 777; ++i) {
            text += "line " + std::to_string(i * 7919 % 100003) + " of the smoke input\n";
        }
        inputs.emplace_back("smoke", text);
        runs = 1;
    }
    for (const std::string& name : files) {
        inputs.emplace_back(name, ReadWhole(name));
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: chunked_inflate_bench [--smoke] [--runs N] FILE...\n");
        return 2;
    }
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> thread_counts = {1, 2, 4, cores};
    // std::unique drops only neighbouring duplicates, so the sort must come first: 4 cores give 1,
    // 2, 4, 4 and then 1, 2, 4, while 8 cores give 1, 2, 4, 8. On fewer than 4 cores the larger
    // counts are still run.
    std::sort(thread_counts.begin(), thread_counts.end());
    thread_counts.erase(std::unique(thread_counts.begin(), thread_counts.end()),
                        thread_counts.end());
    for (const auto& [name, content] : inputs) {
        const auto size = static_cast<int64_t>(content.size());
        const double mb = static_cast<double>(size) / 1e6;
        std::printf("%s: %lld bytes, %u cores, best of %d\n", name.c_str(),
                    static_cast<long long>(size), cores, runs);
        for (const std::string password : {"", "bench"}) {
            const std::string packed = PackOne(content, password);
            std::printf("  %s: archive %zu bytes (%.2f%% of the content)\n",
                        password.empty() ? "in clear " : "encrypted", packed.size(),
                        100.0 * static_cast<double>(packed.size()) / static_cast<double>(size));
            // The reference for the factors printed below: 2.0 s serial against 0.5 s by chunks
            // shows as x4.00.
            const double serial =
                Best(runs, [&] { return DecodeOnce(packed, password, nullptr, size); });
            std::printf("    serial            %8.1f MB/s\n", mb / serial);
            for (const unsigned threads : thread_counts) {
                // One pool serves all runs of a thread count, so starting its threads is not
                // timed. At 1 thread the chunked way runs on the caller alone, which shows what
                // chunking itself costs or gains against the serial decode.
                TPool pool(threads);
                const double chunked =
                    Best(runs, [&] { return DecodeOnce(packed, password, &pool, size); });
                std::printf("    chunks, %2u thr.   %8.1f MB/s  (x%.2f)\n", threads, mb / chunked,
                            serial / chunked);
            }
            if (!password.empty()) {
                // The floor: the cipher alone over the item's stored bytes.
                std::vector<uint8_t> bytes(packed.begin(), packed.end());
                // The engine is made and keyed before the clock starts, so key setup is not
                // counted. Decoding works in place, so later runs process bytes already changed by
                // earlier ones; only the time matters here.
                const double decrypt = Best(runs, [&] {
                    zip::TAbZipDecryptEngine engine;
                    engine.InitKeys(password);
                    const auto start = std::chrono::steady_clock::now();
                    engine.DecodeBuffer(bytes.data(), bytes.size());
                    const std::chrono::duration<double> took =
                        std::chrono::steady_clock::now() - start;
                    return took.count();
                });
                // The same time is given as two rates: 100 MB of content packed to 40 MB and
                // deciphered in 0.02 s is 2000 MB/s of stored bytes and 5000 MB/s of content. The
                // second can be compared with the decode rates above.
                std::printf(
                    "    cipher alone      %8.1f MB/s of stored bytes = %.1f MB/s of "
                    "content (the floor)\n",
                    static_cast<double>(bytes.size()) / 1e6 / decrypt, mb / decrypt);
            }
        }
    }
    return 0;
}
