// WeakRefCount: reference counting for a component that weak references may
// observe.
//
// A component derives from `WeakRefCount<I>`, for an interface `I` derived
// from an IWeakComp (IWeakComp.hpp) or, of its own shape, from an
// IWeakRefCounted (IRefCounted.hpp), where it would derive from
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
// read-modify-writes, the `verbose` flag and the destruction message after the
// derived one, and one count for several interfaces,
// `WeakRefCount<NodeIComp, ViewIComp>`, of which any that are weak-capable
// may be observed. The destructor runs at the last strong Release, whatever
// weak references exist. What changes is where the counts live.
//
// Layout. CreateComp allocates a weak-capable component together with its
// counts, the counts first:
//
//   | strong | weak | vptr ... verbose ... the component's members |
//   ^ WeakCounts    ^ the component, its WeakRefCount at the same address
//
// The counts are an object of their own, not a member of the component, so
// they outlive it: the last strong Release marks the strong count dead, runs
// the destructor, and the storage goes back only when the weak count reaches
// zero too. The strong references hold one weak reference together, given up
// right after the destructor returns, so the storage cannot go while the
// destructor runs, even if weak references are made, copied and dropped
// inside it; where no weak handle is left by then, nobody can make one any
// more, and the storage goes without that decrement.
//
// While the constructor runs, the strong count is offset far below zero, so
// that no Lock takes an object that is not yet one; a plain store ends the
// offset where the constructor holds no reference to its own object, and an
// increment where it does. So a weak-capable component is created and
// destroyed with two locked instructions, the last Release's decrement and
// the swap that marks the count dead, one more than a component on
// AbstractRefCount (CountProtocol.hpp says why each step is safe).
//
// A weak handle takes the counts from a live object through IWeakComp's
// CountsOf, which WeakRefCount alone implements (IWeakComp.hpp): the type
// system, not a byte offset from some interface, says where they are. It
// keeps the pointer to its interface and that interface's distance from the
// object's start, and reaches the counts, and only them, from those two,
// whether the object is alive or not. It uses the pointer again only once a
// strong reference keeps the object alive. Nothing reads the object or its
// virtual table after its destructor has run; that is what makes a Lock
// racing with the last Release safe (CountProtocol::TryAddRef never moves a
// count from zero, nor from the dead mark).
//
// The allocation, and what it relies on that the standard does not cleanly
// bless, is CountsInFront's (CountsInFront.hpp). It asks three things of a
// weak-capable component: its WeakRefCount at its very start, as it is
// whenever its first base is its count (checked when it is constructed); no
// alignment beyond 8 bytes; and no operator new of its own or of its bases'
// (both refused at compile time). AbstractRefCount and ContendedRefCount
// refuse a weak-capable interface, so no other count is ever taken for this
// one.
//
// Memory: with no members of its own, a component on WeakRefCount is 16
// bytes, as on AbstractRefCount (the virtual-table pointer, the flag, and
// padding where the count was), and its allocation 24 bytes with the counts:
// the same 32-byte heap chunk as a 16-byte component's. Each further
// interface adds its virtual-table pointer. AddRef and Release reach the
// strong count at a fixed distance from `this`, as AbstractRefCount's do.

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
#include "component/Interfaces.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

/// The counts in front of a weak-capable component, in its allocation.
struct WeakCounts {
  using Protocol = CountProtocol<std::atomic<std::int32_t>>;
  using Creation = CountsInFront<WeakCounts>;
  /// Weak handles observe them.
  static constexpr bool observable = true;

  /// The strong references: 1 for the creator's, offset while the
  /// constructor runs (CountProtocol::constructing).
  std::atomic<std::int32_t> strong{Protocol::constructing + 1};
  /// The weak references, and 1 for all the strong ones together.
  std::atomic<std::int32_t> weak{1};

  void AddWeak() { Protocol::AddWeak(weak); }
  /// Gives up one weak reference; the last gives the storage back.
  void ReleaseWeak() noexcept {
    Protocol::ReleaseWeak(weak, [this] { Creation::Deallocate(*this); });
  }

  /// Gives up one strong reference; the last marks the count dead, destroys
  /// the object, then gives up the weak reference that the strong ones held
  /// together.
  template <typename Destroy>
  static void ReleaseStrong(WeakCounts& counts, Destroy destroy) {
    Protocol::ReleaseStrongOfWeak(counts, destroy, [&counts] { Creation::Deallocate(counts); });
  }

  /// After the constructor returned: the object is one, and a Lock may
  /// take it.
  static void Constructed(WeakCounts& counts) { Protocol::Constructed(counts.strong); }

  /// After a constructor threw: weak handles it made see the object gone, and
  /// the storage goes back with the last of them.
  static void Abandon(WeakCounts& counts) {
    Protocol::AbandonWeak(counts, [&counts] { Creation::Deallocate(counts); });
  }
};

static_assert(sizeof(WeakCounts) == 8,
              "the counts take 8 bytes, so that a component behind them is aligned to 8");

}  // namespace refcount::detail

/// Mixes strong and weak counting into the interface `I`, and into each of
/// `More`, at least one of them weak-capable. Their own operations stay pure:
/// the class is a base, never a component of its own.
template <typename I, typename... More>
class REFCOUNT_ABI WeakRefCount
    : public refcount::detail::RefCountInFront<refcount::detail::WeakCounts, I, More...> {
 public:
  /// The counts, for a weak handle; final, as only this class knows where
  /// they are. Virtual even where no interface declares it, so that a list
  /// without a weak-capable interface gets the refusal above and no other
  /// error.
  // NOLINTNEXTLINE(modernize-use-override,cppcoreguidelines-explicit-virtual-functions): above
  virtual refcount::detail::WeakCounts& CountsOf(refcount::detail::WeakAccess::Key /*key*/) final {
    return this->InFront();
  }

 protected:
  WeakRefCount() = default;
  ~WeakRefCount() override = default;
};

#endif  // REFCOUNT_COMPONENT_WEAK_REF_COUNT_HPP
