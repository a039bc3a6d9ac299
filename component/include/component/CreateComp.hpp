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
// A component on AbstractRefCount or LocalRefCount is allocated with `new`. A count that keeps
// something in front of its component, as WeakRefCount keeps its counts, names
// how its components are created as `Creation`, and CreateComp creates them
// so. A class with two counts, or with an interface its count does not list,
// is refused here in one line; so is each list of interfaces that no class
// can implement (Interfaces.hpp).

#ifndef REFCOUNT_COMPONENT_CREATE_COMP_HPP
#define REFCOUNT_COMPONENT_CREATE_COMP_HPP

#include <type_traits>
#include <utility>

#include "component/CountsInFront.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

template <typename Creation>
struct IsCountsInFront : std::false_type {};
template <typename Counts>
struct IsCountsInFront<CountsInFront<Counts>> : std::true_type {};

/// Whether `Comp`'s count says how its components are created: asked of
/// the count, and of the library's one kind of creation, so that a
/// `Creation` of the component's own or of its interface's is no answer.
template <typename Comp, typename = void>
struct HasOwnCreation : std::false_type {};
template <typename Comp>
struct HasOwnCreation<Comp, std::void_t<typename Comp::TrackedCount::Creation>>
    : IsCountsInFront<typename Comp::TrackedCount::Creation> {};

/// Whether `T` has one AddRef and one Release. A component has two of each
/// when it derives from two counts, and when it implements an interface that
/// its count does not list, whose own stay pure beside the count's: then
/// neither can be called, while overloads of its own beside the count's can.
template <typename T, typename = void>
struct HasOneCount : std::false_type {};
template <typename T>
struct HasOneCount<
    T, std::void_t<decltype(std::declval<T&>().AddRef()), decltype(std::declval<T&>().Release())>>
    : std::true_type {};

/// The refusal of a type with no single count, made once however many
/// places ask: a class template's static assertion fails once, where its
/// first use instantiates it, and the places that ask leave out what would
/// only repeat the error in other words.
template <typename T>
struct OneCount {
  static constexpr bool value = HasOneCount<T>::value;
  static_assert(value,
                "a component has one count, which lists every interface the component "
                "implements: derive publicly from AbstractRefCount<I, More...>, WeakRefCount<I, "
                "More...>, ContendedRefCount<I, More...> or LocalRefCount<I, More...> once, with "
                "all of them");
};

/// The facts of `Comp`'s count's interfaces, or of a component that counts
/// its references itself, which breaks no rule of the model's counts.
template <typename Comp, typename = void>
struct InterfacesOf {
  static constexpr bool distinct = true;
  static constexpr bool rooted = true;
  static constexpr bool selfNamed = true;
  static constexpr bool unshared = true;
  static constexpr bool callable = true;
  static constexpr bool nonVirtual = true;
  static constexpr bool observable = true;
  static constexpr bool anyWeakCapable = true;
  static constexpr bool valid = true;
};
template <typename Comp>
struct InterfacesOf<Comp, std::void_t<typename Comp::TrackedCount>>
    : Comp::TrackedCount::Interfaces {
  static constexpr bool observable = Comp::TrackedCount::observable;
};

}  // namespace refcount::detail

REFCOUNT_ABI_NAMESPACE_BEGIN

/// Allocates a `Comp` and constructs it from `args`; returns it holding the
/// caller's one reference. Discarding the result would leak the object.
///
/// Here, where every component class is first used, its count's interfaces
/// are checked, each rule in one line, and nothing else is said of a class
/// that breaks one: see Interfaces.hpp.
template <typename Comp, typename... Args>
[[nodiscard]] Comp* CreateComp(Args&&... args) {
  using List = refcount::detail::InterfacesOf<Comp>;
  static_assert(List::distinct,
                "an interface is listed twice in a count, or beside an interface it derives from: "
                "list each once");
  static_assert(List::rooted,
                "an interface of a count derives from two roots (IComps or IRefCounteds): an "
                "interface has one, and a component lists each interface in its count instead");
  static_assert(List::selfNamed,
                "an interface derives from IRefCounted<Self> where Self is neither the interface "
                "nor one of its bases: name the interface itself, IRefCounted<IMine>");
  static_assert(List::unshared,
                "two interfaces of a count derive from one root (an IComp or an IRefCounted), "
                "which the object would hold twice: give each interface a root of its own");
  static_assert(List::callable,
                "two interfaces of a count have an Execute with the same arguments: no class can "
                "implement both, so give each interface's Execute arguments of its own");
  static_assert(List::nonVirtual,
                "an interface of a count derives from its root (its IComp or IRefCounted) "
                "non-virtually: where a virtual base stands is a fact of each object, which a weak "
                "handle could not keep");
  static_assert(List::observable || !List::anyWeakCapable,
                "a component with a weak-capable interface (one derived from IWeakComp or "
                "IWeakRefCounted) derives from WeakRefCount: AbstractRefCount, ContendedRefCount "
                "and LocalRefCount keep no counts that a weak handle could observe");
  static_assert(!List::observable || List::anyWeakCapable,
                "WeakRefCount counts for weak handles, which need a weak-capable interface (one "
                "derived from IWeakComp or IWeakRefCounted); a component with none derives from "
                "AbstractRefCount");
  constexpr bool accepted = List::valid && List::observable == List::anyWeakCapable;
  if constexpr (refcount::detail::OneCount<Comp>::value && accepted) {
    Comp* comp = nullptr;
    if constexpr (refcount::detail::HasOwnCreation<Comp>::value) {
      comp = Comp::TrackedCount::Creation::template New<Comp>(std::forward<Args>(args)...);
    } else {
      comp = REFCOUNT_TRACK_NEW(Comp, std::forward<Args>(args)...);
    }
    return comp;
  } else {
    return nullptr;
  }
}

REFCOUNT_ABI_NAMESPACE_END

#endif  // REFCOUNT_COMPONENT_CREATE_COMP_HPP
