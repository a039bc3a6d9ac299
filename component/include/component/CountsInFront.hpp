// CountsInFront: one allocation for a component and the counts in front of it.
//
// AbstractRefCount keeps its count inside the component. Two counts keep it
// in front instead, at the start of the same allocation: WeakRefCount, whose
// counts must outlive the component for its weak handles, and
// ContendedRefCount, whose count must not share a cache line with the
// component's virtual-table pointer. Both derive from RefCountInFront, which
// names `CountsInFront<Counts>` as their `Creation`, and CreateComp creates
// their components through it:
//
//   | Counts | the component: its count class at its start, then the rest |
//   ^ the allocation                         ^ sizeof(Counts) further
//
// The count class reaches its counts sizeof(Counts) bytes before itself,
// which holds for every object New creates and for no other, so that is
// checked where it can be:
// - at compile time, New refuses what cannot stand sizeof(Counts) bytes into
//   an allocation aligned as the counts are (a class aligned more strictly),
//   and what would be allocated some other way: a class with an operator new
//   of its own, or with one in any of its bases, which is found as an
//   ambiguity beside the count's own;
// - `new Comp` does not compile (the count's operator new is deleted), but
//   `::new Comp`, a local and a member do, and the language offers no way to
//   refuse them. So New marks, on its thread, the address it constructs at,
//   and the count's constructor, the first code of any such component to
//   run, ends the process with one line unless it is being constructed there:
//   before anything can read or write counts that are not there.
//
// What the standard does not cleanly bless: stepping in bytes between the
// counts and the component treats the allocation as an array of bytes, which
// C++20's implicit creation of objects by operator new makes it, and C++17
// leaves unsaid.

#ifndef REFCOUNT_COMPONENT_COUNTS_IN_FRONT_HPP
#define REFCOUNT_COMPONENT_COUNTS_IN_FRONT_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <new>
#include <type_traits>
#include <utility>

#include "component/Fatal.hpp"
#include "component/Interfaces.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

/// Where New is constructing a component behind its counts, on this thread.
/// Visible from every shared library, whatever it hides: New may run in one,
/// and the count's constructor, inlined into a component's, in another, and
/// both must see one record.
struct __attribute__((visibility("default"))) InFrontConstruction {
  const unsigned char* at = nullptr;
  std::size_t size = 0;

  static InFrontConstruction& OnThisThread() noexcept {
    static thread_local InFrontConstruction current;
    return current;
  }
};

/// The address that a count class's operator new is given: where New
/// constructs a component.
struct InFrontPlacement {
  void* at;
};

/// Creates, finds and frees components that stand behind their `Counts`, a
/// trivially destructible object, in one allocation. Tagged in tracking
/// builds, as New tracks the construction: a tracked CreateComp must not
/// run an untracked copy of it that the linker kept.
template <typename Counts>
struct REFCOUNT_ABI CountsInFront {
  /// The counts in front of the live component whose count class, at its
  /// start, is `count`.
  static Counts& Of(void* count) noexcept {
    auto* const bytes = static_cast<unsigned char*>(count);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the step in bytes is the layout
    return *std::launder(reinterpret_cast<Counts*>(bytes - sizeof(Counts)));
  }

  /// Allocates a `Comp` behind new counts and constructs it from `args`.
  template <typename Comp, typename... Args>
  static Comp* New(Args&&... args) {
    constexpr bool aligned =
        sizeof(Counts) % alignof(Comp) == 0 && alignof(Comp) <= allocationAlignment;
    static_assert(aligned,
                  "a component may be aligned no more strictly than the counts in front of it: "
                  "it stands right behind them in their allocation");
    static_assert(AllocatedByItsCount<Comp>::value,
                  "a component whose counts stand in front of it cannot have an operator new of "
                  "its own, nor one in any of its bases: CreateComp allocates it together with its "
                  "counts");
    if constexpr (aligned && AllocatedByItsCount<Comp>::value) {
      void* const storage = Allocate(sizeof(Counts) + sizeof(Comp));
      auto* const counts = ::new (storage) Counts;
      auto* const at = static_cast<unsigned char*>(storage) + sizeof(Counts);
      REFCOUNT_TRACK_CONSTRUCTING(Comp, at);
      InFrontConstruction& constructing = InFrontConstruction::OnThisThread();
      const InFrontConstruction outer = std::exchange(constructing, {at, sizeof(Comp)});
      try {
        Comp* const comp = new (InFrontPlacement{at}) Comp(std::forward<Args>(args)...);
        constructing = outer;
        Counts::Constructed(*counts);
        REFCOUNT_TRACK_CONSTRUCTED(Comp, comp);
        return comp;
      } catch (...) {
        constructing = outer;
        Counts::Abandon(*counts);
        throw;
      }
    } else {
      return nullptr;
    }
  }

  /// Ends the process unless the count class at `count` is being
  /// constructed by New, at the start of the component it constructs.
  static void ExpectConstruction(const void* count) noexcept {
    const InFrontConstruction& constructing = InFrontConstruction::OnThisThread();
    const auto* const at = static_cast<const unsigned char*>(count);
    if (at == constructing.at) {
      return;
    }
    const std::less<> before;
    const bool inside = constructing.at != nullptr && before(constructing.at, at) &&
                        before(at, constructing.at + constructing.size);
    Fatal::Fail(inside ? "refcount: a component whose counts stand in front of it must derive "
                         "from its count first\n"
                       : "refcount: a component whose counts stand in front of it was not made "
                         "by CreateComp (::new, a local or a member?)\n");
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

  /// Whether `Comp`'s operator new is its count's and no other: one of its
  /// own would hide the count's, and one in another base would make the
  /// name ambiguous, and either makes this expression ill-formed.
  template <typename Comp, typename = void>
  struct AllocatedByItsCount : std::false_type {};
  template <typename Comp>
  struct AllocatedByItsCount<
      Comp, std::void_t<decltype(Comp::operator new (sizeof(Comp), InFrontPlacement{nullptr}))>>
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
/// `I`, and into each of `More`: the base of WeakRefCount and
/// ContendedRefCount, which differ only in their `Counts`. Those say what the
/// last strong Release does besides destroying (`ReleaseStrong`, which also
/// gives the storage back when it is no one's) and what a constructor that
/// throws leaves (`Abandon`). Everything else is as in AbstractRefCount.
template <typename Counts, typename I, typename... More>
class REFCOUNT_ABI RefCountInFront
    : public InterfaceList<I, More...>::template Base<Counts::observable> {
  using Counted = typename InterfaceList<I, More...>::template Counted<RefCountInFront>;

 public:
  using TrackedCount = RefCountInFront;
  /// CreateComp allocates the component behind its counts.
  using Creation = CountsInFront<Counts>;
  /// The interfaces it counts for, which CreateComp checks, and whether weak
  /// handles can observe the counts.
  using Interfaces = InterfaceList<I, More...>;
  static constexpr bool observable = Counts::observable;

  RefCountInFront(const RefCountInFront&) = delete;  // it would copy the count: hold a handle
  RefCountInFront& operator=(const RefCountInFront&) = delete;  // as the copy: hold a handle

  // `new` would leave the component without its counts in front of it:
  static void* operator new(std::size_t size) = delete;    // only CreateComp creates it
  static void* operator new[](std::size_t size) = delete;  // only CreateComp creates it
  /// Where CreateComp constructs the component, behind its counts.
  static void* operator new(std::size_t /*size*/, InFrontPlacement placement) noexcept {
    return placement.at;
  }

  // An interface may overload AddRef and Release with operations of its own,
  // which its component implements: the count implements the root's alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  /// Takes one more reference and returns `this`. Ends the process if the
  /// count would pass INT32_MAX or the object's last reference is gone.
  Counted* AddRef() override {
    if constexpr (Interfaces::countable) {
      REFCOUNT_TRACK_CHANGE(addRef, ReferencesOf(InFront().strong.load()));
      Counts::Protocol::AddRef(InFront().strong);
      return this;
    } else {
      RefusedButCreated();
    }
  }

  /// Gives up one reference; the last one destroys the object.
  void Release() override {
    REFCOUNT_TRACK_CHANGE(release, ReferencesOf(InFront().strong.load()));
    Counts::ReleaseStrong(InFront(), [&] {
      REFCOUNT_TRACK_DESTROYING();
      this->~RefCountInFront();  // the most-derived destructor, virtual; frees nothing
    });
  }
#pragma GCC diagnostic pop

 protected:
  RefCountInFront() noexcept {
    REFCOUNT_TRACK_CLAIM();
    Creation::ExpectConstruction(this);
  }

  /// Runs after the derived destructors' bodies, so its message comes last.
  ~RefCountInFront() override {  // a component goes at its last Release: never delete one
    REFCOUNT_TRACK_DESTRUCTION(ReferencesOf(InFront().strong.load()));
    if (verbose) {
      std::cout << "\n  destroying Reference Counted Instance";
    }
  }

  /// The counts in front of this component.
  Counts& InFront() noexcept { return Creation::Of(this); }

  /// Whether the destructors announce themselves. The derived class owns the
  /// setter, so the flag is open to it.
  bool verbose = false;  // one flag, and one count, for all of a component's interfaces

 private:
  /// The references that a strong count of `strong` stands for, as a
  /// tracking build reads them: none once the last is gone, and not the
  /// offset of a constructor that runs.
  static constexpr std::int32_t ReferencesOf(std::int32_t strong) {
    using Protocol = typename Counts::Protocol;
    if (strong > 0) {
      return strong;
    }
    return Protocol::UnderConstruction(strong) ? strong - Protocol::constructing : 0;
  }
};

}  // namespace refcount::detail

#endif  // REFCOUNT_COMPONENT_COUNTS_IN_FRONT_HPP
