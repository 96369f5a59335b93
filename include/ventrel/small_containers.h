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
#include <type_traits>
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
// null while empty (many nodes have no edges out), to a heap block that holds the sizes, the
// keys, then the values: apart, the keys pack without padding and are scanned contiguously.
// Searched in place while small; the rows of hubs add a hash index of positions, so that lookups
// stay cheap for them too. Entries are read through cursors as (first, second) pairs of the key
// and a reference to the value.
template <typename Value>
class SmallOrderedMap {
    template <typename StoredValue>
    class Cursor;

public:
    using key_type = int;
    using mapped_type = Value;
    using iterator = Cursor<Value>;
    using const_iterator = Cursor<const Value>;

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

    iterator begin() { return at(0); }
    iterator end() { return at(size()); }
    const_iterator begin() const { return at(0); }
    const_iterator end() const { return at(size()); }
    std::size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    // Room for exactly n entries (no more), unless there is room already.
    void reserve(std::size_t n) {
        if (n > capacity()) reallocate(n);
    }

    iterator find(int key) { return at(position(key)); }
    const_iterator find(int key) const { return at(position(key)); }
    std::size_t count(int key) const { return position(key) < size() ? 1 : 0; }

    std::pair<iterator, bool> try_emplace(int key) {
        const std::size_t found = position(key);
        if (found < size()) return {at(found), false};
        append_new(key, Value());
        return {at(size() - 1), true};
    }
    Value& operator[](int key) { return try_emplace(key).first->second; }
    // Adds a key the map does not hold (the caller knows it is absent).
    Value& append_new(int key, Value value) {
        // Everything that may fail comes before the entry is placed: a failure leaves the map as it
        // was, its index included.
        const std::size_t n = size();
        if (n == capacity()) reallocate(std::max<std::size_t>(1, 2 * n));
        if (Positions* index = positions(block_)) {
            index->emplace(key, static_cast<std::uint32_t>(n));
        } else if (n + 1 > kSmallLimit) {
            index_all(key);
        }
        keys(block_)[n] = key;
        Value* placed = new (values(block_) + n) Value(std::move(value));
        ++block_->size;
        return *placed;
    }
    // 1 when `key` was present.
    std::size_t erase(int key) {
        const std::size_t found = position(key);
        const std::size_t n = size();
        if (found == n) return 0;
        int* key_at = keys(block_);
        Value* value_at = values(block_);
        std::copy(key_at + found + 1, key_at + n, key_at + found);
        std::move(value_at + found + 1, value_at + n, value_at + found);
        value_at[n - 1].~Value();
        const std::size_t left = --block_->size;
        if (left == 0) {
            clear();
        } else if (Positions* index = positions(block_)) {
            if (left <= kSmallLimit / 2) {
                delete index;
                index_slot(block_) = nullptr;
            } else {
                index->erase(key);
                for (std::size_t i = found; i < left; ++i) (*index)[key_at[i]] = static_cast<std::uint32_t>(i);
            }
        }
        return 1;
    }
    void clear() { destroy(std::exchange(block_, nullptr)); }

private:
    using Positions = boost::unordered_flat_map<int, std::uint32_t>;
    static constexpr std::size_t kSmallLimit = 32;

    // The head of a row's heap block. After it: int keys[capacity], then (aligned) Value
    // values[capacity], then, in blocks with room for more than kSmallLimit entries only, the
    // Positions* of the index (null until the row is indexed).
    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
    };

    static constexpr std::size_t round_up(std::size_t bytes, std::size_t alignment) {
        return (bytes + alignment - 1) / alignment * alignment;
    }
    static constexpr std::size_t values_offset(std::size_t capacity) {
        return round_up(sizeof(Block) + capacity * sizeof(int), alignof(Value));
    }
    static constexpr std::size_t index_offset(std::size_t capacity) {
        return round_up(values_offset(capacity) + capacity * sizeof(Value), alignof(Positions*));
    }
    static constexpr bool has_index_slot(std::size_t capacity) { return capacity > kSmallLimit; }
    static constexpr std::size_t block_bytes(std::size_t capacity) {
        return index_offset(capacity) + (has_index_slot(capacity) ? sizeof(Positions*) : 0);
    }

    // The parts of a block; its entries exist from position 0 to size.
    static char* bytes_of(const Block* block) { return reinterpret_cast<char*>(const_cast<Block*>(block)); }
    static int* keys(const Block* block) {
        return block ? reinterpret_cast<int*>(bytes_of(block) + sizeof(Block)) : nullptr;
    }
    static Value* values(const Block* block) {
        return block ? reinterpret_cast<Value*>(bytes_of(block) + values_offset(block->capacity)) : nullptr;
    }
    static void* index_address(const Block* block) { return bytes_of(block) + index_offset(block->capacity); }
    static Positions*& index_slot(const Block* block) { return *reinterpret_cast<Positions**>(index_address(block)); }
    // The index of a row, or null.
    static Positions* positions(const Block* block) {
        return block && has_index_slot(block->capacity) ? index_slot(block) : nullptr;
    }
    std::size_t capacity() const { return block_ ? block_->capacity : 0; }
    // The cursor at position i (0 in a row without a block).
    iterator at(std::size_t i) { return {keys(block_) + i, values(block_) + i}; }
    const_iterator at(std::size_t i) const { return {keys(block_) + i, values(block_) + i}; }

    // A block with room for `capacity` entries and none in it.
    static Block* allocate(std::size_t capacity) {
        if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("edge row too long");
        static_assert(alignof(Value) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "operator new aligns the values");
        void* memory = ::operator new(block_bytes(capacity));
        Block* block = new (memory) Block{0, static_cast<std::uint32_t>(capacity)};
        std::uninitialized_default_construct_n(keys(block), capacity);
        if (has_index_slot(capacity)) new (index_address(block)) Positions*(nullptr);
        return block;
    }
    static void destroy(Block* block) {
        if (!block) return;
        std::destroy_n(values(block), block->size);
        delete positions(block);
        block->~Block();
        ::operator delete(block);
    }
    // An exact copy of a block, or null for none. A copy too small to be indexed leaves the index
    // out: a row of kSmallLimit entries or fewer is searched in place.
    static Block* copy_of(const Block* source) {
        if (!source) return nullptr;
        Block* copied = allocate(source->size);
        try {
            std::copy_n(keys(source), source->size, keys(copied));
            const Value* from = values(source);
            for (; copied->size < source->size; ++copied->size)
                new (values(copied) + copied->size) Value(from[copied->size]);
            const Positions* index = positions(source);
            if (index && has_index_slot(copied->capacity)) index_slot(copied) = new Positions(*index);
        } catch (...) {
            destroy(copied);
            throw;
        }
        return copied;
    }
    // Moves the entries to a block with room for exactly `capacity` (more than size()).
    void reallocate(std::size_t capacity) {
        Block* moved = allocate(capacity);
        if (block_) {
            const std::uint32_t n = block_->size;
            std::copy_n(keys(block_), n, keys(moved));
            std::uninitialized_move_n(values(block_), n, values(moved));
            moved->size = n;
            // Growing only: a block with an index grows into one with a slot for it.
            if (Positions* index = positions(block_)) {
                index_slot(moved) = index;
                index_slot(block_) = nullptr;
            }
            destroy(block_);
        }
        block_ = moved;
    }
    // Indexes the entries and `adding`, about to be placed after them.
    void index_all(int adding) {
        auto index = std::make_unique<Positions>();
        const std::size_t n = size();
        index->reserve(n + 1);
        const int* key_at = keys(block_);
        for (std::size_t i = 0; i < n; ++i) index->emplace(key_at[i], static_cast<std::uint32_t>(i));
        index->emplace(adding, static_cast<std::uint32_t>(n));
        index_slot(block_) = index.release();
    }
    // Position of `key`, or size() when absent.
    std::size_t position(int key) const {
        if (!block_) return 0;
        if (const Positions* index = positions(block_)) {
            auto it = index->find(key);
            return it == index->end() ? block_->size : it->second;
        }
        const int* key_at = keys(block_);
        return static_cast<std::size_t>(std::find(key_at, key_at + block_->size, key) - key_at);
    }

    // Walks the keys and the values side by side. An entry is read as a (first, second) pair made
    // on the spot, of the key and a reference to the stored value.
    template <typename StoredValue>
    class Cursor {
    public:
        struct Entry {
            int first;
            StoredValue& second;
        };
        struct pointer {
            Entry entry;
            const Entry* operator->() const { return &entry; }
        };
        using iterator_category = std::input_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using reference = Entry;

        Cursor() = default;
        Cursor(const int* key, StoredValue* value) : key_(key), value_(value) {}
        // A cursor that may change values reads them too.
        template <typename Other, typename = std::enable_if_t<std::is_same_v<const Other, StoredValue>>>
        Cursor(const Cursor<Other>& other) : key_(other.key_), value_(other.value_) {}

        Entry operator*() const { return {*key_, *value_}; }
        pointer operator->() const { return {**this}; }
        Cursor& operator++() {
            ++key_;
            ++value_;
            return *this;
        }
        Cursor operator++(int) {
            Cursor before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Cursor& a, const Cursor& b) { return a.key_ == b.key_; }
        friend bool operator!=(const Cursor& a, const Cursor& b) { return a.key_ != b.key_; }

    private:
        template <typename>
        friend class Cursor;

        const int* key_ = nullptr;
        StoredValue* value_ = nullptr;
    };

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
