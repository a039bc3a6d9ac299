// AbstractRefCount: intrusive reference counting, written once for every
// component.
//
// `AbstractRefCount<I>` derives from the interface `I` it is given and
// implements the lifetime half of it: an atomic count that starts at 1,
// `AddRef`, `Release`, and a destruction message. A component derives from the
// instantiation for its interface and writes only that interface's own
// operations: for an interface of its own shape (IRefCounted.hpp), those it
// declares; for an IComp, `Execute` and `SetVerbose`:
//
//   #include "component/AbstractRefCount.hpp"
//
//   struct ICounter : IRefCounted<ICounter> {
//     virtual int Add(int step) = 0;
//   };
//
//   class Counter final : public AbstractRefCount<ICounter> {
//    public:
//     int Add(int step) override { return count += step; }
//
//    private:
//     ~Counter() override = default;  // only the last Release destroys it
//     int count = 0;
//   };
//
// The count lives inside the object, so a pointer to the interface is all a
// client needs to share the object: no control block beside it, no wrapper
// around it.
//
// A component with several interfaces lists them all in its one count,
// `AbstractRefCount<IDocument, IPrintable>`, writes each interface's
// operations, and is one object with one count whatever interface a
// reference is taken through (Interfaces.hpp). With one interface the count
// derives from it alone, as it always has.
//
// The count fails safe. A count that wraps turns a leaked reference, repeated
// 2^32 times, into the early destruction of an object that is still in use: a
// use-after-free that an attacker who can create references at will can aim.
// A destructor that takes a reference to its own object hands out a pointer
// that dangles as soon as the destructor returns, and one that takes a
// reference and gives it back at once would destroy the object a second time.
// Either is a fault that no caller can recover from, so AddRef ends the process
// with one line on standard error instead: when the count would pass
// INT32_MAX, and when the object's last reference is gone. A reference taken
// and given back inside a destructor therefore ends the process at its AddRef:
// at that point nobody can know that it will be given back, and letting it
// through would mean either a second destruction or an object that outlives
// its own destructor. CountProtocol.hpp says how one test of the count that
// the increment made catches both, and costs the last Release nothing.
//
// The destructor reads the count once more, before the storage goes: it may
// see 0, after the last Release, or the creator's 1, while a constructor that
// threw unwinds. More means that someone still holds a reference to storage
// about to go back: the object is deleted directly, a reference escaped that
// constructor (a registry's `CompPtr<I>::Retain(this)`), or, in a class with
// two counts, a reference was taken through the other count, whose last
// Release is destroying the object. So does the creator's 1 where no
// exception unwinds a constructor: the object was deleted directly, or the
// other count's last Release destroys it while a handle holds the reference
// that `new` gave this one. Either ends the process with one line too, for
// the price of a plain load and a compare, and, where the count is 1, a
// look at the exceptions in flight.
//
// Release needs no check of its own. A Release on a dead object takes the
// count below zero, and it cannot reach zero again, so it cannot destroy
// twice, as long as the memory is still the object's: once it has gone back
// to the heap and been reused, that Release is a use-after-free. What no
// count can catch either is a Release by a caller that held no reference
// while the object is alive: the count reaches zero early and the object is
// freed under its other holders. Both are for a sanitizer to see.
//
// A component that weak references must be able to observe derives from
// WeakRefCount (WeakRefCount.hpp) instead, and AbstractRefCount refuses a
// weak-capable interface: this one stays a single count in the object, which
// no weak handle could outlive.

#ifndef REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP
#define REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP

#include <atomic>
#include <cstdint>
#include <iostream>

#include "component/CountProtocol.hpp"
#include "component/IComp.hpp"
#include "component/Interfaces.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

/// Mixes an atomic reference count into the interface `I`, and into each of
/// `More`. Their own operations stay pure: the class is a base, never a
/// component of its own.
template <typename I, typename... More>
class REFCOUNT_ABI AbstractRefCount
    : public refcount::detail::InterfaceList<I, More...>::template Base<false> {
  /// What AddRef returns: the one interface, or, with several, this class,
  /// which converts to each of them.
  using Counted =
      typename refcount::detail::InterfaceList<I, More...>::template Counted<AbstractRefCount>;

 public:
  using TrackedCount = AbstractRefCount;
  /// The interfaces it counts for, which CreateComp checks, and whether weak
  /// handles can observe its count: they cannot.
  using Interfaces = refcount::detail::InterfaceList<I, More...>;
  static constexpr bool observable = false;

  AbstractRefCount(const AbstractRefCount&) = delete;  // it would copy the count: hold a handle
  AbstractRefCount& operator=(const AbstractRefCount&) = delete;  // as the copy: hold a handle

  // An interface may overload AddRef and Release with operations of its own,
  // which its component implements: the count implements the root's alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  /// Takes one more reference and returns `this`. Ends the process if the
  /// count would pass INT32_MAX or the object's last reference is gone.
  Counted* AddRef() override {
    if constexpr (Interfaces::countable) {
      REFCOUNT_TRACK_CHANGE(addRef, refCount.load());
      Count::AddRef(refCount);
      return this;
    } else {
      refcount::detail::RefusedButCreated();
    }
  }

  /// Gives up one reference; deletes the object when it was the last.
  void Release() override {
    REFCOUNT_TRACK_CHANGE(release, refCount.load());
    Count::Release(refCount, [&] {
      REFCOUNT_TRACK_DESTROYING();
      delete this;  // through the virtual destructor: the derived one runs first
    });
  }
#pragma GCC diagnostic pop

 protected:
  REFCOUNT_TRACKED_CONSTRUCTOR(AbstractRefCount)

  /// Runs after the derived destructor's body, so its message comes last.
  ~AbstractRefCount() override {  // a component goes at its last Release: never delete one
    const std::int32_t references = refCount.load(std::memory_order_relaxed);
    Count::Destroying(references);
    REFCOUNT_TRACK_DESTRUCTION(refCount.load());
    Count::DestroyingCreated(references);
    if (verbose) {
      std::cout << "\n  destroying Reference Counted Instance";
    }
  }

  /// Whether the destructors announce themselves. The derived class owns the
  /// setter, so the flag is open to it.
  bool verbose = false;  // one flag, and one count, for all of a component's interfaces

 private:
  using Count = refcount::detail::CountProtocol<std::atomic<std::int32_t>>;

  /// Starts at 1: the creator holds the first reference.
  std::atomic<std::int32_t> refCount{1};
};

#endif  // REFCOUNT_COMPONENT_ABSTRACT_REF_COUNT_HPP
