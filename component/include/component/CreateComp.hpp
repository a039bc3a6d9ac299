// CreateComp: the one way a component comes into being.
//
//   SearchIComp* comp = CreateComp<SearchComp>();
//
// The new object holds one reference, and the caller owns it: CreateComp takes
// none of its own and keeps no record of the object. The caller gives that
// reference up with Release, like any other.

#ifndef REFCOUNT_COMPONENT_CREATE_COMP_HPP
#define REFCOUNT_COMPONENT_CREATE_COMP_HPP

/// Allocates and default-constructs a `Comp`; returns it holding the caller's
/// one reference. Discarding the result would leak the object.
template <typename Comp>
[[nodiscard]] Comp* CreateComp() {
  return new Comp;
}

#endif  // REFCOUNT_COMPONENT_CREATE_COMP_HPP
