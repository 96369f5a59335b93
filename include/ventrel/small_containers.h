// Compact containers for the per-edge and per-node data of the graph store. A road network
// has millions of edges with one or two named weights and nodes with a handful of
// neighbours; hash containers per edge or per node would cost several times the data.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// Named numeric values (weight name -> value) with unique names, in insertion order.
class AttributeMap {
public:
    using value_type = std::pair<std::string, double>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

    iterator find(const std::string& name) {
        return std::find_if(begin(), end(), [&name](const value_type& e) { return e.first == name; });
    }
    const_iterator find(const std::string& name) const {
        return std::find_if(begin(), end(), [&name](const value_type& e) { return e.first == name; });
    }
    std::size_t count(const std::string& name) const { return find(name) != end() ? 1 : 0; }
    // The value of `name`, inserting 0.0 when absent.
    double& operator[](const std::string& name) {
        auto it = find(name);
        if (it != end()) return it->second;
        entries_.emplace_back(name, 0.0);
        return entries_.back().second;
    }
    // The value of `name`, or `fallback` when absent.
    double value_or(const std::string& name, double fallback) const {
        auto it = find(name);
        return it == end() ? fallback : it->second;
    }
    // Adds `name` with `value` unless the name is present; true when added.
    bool emplace(std::string name, double value) {
        if (find(name) != end()) return false;
        entries_.emplace_back(std::move(name), value);
        return true;
    }
    void shrink_to_fit() { entries_.shrink_to_fit(); }

private:
    std::vector<value_type> entries_;
};

// The neighbours of one node: a short vector while small, a hash set once the node has many,
// so membership stays cheap for hubs too.
class NeighbourSet {
public:
    // True when `node` was not a member yet.
    bool insert(int node) {
        if (large_) return large_->insert(node).second;
        if (std::find(small_.begin(), small_.end(), node) != small_.end()) return false;
        if (small_.size() < kSmallLimit) {
            small_.push_back(node);
        } else {
            large_ = std::make_unique<std::unordered_set<int>>(small_.begin(), small_.end());
            large_->insert(node);
            std::vector<int>().swap(small_);
        }
        return true;
    }
    // True when `node` was a member.
    bool erase(int node) {
        if (large_) return large_->erase(node) > 0;
        auto it = std::find(small_.begin(), small_.end(), node);
        if (it == small_.end()) return false;
        small_.erase(it);
        return true;
    }
    bool empty() const { return large_ ? large_->empty() : small_.empty(); }
    std::size_t size() const { return large_ ? large_->size() : small_.size(); }
    std::size_t count(int node) const {
        if (large_) return large_->count(node);
        return std::find(small_.begin(), small_.end(), node) != small_.end() ? 1 : 0;
    }
    // Calls visit(node) for every member, in the order members() lists them.
    template <typename Visit>
    void for_each(Visit visit) const {
        if (large_) {
            for (int node : *large_) visit(node);
        } else {
            for (int node : small_) visit(node);
        }
    }
    std::vector<int> members() const {
        return large_ ? std::vector<int>(large_->begin(), large_->end()) : small_;
    }

private:
    static constexpr std::size_t kSmallLimit = 32;
    std::vector<int> small_;
    std::unique_ptr<std::unordered_set<int>> large_;
};
