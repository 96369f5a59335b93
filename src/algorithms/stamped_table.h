// A table by dense index that a search resets in constant time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "runtime/mapped_allocator.h"

// Values per dense index; an index not written since the last reset reads as absent. Stamps are
// a byte each: the table is as large as the graph, and clearing it once every 255 resets costs
// less per reset than the wider stamps' room would.
template <typename Value>
class StampedTable {
public:
    // Forgets every value; makes room for `size` indices.
    void reset(std::size_t size) {
        if (values_.size() < size) {
            values_.resize(size);
            stamps_.resize(size, 0);
        }
        if (++generation_ == 0) {  // wrapped: old stamps could collide
            std::fill(stamps_.begin(), stamps_.end(), 0);
            generation_ = 1;
        }
    }
    bool has(std::size_t i) const { return stamps_[i] == generation_; }
    const Value& operator[](std::size_t i) const { return values_[i]; }
    void set(std::size_t i, const Value& value) {
        values_[i] = value;
        stamps_[i] = generation_;
    }
    void erase(std::size_t i) { stamps_[i] = static_cast<std::uint8_t>(generation_ - 1); }

private:
    PagedVector<Value> values_;
    PagedVector<std::uint8_t> stamps_;
    std::uint8_t generation_ = 0;
};
