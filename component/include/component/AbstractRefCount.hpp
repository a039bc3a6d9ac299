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

#ifndef REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP
#define REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP

#include <atomic>
#include <cstdint>
#include <iostream>

/// Mixes an atomic reference count into the interface `I`. `Execute` and
/// `SetVerbose` stay pure: the class is a base, never a component of its own.
template <typename I>
class AbstractRefCount : public I {
 public:
  AbstractRefCount(const AbstractRefCount&) = delete;
  AbstractRefCount& operator=(const AbstractRefCount&) = delete;

  /// Takes one more reference and returns `this`.
  I* AddRef() override {
    ++refCount;
    return this;
  }

  /// Gives up one reference; deletes the object when it was the last.
  void Release() override {
    // The test uses the value this decrement produced, never a second load:
    // when the last references are given up on several threads at once,
    // exactly one decrement produces 0, so exactly one Release deletes.
    if (--refCount == 0) {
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
  // Every access is sequentially consistent (the operators' default). Release
  // on the decrement and acquire before the delete would be enough; the
  // stronger order is the one nobody has to argue about, and on x86 it costs
  // nothing more, since the locked read-modify-write is a full barrier anyway.
  std::atomic<std::int32_t> refCount{1};
};

#endif  // REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP
