// Runs independent items of one call on worker threads that draw item numbers from a
// shared atomic counter. Workers never touch Python objects; a failure inside a worker is
// captured and re-raised on the calling thread once every worker has been joined.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace batch {

inline std::uint64_t hardware_threads() { return std::thread::hardware_concurrency(); }

// min(num_thread, hardware threads) with num_thread compared as unsigned, so a negative
// value means every hardware thread; never fewer than one worker.
inline std::size_t workers_unsigned_rule(int num_thread) {
    auto wanted = static_cast<std::uint64_t>(static_cast<std::int64_t>(num_thread));
    std::uint64_t workers = std::min(wanted, hardware_threads());
    return workers == 0 ? 1 : static_cast<std::size_t>(workers);
}

// max(1, min(num_thread, hardware threads)) compared as signed ints.
inline std::size_t workers_signed_rule(int num_thread) {
    long long workers = std::min<long long>(num_thread, static_cast<long long>(hardware_threads()));
    return static_cast<std::size_t>(std::max<long long>(1, workers));
}

// The shared state of one batch: the item counter and one failure slot per item.
class Batch {
public:
    explicit Batch(std::size_t item_count) : item_count_(item_count), failures_(item_count) {}

    // Draws items until none is left (or the batch is stopped), calling run_item(i) and
    // then finished(i) for each; a failure is kept in the item's slot.
    template <typename RunItem, typename Finished>
    void work(RunItem& run_item, Finished& finished) {
        while (!stopped_.load()) {
            std::uint64_t i = next_item_.fetch_add(1);
            if (i >= item_count_) return;
            try {
                run_item(static_cast<std::size_t>(i));
            } catch (...) {
                failures_[i] = std::current_exception();
            }
            finished(static_cast<std::size_t>(i));
        }
    }
    void stop() { stopped_.store(true); }
    bool failed(std::size_t i) const { return static_cast<bool>(failures_[i]); }
    // Raises the failure of the lowest item number, if any.
    void rethrow_first_failure() const {
        for (const auto& failure : failures_)
            if (failure) std::rethrow_exception(failure);
    }

private:
    const std::uint64_t item_count_;
    std::atomic<std::uint64_t> next_item_{0};
    std::atomic<bool> stopped_{false};
    std::vector<std::exception_ptr> failures_;
};

// Worker threads of one call; all are joined before the object is gone.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { join(); }

    // Starts `count` threads running `body`; if a start fails, the threads already running
    // are joined and the failure is raised.
    template <typename Body>
    void start(std::size_t count, Body& body) {
        threads_.reserve(count);
        try {
            for (std::size_t t = 0; t < count; ++t)
                threads_.emplace_back([&body] {
                    // A new thread's exception state lives in thread-local storage that the C++
                    // runtime allocates on first use; taking it now, while memory is available,
                    // lets a later allocation failure be thrown and reported instead of aborting.
                    (void)std::uncaught_exceptions();
                    body();
                });
        } catch (...) {
            join();
            throw;
        }
    }
    void join() {
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
};

// Calls run_item(i) once for every i below item_count on up to `workers` threads.
template <typename RunItem>
void run(std::size_t item_count, std::size_t workers, RunItem&& run_item) {
    Batch batch(item_count);
    auto nothing = [](std::size_t) {};
    auto body = [&] { batch.work(run_item, nothing); };
    // More workers than items would only find the counter exhausted.
    workers = std::min(workers, item_count);
    if (workers <= 1) {
        body();
    } else {
        Workers threads;
        threads.start(workers, body);
        threads.join();
    }
    batch.rethrow_first_failure();
}

// Like run, but consume(i) is called on the calling thread for every item, in item order:
// with several workers, as soon as item i is ready while the workers go on with later items;
// with one, right after the item, on the calling thread alone, so that one worker means one
// busy thread. consume may build Python objects.
template <typename RunItem, typename Consume>
void run_in_order(std::size_t item_count, std::size_t workers, RunItem&& run_item, Consume&& consume) {
    if (std::min(workers, item_count) <= 1) {
        for (std::size_t i = 0; i < item_count; ++i) {
            run_item(i);
            consume(i);
        }
        return;
    }
    Batch batch(item_count);
    std::mutex ready_mutex;
    std::condition_variable ready_signal;
    std::vector<char> ready(item_count, 0);
    auto finished = [&](std::size_t i) {
        {
            std::lock_guard<std::mutex> lock(ready_mutex);
            ready[i] = 1;
        }
        ready_signal.notify_one();
    };
    auto body = [&] { batch.work(run_item, finished); };

    Workers threads;
    threads.start(std::min(workers, item_count), body);
    try {
        for (std::size_t i = 0; i < item_count; ++i) {
            {
                std::unique_lock<std::mutex> lock(ready_mutex);
                ready_signal.wait(lock, [&] { return ready[i] != 0; });
            }
            if (batch.failed(i)) break;
            consume(i);
        }
    } catch (...) {
        batch.stop();
        threads.join();
        throw;
    }
    batch.stop();
    threads.join();
    batch.rethrow_first_failure();
}

}  // namespace batch
