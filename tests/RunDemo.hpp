// Runs the real refcount-demo executable as a child process, with its
// arguments passed byte for byte, and collects what it wrote.

#ifndef REFCOUNT_TESTS_RUN_DEMO_HPP
#define REFCOUNT_TESTS_RUN_DEMO_HPP

#include <ostream>
#include <string>
#include <vector>

/// Where the child's standard output goes.
enum class Stdout {
  Pipe,  // a pipe the test reads
  File,  // a regular file the test reads afterwards
};

void PrintTo(Stdout to, std::ostream* os);

struct DemoRun {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = 0;   // as waitpid reports it
};

/// Runs refcount-demo with `args` (the program name is added) and waits for it.
DemoRun runDemo(const std::vector<std::string>& args, Stdout to);

#endif  // REFCOUNT_TESTS_RUN_DEMO_HPP
