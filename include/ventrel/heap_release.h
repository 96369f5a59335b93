// Giving freed heap pages back to the operating system. glibc keeps the pages of freed small
// blocks in its arenas until malloc_trim, so a released graph of millions of edges would leave
// the process's resident memory where it was at its peak.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
