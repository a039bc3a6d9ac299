// CountsInFront: one allocation for a component and the counts in front of it.
//
// AbstractRefCount keeps its count inside the component. Two counts keep it
// in front instead, at the start of the same allocation: WeakRefCount, whose
// counts must outlive the component for its weak handles, and
// ContendedRefCount, whose count must not share a cache line with the
// component's virtual-table pointer. Both name `CountsInFront<Counts>` as
// their `Creation`, and CreateComp creates their components through it:
//
//   | Counts | the component: its anchor at its start, then the rest |
//   ^ the allocation                         ^ sizeof(Counts) further
//
// The anchor is the base that the count names as its `CountsAnchor`: the
// interface that handles hold. From a live anchor, the counts are
// sizeof(Counts) bytes before it; from the counts, the anchor is
// sizeof(Counts) bytes after them. Neither step reads
// the component, so the counts can be reached, and outlive it, without it.
//
// What the standard does not cleanly bless: stepping in bytes between the
// counts and the component treats the allocation as an array of bytes, which
// C++20's implicit creation of objects by operator new makes it, and C++17
// leaves unsaid. It also needs the Anchor at the very start of the component,
// as it is for any component whose first base is its count. New checks that
// for each component class (the check is resolved at compile time and costs
// nothing when it holds) and refuses at compile time what cannot stand
// sizeof(Counts) bytes into an allocation aligned as the counts are: a class
// aligned more strictly, and one with an operator new of its own, which the
// allocation here would bypass.

#ifndef REFCOUNT_COMPONENT_COUNTS_IN_FRONT_HPP
#define REFCOUNT_COMPONENT_COUNTS_IN_FRONT_HPP

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <type_traits>
#include <utility>

#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

/// Creates, finds and frees components that stand behind their `Counts`, a
/// trivially destructible object, in one allocation.
template <typename Counts>
struct CountsInFront {
  /// The counts in front of `comp`, a live component's anchor.
  template <typename Anchor>
  static Counts& Of(Anchor& comp) noexcept {
    auto* const bytes = static_cast<unsigned char*>(static_cast<void*>(&comp));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the step in bytes is the layout
    return *std::launder(reinterpret_cast<Counts*>(bytes - sizeof(Counts)));
  }

  /// The anchor behind `counts`. Only while the component is alive.
  template <typename Anchor>
  static Anchor& Object(Counts& counts) noexcept {
    auto* const bytes = static_cast<unsigned char*>(static_cast<void*>(&counts));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the step in bytes is the layout
    return *std::launder(reinterpret_cast<Anchor*>(bytes + sizeof(Counts)));
  }

  /// Allocates a `Comp` behind new counts and constructs it from `args`.
  template <typename Comp, typename... Args>
  static Comp* New(Args&&... args) {
    using Anchor = typename Comp::CountsAnchor;
    static_assert(sizeof(Counts) % alignof(Comp) == 0 && alignof(Comp) <= allocationAlignment,
                  "a component may be aligned no more strictly than the counts in front of it: "
                  "it stands right behind them in their allocation");
    static_assert(!HasOwnOperatorNew<Comp>::value,
                  "a component whose counts stand in front of it cannot have an operator new of "
                  "its own: CreateComp allocates it together with its counts");

    void* const storage = Allocate(sizeof(Counts) + sizeof(Comp));
    auto* const counts = ::new (storage) Counts;
    REFCOUNT_TRACK_CONSTRUCTING(Comp, static_cast<unsigned char*>(storage) + sizeof(Counts));
    Comp* comp = nullptr;
    try {
      comp = ::new (static_cast<unsigned char*>(storage) + sizeof(Counts))
          Comp(std::forward<Args>(args)...);
    } catch (...) {
      Deallocate(*counts);
      throw;
    }
    if (static_cast<void*>(static_cast<Anchor*>(comp)) != static_cast<void*>(comp)) {
      std::fputs(
          "refcount: a component whose counts stand in front of it must have its interface at "
          "its start: derive it from its count first\n",
          stderr);
      std::abort();
    }
    REFCOUNT_TRACK_CONSTRUCTED(Comp, comp);
    return comp;
  }

  /// Gives the whole allocation back; the counts stand at its start, and the
  /// component, if there was one, is destroyed already.
  static void Deallocate(Counts& counts) noexcept {
    static_assert(std::is_trivially_destructible_v<Counts>);
    void* const storage = &counts;
    counts.~Counts();
    if constexpr (overAligned) {
      ::operator delete (storage, std::align_val_t{alignof(Counts)});
    } else {
      ::operator delete(storage);
    }
  }

 private:
  static constexpr bool overAligned = alignof(Counts) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  static constexpr std::size_t allocationAlignment =
      overAligned ? alignof(Counts) : __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  template <typename Comp, typename = void>
  struct HasOwnOperatorNew : std::false_type {};
  template <typename Comp>
  struct HasOwnOperatorNew<Comp, std::void_t<decltype(Comp::operator new (std::size_t{}))>>
      : std::true_type {};

  static void* Allocate(std::size_t size) {
    if constexpr (overAligned) {
      return ::operator new (size, std::align_val_t{alignof(Counts)});
    } else {
      return ::operator new(size);
    }
  }
};

/// Mixes a count that stands in front of the component into the interface
/// `I`: the base of WeakRefCount and ContendedRefCount, which differ only in
/// their `Counts`. Those say where the counts stand (`Anchor<I>`, the base
/// they stand in front of) and what the last strong Release does besides
/// destroying (`ReleaseStrong`, which also gives the storage back when it is
/// no one's). Everything else is as in AbstractRefCount.
template <typename I, typename Counts>
class REFCOUNT_ABI RefCountInFront : public I {
 public:
  using TrackedCount = RefCountInFront;
  /// CreateComp allocates the component behind its counts.
  using Creation = CountsInFront<Counts>;
  using CountsAnchor = typename Counts::template Anchor<I>;

  RefCountInFront(const RefCountInFront&) = delete;
  RefCountInFront& operator=(const RefCountInFront&) = delete;

  /// Only CreateComp allocates such a component: `new` would leave it
  /// without the counts in front of it.
  static void* operator new(std::size_t) = delete;
  static void* operator new[](std::size_t) = delete;

  /// Takes one more reference and returns `this`. Ends the process if the
  /// count would pass INT32_MAX or the object's last reference is gone.
  I* AddRef() override {
    REFCOUNT_TRACK_CHANGE(addRef);
    Counts::Protocol::AddRef(CountsOf().strong);
    return this;
  }

  /// Gives up one reference; the last one destroys the object.
  void Release() override {
    REFCOUNT_TRACK_CHANGE(release);
    Counts::ReleaseStrong(CountsOf(), [&] {
      REFCOUNT_TRACK_DESTROYING();
      Destroy();
    });
  }

 protected:
  REFCOUNT_TRACKED_CONSTRUCTOR(RefCountInFront)

  /// Runs after the derived destructors' bodies, so its message comes last.
  ~RefCountInFront() override {
    REFCOUNT_TRACK_DESTRUCTION();
    if (verbose) {
      std::cout << "\n  destroying Reference Counted Instance";
    }
  }

  /// Whether the destructors announce themselves. The derived class owns the
  /// setter, so the flag is open to it.
  bool verbose = false;

 private:
  /// Runs the most-derived destructor, which is virtual, and frees nothing.
  void Destroy() { this->~RefCountInFront(); }

  Counts& CountsOf() noexcept { return Creation::Of(static_cast<CountsAnchor&>(*this)); }
};

#endif  // REFCOUNT_COMPONENT_COUNTS_IN_FRONT_HPP
