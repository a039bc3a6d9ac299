// Interfaces: the list of interfaces that one count counts for.
//
// A component may implement several interfaces, and then lists all of them
// in its one count, `AbstractRefCount<I, More...>` (or WeakRefCount,
// ContendedRefCount): interfaces of its own shape on IRefCounted
// (IRefCounted.hpp), IComps, or both:
//
//   struct IDocument : IRefCounted<IDocument> {
//     virtual std::string Title() const = 0;
//   };
//   using ReaderIComp = IComp<std::string, int, int>;        // Execute(offset, length)
//   using WriterIComp = IComp<int, const std::string&, int>;  // Execute(text, offset)
//
//   class File final : public AbstractRefCount<IDocument, ReaderIComp, WriterIComp> {
//    public:
//     std::string Title() const override;                           // IDocument's
//     std::string Execute(int offset, int length) override;          // ReaderIComp's
//     int Execute(const std::string& text, int offset) override;    // WriterIComp's
//     void SetVerbose(bool on) override { verbose = on; }           // both IComps'
//   };
//
// The count derives from every interface in the list, so the component is one
// object with one count and one `verbose` flag, whatever interface its
// references are taken through. It writes AddRef and Release once for all of
// them, and AddRef returns the pointer it was called on as the interface it
// was called through.
//
// Each interface has one root, the base that declares its AddRef and
// Release: an IComp, or an IRefCounted<Self>, whose AddRef returns a Self*.
// So the list must be one a class can implement: each interface derived from
// one root at most, non-virtually, with a Self that is the interface or one
// of its bases; each listed once; no two sharing a root, which the object
// would hold twice, whose AddRef no one function could return; and no two
// IComps with Execute taking the same arguments, whose different results no
// class can override both of. Each count refuses a list that breaks this, in
// one line; two interfaces on IRefCounteds of different Self are different
// bases, and a component may list as many as it implements. With one
// interface a count is what it has always been, deriving from it alone.

#ifndef REFCOUNT_COMPONENT_INTERFACES_HPP
#define REFCOUNT_COMPONENT_INTERFACES_HPP

#include <cstddef>
#include <type_traits>
#include <utility>

#include "component/Fatal.hpp"
#include "component/IComp.hpp"
#include "component/IRefCounted.hpp"
#include "component/IWeakComp.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

/// Declared only: the one root that an interface derives from, an IComp or
/// an IRefCounted, deduced, as a pointer. No match where it derives from
/// none, nor where it derives from several: two IRefCounteds deduce no one
/// `Self`, two IComps no one IComp, and an IComp beside an IRefCounted makes
/// the call ambiguous.
template <typename R, typename A1, typename A2>
IComp<R, A1, A2>* RootOf(const volatile IComp<R, A1, A2>*);
template <typename Self>
IRefCounted<Self>* RootOf(const volatile IRefCounted<Self>*);

/// The same for each kind of root alone.
template <typename R, typename A1, typename A2>
IComp<R, A1, A2>* ICompOf(const volatile IComp<R, A1, A2>*);
template <typename Self>
IRefCounted<Self>* IRefCountedOf(const volatile IRefCounted<Self>*);

/// The one root of `I`, if it has one, and what that root's AddRef returns.
template <typename I, typename = void>
struct Root {
  static constexpr bool one = false;
  using type = void;
};
template <typename I>
struct Root<I, std::void_t<decltype(detail::RootOf(static_cast<I*>(nullptr)))>> {
  static constexpr bool one = true;
  using type = std::remove_pointer_t<decltype(detail::RootOf(static_cast<I*>(nullptr)))>;
};

template <typename I, typename = void>
struct HasAnIComp : std::false_type {};
template <typename I>
struct HasAnIComp<I, std::void_t<decltype(detail::ICompOf(static_cast<I*>(nullptr)))>>
    : std::true_type {};
template <typename I, typename = void>
struct HasAnIRefCounted : std::false_type {};
template <typename I>
struct HasAnIRefCounted<I, std::void_t<decltype(detail::IRefCountedOf(static_cast<I*>(nullptr)))>>
    : std::true_type {};

/// Declares AddRef and Release beside an interface's own: a class derived
/// from both finds a name ambiguous exactly where the interface has it.
struct CountNames {
  void AddRef();
  void Release();
};
template <typename I>
struct BesideCountNames : I, CountNames {};

template <typename T, typename = void>
struct FindsAddRef : std::false_type {};
template <typename T>
struct FindsAddRef<T, std::void_t<decltype(&T::AddRef)>> : std::true_type {};
template <typename T, typename = void>
struct FindsRelease : std::false_type {};
template <typename T>
struct FindsRelease<T, std::void_t<decltype(&T::Release)>> : std::true_type {};

/// Whether `I` derives from several roots: an IComp and an IRefCounted, or
/// several of either kind, whose AddRef or Release it then inherits more
/// than once. An interface with one root may overload AddRef and Release
/// with its own, which make their names no less its root's.
template <typename I>
constexpr bool SeveralRoots() {
  const bool addRefTwice = !FindsAddRef<I>::value && !FindsAddRef<BesideCountNames<I>>::value;
  const bool releaseTwice = !FindsRelease<I>::value && !FindsRelease<BesideCountNames<I>>::value;
  return (HasAnIComp<I>::value && HasAnIRefCounted<I>::value) ||
         (!Root<I>::one && (addRefTwice || releaseTwice));
}

/// Whether the AddRef of `I`'s root returns `I` or one of its bases, as an
/// IComp's always does, and an IRefCounted's where its `Self` is one.
template <typename I, typename R>
struct SelfFits : std::true_type {};
template <typename I, typename Self>
struct SelfFits<I, IRefCounted<Self>>
    : std::bool_constant<std::is_same_v<Self, I> || std::is_convertible_v<I*, Self*>> {};

/// Whether `I` derives from its root virtually: then the root cannot be cast
/// back down to it, and where an interface stands in its object is a fact of
/// the object, not of the class.
template <typename I, typename = void>
struct DownFromItsRoot : std::false_type {};
template <typename I>
struct DownFromItsRoot<
    I, std::void_t<decltype(static_cast<I*>(detail::RootOf(static_cast<I*>(nullptr))))>>
    : std::true_type {};
template <typename I>
constexpr bool DerivesVirtually() {
  if constexpr (Root<I>::one) {
    return !DownFromItsRoot<I>::value;
  } else {
    return false;
  }
}

template <typename... Is>
struct TypeList {};

/// The classes that the AddRefs of `I` return, which the count's one AddRef
/// must return a class derived from: its root's, and the one it names.
template <typename R>
struct RootReturn {
  using type = R;  // an IComp's AddRef returns the IComp
};
template <typename Self>
struct RootReturn<IRefCounted<Self>> {
  using type = Self;
};
template <typename I, typename = void>
struct NamedReturn {
  using type = I;  // found in several bases: the count's AddRef returns I
};
template <typename I>
struct NamedReturn<I, std::void_t<decltype(std::declval<I&>().AddRef())>> {
  using type = std::remove_pointer_t<decltype(std::declval<I&>().AddRef())>;
};
template <typename I>
using Returns = std::conditional_t<
    Root<I>::one,
    TypeList<typename RootReturn<typename Root<I>::type>::type, typename NamedReturn<I>::type>,
    TypeList<typename NamedReturn<I>::type>>;

/// Whether an object whose bases are `Base` holds each class that the
/// AddRefs of each interface in `Kept` return once, as its one AddRef needs.
template <typename Base, typename Returned>
struct HoldsOnce;
template <typename Base, typename... Rs>
struct HoldsOnce<Base, TypeList<Rs...>>
    : std::bool_constant<(std::is_convertible_v<Base*, Rs*> && ...)> {};
template <typename Base, typename Kept>
struct HeldOnce;
template <typename Base, typename... Is>
struct HeldOnce<Base, TypeList<Is...>>
    : std::bool_constant<(HoldsOnce<Base, Returns<Is>>::value && ...)> {};

/// Whether the Executes of two IComps take the same arguments, compared as
/// function types, which adjust a parameter list as an overrider would.
template <typename R1, typename A1, typename B1, typename R2, typename A2, typename B2>
constexpr bool SameArguments(const volatile IComp<R1, A1, B1>* /*first*/,
                             const volatile IComp<R2, A2, B2>* /*second*/) {
  return std::is_same_v<void (*)(A1, B1), void (*)(A2, B2)>;
}

template <typename A, typename B>
constexpr bool Related() {
  return std::is_base_of_v<A, B> || std::is_base_of_v<B, A>;
}

/// Whether two interfaces, each an interface and neither listed as the
/// other, clash: IComps whose Executes take the same arguments.
template <typename A, typename B>
constexpr bool Clash() {
  if constexpr (HasAnIComp<A>::value && HasAnIComp<B>::value && !Related<A, B>()) {
    return detail::SameArguments(static_cast<A*>(nullptr), static_cast<B*>(nullptr));
  } else {
    return false;
  }
}

/// Whether two interfaces, neither listed as the other, derive from one
/// root, which their object would then hold twice.
template <typename A, typename B>
constexpr bool ShareARoot() {
  if constexpr (Root<A>::one && Root<B>::one && !Related<A, B>()) {
    return std::is_same_v<typename Root<A>::type, typename Root<B>::type>;
  } else {
    return false;
  }
}

/// What is wrong with a list of interfaces, if anything, pair by pair.
template <typename... Is>
struct ListCheck {
  static constexpr bool distinct = true;
  static constexpr bool callable = true;
  static constexpr bool unshared = true;
};
template <typename I, typename... Rest>
struct ListCheck<I, Rest...> {
  static constexpr bool distinct = (!Related<I, Rest>() && ...) && ListCheck<Rest...>::distinct;
  static constexpr bool callable = (!Clash<I, Rest>() && ...) && ListCheck<Rest...>::callable;
  static constexpr bool unshared = (!ShareARoot<I, Rest>() && ...) && ListCheck<Rest...>::unshared;
};

/// The interfaces of a list that a class can derive from and implement
/// together: each, in order, unless it is listed with, or clashes with, one
/// kept before it. All of a valid list; the most of a refused one, so that
/// the component's own overrides still find what they override.
template <typename Kept, typename... Rest>
struct Keep {
  using type = Kept;
};
template <typename... Kept, typename I, typename... Rest>
struct Keep<TypeList<Kept...>, I, Rest...> {
  static constexpr bool fits = ((!Related<I, Kept>() && !Clash<I, Kept>()) && ...);
  using type = typename Keep<std::conditional_t<fits, TypeList<Kept..., I>, TypeList<Kept...>>,
                             Rest...>::type;
};

/// Derives from every interface kept.
template <typename... Is>
struct REFCOUNT_ABI InterfaceSet : Is... {
 protected:
  InterfaceSet() = default;
  ~InterfaceSet() override = default;
};

/// The one class of a list, or Many of them all.
template <template <typename...> class Many, typename List>
struct OneOrMany;
template <template <typename...> class Many, typename R>
struct OneOrMany<Many, TypeList<R>> {
  using type = R;
};
template <template <typename...> class Many, typename R, typename Second, typename... More>
struct OneOrMany<Many, TypeList<R, Second, More...>> {
  using type = Many<R, Second, More...>;
};

/// What a count derives from for the interfaces kept: the one, or a set.
template <typename Kept>
using BaseOf = typename OneOrMany<InterfaceSet, Kept>::type;

template <typename Kept>
struct AnyWeakCapable;
template <typename... Is>
struct AnyWeakCapable<TypeList<Is...>> : std::bool_constant<(IsWeakInterface<Is>::value || ...)> {};

/// Ends a process that created a component whose count refuses its
/// interfaces, which only a new-expression can: CreateComp refuses to.
[[noreturn]] inline void RefusedButCreated() noexcept {
  Fatal::Fail("refcount: a component whose count refuses its interfaces was created\n");
}

/// What a count that keeps no weak counts derives from when it is given a
/// weak-capable interface: the interfaces, with IWeakComp's CountsOf written
/// so that the component is not abstract, and no operator new, so that
/// nothing but the count's refusal is said of it, and nothing can create it.
template <typename Base>
struct REFCOUNT_ABI NotWeakCapable : Base {
  static void* operator new(std::size_t size) = delete;  // its count refuses its interfaces
  WeakCounts& CountsOf(WeakAccess::Key /*key*/) override { RefusedButCreated(); }

 protected:
  NotWeakCapable() = default;
  ~NotWeakCapable() override = default;
};

/// The classes of a list, each once, and none that another derives from.
template <typename Kept, typename... Rest>
struct Outermost {
  using type = Kept;
};
template <typename... Kept, typename R, typename... Rest>
struct Outermost<TypeList<Kept...>, R, Rest...> {
  static constexpr bool inner = (std::is_base_of_v<R, Kept> || ...) ||
                                ((std::is_base_of_v<R, Rest> && !std::is_same_v<R, Rest>) || ...);
  using type =
      typename Outermost<std::conditional_t<inner, TypeList<Kept...>, TypeList<Kept..., R>>,
                         Rest...>::type;
};

template <typename... Lists>
struct Joined;
template <typename... Rs>
struct Joined<TypeList<Rs...>> {
  using type = typename Outermost<TypeList<>, Rs...>::type;
};
template <typename... Rs, typename... Ss, typename... Lists>
struct Joined<TypeList<Rs...>, TypeList<Ss...>, Lists...>
    : Joined<TypeList<Rs..., Ss...>, Lists...> {};

/// Derives from every class of a list; never made.
template <typename... Rs>
struct REFCOUNT_ABI Covering : Rs... {};

/// What the AddRef of a count returns where its interfaces hold a class that
/// their AddRefs return twice, so that the count still compiles and its
/// refusal comes first: a class derived from each class they return, or the
/// one class.
template <typename Kept>
struct CoveringReturns;
template <typename... Is>
struct CoveringReturns<TypeList<Is...>> {
  using type = typename OneOrMany<Covering, typename Joined<Returns<Is>...>::type>::type;
};

template <typename T>
struct Named {
  using type = T;
};

/// The facts of a count's interfaces `I, More...`, and the base the count
/// derives from: `I` alone when it has one, and every interface when the
/// list is valid.
///
/// CreateComp refuses a list that breaks a rule, in one line each
/// (CreateComp.hpp); the count itself asserts nothing, since clang takes a
/// class whose static assertion failed for a broken base, and follows the
/// refusal with errors of its own about every override the component
/// declares. For the same reason a refused list still gives a base that the
/// component's own declarations compile against, every interface that fits
/// with those before it, and an AddRef result that overrides each of theirs.
template <typename I, typename... More>
struct InterfaceList {
  using Kept = typename Keep<TypeList<>, I, More...>::type;
  using Check = ListCheck<I, More...>;
  /// Whether each interface is listed once, and beside none it derives from.
  static constexpr bool distinct = Check::distinct;
  /// Whether each interface derives from one root at most.
  static constexpr bool rooted = !(SeveralRoots<I>() || ... || SeveralRoots<More>());
  /// Whether each IRefCounted root names its interface, or one of its bases.
  static constexpr bool selfNamed = (SelfFits<I, typename Root<I>::type>::value && ... &&
                                     SelfFits<More, typename Root<More>::type>::value);
  /// Whether the count can return itself, or its one interface, from its
  /// AddRef: whether the object holds once each class that the AddRefs it
  /// overrides return.
  static constexpr bool countable = HeldOnce<BaseOf<Kept>, Kept>::value;
  /// Whether no two interfaces share a root, nor a class their AddRefs
  /// return; not asked of a list that a root naming another interface
  /// breaks already, which shares that other interface's root.
  static constexpr bool unshared = !selfNamed || (Check::unshared && countable);
  /// Whether no two IComps' Executes take the same arguments.
  static constexpr bool callable = Check::callable;
  /// Whether each interface derives from its root non-virtually.
  static constexpr bool nonVirtual = !(DerivesVirtually<I>() || ... || DerivesVirtually<More>());
  static constexpr bool valid =
      distinct && rooted && selfNamed && unshared && callable && nonVirtual;
  static constexpr bool anyWeakCapable =
      (IsWeakInterface<I>::value || ... || IsWeakInterface<More>::value);

  /// The base of a count that keeps counts weak handles can observe
  /// (`observable`), or of one that does not.
  template <bool observable>
  using Base = std::conditional_t<!observable && AnyWeakCapable<Kept>::value,
                                  NotWeakCapable<BaseOf<Kept>>, BaseOf<Kept>>;

  /// What the AddRef of the count `Count` returns: the one interface, or,
  /// with several, `Count`, which converts to each of them; where it cannot,
  /// a class that its refusal may return.
  template <typename Count>
  using Counted =
      typename std::conditional_t<countable,
                                  Named<std::conditional_t<sizeof...(More) == 0, I, Count>>,
                                  CoveringReturns<Kept>>::type;
};

}  // namespace refcount::detail

#endif  // REFCOUNT_COMPONENT_INTERFACES_HPP
