// alloc_count: counts every allocation of a benchmark program (operator new
// and the C library's malloc, calloc and realloc), so a benchmark can show
// that a per-frame routine allocates nothing. Link alloc_count.cpp into the
// program; the count is process-wide and never reset.
#pragma once

#include <cstdint>

// Allocations made by the process so far.
uint64_t bench_allocations();
