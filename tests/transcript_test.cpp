// The program's output is its product: these tests run the real executable and
// compare everything it writes, byte for byte, with the transcript expected.

#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.hpp"
#include "RunDemo.hpp"

namespace {

constexpr const char* timeLabel = "\n  Execution time = ";
constexpr const char* timeUnit = " seconds\n";

/// Whether `text` is a finite, non-negative number exactly as an untouched
/// output stream writes a double: formatting its value again must give it back.
bool isDefaultFormattedElapsedTime(const std::string& text) {
  std::istringstream in(text);
  double value = 0;
  if (!(in >> value) || !in.eof() || !std::isfinite(value) || std::signbit(value)) {
    return false;
  }
  std::ostringstream again;
  again << value;
  return again.str() == text;
}

struct ElapsedTime {
  std::size_t from;  // where the number starts in the output
  std::size_t size;  // how many characters it takes
};

/// Where the elapsed time stands in a run's output, if the output has a whole
/// elapsed-time line.
std::optional<ElapsedTime> findElapsedTime(const std::string& out) {
  const std::size_t label = out.find(timeLabel);
  if (label == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t from = label + std::char_traits<char>::length(timeLabel);
  const std::size_t to = out.find(timeUnit, from);
  if (to == std::string::npos) {
    return std::nullopt;
  }
  return ElapsedTime{from, to - from};
}

/// The run's output with its one varying part, the elapsed time, checked and
/// then replaced by "T".
std::string maskElapsedTime(const std::string& out) {
  const std::optional<ElapsedTime> time = findElapsedTime(out);
  if (!time) {
    ADD_FAILURE() << "no whole elapsed-time line in:\n" << out;
    return out;
  }
  const std::string elapsed = out.substr(time->from, time->size);
  EXPECT_TRUE(isDefaultFormattedElapsedTime(elapsed)) << "elapsed time: '" << elapsed << "'";
  return std::string(out).replace(time->from, time->size, "T");
}

std::string eachFollowedByASpace(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    line += word + " ";
  }
  return line;
}

/// The transcript a run with `args` must write, from the rules of the run: the
/// first argument replaces the path "foo/bar", the rest together replace the
/// pattern "*.*", and every argument is echoed as it came.
std::string expectedTranscript(const std::vector<std::string>& args) {
  const std::string path = args.empty() ? "foo/bar" : args.front();
  const std::vector<std::string> patts =
      args.size() > 1 ? std::vector<std::string>(args.begin() + 1, args.end())
                      : std::vector<std::string>{"*.*"};
  std::string transcript =
      "\n  Demonstrating Reference Counting with Search Simulation"
      "\n =========================================================\n";
  transcript += "\n  Command line arguments are: " + eachFollowedByASpace(args) + "\n";
  transcript +=
      "\n  Simulated search with path: " + path + " and patterns: " + eachFollowedByASpace(patts);
  transcript += "\n  Execution time = T seconds\n";
  for (const char* result : {"/first result", "/second result", "/third result"}) {
    transcript += "\n  " + path + result;
  }
  transcript += "\n";
  transcript += "\n  destroying SearchComp instance\n  destroying Reference Counted Instance";
  transcript += "\n\n";
  return transcript;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

void expectCleanExit(const DemoRun& run) {
  EXPECT_TRUE(exitedWith(run.status, 0)) << "wait status " << run.status;
  EXPECT_EQ(run.err, "");
}

TEST(Transcript, ARunWithoutArgumentsReadsAsTheComponentsWholeLife) {
  const DemoRun run = runDemo({}, Stdout::Pipe);

  expectCleanExit(run);
  EXPECT_EQ(maskElapsedTime(run.out),
            "\n  Demonstrating Reference Counting with Search Simulation"
            "\n =========================================================\n"
            "\n  Command line arguments are: \n"
            "\n  Simulated search with path: foo/bar and patterns: *.* "
            "\n  Execution time = T seconds\n"
            "\n  foo/bar/first result"
            "\n  foo/bar/second result"
            "\n  foo/bar/third result\n"
            "\n  destroying SearchComp instance"
            "\n  destroying Reference Counted Instance"
            "\n\n");
}

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class TranscriptFor : public testing::TestWithParam<std::tuple<ArgsCase, Stdout>> {};

TEST_P(TranscriptFor, IsExactWhereverStandardOutputGoes) {
  const auto& [argsCase, to] = GetParam();
  const DemoRun run = runDemo(argsCase.args, to);

  expectCleanExit(run);
  EXPECT_EQ(maskElapsedTime(run.out), expectedTranscript(argsCase.args));
}

const std::vector<ArgsCase> argsCases{
    {"NoArguments", {}},
    {"OnlyAPath", {"X"}},
    {"PathAndTwoPatterns", {"X", "A", "B"}},
    {"ArgumentsWithSpaces", {"my documents", "a b.txt", " c "}},
    {"EmptyArguments", {"", ""}},
    {"NonUtf8Bytes", {"caf\xe9", "\xff\xfe*.\x80"}},
    {"LiteralWildcards", {"*", "*.*", "?.[ch]", "~"}},
    {"PathEndingInASlash", {"src/", "*.h"}},
};

INSTANTIATE_TEST_SUITE_P(, TranscriptFor,
                         testing::Combine(testing::ValuesIn(argsCases),
                                          testing::Values(Stdout::Pipe, Stdout::File)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  (std::get<1>(test.param) == Stdout::Pipe ? "ToPipe" : "ToFile");
                         });

struct LostOutputCase {
  const char* name;
  Stdout to;
  const char* reason;
};

void PrintTo(const LostOutputCase& c, std::ostream* os) { *os << c.name; }

std::string writeError(const std::string& reason) {
  return "refcount-demo: write error on standard output: " + reason + "\n";
}

class LostOutputTo : public testing::TestWithParam<LostOutputCase> {};

TEST_P(LostOutputTo, IsReportedOnStandardErrorAndEndsTheRunWithStatus1) {
  const DemoRun run = runDemo({"X", "A"}, GetParam().to);

  EXPECT_TRUE(exitedWith(run.status, 1)) << "wait status " << run.status;
  EXPECT_EQ(run.err, writeError(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    , LostOutputTo,
    testing::Values(LostOutputCase{"FullDevice", Stdout::FullDevice, "No space left on device"},
                    LostOutputCase{"ClosedDescriptor", Stdout::Closed, "Bad file descriptor"}),
    CaseName());

/// Runs the demo without arguments into a file that takes all of its output
/// but the last byte, the exit spacer's second newline. How long the output is
/// depends on how many characters the elapsed time takes, which only the run
/// shows: each run's length is the guess for the next, until a run bears its
/// guess out. Empty if none does.
std::optional<DemoRun> runIntoAFileOneByteShort(const std::string& expected) {
  constexpr int attempts = 20;
  std::size_t guess = 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::size_t whole = expected.size() - std::char_traits<char>::length("T") + guess;
    DemoRun run = runDemo({}, Stdout::File, Limits{whole - 1, std::nullopt});
    const std::optional<ElapsedTime> time = findElapsedTime(run.out);
    if (!time || time->size == guess) {
      return run;
    }
    guess = time->size;
  }
  return std::nullopt;
}

TEST(LostOutput, LosingOnlyTheLastByteIsReportedToo) {
  const std::string expected = expectedTranscript({});
  const std::optional<DemoRun> run = runIntoAFileOneByteShort(expected);
  ASSERT_TRUE(run) << "no two runs in a row printed an elapsed time of the same length";

  EXPECT_TRUE(exitedWith(run->status, 1)) << "wait status " << run->status;
  EXPECT_EQ(run->err, writeError("File too large"));
  EXPECT_EQ(maskElapsedTime(run->out), expected.substr(0, expected.size() - 1));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REFCOUNT_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define REFCOUNT_TESTS_SANITIZED 1
#endif
#endif

/// How finely the limits below are searched.
constexpr std::size_t addressSpaceStep = std::size_t{64} * 1024;

/// The smallest address-space limit, to a step, under which the demo runs to
/// its end with `args`. Empty if it does not even with a gigabyte.
std::optional<std::size_t> smallestAddressSpaceToComplete(const std::vector<std::string>& args) {
  const auto completes = [&args](std::size_t limit) {
    return exitedWith(runDemo(args, Stdout::Pipe, Limits{std::nullopt, limit}).status, 0);
  };
  std::size_t fails = 0;
  std::size_t enough = std::size_t{1} << 30U;
  if (!completes(enough)) {
    return std::nullopt;
  }
  while (enough - fails > addressSpaceStep) {
    const std::size_t middle = (fails + enough) / 2 / addressSpaceStep * addressSpaceStep;
    (completes(middle) ? enough : fails) = middle;
  }
  return enough;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(OutOfMemory, IsReportedInOneLineAndEndsTheRunWithStatus1KeepingWhatWasWritten) {
#ifdef REFCOUNT_TESTS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
#endif
  // Arguments this large make the search's results the run's largest need,
  // well above what starting the program takes, so that a limit just short
  // of enough fails an allocation after the search has echoed its arguments
  // and before anything has flushed that echo.
  const std::string large(100'000, 'x');
  const std::vector<std::string> args{large, large, large};
  const std::optional<std::size_t> enough = smallestAddressSpaceToComplete(args);
  ASSERT_TRUE(enough) << "the demo did not complete even with a gigabyte of address space";

  const DemoRun run = runDemo(args, Stdout::Pipe, Limits{std::nullopt, *enough - addressSpaceStep});

  EXPECT_TRUE(exitedWith(run.status, 1)) << "wait status " << run.status;
  // exit() leaves main's component alive, held by main's frames: a tracking
  // build, as LeakSanitizer, reports no leak, and keeps the status.
  EXPECT_EQ(run.err, "refcount-demo: out of memory\n");
  const std::string expected = expectedTranscript(args);
  EXPECT_TRUE(startsWith(run.out, expected.substr(0, expected.find(timeLabel))))
      << "the output lacks part of what was written up to the search's echo";
  EXPECT_TRUE(endsWith(run.out, "\n\n")) << "the exit spacer did not close the output";
}

TEST(LostOutput, AReaderThatHasHungUpEndsTheRunBySigpipeAsUsual) {
  const DemoRun run = runDemo({}, Stdout::HungUpPipe);

  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGPIPE)
      << "wait status " << run.status;
  EXPECT_EQ(run.err, "");
}

}  // namespace
