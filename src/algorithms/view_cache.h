// Views derived from the graph store, kept until the graph next changes. Every edit moves
// the store's edit epoch, which empties the cache on the next request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

template <typename Key, typename View>
class ViewCache {
public:
    // The view for `key` at `epoch`, built by build() when not kept yet.
    template <typename Build>
    std::shared_ptr<const View> get(std::uint64_t epoch, const Key& key, Build&& build) {
        return share(epoch, key, [&build] { return std::make_shared<const View>(build()); });
    }

    // The same, with make() handing out a view that may be kept elsewhere too.
    template <typename Make>
    std::shared_ptr<const View> share(std::uint64_t epoch, const Key& key, Make&& make) {
        if (std::shared_ptr<const View> found = kept(epoch, key)) return found;
        // Building checks for Ctrl-C, and a signal handler may ask this cache for views meanwhile:
        // the view is stored only once it is made.
        std::shared_ptr<const View> made = make();
        if (epoch != epoch_ || views_.size() >= kKeptViews) {
            views_.clear();
            epoch_ = epoch;
        }
        views_[key] = made;
        return made;
    }

    // The view kept for `key` at `epoch`, or none; builds nothing.
    std::shared_ptr<const View> kept(std::uint64_t epoch, const Key& key) const {
        if (epoch != epoch_) return nullptr;
        auto found = views_.find(key);
        return found == views_.end() ? nullptr : found->second;
    }

private:
    // A few weight names at a time; a caller cycling through many names rebuilds.
    static constexpr std::size_t kKeptViews = 4;
    std::uint64_t epoch_ = 0;
    std::map<Key, std::shared_ptr<const View>> views_;
};
