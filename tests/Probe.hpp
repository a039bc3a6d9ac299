// Probe: a component on an interface of its own, IComp<int, int, int>, so the
// tests show the counts serving any IComp and not only the search. It counts
// its destructions, which makes "destroyed exactly once" a number to check,
// and its destructor can be given something to do to its own object, which is
// how the tests commit the faults that the count must survive.
//
// BasicProbe is the same probe on any of the counts, so that one test can
// hold every count to the promises they share: Probe, on AbstractRefCount;
// ContendedProbe, on ContendedRefCount; WeakCapableProbe, on WeakRefCount,
// whose interface is IWeakComp<int, int, int>; and LocalProbe, on
// LocalRefCount.

#ifndef REFCOUNT_TESTS_PROBE_HPP
#define REFCOUNT_TESTS_PROBE_HPP

#include <atomic>
#include <iostream>

#include "component/AbstractRefCount.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/LocalRefCount.hpp"
#include "component/WeakRefCount.hpp"

template <template <typename, typename...> class Count, typename I>
class BasicProbe final : public Count<I> {
 public:
  using Interface = I;

  /// Atomic, because the thread tests destroy probes on any thread. A global
  /// on purpose: a destroyed probe can only leave its mark outside itself.
  static inline std::atomic<int> destructions{0};  // NOLINT(*-avoid-non-const-global-variables)

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { this->verbose = on; }

  /// Called by the destructor, with the object being destroyed.
  void (*atDestruction)(BasicProbe& self) = nullptr;

 private:
  ~BasicProbe() override {
    ++destructions;
    if (atDestruction != nullptr) {
      atDestruction(*this);
    }
    if (this->verbose) {
      std::cout << "\n  destroying Probe";
    }
  }
};

using ProbeIComp = IComp<int, int, int>;
using Probe = BasicProbe<AbstractRefCount, ProbeIComp>;
using ContendedProbe = BasicProbe<ContendedRefCount, ProbeIComp>;
using WeakCapableProbe = BasicProbe<WeakRefCount, IWeakComp<int, int, int>>;
using LocalProbe = BasicProbe<LocalRefCount, ProbeIComp>;

#endif  // REFCOUNT_TESTS_PROBE_HPP
