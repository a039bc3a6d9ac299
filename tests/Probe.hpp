// Probe: a component on an interface of its own, IComp<int, int, int>, so the
// tests show the mixin serving any IComp and not only the search. It counts
// its destructions, which makes "destroyed exactly once" a number to check,
// and its destructor can be given something to do to its own object, which is
// how the tests commit the faults that the count must survive.

#ifndef REFCOUNT_TESTS_PROBE_HPP
#define REFCOUNT_TESTS_PROBE_HPP

#include <atomic>
#include <iostream>

#include "component/AbstractRefCount.hpp"
#include "component/IComp.hpp"

using ProbeIComp = IComp<int, int, int>;

class Probe final : public AbstractRefCount<ProbeIComp> {
 public:
  /// Atomic, because the thread tests destroy probes on any thread. A global
  /// on purpose: a destroyed probe can only leave its mark outside itself.
  static inline std::atomic<int> destructions{0};  // NOLINT(*-avoid-non-const-global-variables)

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// Called by the destructor, with the object being destroyed.
  void (*atDestruction)(Probe& self) = nullptr;

 private:
  ~Probe() override {
    ++destructions;
    if (atDestruction != nullptr) {
      atDestruction(*this);
    }
    if (verbose) {
      std::cout << "\n  destroying Probe";
    }
  }
};

#endif  // REFCOUNT_TESTS_PROBE_HPP
