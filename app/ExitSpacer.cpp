// The exit spacer ends the transcript with two newlines, after everything main
// writes: its destructor runs at normal termination, once main has returned
// and its locals are gone.
//
// Being the last to write, it is also the one that can tell whether the whole
// transcript reached standard output. If anything was lost, to a full device,
// a closed descriptor or a reader that went away, the run is a failure, and
// says so the way command-line tools do: one line on standard error and exit
// status 1.
//
// Including <iostream> in this file is what makes all this safe: it constructs
// a std::ios_base::Init before exitSpacer, and the static objects of one file
// are destroyed in reverse, so the standard streams are still usable when
// ~ExitSpacer runs.

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "ProgramName.hpp"

namespace {

/// Returns if everything written to std::cout so far has been written out;
/// otherwise reports the failure and ends the process with status 1.
void exitUnlessStdoutIsWhole() {
  if (std::cout.flush()) {
    return;
  }
  // A stream that has failed writes nothing more, and nothing else the run
  // does after a failed write sets errno, so errno still holds the write's.
  const int error = errno;

  std::cerr << programName << ": write error on standard output";
  if (error != 0) {
    std::cerr << ": " << std::generic_category().message(error);
  }
  std::cerr << '\n';
  // main has returned, so its status can only be given here. _Exit, because
  // exit may not be called again from a destructor that exit is running, and
  // nothing after this has anything left to write.
  std::_Exit(EXIT_FAILURE);
}

class ExitSpacer {
 public:
  ExitSpacer() = default;
  ExitSpacer(const ExitSpacer&) = delete;
  ExitSpacer& operator=(const ExitSpacer&) = delete;
  ExitSpacer(ExitSpacer&&) = delete;
  ExitSpacer& operator=(ExitSpacer&&) = delete;

  ~ExitSpacer() {
    std::cout << "\n\n";
    exitUnlessStdoutIsWhole();
  }
};

const ExitSpacer exitSpacer;

}  // namespace
