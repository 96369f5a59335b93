// Working tables lent to one search at a time, allocated once per concurrent search.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Working tables that searches running at the same time borrow and give back, so that each
// is allocated once per concurrent search rather than once per search.
template <typename Scratch>
class ScratchPool {
public:
    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<Scratch> scratch) : pool_(&pool), scratch_(std::move(scratch)) {}
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (scratch_) pool_->give_back(std::move(scratch_));
        }
        Scratch& operator*() { return *scratch_; }
        Scratch* operator->() { return scratch_.get(); }

    private:
        ScratchPool* pool_;
        std::unique_ptr<Scratch> scratch_;
    };

    Lease borrow() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            // Room to take every table back is made now, so giving back never allocates.
            free_.reserve(++created_);
            return Lease(*this, std::make_unique<Scratch>());
        }
        std::unique_ptr<Scratch> scratch = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(scratch));
    }

    // Frees the tables no search holds, but one: a batch on several threads leaves one set per
    // thread, which the single searches that usually follow would keep for nothing. The next
    // batch makes its extra sets again, for a few page faults each.
    void keep_one_free() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() <= 1) return;
        created_ -= free_.size() - 1;
        free_.resize(1);
    }

private:
    void give_back(std::unique_ptr<Scratch> scratch) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(scratch));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Scratch>> free_;
    std::size_t created_ = 0;
};
