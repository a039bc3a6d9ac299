// What refcount-bench's command line asks of it: where its chart goes, the
// flags it hands to Google Benchmark, and whether the run is a full one,
// every case as long as the defaults make it, which alone may draw its chart
// at the default place.

#ifndef REFCOUNT_BENCH_COMMAND_LINE_HPP
#define REFCOUNT_BENCH_COMMAND_LINE_HPP

#include <string>
#include <vector>

namespace bench {

/// The command line, read.
struct CommandLine {
  std::string chart;         // where the chart goes
  bool chartNamed = false;   // whether `--chart=` named it
  bool full = false;         // every case, with repetitions and times no shorter than the defaults
  std::vector<char*> flags;  // the program's name, and Google Benchmark's flags
};

/// Reads `argv`; prints the usage first where `--help` asks for it (Google
/// Benchmark then prints its own flags and ends the process). A filter other
/// than every case, in a flag or in BENCHMARK_FILTER, and fewer repetitions
/// or a shorter minimum time than the defaults make the run a brief one.
CommandLine ReadCommandLine(int argc, char** argv);

/// The flags a run is given unless its command line sets its length itself.
std::vector<std::string> DefaultFlags();

}  // namespace bench

#endif  // REFCOUNT_BENCH_COMMAND_LINE_HPP
