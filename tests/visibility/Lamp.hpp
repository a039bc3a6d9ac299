// A weak-capable component of a shared library that hides every symbol it
// does not export, as many are built: its class is exported, and its
// constructor is defined in the library, so that the count's constructor,
// inlined there, runs in the library, while CreateComp runs in its caller.

#ifndef REFCOUNT_TESTS_VISIBILITY_LAMP_HPP
#define REFCOUNT_TESTS_VISIBILITY_LAMP_HPP

#include "component/IWeakComp.hpp"
#include "component/WeakRefCount.hpp"

using LampIComp = IWeakComp<int, int, int>;

class __attribute__((visibility("default"))) Lamp final : public WeakRefCount<LampIComp> {
 public:
  Lamp();
  int Execute(int first, int second) override;
  void SetVerbose(bool on) override;

 private:
  ~Lamp() override;
};

#endif  // REFCOUNT_TESTS_VISIBILITY_LAMP_HPP
