// Calls that users' own overloads make with handles, as a table: each row is
// a set of overloads as a user writes them, the argument of one call, and the
// overload the call chooses. Each row is written once for any kind of handle
// and checked twice: with CompPtr and WeakCompPtr, and with std::shared_ptr
// and std::weak_ptr, which must choose the same overload, so that a refusal
// of the library's (a deleted constructor, which still takes part in overload
// resolution) never makes ambiguous, or refused, a call that the peers
// resolve. Overload resolution is the compiler's, so every row is checked
// where the file compiles; tests/CMakeLists.txt compiles it also with the
// other compiler, and in C++17 and C++20.

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "Probe.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"

namespace {

// Two unrelated interfaces, and a component of the first alone.
using AIComp = IComp<int, int, int>;
using BIComp = IComp<long, int, int>;
using X = BasicProbe<AbstractRefCount, AIComp>;

// Three interfaces in a line, each derived from the one before.
struct BaseIComp : IComp<short, int, int> {};
struct MidIComp : BaseIComp {};
struct DerivedIComp : MidIComp {};

// The same for weak handles: two unrelated weak-capable interfaces and a
// component of the first alone; three in a line.
using WAIComp = IWeakComp<int, int, int>;
using WBIComp = IWeakComp<long, int, int>;
using WX = BasicProbe<WeakRefCount, WAIComp>;

struct WBaseIComp : IWeakComp<short, int, int> {};
struct WMidIComp : WBaseIComp {};
struct WDerivedIComp : WMidIComp {};

/// A type of which nothing is known where the overloads are declared.
class Incomplete;

/// What each overload returns, naming what it takes.
template <typename T>
struct ByHandle {};
template <typename T>
struct ByWeakHandle {};
template <typename T>
struct ByValue {};
/// The result of a call that is ambiguous, or chooses a deleted function.
struct NoneChosen {};

/// A widget of a user's own and a reference to it, made from its pointer.
struct Widget {};
struct WidgetRef {
  WidgetRef(Widget* /*widget*/) {}  // NOLINT(*-explicit-*): converts as the user meant
};

/// A user's type that holds any handle of its kind.
template <template <typename> class Strong>
struct AnyHandle {
  template <typename T>
  AnyHandle(const Strong<T>& /*handle*/) {}  // NOLINT(*-explicit-*): converts as the user meant
};

/// What `&task` gives, for a user's `void task();`.
using TaskPointer = void (*)();

/// What `Row::Call` chooses for an argument of type `Argument`.
template <typename Row, typename Argument, typename = void>
struct Chosen {
  using type = NoneChosen;
};
template <typename Row, typename Argument>
struct Chosen<Row, Argument, std::void_t<decltype(Row::Call(std::declval<Argument>()))>> {
  // NOLINTNEXTLINE(*-array-to-pointer-decay): a literal argument decays, as in a user's call
  using type = decltype(Row::Call(std::declval<Argument>()));
};

/// Whether the row chooses what it expects, with the library's handles and
/// with the standard library's.
template <template <template <typename> class, template <typename> class> class Row>
constexpr bool ChoosesAsThePeersDo() {
  using Ours = Row<CompPtr, WeakCompPtr>;
  using Theirs = Row<std::shared_ptr, std::weak_ptr>;
  return std::is_same_v<typename Chosen<Ours, typename Ours::Argument>::type,
                        typename Ours::Expected> &&
         std::is_same_v<typename Chosen<Theirs, typename Theirs::Argument>::type,
                        typename Theirs::Expected>;
}

// ---- The rows ----

template <template <typename> class Strong, template <typename> class Weak>
struct HandleToOneOfTwoInterfaces {
  static ByHandle<AIComp> Call(Strong<AIComp>);
  static ByHandle<BIComp> Call(Strong<BIComp>);
  using Argument = Strong<X>;
  using Expected = ByHandle<AIComp>;
};
static_assert(ChoosesAsThePeersDo<HandleToOneOfTwoInterfaces>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleToOneOfTwoInterfacesTakenByReference {
  static ByHandle<AIComp> Call(const Strong<AIComp>&);
  static ByHandle<BIComp> Call(const Strong<BIComp>&);
  using Argument = Strong<X>&;
  using Expected = ByHandle<AIComp>;
};
static_assert(ChoosesAsThePeersDo<HandleToOneOfTwoInterfacesTakenByReference>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleToTheSameInterface {
  static ByHandle<AIComp> Call(Strong<AIComp>);
  static ByHandle<BIComp> Call(Strong<BIComp>);
  using Argument = Strong<AIComp>;
  using Expected = ByHandle<AIComp>;
};
static_assert(ChoosesAsThePeersDo<HandleToTheSameInterface>());

/// The call could mean the base; a handle to the derived interface is no
/// candidate, though a handle of it is refused where it is named.
template <template <typename> class Strong, template <typename> class Weak>
struct HandleBetweenABaseAndADerivedInterface {
  static ByHandle<BaseIComp> Call(Strong<BaseIComp>);
  static ByHandle<DerivedIComp> Call(Strong<DerivedIComp>);
  using Argument = Strong<MidIComp>;
  using Expected = ByHandle<BaseIComp>;
};
static_assert(ChoosesAsThePeersDo<HandleBetweenABaseAndADerivedInterface>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleToTheNearerOfTwoBases {
  static ByHandle<BaseIComp> Call(Strong<BaseIComp>);
  static ByHandle<MidIComp> Call(Strong<MidIComp>);
  using Argument = Strong<DerivedIComp>;
  using Expected = NoneChosen;  // two conversions by two constructors: neither is better
};
static_assert(ChoosesAsThePeersDo<HandleToTheNearerOfTwoBases>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleToAnInterfaceOrToAnIncompleteType {
  static ByHandle<AIComp> Call(Strong<AIComp>);
  static ByHandle<Incomplete> Call(Strong<Incomplete>);
  using Argument = Strong<X>;
  using Expected = ByHandle<AIComp>;
};
static_assert(ChoosesAsThePeersDo<HandleToAnInterfaceOrToAnIncompleteType>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleOfAnIncompleteType {
  static ByHandle<AIComp> Call(Strong<AIComp>);
  static ByHandle<Incomplete> Call(Strong<Incomplete>);
  using Argument = Strong<Incomplete>;
  using Expected = ByHandle<Incomplete>;
};
static_assert(ChoosesAsThePeersDo<HandleOfAnIncompleteType>());

template <template <typename> class Strong, template <typename> class Weak>
struct NullToTwoHandles {
  static ByHandle<AIComp> Call(Strong<AIComp>);
  static ByHandle<BIComp> Call(Strong<BIComp>);
  using Argument = std::nullptr_t;
  using Expected = NoneChosen;  // ambiguous: either handle can be empty
};
static_assert(ChoosesAsThePeersDo<NullToTwoHandles>());

template <template <typename> class Strong, template <typename> class Weak>
struct WeakHandleToOneOfTwoInterfaces {
  static ByWeakHandle<WAIComp> Call(Weak<WAIComp>);
  static ByWeakHandle<WBIComp> Call(Weak<WBIComp>);
  using Argument = Weak<WX>;
  using Expected = ByWeakHandle<WAIComp>;
};
static_assert(ChoosesAsThePeersDo<WeakHandleToOneOfTwoInterfaces>());

template <template <typename> class Strong, template <typename> class Weak>
struct WeakHandleBetweenABaseAndADerivedInterface {
  static ByWeakHandle<WBaseIComp> Call(Weak<WBaseIComp>);
  static ByWeakHandle<WDerivedIComp> Call(Weak<WDerivedIComp>);
  using Argument = Weak<WMidIComp>;
  using Expected = ByWeakHandle<WBaseIComp>;
};
static_assert(ChoosesAsThePeersDo<WeakHandleBetweenABaseAndADerivedInterface>());

template <template <typename> class Strong, template <typename> class Weak>
struct WeakHandleToAnInterfaceOrToAnIncompleteType {
  static ByWeakHandle<WAIComp> Call(Weak<WAIComp>);
  static ByWeakHandle<Incomplete> Call(Weak<Incomplete>);
  using Argument = Weak<WX>;
  using Expected = ByWeakHandle<WAIComp>;
};
static_assert(ChoosesAsThePeersDo<WeakHandleToAnInterfaceOrToAnIncompleteType>());

template <template <typename> class Strong, template <typename> class Weak>
struct WeakHandleOfAnIncompleteType {
  static ByWeakHandle<WAIComp> Call(Weak<WAIComp>);
  static ByWeakHandle<Incomplete> Call(Weak<Incomplete>);
  using Argument = Weak<Incomplete>;
  using Expected = ByWeakHandle<Incomplete>;
};
static_assert(ChoosesAsThePeersDo<WeakHandleOfAnIncompleteType>());

template <template <typename> class Strong, template <typename> class Weak>
struct WeakHandleFromAHandleOrAHandleToAnotherInterface {
  static ByWeakHandle<WAIComp> Call(Weak<WAIComp>);
  static ByHandle<BIComp> Call(Strong<BIComp>);
  using Argument = Strong<WX>;
  using Expected = ByWeakHandle<WAIComp>;
};
static_assert(ChoosesAsThePeersDo<WeakHandleFromAHandleOrAHandleToAnotherInterface>());

/// A weak handle to a derived interface is no candidate for a handle to the
/// one between, though it is refused where it is named.
template <template <typename> class Strong, template <typename> class Weak>
struct WeakHandleToADerivedInterfaceOrAHandleToABase {
  static ByWeakHandle<WDerivedIComp> Call(Weak<WDerivedIComp>);
  static ByHandle<WBaseIComp> Call(Strong<WBaseIComp>);
  using Argument = Strong<WMidIComp>;
  using Expected = ByHandle<WBaseIComp>;
};
static_assert(ChoosesAsThePeersDo<WeakHandleToADerivedInterfaceOrAHandleToABase>());

template <template <typename> class Strong, template <typename> class Weak>
struct WeakHandleFromAHandleOrAWeakHandleToAnIncompleteType {
  static ByWeakHandle<WAIComp> Call(Weak<WAIComp>);
  static ByWeakHandle<Incomplete> Call(Weak<Incomplete>);
  using Argument = Strong<WX>;
  using Expected = ByWeakHandle<WAIComp>;
};
static_assert(ChoosesAsThePeersDo<WeakHandleFromAHandleOrAWeakHandleToAnIncompleteType>());

/// An interface that a registry's header knows by name alone, and defines
/// further down, as another header would.
struct DeclaredIComp;

template <template <typename> class Strong, template <typename> class Weak>
struct HandleOrWeakHandleOfAnInterfaceOnlyDeclared {
  static ByHandle<DeclaredIComp> Call(const Strong<DeclaredIComp>&);
  static ByWeakHandle<DeclaredIComp> Call(const Weak<DeclaredIComp>&);
  using Argument = Strong<DeclaredIComp>;
  using Expected = ByHandle<DeclaredIComp>;
};
static_assert(ChoosesAsThePeersDo<HandleOrWeakHandleOfAnInterfaceOnlyDeclared>());

// The call above considered a weak handle made from a handle to the
// interface while it was only declared: once defined, it is weak-capable all
// the same.
struct DeclaredIComp : IWeakComp<char, int, int> {};
static_assert(std::is_convertible_v<CompPtr<DeclaredIComp>, WeakCompPtr<DeclaredIComp>>);
static_assert(std::is_convertible_v<std::shared_ptr<DeclaredIComp>, std::weak_ptr<DeclaredIComp>>);

template <template <typename> class Strong, template <typename> class Weak>
struct HandleOrStringViewFromALiteral {
  static ByHandle<AIComp> Call(Strong<AIComp>);
  static ByValue<std::string_view> Call(std::string_view);
  using Argument = decltype("hello");
  using Expected = ByValue<std::string_view>;
};
static_assert(ChoosesAsThePeersDo<HandleOrStringViewFromALiteral>());

template <template <typename> class Strong, template <typename> class Weak>
struct WeakHandleOrStringFromALiteral {
  static ByWeakHandle<WAIComp> Call(Weak<WAIComp>);
  static ByValue<std::string> Call(const std::string&);
  using Argument = decltype("hello");
  using Expected = ByValue<std::string>;
};
static_assert(ChoosesAsThePeersDo<WeakHandleOrStringFromALiteral>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleOrFunctionFromAFunction {
  static ByValue<std::function<void()>> Call(std::function<void()>);
  static ByHandle<AIComp> Call(Strong<AIComp>);
  using Argument = TaskPointer;
  using Expected = ByValue<std::function<void()>>;
};
static_assert(ChoosesAsThePeersDo<HandleOrFunctionFromAFunction>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleOrAUsersReferenceFromItsPointer {
  static ByHandle<AIComp> Call(Strong<AIComp>);
  static ByValue<WidgetRef> Call(WidgetRef);
  using Argument = Widget*;
  using Expected = ByValue<WidgetRef>;
};
static_assert(ChoosesAsThePeersDo<HandleOrAUsersReferenceFromItsPointer>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleOrAUsersHolderOfAnyHandle {
  static ByHandle<BIComp> Call(Strong<BIComp>);
  static ByValue<AnyHandle<Strong>> Call(AnyHandle<Strong>);
  using Argument = Strong<X>;
  using Expected = ByValue<AnyHandle<Strong>>;
};
static_assert(ChoosesAsThePeersDo<HandleOrAUsersHolderOfAnyHandle>());

template <template <typename> class Strong, template <typename> class Weak>
struct HandleToADerivedInterfaceOrAUsersHolderOfAnyHandle {
  static ByHandle<DerivedIComp> Call(Strong<DerivedIComp>);
  static ByValue<AnyHandle<Strong>> Call(AnyHandle<Strong>);
  using Argument = Strong<MidIComp>;
  using Expected = ByValue<AnyHandle<Strong>>;
};
static_assert(ChoosesAsThePeersDo<HandleToADerivedInterfaceOrAUsersHolderOfAnyHandle>());

// Where the library parts from std::shared_ptr: a raw pointer to what a
// handle could hold is refused as an argument too, so that the refusal says
// what to write by copy-initialisation (`CompPtr<I> h = p;`). A second
// overload that takes such a pointer makes the call ambiguous, as it is with
// boost::intrusive_ptr, whose constructor from a raw pointer is implicit;
// std::shared_ptr's is explicit, and chooses the other.
template <template <typename> class Strong, template <typename> class Weak>
struct HandleOrAnyValueFromARawPointerToItsComponent {
  static ByHandle<AIComp> Call(Strong<AIComp>);
  static ByValue<std::any> Call(std::any);
  using Argument = X*;
};
static_assert(std::is_same_v<
              Chosen<HandleOrAnyValueFromARawPointerToItsComponent<CompPtr, WeakCompPtr>, X*>::type,
              NoneChosen>);
static_assert(std::is_same_v<
              Chosen<HandleOrAnyValueFromARawPointerToItsComponent<std::shared_ptr, std::weak_ptr>,
                     X*>::type,
              ByValue<std::any>>);

// ---- The standard library's own overloads and traits ----

/// A handler overloaded on a handle, a string and a number.
template <template <typename> class Strong>
struct Handler {
  ByHandle<AIComp> operator()(Strong<AIComp> /*handle*/) const;
  ByValue<std::string_view> operator()(std::string_view /*text*/) const;
  ByValue<int> operator()(int /*number*/) const;
};

/// The same, its overloads telling apart by what they return, for std::visit,
/// which needs one result type.
template <template <typename> class Strong>
struct Visitor {
  constexpr int operator()(Strong<AIComp> /*handle*/) const { return 1; }
  constexpr int operator()(std::string_view /*text*/) const { return 2; }
  constexpr int operator()(int /*number*/) const { return 3; }
};

template <template <typename> class Strong>
constexpr bool HandlesStringsAsTheStandardLibraryDoes() {
  constexpr std::variant<const char*, int> text = "hello";
  constexpr std::variant<const char*, int> number = 7;
  return std::is_invocable_r_v<ByValue<std::string_view>, Handler<Strong>, const char*> &&
         std::is_constructible_v<std::function<ByValue<std::string_view>(const char*)>,
                                 Handler<Strong>> &&
         std::visit(Visitor<Strong>(), text) == 2 && std::visit(Visitor<Strong>(), number) == 3;
}
static_assert(HandlesStringsAsTheStandardLibraryDoes<CompPtr>());
static_assert(HandlesStringsAsTheStandardLibraryDoes<std::shared_ptr>());

/// Library types that choose a constructor among their alternatives, or ask
/// whether one converts.
template <template <typename> class Strong, template <typename> class Weak>
constexpr bool WrapHandlesAsTheStandardLibraryDoes() {
  return std::is_constructible_v<std::variant<Strong<AIComp>, Strong<BIComp>>, Strong<X>> &&
         std::is_constructible_v<std::variant<Strong<BaseIComp>, Strong<DerivedIComp>>,
                                 Strong<MidIComp>> &&
         std::is_constructible_v<std::variant<Strong<AIComp>, std::string_view>, const char*> &&
         std::is_constructible_v<std::variant<Weak<WAIComp>, Strong<BIComp>>, Strong<WX>> &&
         std::is_convertible_v<Strong<X>, std::optional<Strong<AIComp>>> &&
         !std::is_constructible_v<std::optional<Strong<BIComp>>, Strong<X>> &&
         !std::is_constructible_v<std::optional<Strong<DerivedIComp>>, Strong<MidIComp>> &&
         std::is_convertible_v<std::pair<Strong<X>, int>, std::pair<Strong<AIComp>, int>> &&
         !std::is_constructible_v<std::pair<Strong<BIComp>, int>, Strong<X>, int> &&
         std::is_assignable_v<Strong<AIComp>&, Strong<X>> &&
         !std::is_assignable_v<Strong<DerivedIComp>&, Strong<MidIComp>> &&
         !std::is_assignable_v<Strong<AIComp>&, X*> &&
         std::is_assignable_v<Weak<WAIComp>&, Strong<WX>> &&
         !std::is_assignable_v<Weak<WDerivedIComp>&, Weak<WMidIComp>>;
}
static_assert(WrapHandlesAsTheStandardLibraryDoes<CompPtr, WeakCompPtr>());
static_assert(WrapHandlesAsTheStandardLibraryDoes<std::shared_ptr, std::weak_ptr>());

// ---- Handles between themselves ----

/// Whether `left == right` compiles, and gives a bool.
template <typename L, typename R, typename = void>
struct Compared : std::false_type {};
template <typename L, typename R>
struct Compared<L, R, std::void_t<decltype(std::declval<const L&>() == std::declval<const R&>())>>
    : std::is_same<decltype(std::declval<const L&>() == std::declval<const R&>()), bool> {};

// A handle converts to a handle of its base, never back, and never to an
// unrelated one; handles of one object's interfaces compare, as pointers do.
static_assert(std::is_convertible_v<CompPtr<X>, CompPtr<AIComp>>);
static_assert(std::is_convertible_v<CompPtr<MidIComp>, CompPtr<BaseIComp>>);
static_assert(!std::is_constructible_v<CompPtr<MidIComp>, CompPtr<BaseIComp>>);
static_assert(!std::is_constructible_v<CompPtr<BIComp>, CompPtr<X>>);
static_assert(std::is_convertible_v<WeakCompPtr<WX>, WeakCompPtr<WAIComp>>);
static_assert(std::is_convertible_v<WeakCompPtr<WMidIComp>, WeakCompPtr<WBaseIComp>>);
static_assert(!std::is_constructible_v<WeakCompPtr<WMidIComp>, WeakCompPtr<WBaseIComp>>);
static_assert(!std::is_constructible_v<WeakCompPtr<WBIComp>, WeakCompPtr<WX>>);
static_assert(Compared<CompPtr<X>, CompPtr<AIComp>>::value);
static_assert(Compared<CompPtr<AIComp>, CompPtr<BIComp>>::value);
static_assert(Compared<CompPtr<BaseIComp>, CompPtr<DerivedIComp>>::value);
static_assert(Compared<WeakCompPtr<WX>, WeakCompPtr<WAIComp>>::value);
static_assert(Compared<WeakCompPtr<WAIComp>, WeakCompPtr<WBIComp>>::value);
static_assert(Compared<CompPtr<AIComp>, std::nullptr_t>::value);

}  // namespace
