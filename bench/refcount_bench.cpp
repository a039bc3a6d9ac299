// What a reference costs, as a table a user can compare with the docs.
//
// Run without arguments, it measures every case (medians of 9 repetitions,
// interleaved, in about six minutes), prints the table of docs/costs.md with
// the processor and the CPUs it ran on, the goals each figure is held to and
// whether this run met them, and draws the contended cases as a chart, cost
// against threads, with gnuplot where it is installed. Google Benchmark's own
// flags (`--benchmark_filter=...`) still work, and a run they make briefer
// draws its chart only where `--chart=` says, never over a full run's.
//
//   refcount-bench [--chart=FILE.svg] [--benchmark_...]
//
// Every case works on one object that stays alive throughout; the contended
// rows run again on 2, 4 and 8 threads sharing it, and the time is per
// operation and thread. Each part has its file: the components measured
// (Components.hpp), the main table's rows (Rows.hpp) and its cases, with the
// components beside the loops (Cases.cpp) and in a file of their own
// (OwnFileCases.cpp, OwnFileComponents.cpp), handles in containers by the
// million (ContainerCases.cpp), the slot's cases and its peers (SlotCases.cpp), the tables
// (Table.cpp), the goals (Goals.cpp), memory (Memory.cpp) and the chart (Chart.cpp).

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "CaseRegistry.hpp"
#include "Cases.hpp"
#include "Chart.hpp"
#include "CommandLine.hpp"
#include "ContainerCases.hpp"
#include "Goals.hpp"
#include "Medians.hpp"
#include "Memory.hpp"
#include "OwnFileCases.hpp"
#include "SlotCases.hpp"
#include "Table.hpp"
#include "Threads.hpp"

int main(int argc, char** argv) {
  const bench::CommandLine line = bench::ReadCommandLine(argc, argv);
  if (!InitializeWithDefaults(line.flags, bench::DefaultFlags())) {
    return 1;
  }

  // libstdc++'s shared_ptr counts without atomics for as long as the process
  // has never started a thread. The counts compared here are the thread-safe
  // ones, so start a thread before any case runs, or the uncontended
  // shared_ptr figures would depend on whether a contended case ran first.
  std::thread([] {}).join();

  bench::ReadAllowedCpus();
  bench::RegisterCases();
  bench::RegisterOwnFileCases();
  bench::RegisterContainerCases();
  bench::CheckEveryRowHasACase();
  bench::RegisterSlotCases();

  // A core that has been idle runs slower for a while: keep this one busy
  // for a moment before the first case, so that the first case is not the
  // one that pays for it.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       std::chrono::steady_clock::now() < until;) {
  }

  const std::string processor = processorName();
  std::cout << "refcount-bench on " << processor << ", on " << bench::CpusOfTheRun()
            << "; medians of the repetitions, ± half their interquartile range, wall time per "
               "operation of all threads together (the slot's table: per reader)\n"
            << std::flush;
  MedianCollector medians;
  benchmark::RunSpecifiedBenchmarks(&medians);
  benchmark::Shutdown();

  if (medians.Empty()) {
    std::cout << "\nNo case ran: no table, and the chart is left as it was.\n";
    return 0;
  }
  std::cout << "\n";
  bench::PrintTable(medians);
  bench::PrintGoals(medians);
  bench::PrintSlotTable(medians);
  bench::PrintSlotGoals(medians);
  bench::PrintMemory();
  if (line.full || line.chartNamed) {
    bench::DrawChart(medians, line.chart, processor);
  } else {
    std::cout << "\nNo chart: a brief run leaves the chart of a full run, " << line.chart
              << ", as it was; --chart=FILE.svg draws this one.\n";
  }
  return 0;
}
