// What both benchmarks share: their defaults handed to Google Benchmark, the
// medians they take from its runs, and the processor they name beside their
// figures.

#ifndef REFCOUNT_BENCH_MEDIANS_HPP
#define REFCOUNT_BENCH_MEDIANS_HPP

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Hands `args`, the program's name first, to Google Benchmark with
/// `defaults` after them, unless they set the repetitions or the minimum time
/// themselves, which replaces every default at once. False if Google
/// Benchmark does not know one of them, which it has said.
inline bool InitializeWithDefaults(std::vector<char*> args, std::vector<std::string> defaults) {
  const bool ownFlags = std::any_of(args.begin() + 1, args.end(), [](const char* arg) {
    const std::string_view flag(arg);
    return flag.rfind("--benchmark_repetitions", 0) == 0 ||
           flag.rfind("--benchmark_min_time", 0) == 0;
  });
  if (!ownFlags) {
    for (std::string& flag : defaults) {
      args.push_back(flag.data());
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

/// Collects the median of each benchmark, by name and thread count, or its
/// one run's time where it ran once, and prints nothing: the tables come at
/// the end.
class MedianCollector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& /*context*/) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        medians_[{run.run_name.function_name, static_cast<int>(run.threads)}] =
            run.GetAdjustedRealTime();
      }
    }
  }

  /// Whether no case ran, as when the cases are only listed, or a filter
  /// matched none.
  [[nodiscard]] bool Empty() const { return medians_.empty(); }

  /// The median of `name` on `threads` threads, in nanoseconds, or -1.
  [[nodiscard]] double Of(const std::string& name, int threads = 1) const {
    const auto found = medians_.find({name, threads});
    return found == medians_.end() ? -1 : found->second;
  }

 private:
  std::map<std::pair<std::string, int>, double> medians_;
};

/// The processor's own name for itself, as the kernel reports it.
inline std::string processorName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      return line.substr(line.find(':') + 2);
    }
  }
  return "an unknown processor";
}

#endif  // REFCOUNT_BENCH_MEDIANS_HPP
