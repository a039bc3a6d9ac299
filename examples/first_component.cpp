// A component of your own: a counter behind an interface of your own shape,
// used through that interface alone and held by handles.

#include <iostream>

#include "component/AbstractRefCount.hpp"  // the count: AddRef and Release
#include "component/CompPtr.hpp"           // CompPtr and MakeComp
#include "component/IRefCounted.hpp"       // the base of a counted interface

// What clients see: the operations, and nothing of the class behind them.
struct ICounter : IRefCounted<ICounter> {
  virtual void Add(int step, int times) = 0;
  [[nodiscard]] virtual int Count() const = 0;
};

class Counter final : public AbstractRefCount<ICounter> {
 public:
  explicit Counter(int start) : count(start) {}

  void Add(int step, int times) override { count += step * times; }
  [[nodiscard]] int Count() const override { return count; }

 private:
  // Private, so that only the last Release destroys a Counter: `delete` and a
  // Counter on the stack do not compile.
  ~Counter() override { std::cout << "\n  destroying Counter at " << count; }

  int count;
};

int main() {
  {
    CompPtr<ICounter> counter = MakeComp<Counter>(10);  // count 1
    const CompPtr<ICounter> shared = counter;           // 2
    counter->Add(2, 3);
    std::cout << "\n  counted to " << counter->Count();
    counter.Reset();  // 1: shared keeps the counter alive
    shared->Add(1, 1);
    std::cout << "\n  counted to " << shared->Count();
  }  // 0: shared goes, and the counter with it
  std::cout << '\n';
}
