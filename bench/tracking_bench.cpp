// What tracking costs, as the tables of docs/costs.md. Built in place of the
// benchmark's own cases where REFCOUNT_TRACKING is on, since everything there
// is tracked: a count change and a handle copy, each with its stacks
// captured, as a tracking build runs by default, and without, as under
// REFCOUNT_TRACK_STACKS=0, switched at run time so that one run gives both
// columns; the untracked column is the untracked benchmark's. Then how the
// tracking of threads that share nothing scales, against its goal, and what a
// Snapshot costs a live component, at several sizes.
//
//   refcount-bench [--benchmark_...]

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Medians.hpp"
#include "Verdict.hpp"
#include "component/CompPtr.hpp"
#include "search/SearchComp.hpp"
#include "tracking/Tracking.hpp"

namespace {

/// The untracked benchmark's case of the same name, with stacks or without.
void pairThroughTheInterface(benchmark::State& state, SearchIComp* comp, bool stacks) {
  refcount::tracking::CaptureStacks(stacks);
  benchmark::DoNotOptimize(comp);
  for (auto _ : state) {
    comp->AddRef();
    comp->Release();
  }
}

void copyOfAHandle(benchmark::State& state, const CompPtr<SearchIComp>* shared, bool stacks) {
  refcount::tracking::CaptureStacks(stacks);
  for (auto _ : state) {
    CompPtr<SearchIComp> copy = *shared;
    benchmark::DoNotOptimize(copy);
  }
}

/// The creations each thread makes in one iteration of a case on threads.
constexpr int creationsEach = 1000;

/// Each of `threads` threads creates and destroys components of its own,
/// `creationsEach` of them: what they share is the tracking alone. Each on a
/// thread of its own, one thread too, so that every thread's stacks are as
/// deep, and timed from the moment all are at the start line until the last
/// is done.
void creationOnThreads(benchmark::State& state, int threads, bool stacks) {
  refcount::tracking::CaptureStacks(stacks);
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&ready, &go] {
        ++ready;
        while (!go.load()) {
        }
        for (int made = 0; made < creationsEach; ++made) {
          CompPtr<SearchIComp> component = MakeComp<SearchComp>();
          benchmark::DoNotOptimize(component);
        }
      });
    }
    while (ready.load() < threads) {
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& worker : workers) {
      worker.join();
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * threads * creationsEach);
}

/// A Snapshot of `live` components, each held by a handle, with stacks.
void snapshotOf(benchmark::State& state, std::size_t live) {
  refcount::tracking::CaptureStacks(true);
  std::vector<CompPtr<SearchIComp>> held;
  held.reserve(live);
  for (std::size_t i = 0; i < live; ++i) {
    held.emplace_back(MakeComp<SearchComp>());
  }
  // The first symbolisation of the run reads the program's debug
  // information, once for all later ones.
  benchmark::DoNotOptimize(refcount::tracking::Snapshot());
  for (auto _ : state) {
    benchmark::DoNotOptimize(refcount::tracking::Snapshot());
  }
}

/// The pair, on this thread, while another takes Snapshots of `live`
/// components one after another: they must not wait for one another.
void pairWhileSnapshotsRun(benchmark::State& state, SearchIComp* comp, std::size_t live) {
  refcount::tracking::CaptureStacks(true);
  std::vector<CompPtr<SearchIComp>> held;
  held.reserve(live);
  for (std::size_t i = 0; i < live; ++i) {
    held.emplace_back(MakeComp<SearchComp>());
  }
  std::atomic<bool> done{false};
  std::thread snapshots([&done] {
    while (!done.load()) {
      benchmark::DoNotOptimize(refcount::tracking::Snapshot());
    }
  });
  for (auto _ : state) {
    comp->AddRef();
    comp->Release();
  }
  done = true;
  snapshots.join();
}

struct Row {
  const char* label;
  const char* name;
};

const std::array rows{
    Row{"`AddRef` + `Release` through `SearchIComp*`", "tracked/pair"},
    Row{"`CompPtr` copy", "tracked/CompPtr_copy"},
};

constexpr std::array threadCounts{1, 4};
/// What four threads that share nothing must do at least, against one.
constexpr double scalingGoal = 2.5;
constexpr std::array snapshotSizes{std::size_t{1'000}, std::size_t{10'000}, std::size_t{100'000}};
constexpr std::size_t busySnapshot = 20'000;

/// "40.1 ns", or "3.7 µs" from a microsecond on, or "3.7 ms" from a
/// millisecond on.
std::string duration(double ns) {
  if (ns < 0) {
    return "";
  }
  std::ostringstream out;
  out << std::fixed << std::setprecision(1);
  if (ns >= 1e6) {
    out << ns / 1e6 << " ms";
  } else if (ns >= 1000) {
    out << ns / 1000 << " µs";
  } else {
    out << ns << " ns";
  }
  return out.str();
}

std::string threadsCase(int threads, bool stacks) {
  return "tracked/creation_on_" + std::to_string(threads) + "_threads" +
         (stacks ? "/stacks" : "/no_stacks");
}

/// The time of one creation and destruction in all, from a case's
/// iterations, with its spread; a negative median where the case did not
/// run.
bench::Figure perCreation(const MedianCollector& medians, int threads, bool stacks) {
  const std::string name = threadsCase(threads, stacks);
  const double creations = threads * creationsEach;
  const double time = medians.Of(name);
  return {time < 0 ? time : time / creations, medians.SpreadOf(name) / creations};
}

/// "40.1 ns ±0.3", the spread in the median's unit.
std::string withSpread(bench::Figure figure) {
  if (figure.median < 0) {
    return "";
  }
  std::ostringstream out;
  out << duration(figure.median) << " ±" << std::fixed << std::setprecision(1)
      << figure.spread / (figure.median >= 1000 ? 1000 : 1);
  return out.str();
}

/// The time of one creation on `threads` threads against one thread's, with
/// its spread, in `ratio`; false where either did not run.
bool timeAgainstOne(const MedianCollector& medians, int threads, bool stacks, bench::Ratio& ratio) {
  const bench::Figure one = perCreation(medians, 1, stacks);
  const bench::Figure many = perCreation(medians, threads, stacks);
  if (one.median <= 0 || many.median <= 0) {
    return false;
  }
  ratio = bench::RatioOf(many, {}, one);
  return true;
}

/// "3.90x ±0.12", the throughput of `threads` threads against one's: the
/// inverse of their times per creation, with its spread to first order.
std::string scaling(const MedianCollector& medians, int threads, bool stacks) {
  bench::Ratio ratio;
  if (!timeAgainstOne(medians, threads, stacks, ratio)) {
    return "";
  }
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << 1 / ratio.value << "x ±"
      << ratio.spread / (ratio.value * ratio.value);
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults of the tables, unless the caller gives Google Benchmark's
  // flags of their own.
  if (!InitializeWithDefaults({argv, argv + argc},
                              {"--benchmark_repetitions=5", "--benchmark_min_time=0.2"})) {
    return 1;
  }

  const CompPtr<SearchIComp> search = MakeComp<SearchComp>();
  for (const bool stacks : {true, false}) {
    const std::string column = stacks ? "/stacks" : "/no_stacks";
    benchmark::RegisterBenchmark(("tracked/pair" + column).c_str(), pairThroughTheInterface,
                                 search.Get(), stacks)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("tracked/CompPtr_copy" + column).c_str(), copyOfAHandle, &search,
                                 stacks)
        ->UseRealTime();
    for (const int threads : threadCounts) {
      benchmark::RegisterBenchmark(threadsCase(threads, stacks).c_str(), creationOnThreads, threads,
                                   stacks)
          ->UseManualTime();
    }
  }
  for (const std::size_t live : snapshotSizes) {
    benchmark::RegisterBenchmark(("tracked/snapshot/" + std::to_string(live)).c_str(), snapshotOf,
                                 live)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark(
      ("tracked/pair_while_snapshots_of/" + std::to_string(busySnapshot)).c_str(),
      pairWhileSnapshotsRun, search.Get(), busySnapshot)
      ->UseRealTime();

  std::cout << "refcount-bench, tracking build, on " << processorName()
            << "; medians, time per operation, one thread but where it says\n\n"
            << std::flush;
  MedianCollector medians;
  benchmark::RunSpecifiedBenchmarks(&medians);
  benchmark::Shutdown();

  std::cout << "| case | tracked | tracked, without stacks |\n|---|---|---|\n";
  for (const Row& row : rows) {
    std::cout << "| " << row.label << " | "
              << duration(medians.Of(std::string(row.name) + "/stacks")) << " | "
              << duration(medians.Of(std::string(row.name) + "/no_stacks")) << " |\n";
  }

  std::cout << "\n| threads that share nothing, each creating and destroying components | "
               "per creation, in all | against one thread | per creation, without stacks | "
               "against one thread |\n|---|---|---|---|---|\n";
  for (const int threads : threadCounts) {
    std::cout << "| " << threads << " | " << withSpread(perCreation(medians, threads, true))
              << " | " << scaling(medians, threads, true) << " | "
              << withSpread(perCreation(medians, threads, false)) << " | "
              << scaling(medians, threads, false) << " |\n";
  }
  // Met where the time per creation in all on four threads is at most the
  // goal's share of one thread's, by more than its spread.
  bench::Ratio ratio;
  std::cout << "\nGoal: with stacks, " << threadCounts.back() << " threads at least " << scalingGoal
            << "x one thread's throughput: "
            << (timeAgainstOne(medians, threadCounts.back(), true, ratio)
                    ? bench::TextOf(bench::VerdictOf(ratio, 1 / scalingGoal))
                    : "not run")
            << "\n";

  std::cout << "\n| live components | `Snapshot` | per component |\n|---|---|---|\n";
  for (const std::size_t live : snapshotSizes) {
    const double time = medians.Of("tracked/snapshot/" + std::to_string(live));
    std::cout << "| " << live << " | " << duration(time) << " | "
              << duration(time < 0 ? time : time / static_cast<double>(live)) << " |\n";
  }
  std::cout << "\n`AddRef` + `Release` while another thread takes Snapshots of " << busySnapshot
            << " components: "
            << duration(
                   medians.Of("tracked/pair_while_snapshots_of/" + std::to_string(busySnapshot)))
            << "\n";
  return 0;
}
