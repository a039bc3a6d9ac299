// Interfaces: the list of interfaces that one count counts for.
//
// A component may implement several interfaces, and then lists all of them
// in its one count, `AbstractRefCount<I, More...>` (or WeakRefCount,
// ContendedRefCount):
//
//   using ReaderIComp = IComp<std::string, int, int>;        // Execute(offset, length)
//   using WriterIComp = IComp<int, const std::string&, int>;  // Execute(text, offset)
//
//   class File final : public AbstractRefCount<ReaderIComp, WriterIComp> {
//    public:
//     std::string Execute(int offset, int length) override;          // ReaderIComp's
//     int Execute(const std::string& text, int offset) override;    // WriterIComp's
//     void SetVerbose(bool on) override { verbose = on; }           // both
//   };
//
// The count derives from every interface in the list, so the component is one
// object with one count and one `verbose` flag, whatever interface its
// references are taken through. It writes AddRef and Release once for all of
// them, and AddRef returns the pointer it was called on as the interface it
// was called through: an IComp's Execute is the only operation that tells
// the interfaces apart.
//
// So the list must be one a class can implement: each interface derived from
// exactly one IComp, each listed once, and no two with Execute taking the
// same arguments. Two such Executes either return different results, which
// no class can override both of, or are one IComp twice, whose AddRef no one
// function could return. Each count refuses a list that breaks this, in one
// line; with one interface, which always fits, a count is what it has always
// been, deriving from that interface alone.

#ifndef REFCOUNT_COMPONENT_INTERFACES_HPP
#define REFCOUNT_COMPONENT_INTERFACES_HPP

#include <cstddef>
#include <type_traits>

#include "component/Fatal.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/Version.hpp"

namespace refcount::detail {

/// Declared only: the one IComp that an interface derives from, deduced, as
/// a pointer; no match where it derives from none or from several.
template <typename R, typename A1, typename A2>
IComp<R, A1, A2>* ICompOf(const volatile IComp<R, A1, A2>*);

template <typename I, typename = void>
struct HasOneIComp : std::false_type {};
template <typename I>
struct HasOneIComp<I, std::void_t<decltype(detail::ICompOf(static_cast<I*>(nullptr)))>>
    : std::true_type {};

/// Whether `I` derives from its IComp virtually: then the IComp cannot be
/// cast back down to it, and where an interface stands in its object is a
/// fact of the object, not of the class.
template <typename I, typename = void>
struct DownFromItsIComp : std::false_type {};
template <typename I>
struct DownFromItsIComp<
    I, std::void_t<decltype(static_cast<I*>(detail::ICompOf(static_cast<I*>(nullptr))))>>
    : std::true_type {};
template <typename I>
constexpr bool DerivesVirtually() {
  if constexpr (HasOneIComp<I>::value) {
    return !DownFromItsIComp<I>::value;
  } else {
    return false;
  }
}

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
/// other, clash: Execute with the same arguments.
template <typename A, typename B>
constexpr bool Clash() {
  if constexpr (HasOneIComp<A>::value && HasOneIComp<B>::value && !Related<A, B>()) {
    return detail::SameArguments(static_cast<A*>(nullptr), static_cast<B*>(nullptr));
  } else {
    return false;
  }
}

/// What is wrong with a list of interfaces, if anything, pair by pair.
template <typename... Is>
struct ListCheck {
  static constexpr bool distinct = true;
  static constexpr bool callable = true;
};
template <typename I, typename... Rest>
struct ListCheck<I, Rest...> {
  static constexpr bool distinct = (!Related<I, Rest>() && ...) && ListCheck<Rest...>::distinct;
  static constexpr bool callable = (!Clash<I, Rest>() && ...) && ListCheck<Rest...>::callable;
};

template <typename... Is>
struct TypeList {};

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

/// What a count derives from for the interfaces kept: the one, or a set.
template <typename Kept>
struct BaseOf;
template <typename I>
struct BaseOf<TypeList<I>> {
  using type = I;
};
template <typename I, typename Second, typename... More>
struct BaseOf<TypeList<I, Second, More...>> {
  using type = InterfaceSet<I, Second, More...>;
};

template <typename Kept>
struct AnyWeakCapable;
template <typename... Is>
struct AnyWeakCapable<TypeList<Is...>> : std::bool_constant<(IsWeakInterface<Is>::value || ...)> {};

/// What a count that keeps no weak counts derives from when it is given a
/// weak-capable interface: the interfaces, with IWeakComp's CountsOf written
/// so that the component is not abstract, and no operator new, so that
/// nothing but the count's refusal is said of it, and nothing can create it.
template <typename Base>
struct REFCOUNT_ABI NotWeakCapable : Base {
  static void* operator new(std::size_t size) = delete;  // its count refuses its interfaces
  WeakCounts& CountsOf(WeakAccess::Key /*key*/) override {
    Fatal::Fail("refcount: a component whose count refuses its interfaces was created\n");
  }

 protected:
  NotWeakCapable() = default;
  ~NotWeakCapable() override = default;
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
/// component's own declarations compile against: every interface that fits
/// with those before it.
template <typename I, typename... More>
struct InterfaceList {
  using Kept = typename Keep<TypeList<>, I, More...>::type;
  using Check = ListCheck<I, More...>;
  /// Whether each interface is listed once, and beside none it derives from.
  static constexpr bool distinct = Check::distinct;
  /// Whether no two interfaces' Executes take the same arguments.
  static constexpr bool callable = Check::callable;
  /// Whether each interface derives from its IComp non-virtually.
  static constexpr bool nonVirtual = !(DerivesVirtually<I>() || ... || DerivesVirtually<More>());
  static constexpr bool valid = distinct && callable && nonVirtual;
  static constexpr bool anyWeakCapable =
      (IsWeakInterface<I>::value || ... || IsWeakInterface<More>::value);

  /// The base of a count that keeps counts weak handles can observe
  /// (`observable`), or of one that does not.
  template <bool observable>
  using Base =
      std::conditional_t<!observable && AnyWeakCapable<Kept>::value,
                         NotWeakCapable<typename BaseOf<Kept>::type>, typename BaseOf<Kept>::type>;
};

}  // namespace refcount::detail

#endif  // REFCOUNT_COMPONENT_INTERFACES_HPP
