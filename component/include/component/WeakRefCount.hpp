// WeakRefCount: reference counting for a component that weak references may
// observe.
//
// A component derives from `WeakRefCount<I>`, for an interface `I` derived
// from an IWeakComp (IWeakComp.hpp), where it would derive from
// `AbstractRefCount<I>`, and is written the same way:
//
//   #include "component/IWeakComp.hpp"
//   #include "component/WeakRefCount.hpp"
//
//   class Node final : public WeakRefCount<IWeakComp<int, int, int>> {
//    public:
//     int Execute(int a, int b) override { return a + b; }
//     void SetVerbose(bool on) override { verbose = on; }
//
//    private:
//     ~Node() override = default;  // only the last Release destroys it
//   };
//
// It keeps every promise of AbstractRefCount: a count that starts at 1, an
// AddRef that returns `this` and fails safe, sequentially consistent
// operations, the `verbose` flag and the destruction message after the
// derived one. The destructor runs at the last strong Release, whatever weak
// references exist. What changes is where the counts live.
//
// Layout. CreateComp allocates a weak-capable component together with its
// counts, the counts first:
//
//   | strong | weak | vptr ... verbose ... the component's members |
//   ^ WeakCounts    ^ the component, and its IWeakComp at the same address
//
// The counts are an object of their own, not a member of the component, so
// they outlive it: the last strong Release runs the destructor, and the
// storage goes back only when the weak count reaches zero too. The strong
// references hold one weak reference together, given up right after the
// destructor returns, so the storage cannot go while the destructor runs,
// even if weak references are made, copied and dropped inside it.
//
// A weak handle holds the address of the counts, never of the object: it
// takes it from a live interface pointer, 8 bytes before the IWeakComp, and
// reaches the object again, 8 bytes after the counts, only once a strong
// reference keeps it alive. Nothing reads the object or its virtual table
// after its destructor has run; that is what makes a Lock racing with the
// last Release safe (CountProtocol::TryAddRef never moves a count from zero).
//
// The allocation, and what it relies on that the standard does not cleanly
// bless, is CountsInFront's (CountsInFront.hpp). It asks three things of a
// weak-capable component: its IWeakComp at its very start, as it is whenever
// its first base is its WeakRefCount (checked when it is created); no
// alignment beyond 8 bytes; and no operator new of its own (both refused at
// compile time).
//
// Memory: with no members of its own, a component on WeakRefCount is 16
// bytes, as on AbstractRefCount (the virtual-table pointer, the flag, and
// padding where the count was), and its allocation 24 bytes with the counts:
// the same 32-byte heap chunk as a 16-byte component's. AddRef and Release
// reach the strong count at a fixed distance from `this`, as
// AbstractRefCount's do.

#ifndef REFCOUNT_COMPONENT_WEAK_REF_COUNT_HPP
#define REFCOUNT_COMPONENT_WEAK_REF_COUNT_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <new>
#include <type_traits>
#include <utility>

#include "component/CountProtocol.hpp"
#include "component/CountsInFront.hpp"
#include "component/IWeakComp.hpp"
#include "component/Version.hpp"

/// The weak-capable interface of `I`, which the counts stand in front of.
template <typename I>
struct WeakAnchor {
  static_assert(IsWeakInterface<I>::value,
                "WeakRefCount<I> needs an interface derived from IWeakComp; for an IComp, derive "
                "from AbstractRefCount<I>");
  using type = typename I::WeakInterface;
};

/// The counts in front of a weak-capable component, in its allocation.
struct WeakCounts {
  using Protocol = CountProtocol<std::atomic<std::int32_t>>;
  template <typename I>
  using Anchor = typename WeakAnchor<I>::type;

  /// The strong references: 1 for the creator's.
  std::atomic<std::int32_t> strong{1};
  /// The weak references, and 1 for all the strong ones together.
  std::atomic<std::int32_t> weak{1};

  void AddWeak() { Protocol::AddWeak(weak); }
  /// Gives up one weak reference; the last gives the storage back.
  void ReleaseWeak() noexcept {
    Protocol::ReleaseWeak(weak, [this] { CountsInFront<WeakCounts>::Deallocate(*this); });
  }

  /// Gives up one strong reference; the last destroys the object, then gives
  /// up the weak reference that the strong ones held together.
  template <typename Destroy>
  static void ReleaseStrong(WeakCounts& counts, Destroy destroy) {
    Protocol::ReleaseStrongOfWeak(counts, destroy,
                                  [&counts] { CountsInFront<WeakCounts>::Deallocate(counts); });
  }
};

static_assert(sizeof(WeakCounts) == 8,
              "the counts take 8 bytes, so that a component behind them is aligned to 8");

/// Mixes strong and weak counting into the weak-capable interface `I`.
/// `Execute` and `SetVerbose` stay pure: the class is a base, never a
/// component of its own.
template <typename I>
class REFCOUNT_ABI WeakRefCount : public RefCountInFront<I, WeakCounts> {
 protected:
  WeakRefCount() = default;
  ~WeakRefCount() override = default;
};

#endif  // REFCOUNT_COMPONENT_WEAK_REF_COUNT_HPP
