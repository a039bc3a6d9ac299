// WeakProbe: a weak-capable component on an interface of its own,
// IWeakComp<int, int, int>. It counts its destructions, writes "~" and its
// name to a log the test gives it, knows whether it is alive, and can be given
// something to do in its destructor, which is how the tests make weak
// references where the peers' bugs were: inside a dying object.

#ifndef REFCOUNT_TESTS_WEAK_PROBE_HPP
#define REFCOUNT_TESTS_WEAK_PROBE_HPP

#include <atomic>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "component/IWeakComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"

using WeakProbeIComp = IWeakComp<int, int, int>;

class WeakProbe final : public WeakRefCount<WeakProbeIComp> {
 public:
  /// Atomic, because the thread tests destroy probes on any thread. A global
  /// on purpose: a destroyed probe can only leave its mark outside itself.
  static inline std::atomic<int> destructions{0};  // NOLINT(*-avoid-non-const-global-variables)

  WeakProbe() = default;
  WeakProbe(char name, std::string& log) : name_(name), log_(&log) {}

  /// 1 from a live probe, and 0 from one whose destructor has begun, which
  /// no caller holding a reference may ever see.
  int Execute(int /*first*/, int /*second*/) override { return alive_.load() ? 1 : 0; }
  void SetVerbose(bool on) override { verbose = on; }

  /// Called by the destructor, with the object being destroyed.
  std::function<void(WeakProbe& self)> atDestruction;
  /// A weak reference the probe may hold to itself.
  WeakCompPtr<WeakProbeIComp> self;

 private:
  ~WeakProbe() override {
    alive_ = false;
    ++destructions;
    if (atDestruction) {
      atDestruction(*this);
    }
    if (log_ != nullptr) {
      *log_ += std::string("~") + name_ + " ";
    }
    if (verbose) {
      std::cout << "\n  destroying WeakProbe";
    }
  }

  std::atomic<bool> alive_{true};
  char name_ = '?';
  std::string* log_ = nullptr;
};

#endif  // REFCOUNT_TESTS_WEAK_PROBE_HPP
