// IWeakComp: the interface of a component that weak references can observe.
//
// A weak reference, WeakCompPtr (WeakCompPtr.hpp), does not keep its object
// alive: it can be turned into a strong reference only while the object still
// lives, which is what parents and children, observers, caches and back links
// need to hold each other without a cycle that no count can free. Not every
// component pays for that: the capability lives in the static type. A client
// that holds an IWeakComp may make weak references to it; one that holds only
// an IComp cannot, and there is no query to ask an IComp whether it could.
//
//   using NodeIComp = IWeakComp<int, int, int>;
//
//   class Node final : public WeakRefCount<NodeIComp> { ... };  // WeakRefCount.hpp
//
//   CompPtr<NodeIComp> node = MakeComp<Node>();
//   WeakCompPtr<NodeIComp> observer = node;  // does not keep the node alive
//
// IWeakComp adds no operation and no data to IComp: its five virtual
// operations are IComp's, AddRef declared again to return an IWeakComp. What
// it adds is a promise that WeakRefCount keeps: the object stands in an
// allocation right after its counts, so that a weak handle can reach the
// counts, and only the counts, whether the object is alive or not.

#ifndef REFCOUNT_COMPONENT_IWEAK_COMP_HPP
#define REFCOUNT_COMPONENT_IWEAK_COMP_HPP

#include <type_traits>

#include "component/IComp.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

/// The interface of a component whose call takes an `A1` and an `A2` and
/// returns an `R`, and that weak references may observe.
template <typename R, typename A1, typename A2>
struct REFCOUNT_ABI IWeakComp : IComp<R, A1, A2> {
  /// The weak-capable interface that every interface derived from this one
  /// shares, and that the counts stand in front of.
  using WeakInterface = IWeakComp;

  /// IComp's AddRef, declared again only for its result: the pointer it was
  /// called on, as the weak-capable interface it is.
  IWeakComp* AddRef() override = 0;

 protected:
  IWeakComp() = default;
  ~IWeakComp() override = default;
};

/// Whether `I` is a weak-capable interface: one derived from an IWeakComp.
template <typename I, typename = void>
struct IsWeakInterface : std::false_type {};
template <typename I>
struct IsWeakInterface<I, std::void_t<typename I::WeakInterface>>
    : std::is_base_of<typename I::WeakInterface, I> {};

#endif  // REFCOUNT_COMPONENT_IWEAK_COMP_HPP
