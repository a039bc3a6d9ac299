// Forks a child that leaks a component and ends with exit(), which makes the
// exit report of its own, waits for it, and ends leaking nothing itself. It
// writes the child's process id and status on standard output, so that the
// report the child wrote can be found and its status checked.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "component/AbstractRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"

namespace {

class LeakedByTheChild final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~LeakedByTheChild() override = default;
};

/// A creation that nothing points to once this returns, however optimised:
/// no frame that exit() leaves live still holds it.
[[gnu::noinline]] void forget() { static_cast<void>(CreateComp<LeakedByTheChild>()); }

}  // namespace

int main() {
  const pid_t child = fork();
  if (child == 0) {
    forget();
    std::exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return 1;
  }
  std::cout << child << ';' << WEXITSTATUS(status) << '\n';
  return 0;
}
