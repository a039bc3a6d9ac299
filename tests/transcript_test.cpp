// The program's output is its product: these tests run the real executable and
// compare everything it writes, byte for byte, with the transcript expected.

#include <sys/wait.h>

#include <csignal>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

/// The run's output with its one varying part, the elapsed time, checked and
/// then replaced by "T".
std::string maskElapsedTime(const std::string& out) {
  const std::size_t label = out.find(timeLabel);
  if (label == std::string::npos) {
    ADD_FAILURE() << "no elapsed-time line in:\n" << out;
    return out;
  }
  const std::size_t from = label + std::char_traits<char>::length(timeLabel);
  const std::size_t to = out.find(timeUnit, from);
  if (to == std::string::npos) {
    ADD_FAILURE() << "elapsed-time line not closed in:\n" << out;
    return out;
  }
  const std::string elapsed = out.substr(from, to - from);
  EXPECT_TRUE(isDefaultFormattedElapsedTime(elapsed)) << "elapsed time: '" << elapsed << "'";
  return out.substr(0, from) + "T" + out.substr(to);
}

/// The transcript a run with `args` must write, from the rules of the run: the
/// first argument replaces the path "foo/bar", the rest together replace the
/// pattern "*.*", and every argument is echoed as it came.
std::string expectedTranscript(const std::vector<std::string>& args) {
  const std::string path = args.empty() ? "foo/bar" : args.front();
  const std::vector<std::string> patts =
      args.size() > 1 ? std::vector<std::string>(args.begin() + 1, args.end())
                      : std::vector<std::string>{"*.*"};
  std::string argLine;
  for (const std::string& arg : args) {
    argLine += arg + " ";
  }
  std::string pattLine;
  for (const std::string& patt : patts) {
    pattLine += patt + " ";
  }
  return "\n  Demonstrating Reference Counting with Search Simulation"
         "\n =========================================================\n"
         "\n  Command line arguments are: " +
         argLine + "\n" + "\n  Simulated search with path: " + path + " and patterns: " +
         pattLine + "\n  Execution time = T seconds\n" + "\n  " + path + "/first result" +
         "\n  " + path + "/second result" + "\n  " + path + "/third result" + "\n" +
         "\n  destroying SearchComp instance"
         "\n  destroying Reference Counted Instance"
         "\n\n";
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

const ArgsCase argsCases[] = {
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

INSTANTIATE_TEST_SUITE_P(, LostOutputTo,
                         testing::Values(LostOutputCase{"FullDevice", Stdout::FullDevice,
                                                        "No space left on device"},
                                         LostOutputCase{"ClosedDescriptor", Stdout::Closed,
                                                        "Bad file descriptor"}),
                         [](const testing::TestParamInfo<LostOutputCase>& test) {
                           return test.param.name;
                         });

TEST(LostOutput, AFailureOfTheLastWriteIsReportedToo) {
  // The last write, at exit, carries the destruction messages and the exit
  // spacer's newlines. The elapsed time takes 1 to 11 characters where the
  // expected transcript has "T", so that write starts at most 10 bytes after
  // where it starts there: 40 bytes in is inside it, whatever the time.
  const std::string expected = expectedTranscript({});
  const std::size_t limit = expected.find("\n  destroying SearchComp instance") + 40;
  const DemoRun run = runDemo({}, Stdout::File, limit);

  EXPECT_TRUE(exitedWith(run.status, 1)) << "wait status " << run.status;
  EXPECT_EQ(run.err, writeError("File too large"));
  EXPECT_EQ(run.out.size(), limit);
  const std::string masked = maskElapsedTime(run.out);
  EXPECT_EQ(masked, expected.substr(0, masked.size()));
}

TEST(LostOutput, AReaderThatHasHungUpEndsTheRunBySigpipeAsUsual) {
  const DemoRun run = runDemo({}, Stdout::HungUpPipe);

  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGPIPE)
      << "wait status " << run.status;
  EXPECT_EQ(run.err, "");
}

}  // namespace
