// Giving freed heap pages back to the operating system. glibc keeps the pages of freed small
// blocks in its arenas until malloc_trim, so a released graph of millions of edges would leave
// the process's resident memory where it was at its peak.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Destroyed after everything an object of the derived class holds: if the object asked for it,
// the free pages of every arena go back to the system then. A trim walks the whole heap (tens of
// milliseconds on a fragmented one), so only objects that held much memory ask.
class ReleasesHeapWhenGone {
protected:
    ReleasesHeapWhenGone() = default;
    ~ReleasesHeapWhenGone() {
#if defined(__GLIBC__)
        if (release_) malloc_trim(0);
#endif
    }
    // To be called from the derived destructor, which still sees the object's size.
    void release_heap_when_gone(bool release) { release_ = release; }

private:
    bool release_ = false;
};
