// Runs independent items of one call on worker threads that draw item numbers from a
// shared atomic counter. Workers never run the stop check; a failure inside a worker is
// captured and re-raised on the calling thread once every worker has been joined.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/interrupt.h"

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
        std::size_t i = 0;
        while (claim(i)) {
            try {
                interrupt::check();  // between items too: a batch of small searches may never poll
                run_item(i);
            } catch (const interrupt::Interrupted&) {
                // Only the stop check on the calling thread throws this (Ctrl-C): the rest of the
                // batch is not wanted.
                failures_[i] = std::current_exception();
                stop();
            } catch (...) {
                failures_[i] = std::current_exception();
            }
            finished(i);
        }
    }
    // Takes the next item for the caller to run; false once none is left or the batch stopped.
    bool claim(std::size_t& i) {
        if (stopped_.load()) return false;
        const std::uint64_t next = next_item_.fetch_add(1);
        if (next >= item_count_) return false;
        i = static_cast<std::size_t>(next);
        return true;
    }
    // Runs claimed item i on the calling thread: its failure is kept in its slot like a worker's,
    // but a stop (the stop check's) is raised at once, as while waiting for workers.
    template <typename RunItem>
    void run_on_caller(std::size_t i, RunItem& run_item) {
        try {
            run_item(i);
        } catch (const interrupt::Interrupted&) {
            throw;
        } catch (...) {
            failures_[i] = std::current_exception();
        }
    }
    void stop() { stopped_.store(true); }
    const std::atomic<bool>& stop_flag() const { return stopped_; }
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

// How often a calling thread that waits for workers checks for Ctrl-C.
constexpr std::chrono::milliseconds kSignalCheckInterval{20};

// Worker threads of one call; all are joined before the object is gone.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { join(); }

    // Starts `count` threads running `body`, whose searches give up once `stop_flag` is set; if
    // a start fails, the threads already running are joined and the failure is raised.
    template <typename Body>
    void start(std::size_t count, Body& body, const std::atomic<bool>& stop_flag) {
        threads_.reserve(count);
        try {
            for (std::size_t t = 0; t < count; ++t) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++running_;
                }
                threads_.emplace_back([this, &body, &stop_flag] {
                    // A new thread's exception state lives in thread-local storage that the C++
                    // runtime allocates on first use; taking it now, while memory is available,
                    // lets a later allocation failure be thrown and reported instead of aborting.
                    (void)std::uncaught_exceptions();
                    interrupt::worker_stop_flag = &stop_flag;
                    body();
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (--running_ == 0) all_done_.notify_all();
                });
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --running_;  // the thread that failed to start
            }
            join();
            throw;
        }
    }
    // Waits for every worker, checking for Ctrl-C meanwhile; on a signal's exception, calls
    // stop() so the workers give up, joins them and raises it.
    template <typename Stop>
    void wait(Stop stop) {
        try {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!all_done_.wait_for(lock, kSignalCheckInterval, [this] { return running_ == 0; })) {
                lock.unlock();
                interrupt::check_signals();
                lock.lock();
            }
        } catch (...) {
            stop();
            join();
            throw;
        }
        join();
    }
    void join() {
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable all_done_;
    std::size_t running_ = 0;
};

// Calls run_item(i) once for every i below item_count on up to `workers` threads, the calling
// thread being one of them: it runs items rather than only wait, so it checks for Ctrl-C within
// its searches and between them however short the batch or its items.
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
        threads.start(workers - 1, body, batch.stop_flag());
        try {
            std::size_t i = 0;
            while (batch.claim(i)) {
                interrupt::check_signals();  // small searches may never poll
                batch.run_on_caller(i, run_item);
            }
        } catch (...) {
            batch.stop();
            threads.join();
            throw;
        }
        threads.wait([&batch] { batch.stop(); });
    }
    batch.rethrow_first_failure();
}

// No limit on how far workers may run ahead of consume.
constexpr std::size_t kUnboundedAhead = static_cast<std::size_t>(-1);

// Like run, but consume(i) is called on the calling thread for every item, in item order, and
// the calling thread is one of the `workers`: it consumes each item as soon as it is ready and,
// while the next one is not, runs an item itself, so that `workers` threads are busy and no more.
// A worker waits before running an item `most_ahead` or more past the next one to consume (the
// calling thread never waits for that, so consumption always moves on). With one worker, each
// item is run and consumed in turn on the calling thread alone. consume may run the caller's code.
template <typename RunItem, typename Consume>
void run_in_order(std::size_t item_count, std::size_t workers, RunItem&& run_item, Consume&& consume,
                  std::size_t most_ahead = kUnboundedAhead) {
    if (std::min(workers, item_count) <= 1) {
        for (std::size_t i = 0; i < item_count; ++i) {
            interrupt::check_signals();
            run_item(i);
            consume(i);
        }
        return;
    }
    Batch batch(item_count);
    std::mutex ready_mutex;
    std::condition_variable ready_signal, room_signal;
    std::vector<char> ready(item_count, 0);
    std::size_t consumed = 0;
    auto finished = [&](std::size_t i) {
        {
            std::lock_guard<std::mutex> lock(ready_mutex);
            ready[i] = 1;
        }
        ready_signal.notify_one();
    };
    auto is_ready = [&](std::size_t i) {
        std::lock_guard<std::mutex> lock(ready_mutex);
        return ready[i] != 0;
    };
    auto run_on_worker = [&](std::size_t i) {
        if (most_ahead != kUnboundedAhead) {
            std::unique_lock<std::mutex> lock(ready_mutex);
            // A stopped batch ends the wait through the check.
            while (!room_signal.wait_for(lock, kSignalCheckInterval, [&] { return i - consumed < most_ahead; }))
                interrupt::check();
        }
        run_item(i);
    };
    auto body = [&] { batch.work(run_on_worker, finished); };

    Workers threads;
    threads.start(std::min(workers, item_count) - 1, body, batch.stop_flag());
    try {
        for (std::size_t i = 0; i < item_count; ++i) {
            std::size_t own = 0;
            while (!is_ready(i) && batch.claim(own)) {
                interrupt::check_signals();  // small searches may never poll
                batch.run_on_caller(own, run_item);
                finished(own);
            }
            {
                std::unique_lock<std::mutex> lock(ready_mutex);
                while (!ready_signal.wait_for(lock, kSignalCheckInterval, [&] { return ready[i] != 0; })) {
                    lock.unlock();
                    interrupt::check_signals();
                    lock.lock();
                }
            }
            if (batch.failed(i)) break;
            interrupt::check_signals();
            consume(i);
            {
                std::lock_guard<std::mutex> lock(ready_mutex);
                consumed = i + 1;
            }
            room_signal.notify_all();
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
