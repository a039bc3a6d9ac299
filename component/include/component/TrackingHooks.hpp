// TrackingHooks: where the component model tells a tracking build what
// happens to its references. With REFCOUNT_TRACKING off, as by default, every
// hook below is nothing at all, and the code is what it would be without
// them; with it on, they call the tracking library (tracking/Tracking.hpp).
//
// Tracked and untracked code must not mix. REFCOUNT_ABI tags the model's
// classes, and CreateComp and MakeComp stand in an inline namespace, so that
// tracked and untracked code that pass the model's types to each other do
// not link. A user's own interface and component cannot be tagged: both
// builds compile its inline constructor and virtual table under one name,
// and the linker keeps either copy. So every tracked creation checks at run
// time that a tracked count's constructor claimed it, and that the virtual
// AddRef and Release it stored are tracked, and a tracked count's
// constructor checks that a tracked CreateComp is constructing it: the first
// creation that mixes the two ends the process with one line that says so.
// And every tracked change of a count reads, under the table's lock, how
// many references the count holds, which untracked code may have changed
// where it calls a final component's AddRef or Release directly.
//
// A count plugs into tracking as the model's do: it names itself
// `TrackedCount`; its constructor claims the creation
// (REFCOUNT_TRACKED_CONSTRUCTOR, or REFCOUNT_TRACK_CLAIM in one of its own);
// its AddRef and Release begin with REFCOUNT_TRACK_CHANGE(change, its
// references now), and the Release that gives up the last one says
// REFCOUNT_TRACK_DESTROYING() before it destroys; and its destructor begins
// with REFCOUNT_TRACK_DESTRUCTION(its references now).

#ifndef REFCOUNT_COMPONENT_TRACKING_HOOKS_HPP
#define REFCOUNT_COMPONENT_TRACKING_HOOKS_HPP

#if defined(REFCOUNT_TRACKING) && REFCOUNT_TRACKING

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "tracking/Tracking.hpp"

namespace refcount::tracking {

/// Whether `Comp`'s count is one of the model's: a component that counts its
/// references itself is not tracked.
template <typename Comp, typename = void>
struct IsTracked : std::false_type {};
template <typename Comp>
struct IsTracked<Comp, std::void_t<typename Comp::TrackedCount>> : std::true_type {};

/// Whether `Comp` has an operator new of its own, which `new Comp` calls.
template <typename Comp, typename = void>
struct HasOwnOperatorNew : std::false_type {};
template <typename Comp>
struct HasOwnOperatorNew<Comp, std::void_t<decltype(Comp::operator new (std::size_t{}))>>
    : std::true_type {};

/// Whether `Comp` keeps its count's AddRef and Release, which a probe may
/// then call without running anything of the component's own: not where it
/// overrides them, nor where it overloads them with its own.
template <typename Comp, typename = void>
struct KeepsItsCountsOperations : std::false_type {};
template <typename Comp>
struct KeepsItsCountsOperations<Comp,
                                std::void_t<decltype(&Comp::AddRef), decltype(&Comp::Release)>>
    : std::conjunction<
          std::is_same<decltype(&Comp::AddRef), decltype(&Comp::TrackedCount::AddRef)>,
          std::is_same<decltype(&Comp::Release), decltype(&Comp::TrackedCount::Release)>> {};

/// Ends the construction of `comp`: checks, through the virtual table that
/// its constructor stored, that its AddRef and Release are tracked.
template <typename Comp>
void Constructed(Construction& construction, Comp* comp) noexcept {
  bool tracked = true;
  if constexpr (KeepsItsCountsOperations<Comp>::value) {
    // Volatile, so that the calls go through the object's virtual table,
    // whichever copy of it the linker kept, and not to the count's functions
    // that this translation unit knows.
    typename Comp::TrackedCount* volatile count = comp;
    const Probe probe(construction);
    count->AddRef();
    count->Release();
    tracked = probe.Answered();
  }
  construction.Constructed(dynamic_cast<const void*>(comp), tracked);
}

/// The address of the handle that a reference is taken for, as a value: the
/// handle is not constructed yet, and g++ takes a pointer to a const object
/// passed to a function it does not inline for a read of that object
/// (-Wmaybe-uninitialized in the caller's code, at -Og and -Os).
struct HandleAddress {
  const void* address = nullptr;
};

/// CreateComp's `new Comp(args...)`, tracked: allocated first, so that the
/// table knows the object before its constructor runs, then constructed in
/// place. A component with an operator new of its own must be allocated by
/// it: that `new` allocates and constructs in one, and the table knows the
/// object only from its count's constructor on.
template <typename Comp, typename... Args>
Comp* New(Args&&... args) {
  if constexpr (!IsTracked<Comp>::value) {
    return new Comp(std::forward<Args>(args)...);
  } else if constexpr (HasOwnOperatorNew<Comp>::value) {
    Construction construction(nullptr, sizeof(Comp), typeid(Comp));
    Comp* const comp = new Comp(std::forward<Args>(args)...);
    Constructed(construction, comp);
    return comp;
  } else {
    // As `new Comp` allocates, and as its deleting destructor frees.
    constexpr bool overAligned = alignof(Comp) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    void* storage = nullptr;
    if constexpr (overAligned) {
      storage = ::operator new (sizeof(Comp), std::align_val_t{alignof(Comp)});
    } else {
      storage = ::operator new(sizeof(Comp));
    }
    Construction construction(storage, sizeof(Comp), typeid(Comp));
    Comp* comp = nullptr;
    try {
      comp = ::new (storage) Comp(std::forward<Args>(args)...);
    } catch (...) {
      if constexpr (overAligned) {
        ::operator delete (storage, std::align_val_t{alignof(Comp)});
      } else {
        ::operator delete(storage);
      }
      throw;
    }
    Constructed(construction, comp);
    return comp;
  }
}

/// A CompSlot's Visit's `use`, of type `Use`, as the slot's protocol calls
/// it: on the caller's behalf, inside the slot's own scope.
template <typename Use, typename Used>
auto OnTheCallersBehalf(Used& use) noexcept {
  return [&use](auto& comp) {
    const SlotHolder caller(nullptr);
    std::forward<Use>(use)(comp);
  };
}

}  // namespace refcount::tracking

// Macros, not functions: off, a hook must be nothing at all, not a call the
// optimiser may or may not remove, and one of them declares a scoped object.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define REFCOUNT_ABI __attribute__((abi_tag("refcount_tracked")))
// g++ leaves the tag off a function template's name; a namespace is in every
// name.
#define REFCOUNT_ABI_NAMESPACE_BEGIN inline namespace refcount_tracked {
#define REFCOUNT_ABI_NAMESPACE_END }

/// A count's default constructor, which claims the creation in progress, and
/// the claim alone, for a count whose constructor checks more.
#define REFCOUNT_TRACKED_CONSTRUCTOR(Count) \
  Count() noexcept { ::refcount::tracking::Constructing(this); }
#define REFCOUNT_TRACK_CLAIM() ::refcount::tracking::Constructing(this)
/// A count's destructor's first step; the expression `references` says how
/// many references the count holds still, which the table reads only where
/// it counted some.
#define REFCOUNT_TRACK_DESTRUCTION(references)                                           \
  const auto refcountReferences = [&]() noexcept -> std::int32_t { return references; }; \
  ::refcount::tracking::Destroyed(this, ::refcount::tracking::References(refcountReferences))

/// A count's AddRef or Release, recorded with the change it makes; the
/// expression `references` says how many references the count holds, which
/// the table reads before the change, under its lock. The Release that gave
/// up the last reference says so before it destroys.
#define REFCOUNT_TRACK_CHANGE(change, references)                                        \
  const auto refcountReferences = [&]() noexcept -> std::int32_t { return references; }; \
  ::refcount::tracking::Event refcountEvent(this, ::refcount::tracking::Change::change,  \
                                            ::refcount::tracking::References(refcountReferences))
#define REFCOUNT_TRACK_DESTROYING() refcountEvent.Destroying()

/// Around a handle's class. The hooks pass the handle's address to the
/// tracking library, and from then on g++ cannot tell that a wrapper which
/// ended the handle's life, as std::optional's reset does, does not begin it
/// again before the wrapper's own end, and takes the handle's members there
/// to read what no longer is (-Wmaybe-uninitialized, in the caller's code).
/// The untracked build, whose code is the same but for the hooks, still
/// warns of a real one.
#if defined(__GNUC__) && !defined(__clang__)
#define REFCOUNT_TRACKED_HANDLE_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define REFCOUNT_TRACKED_HANDLE_END _Pragma("GCC diagnostic pop")
#else
#define REFCOUNT_TRACKED_HANDLE_BEGIN
#define REFCOUNT_TRACKED_HANDLE_END
#endif

/// CreateComp's `new Comp(...)`.
#define REFCOUNT_TRACK_NEW(Comp, ...) ::refcount::tracking::New<Comp>(__VA_ARGS__)
/// The construction of a `Comp` at `place`, in the scope that constructs it,
/// and its end, once it returned `comp`.
#define REFCOUNT_TRACK_CONSTRUCTING(Comp, place) \
  ::refcount::tracking::Construction refcountConstruction(place, sizeof(Comp), typeid(Comp))
#define REFCOUNT_TRACK_CONSTRUCTED(Comp, comp) \
  ::refcount::tracking::Constructed<Comp>(refcountConstruction, comp)

/// A handle at `handle` takes or gives up a reference to `comp` in this
/// scope; the hooks after it do nothing for a null `comp`.
#define REFCOUNT_TRACK_HOLDER(handle, comp) \
  const ::refcount::tracking::Holder refcountHolder(handle, ::refcount::detail::IdentityOf(comp))
/// The last parameter of a function that takes a reference for a handle,
/// named `name`, and the argument of its call from the handle at `handle`:
/// none in an untracked build.
#define REFCOUNT_TRACK_HOLDER_PARAMETER(name) , ::refcount::tracking::HandleAddress name = {}
#define REFCOUNT_TRACK_HOLDER_ARGUMENT(handle) \
  , ::refcount::tracking::HandleAddress { handle }
/// A Retain, which takes a new reference for the handle it adopts into.
#define REFCOUNT_TRACK_RETAINING() const ::refcount::tracking::Retaining refcountRetaining
#define REFCOUNT_TRACK_ADOPTED(comp, handle) \
  ::refcount::tracking::Adopted(::refcount::detail::IdentityOf(comp), handle)
#define REFCOUNT_TRACK_DETACHED(comp, handle) \
  ::refcount::tracking::Detached(::refcount::detail::IdentityOf(comp), handle)
#define REFCOUNT_TRACK_MOVED(comp, from, to) \
  ::refcount::tracking::Moved(::refcount::detail::IdentityOf(comp), from, to)
#define REFCOUNT_TRACK_SWAPPED(left, leftHandle, right, rightHandle)              \
  ::refcount::tracking::Swapped(::refcount::detail::IdentityOf(left), leftHandle, \
                                ::refcount::detail::IdentityOf(right), rightHandle)
/// A CompSlot at `slot` takes or gives up references of its own in this
/// scope; a handle's reference went into it, or one of its went to a handle.
#define REFCOUNT_TRACK_SLOT_HOLDER(slot) \
  const ::refcount::tracking::SlotHolder refcountSlotHolder(slot)
/// The `use` of a Visit, of type `Use`, which takes and gives up
/// references on the caller's behalf, inside the slot's scope.
#define REFCOUNT_TRACK_ON_CALLERS_BEHALF(Use, use) \
  ::refcount::tracking::OnTheCallersBehalf<Use>(use)
#define REFCOUNT_TRACK_STORED(comp, handle, slot) \
  ::refcount::tracking::Stored(::refcount::detail::IdentityOf(comp), handle, slot)
#define REFCOUNT_TRACK_TAKEN(comp, slot, handle) \
  ::refcount::tracking::Taken(::refcount::detail::IdentityOf(comp), slot, handle)
/// A weak handle's Lock of the count at `count`: its attempt, and the
/// reference it took.
#define REFCOUNT_TRACK_LOCKING(count) ::refcount::tracking::Step refcountStep(count)
#define REFCOUNT_TRACK_LOCKED() refcountStep.Locked()
// NOLINTEND(cppcoreguidelines-macro-usage)

#else

// NOLINTBEGIN(cppcoreguidelines-macro-usage): as above
#define REFCOUNT_ABI
#define REFCOUNT_ABI_NAMESPACE_BEGIN
#define REFCOUNT_ABI_NAMESPACE_END
// Defaulted, as without the hook: a user-provided constructor would change
// what value-initialising a component compiles to.
#define REFCOUNT_TRACKED_CONSTRUCTOR(Count) Count() = default;
#define REFCOUNT_TRACK_CLAIM() static_cast<void>(0)
#define REFCOUNT_TRACKED_HANDLE_BEGIN
#define REFCOUNT_TRACKED_HANDLE_END
#define REFCOUNT_TRACK_DESTRUCTION(references) static_cast<void>(0)
#define REFCOUNT_TRACK_CHANGE(change, references) static_cast<void>(0)
#define REFCOUNT_TRACK_DESTROYING() static_cast<void>(0)
#define REFCOUNT_TRACK_NEW(Comp, ...) new Comp(__VA_ARGS__)
#define REFCOUNT_TRACK_CONSTRUCTING(Comp, place) static_cast<void>(0)
#define REFCOUNT_TRACK_CONSTRUCTED(Comp, comp) static_cast<void>(0)
#define REFCOUNT_TRACK_HOLDER(handle, comp) static_cast<void>(0)
#define REFCOUNT_TRACK_HOLDER_PARAMETER(name)
#define REFCOUNT_TRACK_HOLDER_ARGUMENT(handle)
#define REFCOUNT_TRACK_RETAINING() static_cast<void>(0)
#define REFCOUNT_TRACK_ADOPTED(comp, handle) static_cast<void>(0)
#define REFCOUNT_TRACK_DETACHED(comp, handle) static_cast<void>(0)
#define REFCOUNT_TRACK_MOVED(comp, from, to) static_cast<void>(0)
#define REFCOUNT_TRACK_SWAPPED(left, leftHandle, right, rightHandle) static_cast<void>(0)
#define REFCOUNT_TRACK_LOCKING(count) static_cast<void>(0)
#define REFCOUNT_TRACK_LOCKED() static_cast<void>(0)
#define REFCOUNT_TRACK_SLOT_HOLDER(slot) static_cast<void>(0)
#define REFCOUNT_TRACK_ON_CALLERS_BEHALF(Use, use) std::forward<Use>(use)
#define REFCOUNT_TRACK_STORED(comp, handle, slot) static_cast<void>(0)
#define REFCOUNT_TRACK_TAKEN(comp, slot, handle) static_cast<void>(0)
// NOLINTEND(cppcoreguidelines-macro-usage)

#endif

#endif  // REFCOUNT_COMPONENT_TRACKING_HOOKS_HPP
