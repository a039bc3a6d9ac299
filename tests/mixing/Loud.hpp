// A user's component, final, that code on both sides of a program counts:
// the tracked side makes it, the other side calls its AddRef or Release
// itself, which the compiler calls directly, past the interface, since the
// class is final.

#ifndef REFCOUNT_TESTS_MIXING_LOUD_HPP
#define REFCOUNT_TESTS_MIXING_LOUD_HPP

#include "component/AbstractRefCount.hpp"
#include "component/IComp.hpp"

class Loud final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Loud() override = default;
};

/// Takes a reference to `loud` that nobody gives back.
void KeepALoud(Loud* loud);
/// Gives up a reference to `loud` that the caller holds.
void GiveUpALoud(Loud* loud);

#endif  // REFCOUNT_TESTS_MIXING_LOUD_HPP
