// Which runs are full ones, the only ones that may draw the chart at its
// default place: every case, repeated and timed no less than the defaults.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "CommandLine.hpp"

namespace {

// One command line and whether it should count as a full run. The name becomes part of the test's
// name, so it must be unique and hold no spaces or dashes.
struct Run {
  const char* name;
  std::vector<std::string> args;
  bool full;
};

// GoogleTest finds this by argument lookup and shows the name on a failure in place of the
// struct's bytes.
void PrintTo(const Run& c, std::ostream* os) { *os << c.name; }

/// Reads `args` as refcount-bench's command line, after its name. The words
/// stay until the next read: the flags it returns point into them.
bench::CommandLine read(const std::vector<std::string>& args) {
  static std::vector<std::string> words;
  // The words are all in place before their addresses are taken, since a growing vector would move
  // the strings and leave argv dangling.
  words = {"build/refcount-bench"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size());
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  return bench::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
}

class FullRunTest : public testing::TestWithParam<Run> {};

TEST_P(FullRunTest, OnlyARunOfEveryCaseAtLeastAsLongAsTheDefaultsIsFull) {
  EXPECT_EQ(read(GetParam().args).full, GetParam().full);
}

// Repetitions and time both count: 0.2 with 12 repetitions is full, 0.2 alone is not, and 9
// repetitions alone are. "100x" fixes the iterations instead of a time, and the filter ".*" leaves
// no case out.
INSTANTIATE_TEST_SUITE_P(
    , FullRunTest,
    testing::Values(
        Run{"TheDefaults", {}, true},
        Run{"ABriefRunAsCiMakesIt", {"--benchmark_min_time=0.001"}, false},
        Run{"ALongerMinimumTimeAloneRunsEachCaseOnce", {"--benchmark_min_time=0.2"}, false},
        Run{"FewerRepetitions", {"--benchmark_repetitions=3"}, false},
        Run{"AsManyRepetitionsAtGoogleBenchmarksOwnTime", {"--benchmark_repetitions=9"}, true},
        Run{"LongerThanTheDefaults",
            {"--benchmark_min_time=0.2", "--benchmark_repetitions=12"},
            true},
        Run{"AnIterationCount", {"--benchmark_repetitions=9", "--benchmark_min_time=100x"}, false},
        Run{"AFilter", {"--benchmark_filter=Weak"}, false},
        Run{"AFilterOfEveryCase", {"--benchmark_filter=.*"}, true},
        Run{"AnotherFormat", {"--benchmark_format=json"}, true}),
    [](const testing::TestParamInfo<Run>& run) { return std::string(run.param.name); });

TEST(CommandLineTest, TheChartFlagNamesThePlaceAndIsNotGoogleBenchmarks) {
  const bench::CommandLine line = read({"--chart=elsewhere.svg", "--benchmark_min_time=0.001"});
  EXPECT_EQ(line.chart, "elsewhere.svg");
  EXPECT_TRUE(line.chartNamed);
  EXPECT_FALSE(line.full);
  // Element 0 is the program's name. The assertion ends the test on a wrong size, before element 1
  // is read.
  ASSERT_EQ(line.flags.size(), 2U);
  EXPECT_EQ(std::string(line.flags[1]), "--benchmark_min_time=0.001");
}

TEST(CommandLineTest, TheChartGoesBesideTheProgramByDefault) {
  const bench::CommandLine line = read({});
  EXPECT_EQ(line.chart, "build/refcount-bench.svg");
  EXPECT_FALSE(line.chartNamed);
}

TEST(CommandLineTest, AFilterInTheEnvironmentMakesTheRunBrief) {
  setenv("BENCHMARK_FILTER", "Weak", 1);
  const bool full = read({}).full;
  // Unset before the check, so that later tests in this process don't see the filter.
  unsetenv("BENCHMARK_FILTER");
  EXPECT_FALSE(full);
}

}  // namespace
