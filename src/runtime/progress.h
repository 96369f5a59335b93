// Progress of a long call, counted by whichever thread finishes a piece of work and read by the
// calling thread, which reports it (the embedding program decides how) at its stop-check polls.
#pragma once

#include <atomic>
#include <cstdint>

namespace progress {

// Work done out of a total, in units the call chooses (trips, nodes, rows). The total may be set
// once the call knows it; a report is only made while it is non-zero.
class Counter {
public:
    void set_total(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }
    void advance(std::uint64_t units = 1) { done_.fetch_add(units, std::memory_order_relaxed); }
    std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
    std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
};

// A counter nobody reads, for callers that want no progress.
inline Counter& discarded() {
    static thread_local Counter counter;
    return counter;
}

}  // namespace progress
