// A user's component on LocalRefCount, every function of it inline, which a
// program's translation units built with and without NDEBUG both compile,
// and whose constructor, virtual table and count's functions the linker
// keeps from one of them or the other: each side makes, uses, hands over and
// gives up what the other made.

#ifndef REFCOUNT_TESTS_MIXING_LOCAL_COUNTER_HPP
#define REFCOUNT_TESTS_MIXING_LOCAL_COUNTER_HPP

#include <atomic>

#include "component/CompPtr.hpp"
#include "component/IComp.hpp"
#include "component/LocalRefCount.hpp"

using CounterIComp = IComp<int, int, int>;

/// Adds up what it is given, and counts its destructions in a global.
class Counter final : public LocalRefCount<CounterIComp> {
 public:
  static inline std::atomic<int> destructions{0};  // NOLINT(*-avoid-non-const-global-variables)

  int Execute(int first, int second) override { return sum += first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Counter() override { ++destructions; }

  int sum = 0;
};

// Built with NDEBUG (local_unchecked.cpp).

/// A new Counter.
CompPtr<CounterIComp> MakeUnchecked();
/// Adds `value` through a copy of `comp`, and returns the sum.
int UseUnchecked(const CompPtr<CounterIComp>& comp, int value);
/// Hands `comp` over.
CompPtr<CounterIComp> HandOverUnchecked(CompPtr<CounterIComp> comp);

#endif  // REFCOUNT_TESTS_MIXING_LOCAL_COUNTER_HPP
