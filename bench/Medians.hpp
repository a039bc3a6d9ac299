// What both benchmarks share: their defaults handed to Google Benchmark, the
// medians and the spreads they take from its runs, and the processor they
// name beside their figures.

#ifndef REFCOUNT_BENCH_MEDIANS_HPP
#define REFCOUNT_BENCH_MEDIANS_HPP

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Whether `flag` sets the repetitions or the minimum time of Google
/// Benchmark's runs, which replaces every default of InitializeWithDefaults.
inline bool SetsTheLength(std::string_view flag) {
  return flag.rfind("--benchmark_repetitions", 0) == 0 ||
         flag.rfind("--benchmark_min_time", 0) == 0;
}

/// Hands `args`, the program's name first, to Google Benchmark with
/// `defaults` after them, unless they set the repetitions or the minimum time
/// themselves, which replaces every default at once. False if Google
/// Benchmark does not know one of them, which it has said.
inline bool InitializeWithDefaults(std::vector<char*> args, std::vector<std::string> defaults) {
  const bool ownFlags =
      std::any_of(args.begin() + 1, args.end(), [](const char* arg) { return SetsTheLength(arg); });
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
/// one run's time where it ran once, with the spread of its repetitions, and
/// prints nothing: the tables come at the end.
class MedianCollector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& /*context*/) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const Key key{run.run_name.function_name, static_cast<int>(run.threads)};
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[key] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        samples_[key].push_back(run.GetAdjustedRealTime());
        for (const auto& [counter, value] : run.counters) {
          counters_[{key, counter}].push_back(value.value);
        }
      }
    }
  }

  /// Whether no case ran, as when the cases are only listed, or a filter
  /// matched none.
  [[nodiscard]] bool Empty() const { return medians_.empty() && samples_.empty(); }

  /// The median of `name` on `threads` threads, in nanoseconds, or -1.
  [[nodiscard]] double Of(const std::string& name, int threads = 1) const {
    if (const auto found = medians_.find({name, threads}); found != medians_.end()) {
      return found->second;
    }
    const auto found = samples_.find({name, threads});
    return found == samples_.end() ? -1 : Quantile(found->second, 0.5);
  }

  /// The median of the counter `counter` that the case `name` on `threads`
  /// threads reported, over its repetitions, or -1 where it reported none.
  [[nodiscard]] double CounterOf(const std::string& name, int threads,
                                 const std::string& counter) const {
    const auto found = counters_.find({{name, threads}, counter});
    return found == counters_.end() ? -1 : Quantile(found->second, 0.5);
  }
  /// The spread of that counter, as SpreadOf's of a time.
  [[nodiscard]] double CounterSpreadOf(const std::string& name, int threads,
                                       const std::string& counter) const {
    const auto found = counters_.find({{name, threads}, counter});
    return found == counters_.end()
               ? -1
               : (Quantile(found->second, 0.75) - Quantile(found->second, 0.25)) / 2;
  }

  /// The spread of the repetitions of `name` on `threads` threads, in
  /// nanoseconds: half the distance between their first and third quartiles,
  /// within which of the median about half of them lie. 0 where the case ran
  /// once or its repetitions were not reported one by one; -1 where it did not
  /// run.
  [[nodiscard]] double SpreadOf(const std::string& name, int threads = 1) const {
    const auto found = samples_.find({name, threads});
    if (found == samples_.end()) {
      return Of(name, threads) < 0 ? -1 : 0;
    }
    return (Quantile(found->second, 0.75) - Quantile(found->second, 0.25)) / 2;
  }

 private:
  using Key = std::pair<std::string, int>;

  /// The `q` quantile of `values`, interpolated between the two nearest.
  static double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
  }

  std::map<Key, double> medians_;
  std::map<Key, std::vector<double>> samples_;
  std::map<std::pair<Key, std::string>, std::vector<double>> counters_;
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
