// The memory of each kind of object the benchmark measures: its size, its
// allocation, and the heap chunk the allocation really takes.

#ifndef REFCOUNT_BENCH_MEMORY_HPP
#define REFCOUNT_BENCH_MEMORY_HPP

namespace bench {

/// Prints the table of the heap block behind each kind of component, and
/// behind std::make_shared.
void PrintMemory();

}  // namespace bench

#endif  // REFCOUNT_BENCH_MEMORY_HPP
