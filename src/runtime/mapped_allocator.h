// An allocator that maps large blocks straight from the system and unmaps them when freed.
// glibc keeps the space of a freed block in the arena of the thread that made it, and once a
// large mapped block has been freed it raises the size from which it maps (up to 32 MiB), so
// large tables made later on worker threads land in worker arenas, whose free top malloc_trim
// never hands back. Blocks of this allocator go back to the system the moment they are freed,
// whichever thread made them. Process-wide malloc settings are left alone.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define VENTREL_MAPPED_BLOCKS 1
#endif

// Blocks from this size up are mapped: a mapping costs a system call and a page fault per page
// touched, which only blocks of many pages repay by handing all of them back when freed.
constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 20;

// Maps `bytes` (many pages) of zeroed, page-aligned memory; throws bad_alloc.
inline void* map_block(std::size_t bytes) {
#if defined(VENTREL_MAPPED_BLOCKS)
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
#else
    return ::operator new(bytes);
#endif
}

// Hands back a block of map_block(bytes).
inline void unmap_block(void* block, std::size_t bytes) noexcept {
#if defined(VENTREL_MAPPED_BLOCKS)
    munmap(block, bytes);
#else
    (void)bytes;
    ::operator delete(block);
#endif
}

// A std-compatible allocator: blocks of kMapFrom bytes or more are mapped, smaller ones come
// from operator new. Stateless, so any two of a type compare equal and containers move freely.
template <typename T, std::size_t kMapFrom = kMappedBlockBytes>
struct MappedAllocator {
    using value_type = T;
    static_assert(alignof(T) <= alignof(std::max_align_t), "operator new and pages align to max_align_t");
    template <typename U>
    struct rebind {
        using other = MappedAllocator<U, kMapFrom>;
    };

    MappedAllocator() noexcept = default;
    template <typename U>
    MappedAllocator(const MappedAllocator<U, kMapFrom>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > max_size()) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        return static_cast<T*>(mapped(bytes) ? map_block(bytes) : ::operator new(bytes));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (mapped(bytes))
            unmap_block(block, bytes);
        else
            ::operator delete(block);
    }
    static constexpr std::size_t max_size() noexcept { return static_cast<std::size_t>(-1) / sizeof(T); }

    template <typename U>
    bool operator==(const MappedAllocator<U, kMapFrom>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const MappedAllocator<U, kMapFrom>&) const noexcept { return false; }

private:
    static constexpr bool mapped(std::size_t bytes) { return bytes >= kMapFrom; }
};

// A vector whose storage goes back to the system as soon as it is freed once it is large.
template <typename T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

// Blocks from this size up are mapped in a PagedVector.
constexpr std::size_t kPagedBlockBytes = std::size_t{64} << 10;

// A vector mapped from a smaller size on: for tables that a worker thread grows step by step and
// that live until their owner goes. Each block it outgrew would otherwise be left free at the top
// of that thread's malloc arena, which stays resident: glibc trims the top of a thread's arena
// only past a threshold that large frees raise to 64 MiB, and malloc_trim never trims it. Mapping
// costs a system call per growth step, which tables that keep their room from use to use pay
// once; mapping small blocks too would spend one of the process's limited mappings on each.
template <typename T>
using PagedVector = std::vector<T, MappedAllocator<T, kPagedBlockBytes>>;
