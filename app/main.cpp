// The demonstration: one SearchComp, used only through SearchIComp, from its
// creation to its last Release. The transcript shows the object outliving the
// release of its first reference and dying exactly at its last.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "ProgramName.hpp"
#include "component/CreateComp.hpp"
#include "search/SearchComp.hpp"

namespace {

/// The new-handler: an allocation that fails ends the run with one line on
/// standard error and status 1. Exiting here rather than throwing works even
/// when memory is too short for the exception itself, which would otherwise
/// end the run in std::terminate. std::exit flushes what the transcript has
/// written so far and runs the exit spacer; it is flushed first here all the
/// same, so that on a console the transcript comes before the message.
[[noreturn]] void exitOutOfMemory() {
  std::cout.flush();
  std::cerr << programName << ": out of memory\n";
  std::exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::set_new_handler(exitOutOfMemory);

  std::cout << "\n  Demonstrating Reference Counting with Search Simulation";
  std::cout << "\n =========================================================\n";

  std::cout << "\n  Command line arguments are: ";
  for (int i = 1; i < argc; ++i) {
    std::cout << argv[i] << " ";
  }
  std::cout << std::endl;

  std::string path = "foo/bar";
  std::vector<std::string> patts{"*.*"};
  if (argc > 1) {
    path = argv[1];
    if (argc > 2) {
      patts.assign(argv + 2, argv + argc);
    }
  }

  SearchIComp* const comp = CreateComp<SearchComp>();  // count 1
  SearchIComp* const comp_ref = comp->AddRef();        // count 2
  comp->SetVerbose(true);

  // A monotonic clock: an elapsed time must not go negative when the wall
  // clock is set back during the call.
  const auto tstart = std::chrono::steady_clock::now();
  const std::vector<std::string> result = comp->Execute(path, patts);
  comp->Release();  // count 1: comp_ref keeps the object alive
  const auto tend = std::chrono::steady_clock::now();
  const std::chrono::duration<double> time_span = tend - tstart;

  std::cout << "\n  Execution time = " << time_span.count() << " seconds" << std::endl;
  for (const std::string& item : result) {
    std::cout << "\n  " + item;
  }
  std::cout << std::endl;

  comp_ref->Release();  // count 0: both destruction messages come out here
  return 0;
}
