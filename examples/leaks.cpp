// One deliberate leak of each kind, for a tracking build to find: configure
// with -DREFCOUNT_TRACKING=ON, run it, and read the report it ends with on
// standard error. Without tracking it leaks in silence, as any program does.

#include <iostream>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"

using TaskIComp = IComp<int, int, int>;

/// A task that may link to another, and a worker that keeps itself alive by
/// a raw reference it forgets to give back.
class Task final : public AbstractRefCount<TaskIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  CompPtr<Task> next;

 private:
  ~Task() override = default;
};

class Worker final : public AbstractRefCount<TaskIComp> {
 public:
  int Execute(int first, int second) override { return first * second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// Takes a reference to itself for the work it starts, and never gives it
  /// back.
  void Start() { AddRef(); }

 private:
  ~Worker() override = default;
};

/// A creation reference that nobody adopts or releases.
TaskIComp* forgetACreation() { return CreateComp<Task>(); }

/// A handle on the heap that nobody deletes.
CompPtr<Task>* leakAHandle() { return new CompPtr<Task>(MakeComp<Task>()); }

/// Two tasks that hold each other.
void linkTwoInACycle() {
  const CompPtr<Task> first = MakeComp<Task>();
  const CompPtr<Task> second = MakeComp<Task>();
  first->next = second;
  second->next = first;
}

/// Held by a static and released at exit, before the report: not a leak.
const CompPtr<Task>& shared() {
  static const CompPtr<Task> task = MakeComp<Task>();
  return task;
}

int main() {
  static_cast<void>(forgetACreation());
  static_cast<void>(leakAHandle());
  linkTwoInACycle();
  const CompPtr<Worker> worker = MakeComp<Worker>();
  worker->Start();
  std::cout << "shared task: " << shared()->Execute(1, 2) << '\n';
}
