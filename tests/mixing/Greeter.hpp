// A user's own interface and component, every function of them inline: the
// kind of class that a program's tracked and untracked translation units
// both compile, and the linker keeps one copy of.

#ifndef REFCOUNT_TESTS_MIXING_GREETER_HPP
#define REFCOUNT_TESTS_MIXING_GREETER_HPP

#include "component/AbstractRefCount.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CreateComp.hpp"

// Its count: AbstractRefCount, or where a test defines it, one whose count
// stands in front of the component, which CreateComp allocates with it.
#ifndef GREETER_COUNT
#define GREETER_COUNT AbstractRefCount
#endif

/// Not an IComp: an interface of the user's own, with the two operations
/// that AbstractRefCount implements.
struct IGreeter {
  virtual IGreeter* AddRef() = 0;
  virtual void Release() = 0;
  virtual int Greet(int times) = 0;

 protected:
  IGreeter() = default;
  virtual ~IGreeter() = default;

 public:
  IGreeter(const IGreeter&) = delete;
  IGreeter& operator=(const IGreeter&) = delete;
};

class Greeter final : public GREETER_COUNT<IGreeter> {
 public:
  int Greet(int times) override { return times; }

 private:
  ~Greeter() override = default;
};

/// Made in the other translation unit, built the other way.
IGreeter* MakeGreeterThere();

#endif  // REFCOUNT_TESTS_MIXING_GREETER_HPP
