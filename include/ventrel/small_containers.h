// Compact containers for the per-edge and per-node data of the graph store. A road network
// has millions of edges with one or two named weights and nodes with a handful of
// neighbours; hash containers per edge or per node would cost several times the data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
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
// interned (weight_names.h); the one value almost every edge has is kept inline beside its name
// (16 bytes in all), more go to the heap. The string forms look the name up; loops over many maps
// look it up once and pass the id.
class AttributeMap {
public:
    // Reads the entries in order. The inline entry is not stored as a WeightEntry, so entries
    // are handed out by value: read-only, as (first, second).
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = WeightEntry;
        using difference_type = std::ptrdiff_t;
        using reference = WeightEntry;
        struct pointer {
            WeightEntry entry;
            const WeightEntry* operator->() const { return &entry; }
        };

        const_iterator() = default;
        const_iterator(const AttributeMap* map, std::uint32_t position) : map_(map), position_(position) {}
        WeightEntry operator*() const { return map_->entry(position_); }
        pointer operator->() const { return {**this}; }
        const_iterator& operator++() {
            ++position_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++position_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.position_ == b.position_ && a.map_ == b.map_;
        }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }

    private:
        const AttributeMap* map_ = nullptr;
        std::uint32_t position_ = 0;
    };
    using value_type = WeightEntry;
    using iterator = const_iterator;

    AttributeMap() = default;
    AttributeMap(const AttributeMap& other) { copy_from(other); }
    AttributeMap(AttributeMap&& other) noexcept { take(other); }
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
            take(other);
        }
        return *this;
    }
    ~AttributeMap() { release(); }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { release(); }

    const_iterator find(WeightId name) const { return {this, position(name)}; }
    const_iterator find(const std::string& name) const { return find(weight_names::find(name)); }
    std::size_t count(WeightId name) const { return position(name) < size_ ? 1 : 0; }
    std::size_t count(const std::string& name) const { return count(weight_names::find(name)); }

    // The value of `name`, inserting 0.0 when absent.
    double& operator[](WeightId name) {
        std::uint32_t at = position(name);
        if (at == size_) append({name, 0.0});
        return value_at(at);
    }
    double& operator[](const std::string& name) { return (*this)[weight_names::intern(name)]; }
    // The value of `name`, or `fallback` when absent.
    double value_or(WeightId name, double fallback) const {
        std::uint32_t at = position(name);
        return at == size_ ? fallback : entry(at).second;
    }
    double value_or(const std::string& name, double fallback) const {
        return value_or(weight_names::find(name), fallback);
    }
    // Adds `name` with `value` unless the name is present; true when added.
    bool emplace(WeightId name, double value) {
        if (position(name) < size_) return false;
        append({name, value});
        return true;
    }
    bool emplace(const std::string& name, double value) { return emplace(weight_names::intern(name), value); }
    // The heap part is always exactly as large as its entries.
    void shrink_to_fit() {}

private:
    bool inline_entry() const { return size_ == 1; }
    // Position of `name`, or size() when absent.
    std::uint32_t position(WeightId name) const {
        if (inline_entry()) return inline_name_ == name ? 0 : 1;
        for (std::uint32_t i = 0; i < size_; ++i)
            if (many_[i].first == name) return i;
        return size_;
    }
    WeightEntry entry(std::uint32_t at) const { return inline_entry() ? WeightEntry{inline_name_, inline_value_} : many_[at]; }
    double& value_at(std::uint32_t at) { return inline_entry() ? inline_value_ : many_[at].second; }

    void append(WeightEntry added) {
        if (size_ == 0) {
            inline_name_ = added.first;
            inline_value_ = added.second;
        } else {
            // Maps hold a few names: one exact allocation per addition beats spare capacity per edge.
            auto* grown = new WeightEntry[size_ + 1];
            if (inline_entry()) {
                grown[0] = {inline_name_, inline_value_};
            } else {
                std::memcpy(grown, many_, size_ * sizeof(WeightEntry));
                delete[] many_;
            }
            grown[size_] = added;
            many_ = grown;
        }
        ++size_;
    }
    void copy_from(const AttributeMap& other) {
        if (other.size_ > 1) {
            many_ = new WeightEntry[other.size_];
            std::memcpy(many_, other.many_, other.size_ * sizeof(WeightEntry));
        } else if (other.inline_entry()) {
            inline_name_ = other.inline_name_;
            inline_value_ = other.inline_value_;
        }
        size_ = other.size_;
    }
    void take(AttributeMap& other) {
        if (other.size_ > 1) {
            many_ = other.many_;
        } else if (other.inline_entry()) {
            inline_name_ = other.inline_name_;
            inline_value_ = other.inline_value_;
        }
        size_ = other.size_;
        other.size_ = 0;
    }
    void release() {
        if (size_ > 1) delete[] many_;
        size_ = 0;
    }

    std::uint32_t size_ = 0;
    WeightId inline_name_ = kUnknownWeight;  // the name of the inline entry (size 1)
    union {
        double inline_value_ = 0.0;  // size 1
        WeightEntry* many_;          // size 2 and more, exactly that many
    };
};
static_assert(sizeof(AttributeMap) == 16, "an edge's attributes take 16 bytes");

// Keys with values in insertion order, erasure keeping the order of the others. One pointer,
// null while empty (many nodes have no edges out), to a heap block with the sizes and the
// entries; searched in place while small, with a hash index of positions for the rows of hubs,
// so that lookups stay cheap for them too.
template <typename Value>
class SmallOrderedMap {
public:
    using key_type = int;
    using mapped_type = Value;
    using value_type = std::pair<int, Value>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    SmallOrderedMap() = default;
    SmallOrderedMap(const SmallOrderedMap& other) : block_(copy_of(other.block_)) {}
    SmallOrderedMap(SmallOrderedMap&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SmallOrderedMap& operator=(const SmallOrderedMap& other) {
        if (this != &other) {
            Block* copied = copy_of(other.block_);
            destroy(block_);
            block_ = copied;
        }
        return *this;
    }
    SmallOrderedMap& operator=(SmallOrderedMap&& other) noexcept {
        if (this != &other) {
            destroy(block_);
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    ~SmallOrderedMap() { destroy(block_); }

    iterator begin() { return entries(block_); }
    iterator end() { return entries(block_) + size(); }
    const_iterator begin() const { return entries(block_); }
    const_iterator end() const { return entries(block_) + size(); }
    std::size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    // Room for exactly n entries (no more), unless there is room already.
    void reserve(std::size_t n) {
        if (n > capacity()) reallocate(n);
    }

    iterator find(int key) { return begin() + position(key); }
    const_iterator find(int key) const { return begin() + position(key); }
    std::size_t count(int key) const { return position(key) < size() ? 1 : 0; }

    std::pair<iterator, bool> try_emplace(int key) {
        std::size_t at = position(key);
        if (at < size()) return {begin() + at, false};
        append_new(key, Value());
        return {end() - 1, true};
    }
    Value& operator[](int key) { return try_emplace(key).first->second; }
    // Adds a key the map does not hold (the caller knows it is absent).
    Value& append_new(int key, Value value) {
        // Everything that may fail comes before the entry is placed: a failure leaves the map as it
        // was, its index included.
        const std::size_t at = size();
        if (at == capacity()) reallocate(std::max<std::size_t>(1, 2 * at));
        if (block_->positions) {
            block_->positions->emplace(key, static_cast<std::uint32_t>(at));
        } else if (at + 1 > kSmallLimit) {
            index_all(key);
        }
        value_type* placed = new (entries(block_) + at) value_type(key, std::move(value));
        ++block_->size;
        return placed->second;
    }
    // 1 when `key` was present.
    std::size_t erase(int key) {
        const std::size_t at = position(key);
        if (at == size()) return 0;
        value_type* first = entries(block_);
        std::move(first + at + 1, first + size(), first + at);
        first[size() - 1].~value_type();
        const std::size_t left = --block_->size;
        if (left == 0) {
            clear();
        } else if (block_->positions) {
            if (left <= kSmallLimit / 2) {
                delete block_->positions;
                block_->positions = nullptr;
            } else {
                block_->positions->erase(key);
                for (std::size_t i = at; i < left; ++i)
                    (*block_->positions)[first[i].first] = static_cast<std::uint32_t>(i);
            }
        }
        return 1;
    }
    void clear() { destroy(std::exchange(block_, nullptr)); }

private:
    using Positions = boost::unordered_flat_map<int, std::uint32_t>;
    static constexpr std::size_t kSmallLimit = 32;

    // The head of a row's heap block; the entries follow it.
    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
        Positions* positions;  // null while the row is small
    };
    static_assert(sizeof(Block) % alignof(value_type) == 0, "entries follow the head unpadded");

    static value_type* entries(Block* block) {
        return block ? std::launder(reinterpret_cast<value_type*>(block + 1)) : nullptr;
    }
    static const value_type* entries(const Block* block) { return entries(const_cast<Block*>(block)); }
    std::size_t capacity() const { return block_ ? block_->capacity : 0; }

    // A block with room for `capacity` entries and none in it.
    static Block* allocate(std::size_t capacity) {
        if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("edge row too long");
        void* memory = ::operator new(sizeof(Block) + capacity * sizeof(value_type));
        return new (memory) Block{0, static_cast<std::uint32_t>(capacity), nullptr};
    }
    static void destroy(Block* block) {
        if (!block) return;
        std::destroy_n(entries(block), block->size);
        delete block->positions;
        block->~Block();
        ::operator delete(block);
    }
    // An exact copy of a block, or null for none.
    static Block* copy_of(const Block* source) {
        if (!source) return nullptr;
        Block* copied = allocate(source->size);
        try {
            const value_type* from = entries(source);
            for (; copied->size < source->size; ++copied->size)
                new (entries(copied) + copied->size) value_type(from[copied->size]);
            if (source->positions) copied->positions = new Positions(*source->positions);
        } catch (...) {
            destroy(copied);
            throw;
        }
        return copied;
    }
    // Moves the entries to a block with room for exactly `capacity` (at least size()).
    void reallocate(std::size_t capacity) {
        Block* moved = allocate(capacity);
        if (block_) {
            std::uninitialized_move_n(entries(block_), block_->size, entries(moved));
            moved->size = block_->size;
            moved->positions = std::exchange(block_->positions, nullptr);
            destroy(block_);
        }
        block_ = moved;
    }
    // Indexes the entries and `adding`, about to be placed after them.
    void index_all(int adding) {
        auto index = std::make_unique<Positions>();
        const std::size_t n = size();
        index->reserve(n + 1);
        const value_type* first = entries(block_);
        for (std::size_t i = 0; i < n; ++i) index->emplace(first[i].first, static_cast<std::uint32_t>(i));
        index->emplace(adding, static_cast<std::uint32_t>(n));
        block_->positions = index.release();
    }
    // Position of `key`, or size() when absent.
    std::size_t position(int key) const {
        if (!block_) return 0;
        if (block_->positions) {
            auto it = block_->positions->find(key);
            return it == block_->positions->end() ? block_->size : it->second;
        }
        const value_type* first = entries(block_);
        for (std::size_t i = 0; i < block_->size; ++i)
            if (first[i].first == key) return i;
        return block_->size;
    }

    Block* block_ = nullptr;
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
