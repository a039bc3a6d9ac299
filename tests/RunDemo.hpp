// Runs the real refcount-demo executable as a child process, with its
// arguments passed byte for byte, and collects what it wrote.

#ifndef REFCOUNT_TESTS_RUN_DEMO_HPP
#define REFCOUNT_TESTS_RUN_DEMO_HPP

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

/// Where the child's standard output goes.
enum class Stdout {
  Pipe,        // a pipe the test reads to the end
  File,        // a regular file, read once the child has ended
  FullDevice,  // /dev/full: every write fails
  Closed,      // no descriptor 1 at all
  HungUpPipe,  // a pipe whose reader has already gone
};

void PrintTo(Stdout to, std::ostream* os);

/// What the child may use, where a test sets a limit.
struct Limits {
  std::optional<std::size_t> fileSize;      // bytes a Stdout::File may take (RLIMIT_FSIZE)
  std::optional<std::size_t> addressSpace;  // bytes of virtual memory (RLIMIT_AS)
};

struct DemoRun {
  std::string out;  // what reached standard output, where it can be read back
  std::string err;  // everything written to standard error
  int status = 0;   // as waitpid reports it
};

/// Runs refcount-demo with `args` (the program name is put before them) and
/// waits for it to end. SIGPIPE is at its default in the child, as in a shell.
/// A write that would pass `limits.fileSize` fails with EFBIG; an allocation
/// that would pass `limits.addressSpace` fails.
DemoRun runDemo(const std::vector<std::string>& args, Stdout to, const Limits& limits = {});

#endif  // REFCOUNT_TESTS_RUN_DEMO_HPP
