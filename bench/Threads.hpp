// The threads of the benchmark's cases: how many a contended case runs on,
// and the CPU each of them is pinned to.

#ifndef REFCOUNT_BENCH_THREADS_HPP
#define REFCOUNT_BENCH_THREADS_HPP

#include <benchmark/benchmark.h>

#include <array>
#include <string>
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

/// Pins the thread of `state` as PinTo does. Its first thread notes the
/// threads the case wants: Google Benchmark's, and `helpers` more of the
/// case's own, each on a CPU of its own (see NoteThreadsWanted).
void PinThread(const benchmark::State& state, int helpers = 0);

/// Prints a line that begins "warning:" the first time a case wants more
/// threads than the process has CPUs, naming both: its threads then share
/// CPUs, and its figures measure that.
void NoteThreadsWanted(int threads);

/// "0-3, 8", the CPUs in `cpus`, in order, runs of them as ranges.
std::string CpuList(const std::vector<int>& cpus);

/// The CPUs the run may use, for the header of its output: "9 of its 15
/// logical CPUs (0-8)".
std::string CpusOfTheRun();

/// Runs `b` on each of threadCounts, timed by the wall clock.
void OnThreads(benchmark::internal::Benchmark* b);

}  // namespace bench

#endif  // REFCOUNT_BENCH_THREADS_HPP
