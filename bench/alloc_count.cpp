// alloc_count: the counting allocator (see alloc_count.h).
#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// One counter shared by every counted path below; it is atomic so that increments from several
// threads are not lost.
std::atomic<uint64_t> g_allocations{0};
}

uint64_t bench_allocations() { return g_allocations.load(); }

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations++;
    // malloc(0) may return null, so a zero-byte request asks for one byte, and a real null becomes
    // std::bad_alloc as operator new requires.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#if defined(__GLIBC__)
// The C allocator too: the C library's own entry points, counted.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
// These forward to glibc's internal entry points; calling malloc here would recurse into this
// function. free is not replaced, so releases are never counted.
extern "C" void* malloc(size_t n) {
    g_allocations++;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    g_allocations++;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    g_allocations++;
    return __libc_realloc(p, n);
}
#endif
