#include "CommandLine.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Medians.hpp"

namespace bench {

namespace {

// A full run's length: each case repeated 9 times, each repetition at least
// 0.1 s, interleaved.
constexpr int fullRepetitions = 9;
constexpr const char* fullMinTime = "0.1";
// Google Benchmark's own minimum time, where a command line sets only the
// repetitions.
constexpr double benchmarkMinTime = 0.5;

/// The value of `arg` if it is `--name=value`, else null.
const char* valueOf(std::string_view arg, std::string_view name) {
  if (arg.size() > name.size() + 3 && arg.substr(0, 2) == "--" &&
      arg.substr(2, name.size()) == name && arg[name.size() + 2] == '=') {
    return arg.data() + name.size() + 3;
  }
  return nullptr;
}

/// Whether the filter `regex` chooses every case, as no filter does.
bool everyCase(std::string_view regex) {
  constexpr std::array<std::string_view, 4> all{"", ".", ".*", "all"};
  return std::find(all.begin(), all.end(), regex) != all.end();
}

/// Seconds in a minimum time as Google Benchmark reads it, "0.5" or "0.5s";
/// 0 for an iteration count, "100x", which says nothing of the time.
double secondsOf(const std::string& time) {
  if (!time.empty() && time.back() == 'x') {
    return 0;
  }
  return std::strtod(time.c_str(), nullptr);
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  line.chart = std::string(argv[0]) + ".svg";
  line.flags.push_back(argv[0]);
  const char* const environmentFilter = std::getenv("BENCHMARK_FILTER");
  bool filtered = environmentFilter != nullptr && !everyCase(environmentFilter);
  bool ownLength = false;
  long repetitions = fullRepetitions;
  double minTime = secondsOf(fullMinTime);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::cout << "usage: refcount-bench [--chart=FILE.svg] [Google Benchmark's flags]\n"
                   "  --chart=FILE.svg  where to draw the chart of the contended cases (default: "
                << line.chart << ", by a full run alone)\n\n";
    }
    if (const char* const chart = valueOf(arg, "chart")) {
      line.chart = chart;
      line.chartNamed = true;
      continue;
    }
    line.flags.push_back(argv[i]);
    if (const char* const filter = valueOf(arg, "benchmark_filter")) {
      filtered = !everyCase(filter);
    }
    if (SetsTheLength(arg) && !ownLength) {
      ownLength = true;
      repetitions = 1;
      minTime = benchmarkMinTime;
    }
    if (const char* const count = valueOf(arg, "benchmark_repetitions")) {
      repetitions = std::strtol(count, nullptr, 10);
    }
    if (const char* const time = valueOf(arg, "benchmark_min_time")) {
      minTime = secondsOf(time);
    }
  }
  line.full = !filtered && repetitions >= fullRepetitions && minTime >= secondsOf(fullMinTime);
  return line;
}

std::vector<std::string> DefaultFlags() {
  return {"--benchmark_repetitions=" + std::to_string(fullRepetitions),
          std::string("--benchmark_min_time=") + fullMinTime,
          "--benchmark_enable_random_interleaving=true"};
}

}  // namespace bench
