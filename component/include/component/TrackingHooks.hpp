// TrackingHooks: where the component model tells a tracking build what
// happens to its references. With REFCOUNT_TRACKING off, as by default, every
// hook below is nothing at all, and the code is what it would be without
// them; with it on, they call the tracking library (tracking/Tracking.hpp),
// and REFCOUNT_ABI tags the model's classes so that tracked and untracked
// code that pass them to each other do not link.

#ifndef REFCOUNT_COMPONENT_TRACKING_HOOKS_HPP
#define REFCOUNT_COMPONENT_TRACKING_HOOKS_HPP

#if defined(REFCOUNT_TRACKING) && REFCOUNT_TRACKING

#include <type_traits>
#include <typeinfo>

#include "tracking/Tracking.hpp"

namespace refcount::tracking {

/// Registers `comp`, just created, if its count is one of the model's: a
/// component that counts its references itself is not tracked.
template <typename Comp, typename = void>
struct IsTracked : std::false_type {};
template <typename Comp>
struct IsTracked<Comp, std::void_t<typename Comp::TrackedCount>> : std::true_type {};

template <typename Comp>
void TrackCreated(const Comp* comp) {
  if constexpr (IsTracked<Comp>::value) {
    Created(static_cast<const typename Comp::TrackedCount*>(comp), static_cast<const void*>(comp),
            sizeof(Comp), typeid(Comp));
  }
}

}  // namespace refcount::tracking

// Macros, not functions: off, a hook must be nothing at all, not a call the
// optimiser may or may not remove, and one of them declares a scoped object.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define REFCOUNT_ABI __attribute__((abi_tag("refcount_tracked")))

/// A count's destructor's first step.
#define REFCOUNT_TRACK_DESTRUCTION() ::refcount::tracking::Destroyed(this)

/// A count's AddRef or Release, recorded with the change it makes; the
/// Release that gave up the last reference says so before it destroys.
#define REFCOUNT_TRACK_CHANGE(change)                                        \
  ::refcount::tracking::Event refcountEvent(dynamic_cast<const void*>(this), \
                                            ::refcount::tracking::Change::change)
#define REFCOUNT_TRACK_DESTROYING() refcountEvent.Destroying()

/// CreateComp, for a `comp` of class `Comp`.
#define REFCOUNT_TRACK_CREATED(Comp, comp) ::refcount::tracking::TrackCreated<Comp>(comp)

/// A handle at `handle` takes or gives up a reference in this scope; the
/// hooks after it do nothing for a null `comp`.
#define REFCOUNT_TRACK_HOLDER(handle) const ::refcount::tracking::Holder refcountHolder(handle)
/// A Retain, which takes a new reference for the handle it adopts into.
#define REFCOUNT_TRACK_RETAINING() const ::refcount::tracking::Retaining refcountRetaining
#define REFCOUNT_TRACK_ADOPTED(comp, handle) \
  ::refcount::tracking::Adopted(dynamic_cast<const void*>(comp), handle)
#define REFCOUNT_TRACK_DETACHED(comp, handle) \
  ::refcount::tracking::Detached(dynamic_cast<const void*>(comp), handle)
#define REFCOUNT_TRACK_MOVED(comp, from, to) \
  ::refcount::tracking::Moved(dynamic_cast<const void*>(comp), from, to)
#define REFCOUNT_TRACK_SWAPPED(left, leftHandle, right, rightHandle)         \
  ::refcount::tracking::Swapped(dynamic_cast<const void*>(left), leftHandle, \
                                dynamic_cast<const void*>(right), rightHandle)
/// A weak handle's Lock: its attempt, and the reference it took to `comp`.
#define REFCOUNT_TRACK_LOCKING() const ::refcount::tracking::Step refcountStep
#define REFCOUNT_TRACK_LOCKED(comp) ::refcount::tracking::Locked(dynamic_cast<const void*>(comp))
// NOLINTEND(cppcoreguidelines-macro-usage)

#else

// NOLINTBEGIN(cppcoreguidelines-macro-usage): as above
#define REFCOUNT_ABI
#define REFCOUNT_TRACK_DESTRUCTION() static_cast<void>(0)
#define REFCOUNT_TRACK_CHANGE(change) static_cast<void>(0)
#define REFCOUNT_TRACK_DESTROYING() static_cast<void>(0)
#define REFCOUNT_TRACK_CREATED(Comp, comp) static_cast<void>(0)
#define REFCOUNT_TRACK_HOLDER(handle) static_cast<void>(0)
#define REFCOUNT_TRACK_RETAINING() static_cast<void>(0)
#define REFCOUNT_TRACK_ADOPTED(comp, handle) static_cast<void>(0)
#define REFCOUNT_TRACK_DETACHED(comp, handle) static_cast<void>(0)
#define REFCOUNT_TRACK_MOVED(comp, from, to) static_cast<void>(0)
#define REFCOUNT_TRACK_SWAPPED(left, leftHandle, right, rightHandle) static_cast<void>(0)
#define REFCOUNT_TRACK_LOCKING() static_cast<void>(0)
#define REFCOUNT_TRACK_LOCKED(comp) static_cast<void>(0)
// NOLINTEND(cppcoreguidelines-macro-usage)

#endif

#endif  // REFCOUNT_COMPONENT_TRACKING_HOOKS_HPP
