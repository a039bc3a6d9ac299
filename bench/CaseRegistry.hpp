// How a case of the main table is registered: under the name of its row
// (Rows.hpp), on the threads the row asks for, from whichever file holds its
// loop.

#ifndef REFCOUNT_BENCH_CASE_REGISTRY_HPP
#define REFCOUNT_BENCH_CASE_REGISTRY_HPP

#include <benchmark/benchmark.h>

#include "Rows.hpp"
#include "Threads.hpp"

namespace bench {

/// The row of the case `name`, noted as registered. Throws std::logic_error
/// where the case has no row.
const Row& RowToRegister(const char* name);

/// Throws std::logic_error, naming the row, where a row has no case.
void CheckEveryRowHasACase();

/// Registers the case `name`, `loop` called with `args`, on the threads its
/// row asks for.
template <typename Loop, typename... Args>
void AddCase(const char* name, Loop loop, Args... args) {
  const Row& row = RowToRegister(name);
  benchmark::internal::Benchmark* const b = benchmark::RegisterBenchmark(name, loop, args...);
  if (row.contended) {
    OnThreads(b);
  }
}

}  // namespace bench

#endif  // REFCOUNT_BENCH_CASE_REGISTRY_HPP
