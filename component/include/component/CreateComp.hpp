// CreateComp: the one way a component comes into being.
//
//   #include "search/SearchComp.hpp"
//
//   SearchIComp* comp = CreateComp<SearchComp>();
//
// The new object holds one reference, and the caller owns it: CreateComp takes
// none of its own and keeps no record of the object. The caller gives that
// reference up with Release, like any other. Arguments go to the component's
// constructor: `CreateComp<Counter>(10)` constructs a `Counter(10)`.
//
// A component on AbstractRefCount is allocated with `new`. A count that keeps
// something in front of its component, as WeakRefCount keeps its counts, names
// how its components are created as `Creation`, and CreateComp creates them
// so.

#ifndef REFCOUNT_COMPONENT_CREATE_COMP_HPP
#define REFCOUNT_COMPONENT_CREATE_COMP_HPP

#include <type_traits>
#include <utility>

#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

/// Whether `Comp`'s count says how its components are created.
template <typename Comp, typename = void>
struct HasOwnCreation : std::false_type {};
template <typename Comp>
struct HasOwnCreation<Comp, std::void_t<typename Comp::Creation>> : std::true_type {};

REFCOUNT_ABI_NAMESPACE_BEGIN

/// Allocates a `Comp` and constructs it from `args`; returns it holding the
/// caller's one reference. Discarding the result would leak the object.
template <typename Comp, typename... Args>
[[nodiscard]] Comp* CreateComp(Args&&... args) {
  Comp* comp = nullptr;
  if constexpr (HasOwnCreation<Comp>::value) {
    comp = Comp::Creation::template New<Comp>(std::forward<Args>(args)...);
  } else {
    comp = REFCOUNT_TRACK_NEW(Comp, std::forward<Args>(args)...);
  }
  return comp;
}

REFCOUNT_ABI_NAMESPACE_END

#endif  // REFCOUNT_COMPONENT_CREATE_COMP_HPP
