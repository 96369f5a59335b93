// Compact containers for the per-edge and per-node data of the graph store. A road network
// has millions of edges with one or two named weights and nodes with a handful of
// neighbours; hash containers per edge or per node would cost several times the data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "ventrel/weight_names.h"

// One named value of an attribute map, with std::pair's member names so that map-style code
// reads it as (name, value).
struct WeightEntry {
    WeightId first;
    double second;
};

// Named numeric values (weight name -> value) with unique names, in insertion order. Names are
// interned (weight_names.h); the one value almost every edge has is kept inline, more go to the
// heap. The string forms look the name up; loops over many maps look it up once and pass the id.
class AttributeMap {
public:
    using value_type = WeightEntry;
    using iterator = WeightEntry*;
    using const_iterator = const WeightEntry*;

    AttributeMap() = default;
    AttributeMap(const AttributeMap& other) { copy_from(other); }
    AttributeMap(AttributeMap&& other) noexcept : size_(other.size_), storage_(other.storage_) { other.size_ = 0; }
    AttributeMap& operator=(const AttributeMap& other) {
        if (this != &other) {
            release();
            copy_from(other);
        }
        return *this;
    }
    AttributeMap& operator=(AttributeMap&& other) noexcept {
        if (this != &other) {
            release();
            size_ = other.size_;
            storage_ = other.storage_;
            other.size_ = 0;
        }
        return *this;
    }
    ~AttributeMap() { release(); }

    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { release(); }

    iterator find(WeightId name) {
        return std::find_if(begin(), end(), [name](const WeightEntry& e) { return e.first == name; });
    }
    const_iterator find(WeightId name) const {
        return std::find_if(begin(), end(), [name](const WeightEntry& e) { return e.first == name; });
    }
    iterator find(const std::string& name) { return find(weight_names::find(name)); }
    const_iterator find(const std::string& name) const { return find(weight_names::find(name)); }
    std::size_t count(WeightId name) const { return find(name) != end() ? 1 : 0; }
    std::size_t count(const std::string& name) const { return count(weight_names::find(name)); }

    // The value of `name`, inserting 0.0 when absent.
    double& operator[](WeightId name) {
        auto it = find(name);
        if (it != end()) return it->second;
        append({name, 0.0});
        return data()[size_ - 1].second;
    }
    double& operator[](const std::string& name) { return (*this)[weight_names::intern(name)]; }
    // The value of `name`, or `fallback` when absent.
    double value_or(WeightId name, double fallback) const {
        auto it = find(name);
        return it == end() ? fallback : it->second;
    }
    double value_or(const std::string& name, double fallback) const {
        return value_or(weight_names::find(name), fallback);
    }
    // Adds `name` with `value` unless the name is present; true when added.
    bool emplace(WeightId name, double value) {
        if (find(name) != end()) return false;
        append({name, value});
        return true;
    }
    bool emplace(const std::string& name, double value) { return emplace(weight_names::intern(name), value); }
    // The heap part is always exactly as large as its entries.
    void shrink_to_fit() {}

private:
    WeightEntry* data() { return size_ <= 1 ? &storage_.one : storage_.many; }
    const WeightEntry* data() const { return size_ <= 1 ? &storage_.one : storage_.many; }

    void append(WeightEntry entry) {
        if (size_ == 0) {
            storage_.one = entry;
        } else {
            // Maps hold a few names: one exact allocation per addition beats spare capacity per edge.
            auto* grown = new WeightEntry[size_ + 1];
            std::memcpy(grown, data(), size_ * sizeof(WeightEntry));
            grown[size_] = entry;
            if (size_ > 1) delete[] storage_.many;
            storage_.many = grown;
        }
        ++size_;
    }
    void copy_from(const AttributeMap& other) {
        size_ = other.size_;
        if (size_ <= 1) {
            storage_ = other.storage_;
        } else {
            storage_.many = new WeightEntry[size_];
            std::memcpy(storage_.many, other.storage_.many, size_ * sizeof(WeightEntry));
        }
    }
    void release() {
        if (size_ > 1) delete[] storage_.many;
        size_ = 0;
    }

    std::uint32_t size_ = 0;
    union Storage {
        WeightEntry one;
        WeightEntry* many;
    } storage_{};
};

// Keys with values in insertion order, erasure keeping the order of the others. A short vector
// searched in place while small; rows of hubs add a hash index of positions, so that lookups
// stay cheap for them too.
template <typename Value>
class SmallOrderedMap {
public:
    using key_type = int;
    using mapped_type = Value;
    using value_type = std::pair<int, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    SmallOrderedMap() = default;
    SmallOrderedMap(const SmallOrderedMap& other) : entries_(other.entries_) {
        if (other.positions_) positions_ = std::make_unique<Positions>(*other.positions_);
    }
    SmallOrderedMap(SmallOrderedMap&&) noexcept = default;
    SmallOrderedMap& operator=(const SmallOrderedMap& other) {
        if (this != &other) *this = SmallOrderedMap(other);
        return *this;
    }
    SmallOrderedMap& operator=(SmallOrderedMap&&) noexcept = default;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

    iterator find(int key) { return entries_.begin() + position(key); }
    const_iterator find(int key) const { return entries_.begin() + position(key); }
    std::size_t count(int key) const { return position(key) < entries_.size() ? 1 : 0; }

    std::pair<iterator, bool> try_emplace(int key) {
        std::size_t at = position(key);
        if (at < entries_.size()) return {entries_.begin() + at, false};
        append_new(key, Value());
        return {entries_.end() - 1, true};
    }
    Value& operator[](int key) { return try_emplace(key).first->second; }
    // Adds a key the map does not hold (the caller knows it is absent).
    Value& append_new(int key, Value value) {
        entries_.emplace_back(key, std::move(value));
        if (positions_) {
            positions_->emplace(key, entries_.size() - 1);
        } else if (entries_.size() > kSmallLimit) {
            index_all();
        }
        return entries_.back().second;
    }
    // 1 when `key` was present.
    std::size_t erase(int key) {
        std::size_t at = position(key);
        if (at == entries_.size()) return 0;
        entries_.erase(entries_.begin() + at);
        if (positions_) {
            if (entries_.size() <= kSmallLimit / 2) {
                positions_.reset();
            } else {
                positions_->erase(key);
                for (std::size_t i = at; i < entries_.size(); ++i) (*positions_)[entries_[i].first] = i;
            }
        }
        return 1;
    }
    void clear() {
        std::vector<value_type>().swap(entries_);
        positions_.reset();
    }

private:
    using Positions = boost::unordered_flat_map<int, std::size_t>;
    static constexpr std::size_t kSmallLimit = 32;

    // Position of `key`, or size() when absent.
    std::size_t position(int key) const {
        if (positions_) {
            auto it = positions_->find(key);
            return it == positions_->end() ? entries_.size() : it->second;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return entries_.size();
    }
    void index_all() {
        positions_ = std::make_unique<Positions>();
        positions_->reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) positions_->emplace(entries_[i].first, i);
    }

    std::vector<value_type> entries_;
    std::unique_ptr<Positions> positions_;
};

// The neighbours of one node, in the order they came while few: the first ones in place (most
// road nodes have four or fewer), more in a heap array, and a hash set once the node has many,
// so membership stays cheap for hubs too.
class NeighbourSet {
public:
    NeighbourSet() = default;
    NeighbourSet(const NeighbourSet& other) { copy_from(other); }
    NeighbourSet(NeighbourSet&& other) noexcept { take(other); }
    NeighbourSet& operator=(const NeighbourSet& other) {
        if (this != &other) {
            release();
            copy_from(other);
        }
        return *this;
    }
    NeighbourSet& operator=(NeighbourSet&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~NeighbourSet() { release(); }

    // True when `node` was not a member yet.
    bool insert(int node) {
        if (large()) return storage_.large->insert(node).second;
        if (count(node)) return false;
        if (size_ == kSmallLimit) {
            auto* hashed = new Large(small_data(), small_data() + size_);
            hashed->insert(node);
            release();
            storage_.large = hashed;
            capacity_ = kLargeMark;
            return true;
        }
        if (size_ == capacity_) grow();
        small_data()[size_++] = node;
        return true;
    }
    // True when `node` was a member.
    bool erase(int node) {
        if (large()) return storage_.large->erase(node) > 0;
        int* first = small_data();
        int* last = first + size_;
        int* it = std::find(first, last, node);
        if (it == last) return false;
        std::copy(it + 1, last, it);
        --size_;
        return true;
    }
    bool empty() const { return size() == 0; }
    std::size_t size() const { return large() ? storage_.large->size() : size_; }
    std::size_t count(int node) const {
        if (large()) return storage_.large->count(node);
        const int* first = small_data();
        return std::find(first, first + size_, node) != first + size_ ? 1 : 0;
    }
    // Calls visit(node) for every member, in the order members() lists them.
    template <typename Visit>
    void for_each(Visit visit) const {
        if (large()) {
            for (int node : *storage_.large) visit(node);
        } else {
            for (std::uint32_t i = 0; i < size_; ++i) visit(small_data()[i]);
        }
    }
    std::vector<int> members() const {
        if (large()) return std::vector<int>(storage_.large->begin(), storage_.large->end());
        return std::vector<int>(small_data(), small_data() + size_);
    }

private:
    using Large = boost::unordered_flat_set<int>;
    static constexpr std::uint32_t kInline = 4;
    static constexpr std::uint32_t kSmallLimit = 32;
    static constexpr std::uint32_t kLargeMark = 0;  // capacity_ of a hashed set

    bool large() const { return capacity_ == kLargeMark; }
    int* small_data() { return capacity_ == kInline ? storage_.in_place : storage_.heap; }
    const int* small_data() const { return capacity_ == kInline ? storage_.in_place : storage_.heap; }

    void grow() {
        const std::uint32_t grown = capacity_ * 2;
        int* moved = new int[grown];
        std::copy(small_data(), small_data() + size_, moved);
        if (capacity_ > kInline) delete[] storage_.heap;
        storage_.heap = moved;
        capacity_ = grown;
    }
    void copy_from(const NeighbourSet& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.large()) {
            storage_.large = new Large(*other.storage_.large);
        } else if (capacity_ > kInline) {
            storage_.heap = new int[capacity_];
            std::copy(other.storage_.heap, other.storage_.heap + size_, storage_.heap);
        } else {
            storage_ = other.storage_;
        }
    }
    void take(NeighbourSet& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        storage_ = other.storage_;
        other.size_ = 0;
        other.capacity_ = kInline;
    }
    void release() {
        if (large()) {
            delete storage_.large;
        } else if (capacity_ > kInline) {
            delete[] storage_.heap;
        }
        size_ = 0;
        capacity_ = kInline;
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInline;
    union Storage {
        int in_place[kInline];
        int* heap;
        Large* large;
    } storage_{};
};
