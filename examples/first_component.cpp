// A component of your own: a counter behind an interface of your own shape,
// used through that interface alone and held by handles.

#include <iostream>
#include <string>
#include <utility>

#include "component/AbstractRefCount.hpp"  // the count: AddRef and Release
#include "component/CompPtr.hpp"           // CompPtr and MakeComp
#include "component/IRefCounted.hpp"       // the base of a counted interface

// What clients see: the operations, and nothing of the class behind them.
struct ICounter : IRefCounted<ICounter> {
  virtual int Add(int step) = 0;
  virtual std::string Name() const = 0;
};

class Counter final : public AbstractRefCount<ICounter> {
 public:
  Counter(std::string name, int start) : name_(std::move(name)), count_(start) {}

  int Add(int step) override { return count_ += step; }
  std::string Name() const override { return name_; }

 private:
  // Private, so that only the last Release destroys a Counter: `delete` and a
  // Counter on the stack do not compile.
  ~Counter() override { std::cout << "\n  destroying " << name_ << " at " << count_; }

  std::string name_;
  int count_;
};

int main() {
  {
    CompPtr<ICounter> counter = MakeComp<Counter>("visits", 10);  // count 1
    const CompPtr<ICounter> shared = counter;                     // 2
    std::cout << "\n  " << counter->Name() << ": " << counter->Add(6);
    counter.Reset();  // 1: shared keeps the counter alive
    std::cout << "\n  " << shared->Name() << ": " << shared->Add(1);
  }  // 0: shared goes, and the counter with it
  std::cout << '\n';
}
