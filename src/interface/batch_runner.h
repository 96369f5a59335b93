// Runs independent items of one call on worker threads that draw item numbers from a
// shared atomic counter. Workers never touch Python objects; a failure inside a worker is
// captured and re-raised on the calling thread once every worker has been joined.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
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

// Calls run_item(i) once for every i below item_count on up to `workers` threads.
template <typename RunItem>
void run(std::size_t item_count, std::size_t workers, RunItem&& run_item) {
    std::atomic<std::uint64_t> next_item{0};
    std::vector<std::exception_ptr> failures(item_count);
    auto worker_loop = [&]() {
        for (;;) {
            std::uint64_t i = next_item.fetch_add(1);
            if (i >= item_count) return;
            try {
                run_item(static_cast<std::size_t>(i));
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };

    // More workers than items would only find the counter exhausted.
    workers = std::min(workers, item_count);
    if (workers <= 1) {
        worker_loop();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(workers);
        try {
            for (std::size_t t = 0; t < workers; ++t) threads.emplace_back(worker_loop);
        } catch (...) {
            // The started workers drain the counter; join them before reporting.
            for (auto& thread : threads) thread.join();
            throw;
        }
        for (auto& thread : threads) thread.join();
    }
    for (auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace batch
