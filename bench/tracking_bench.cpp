// What tracking costs, as the table of docs/costs.md. Built in place of the
// benchmark's own cases where REFCOUNT_TRACKING is on, since everything there
// is tracked: a count change and a handle copy, each with its stacks
// captured, as a tracking build runs by default, and without, as under
// REFCOUNT_TRACK_STACKS=0, switched at run time so that one run gives both
// columns. The untracked column is the untracked benchmark's.
//
//   refcount-bench [--benchmark_...]

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Medians.hpp"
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

struct Row {
  const char* label;
  const char* name;
};

const std::array rows{
    Row{"`AddRef` + `Release` through `SearchIComp*`", "tracked/pair"},
    Row{"`CompPtr` copy", "tracked/CompPtr_copy"},
};

/// "40.1 ns", or "3.7 µs" from a microsecond on.
std::string duration(double ns) {
  if (ns < 0) {
    return "";
  }
  std::ostringstream out;
  out << std::fixed << std::setprecision(1);
  if (ns >= 1000) {
    out << ns / 1000 << " µs";
  } else {
    out << ns << " ns";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults of the table, unless the caller gives Google Benchmark's
  // flags of their own.
  if (!InitializeWithDefaults({argv, argv + argc},
                              {"--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                               "--benchmark_report_aggregates_only=true"})) {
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
  }

  std::cout << "refcount-bench, tracking build, on " << processorName()
            << "; medians, time per operation, one thread\n\n"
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
  return 0;
}
