// Ends with exit() while handles on live stacks still hold components:
//   main     exit(3) from main, with a local handle to a task that holds
//            another
//   thread   exit(4) from a thread, with a handle on its stack and another
//            on main's, which waits for it
//   leaking  exit(6) from main with a local handle, after a creation that
//            nobody adopted
// What live stacks hold is not leaked: a tracking build reports only the
// forgotten creation, as LeakSanitizer would, and keeps the program's status
// but where it reports one.

#include <cstdlib>
#include <string>
#include <thread>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"

namespace {

using TaskIComp = IComp<int, int, int>;

class Task final : public AbstractRefCount<TaskIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  CompPtr<Task> next;

 private:
  ~Task() override = default;
};

class Forgotten final : public AbstractRefCount<TaskIComp> {
 public:
  int Execute(int first, int second) override { return first * second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Forgotten() override = default;
};

[[gnu::noinline]] void forget() { static_cast<void>(CreateComp<Forgotten>()); }

}  // namespace

int main(int argc, char* argv[]) {
  const std::string mode = argc == 2 ? argv[1] : "";
  const CompPtr<Task> held = MakeComp<Task>();
  held->next = MakeComp<Task>();
  if (mode == "main") {
    std::exit(3);
  }
  if (mode == "thread") {
    std::thread([] {
      const CompPtr<Task> own = MakeComp<Task>();
      std::exit(own->Execute(2, 2));
    }).join();
  }
  if (mode == "leaking") {
    forget();
    std::exit(6);
  }
  return 2;
}
