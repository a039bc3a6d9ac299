// A component of your own: a counter that starts where you tell it, used
// through its interface and held by handles.

#include <iostream>

#include "component/AbstractRefCount.hpp"  // the count, AddRef, Release
#include "component/CompPtr.hpp"           // CompPtr and MakeComp
#include "component/IComp.hpp"             // the interface template

// What clients see: Execute(step, times) counts on and returns the count.
using CounterIComp = IComp<int, int, int>;

class Counter final : public AbstractRefCount<CounterIComp> {
 public:
  explicit Counter(int start) : count(start) {}

  int Execute(int step, int times) override { return count += step * times; }

  // The flag is AbstractRefCount's; the component decides who may set it.
  void SetVerbose(bool on) override { verbose = on; }

 private:
  // Private, so that only the last Release destroys a Counter: `delete` and a
  // Counter on the stack do not compile.
  ~Counter() override {
    if (verbose) {
      std::cout << "\n  destroying Counter at " << count;
    }
  }

  int count;
};

int main() {
  {
    CompPtr<CounterIComp> counter = MakeComp<Counter>(10);  // count 1
    const CompPtr<CounterIComp> shared = counter;           // 2
    counter->SetVerbose(true);
    std::cout << "\n  counted to " << counter->Execute(2, 3);
    counter.Reset();  // 1: shared keeps the counter alive
    std::cout << "\n  counted to " << shared->Execute(1, 1);
  }  // 0: shared goes, and the counter with it
  std::cout << '\n';
}
