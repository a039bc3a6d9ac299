// Ends with exit() while handles on live stacks still hold components:
//   main     exit(3) from main, with a local handle to a task that holds
//            another
//   thread   exit(4) from a thread, with a handle on its stack and another
//            on main's, which waits for it
//   leaking  exit(6) from main with a local handle, after a creation that
//            nobody adopted
//   running  main returns 5 while a thread runs on that holds a handle in
//            a container on its stack, and one as the argument it was
//            started with, both in memory of the heap that its frames hold
//   fiber    exit(7) from a fiber, a function that runs on a stack of its
//            own on the heap, as a coroutine does, with a local handle and
//            a raw pointer to a creation in its frame
// What live stacks hold is not leaked: a tracking build reports only the
// forgotten creation, as LeakSanitizer would, and keeps the program's status
// but where it reports one.

#include <ucontext.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

// A static, not main's: the thread may still be in it as main returns.
std::promise<void> started;  // NOLINT(*-avoid-non-const-global-variables)

ucontext_t mainContext{};   // NOLINT(*-avoid-non-const-global-variables)
ucontext_t fiberContext{};  // NOLINT(*-avoid-non-const-global-variables)

void exitFromTheFiber() {
  const CompPtr<Task> held = MakeComp<Task>();
  Task* volatile const raw = CreateComp<Task>();
  std::exit(held->Execute(raw->Execute(3, 3), 1));
}

[[noreturn]] void runToTheEnd(const CompPtr<Task>& given) {
  const std::vector<CompPtr<Task>> kept{MakeComp<Task>()};
  started.set_value();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    static_cast<void>(given->Execute(kept.front()->Execute(1, 1), 1));
  }
}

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
  if (mode == "running") {
    std::thread(runToTheEnd, MakeComp<Task>()).detach();
    started.get_future().wait();
    return 5;
  }
  if (mode == "fiber") {
    constexpr std::size_t stackSize = std::size_t{256} * 1024;
    std::vector<char> stack(stackSize);
    getcontext(&fiberContext);
    fiberContext.uc_stack.ss_sp = stack.data();
    fiberContext.uc_stack.ss_size = stack.size();
    fiberContext.uc_link = &mainContext;
    makecontext(&fiberContext, &exitFromTheFiber, 0);  // NOLINT(*-vararg): its only form
    swapcontext(&mainContext, &fiberContext);
  }
  if (mode == "leaking") {
    forget();
    std::exit(6);
  }
  return 2;
}
