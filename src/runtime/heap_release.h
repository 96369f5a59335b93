// Giving freed heap pages back to the operating system. glibc keeps the pages of freed small
// blocks in its arenas until malloc_trim, so a released graph of millions of edges would leave
// the process's resident memory where it was at its peak.
#pragma once

#include <algorithm>
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "ventrel/types.h"

// Edges, nodes or result entries from which a release trims the heap: a trim costs about as much
// as freeing that many.
constexpr int kReleasedHeapSize = 100000;

// Hands the free pages of every arena back to the system. A trim walks the whole heap (a few
// milliseconds for a road network, tens on a fragmented heap), so only calls that freed much
// memory ask for one.
inline void return_free_heap_pages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Destroyed after everything an object of the derived class holds: if the object asked for it,
// the free pages of every arena go back to the system then.
class ReleasesHeapWhenGone {
protected:
    ReleasesHeapWhenGone() = default;
    ~ReleasesHeapWhenGone() {
        if (release_) return_free_heap_pages();
    }
    // To be called from the derived destructor, which still sees the object's size.
    void release_heap_when_gone(bool release) { release_ = release; }

private:
    bool release_ = false;
};

// Deletes the search results that Python objects own. Their entries were made on worker threads,
// in arenas that keep freed pages until a trim, which no later call makes: a large result hands
// them back as it goes.
struct ReleasingDelete {
    void operator()(PathMap* paths) const { delete_and_release(paths, paths->size()); }
    void operator()(dis_and_path* found) const {
        delete_and_release(found, std::max(found->cost.size(), found->paths.size()));
    }

private:
    template <typename Result>
    static void delete_and_release(Result* result, std::size_t entries) {
        delete result;
        if (entries >= static_cast<std::size_t>(kReleasedHeapSize)) return_free_heap_pages();
    }
};
