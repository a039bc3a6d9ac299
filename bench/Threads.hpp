// The threads of the benchmark's cases: how many a contended case runs on,
// and the CPU each of them is pinned to.

#ifndef REFCOUNT_BENCH_THREADS_HPP
#define REFCOUNT_BENCH_THREADS_HPP

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace bench {

/// The thread counts a contended case runs on, and the table's columns.
inline constexpr std::array<int, 4> threadCounts{1, 2, 4, 8};

/// Reads the CPUs the process may run on, before any thread is pinned.
void ReadAllowedCpus();

/// The CPUs the process may run on, in order, as ReadAllowedCpus found them.
const std::vector<int>& AllowedCpus();

/// Pins the calling thread to its own CPU, the n-th of those allowed for
/// thread n, so that every case puts its threads on the same cores. Left to
/// the scheduler, two threads may share a core's cache in one case and sit on
/// two core complexes in the next, which on some processors makes a twofold
/// difference that has nothing to do with the code.
void PinTo(int thread);

/// Pins the thread of `state` as PinTo does.
void PinThread(const benchmark::State& state);

/// Runs `b` on each of threadCounts, timed by the wall clock.
void OnThreads(benchmark::internal::Benchmark* b);

}  // namespace bench

#endif  // REFCOUNT_BENCH_THREADS_HPP
