// AbstractRefCount: intrusive reference counting, written once for every
// component.
//
// `AbstractRefCount<I>` derives from the interface `I` it is given and
// implements the lifetime half of it: an atomic count that starts at 1,
// `AddRef`, `Release`, and a destruction message. A component derives from the
// instantiation for its interface and writes only `Execute` and `SetVerbose`:
//
//   class Echo final : public AbstractRefCount<IComp<int, int, int>> {
//    public:
//     int Execute(int a, int b) override { return a + b; }
//     void SetVerbose(bool on) override { verbose = on; }
//
//    private:
//     ~Echo() override = default;  // only the last Release destroys it
//   };
//
// The count lives inside the object, so a pointer to the interface is all a
// client needs to share the object: no control block beside it, no wrapper
// around it.
//
// The count fails safe. A count that wraps turns a leaked reference, repeated
// 2^32 times, into the early destruction of an object that is still in use: a
// use-after-free that an attacker who can create references at will can aim.
// A destructor that takes a reference to its own object hands out a pointer
// that dangles as soon as the destructor returns, and one that takes a
// reference and gives it back at once would destroy the object a second time.
// Either is a fault that no caller can recover from, so AddRef ends the process
// with one line on standard error instead:
//
// - when the count would pass INT32_MAX. The check is a test of the sign of
//   the incremented count, so g++ keeps the increment a single `lock add` and
//   branches on the flags it sets: no exchange, no compare, nothing that a
//   benchmark can see. (clang++ 14 makes it `lock xadd` and a test.)
// - when the object's last reference is gone. The Release that brings the
//   count to 0 sets it to `dying`, far below zero, before it deletes, so that
//   an AddRef made while the object is destroyed leaves it negative and is
//   caught by the same sign test. A reference taken and given back inside a
//   destructor therefore ends the process at its AddRef: at that point nobody
//   can know that it will be given back, and letting it through would mean
//   either a second destruction or an object that outlives its own
//   destructor.
//
// `dying` is half of INT32_MIN, as far from a wrapped count (INT32_MIN and
// just above) as from zero, so that even a great many AddRefs or Releases
// racing with the fault cannot bring the count back to zero or to a count
// that looks alive, and the report can tell the two faults apart.
//
// Release needs no check of its own. A Release on a dying object takes the
// count further below zero and cannot reach zero again, so it cannot destroy
// twice. What no count can catch is a Release by a caller that held no
// reference while the object is alive: the count reaches zero early and the
// object is freed under its other holders. That is a use-after-free that only
// a sanitizer sees.

#ifndef REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP
#define REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

/// Mixes an atomic reference count into the interface `I`. `Execute` and
/// `SetVerbose` stay pure: the class is a base, never a component of its own.
template <typename I>
class AbstractRefCount : public I {
 public:
  AbstractRefCount(const AbstractRefCount&) = delete;
  AbstractRefCount& operator=(const AbstractRefCount&) = delete;

  /// Takes one more reference and returns `this`. Ends the process if the
  /// count would pass INT32_MAX or the object's last reference is gone.
  I* AddRef() override {
    // The branch tests the incremented value alone, and the cold path reads
    // the count again for its report, so that the increment stays `lock add`.
    if (++refCount < 0) {
      FailAddRef(refCount.load());
    }
    return this;
  }

  /// Gives up one reference; deletes the object when it was the last.
  void Release() override {
    // The test uses the value this decrement produced, never a second load:
    // when the last references are given up on several threads at once,
    // exactly one decrement produces 0, so exactly one Release deletes.
    if (--refCount == 0) {
      refCount = dying;
      delete this;  // through the virtual destructor: the derived one runs first
    }
  }

 protected:
  AbstractRefCount() = default;

  /// Runs after the derived destructor's body, so its message comes last.
  ~AbstractRefCount() override {
    if (verbose) {
      std::cout << "\n  destroying Reference Counted Instance";
    }
  }

  /// Whether the destructors announce themselves. The derived class owns the
  /// setter, so the flag is open to it.
  bool verbose = false;

 private:
  /// The count of an object whose last reference is gone.
  static constexpr std::int32_t dying = std::numeric_limits<std::int32_t>::min() / 2;

  /// Reports the fault that made the count negative and ends the process.
  /// std::abort, not an exception: the caller holds a pointer it must not
  /// use, and nothing between here and a handler could make it safe.
  [[noreturn]] static void FailAddRef(std::int32_t count) noexcept {
    std::fputs(count >= dying ? "refcount: AddRef on an object whose last reference is gone\n"
                              : "refcount: AddRef would take the reference count past INT32_MAX\n",
               stderr);
    std::abort();
  }

  // Every access is sequentially consistent (the operators' default). Release
  // on the decrement and acquire before the delete would be enough; the
  // stronger order is the one nobody has to argue about, and on x86 it costs
  // nothing more, since the locked read-modify-write is a full barrier anyway.
  std::atomic<std::int32_t> refCount{1};
};

#endif  // REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP
