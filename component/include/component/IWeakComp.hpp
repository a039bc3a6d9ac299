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
// IWeakComp has IComp's five operations, AddRef declared again to return an
// IWeakComp, and one more that no client calls: `CountsOf`, which gives a
// weak handle the object's counts. Its parameter, `WeakAccess::Key` (in
// refcount::detail, with the model's other helpers), is a type that only
// WeakRefCount may name, so WeakRefCount is the only class that can
// implement it: a class that implements an IWeakComp any other way stays
// abstract and cannot be created. The compiler thereby proves what a
// weak handle relies on, that the counts stand where WeakRefCount keeps them
// (WeakRefCount.hpp), in front of the object and outside it: against every
// mistake, though, as any access rule of the language, not against code
// that deduces the key's type in order to get round it.

#ifndef REFCOUNT_COMPONENT_IWEAK_COMP_HPP
#define REFCOUNT_COMPONENT_IWEAK_COMP_HPP

#include <type_traits>
#include <utility>

#include "component/IComp.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

template <typename R, typename A1, typename A2>
struct REFCOUNT_ABI IWeakComp;
template <typename Self>
struct REFCOUNT_ABI IWeakRefCounted;  // IRefCounted.hpp
template <typename I, typename... More>
class REFCOUNT_ABI WeakRefCount;  // WeakRefCount.hpp
template <typename I>
class REFCOUNT_ABI WeakCompPtr;  // WeakCompPtr.hpp

namespace refcount::detail {

struct WeakCounts;  // WeakRefCount.hpp
template <typename Base>
struct REFCOUNT_ABI NotWeakCapable;  // Interfaces.hpp

/// Who may reach an object's weak counts: the key that IWeakComp's CountsOf
/// takes can be named only by the classes below.
class WeakAccess {
  class Key {
    explicit Key() = default;
    friend class WeakAccess;
  };

  template <typename R, typename A1, typename A2>
  friend struct ::IWeakComp;
  template <typename Self>
  friend struct ::IWeakRefCounted;
  template <typename I, typename... More>
  friend class ::WeakRefCount;
  template <typename I>
  friend class ::WeakCompPtr;
  template <typename Base>
  friend struct NotWeakCapable;

  template <typename T, typename = void>
  struct HasCounts : std::false_type {};
  template <typename T>
  struct HasCounts<T, std::void_t<decltype(std::declval<T&>().CountsOf(std::declval<Key>()))>>
      : std::true_type {};

  /// The counts of `comp`, a live object of a weak-capable type.
  template <typename T>
  static WeakCounts& CountsOf(T& comp) {
    return comp.CountsOf(Key{});
  }

 public:
  /// Whether `T` is weak-capable: an interface derived from an IWeakComp or an
  /// IWeakRefCounted, or a component whose count is WeakRefCount.
  template <typename T>
  static constexpr bool weakCapable = HasCounts<T>::value;
};

/// Whether `I` is weak-capable: an interface derived from an IWeakComp or an
/// IWeakRefCounted, or a component counted by WeakRefCount.
template <typename I>
struct IsWeakInterface : std::bool_constant<WeakAccess::weakCapable<I>> {};

}  // namespace refcount::detail

/// The interface of a component whose call takes an `A1` and an `A2` and
/// returns an `R`, and that weak references may observe.
template <typename R, typename A1, typename A2>
struct REFCOUNT_ABI IWeakComp : IComp<R, A1, A2> {
  /// IComp's AddRef, declared again only for its result: the pointer it was
  /// called on, as the weak-capable interface it is.
  IWeakComp* AddRef() override = 0;

  /// The object's counts, for WeakCompPtr; implemented by WeakRefCount alone.
  virtual refcount::detail::WeakCounts& CountsOf(refcount::detail::WeakAccess::Key key) = 0;

 protected:
  IWeakComp() = default;
  ~IWeakComp() override = default;
};

#endif  // REFCOUNT_COMPONENT_IWEAK_COMP_HPP
