// Forks again and again while another thread copies a handle: each child
// counts a component of its own and ends with exit(), which in a tracking
// build makes the exit report. Every child must end, in time, with status 0
// and nothing to report: what main's frames hold is not leaked, and no lock
// the fork copied may be held by the thread the child does not have.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"

namespace {

class Shared final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Shared() override = default;
};

/// Whether the child ended with status 0 within ten seconds; ends it if not.
bool endedWell(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      std::cerr << "fork-while-counting: a child did not end\n";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  const CompPtr<Shared> shared = MakeComp<Shared>();
  std::atomic<bool> stop{false};
  std::thread counter([&shared, &stop] {
    while (!stop) {
      const CompPtr<Shared> copy = shared;  // NOLINT(performance-unnecessary-copy-initialization)
    }
  });
  int ended = 0;
  constexpr int children = 20;
  for (int i = 0; i < children; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      const CompPtr<Shared> own = MakeComp<Shared>();
      const CompPtr<Shared> copy = own;  // NOLINT(performance-unnecessary-copy-initialization)
      std::exit(copy->Execute(1, 2) == 3 ? 0 : 1);
    }
    ended += child > 0 && endedWell(child) ? 1 : 0;
  }
  stop = true;
  counter.join();
  return ended == children ? 0 : 1;
}
