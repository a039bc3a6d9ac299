// What the handles' constructors tell generic code: every trait, and every
// library type that asks one (std::optional, std::variant, std::pair, an
// enable_if), says that a handle is made exactly where making one compiles,
// and not from a raw pointer, nor from a handle it would have to downcast.
// Most of it is settled when this file compiles; the one test shows generic
// code that asks, choosing the overload that works.

#include <gtest/gtest.h>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "WeakProbe.hpp"
#include "component/CompPtr.hpp"
#include "component/WeakCompPtr.hpp"
#include "search/SearchComp.hpp"

namespace {

using Handle = CompPtr<SearchIComp>;
using Weak = WeakCompPtr<WeakProbeIComp>;

// From a raw pointer: neither handle, directly or in a wrapper.
static_assert(!std::is_constructible_v<Handle, SearchIComp*>);
static_assert(!std::is_convertible_v<SearchIComp*, Handle>);
static_assert(!std::is_constructible_v<Handle, SearchComp*>);
static_assert(!std::is_constructible_v<Weak, WeakProbeIComp*>);
static_assert(!std::is_convertible_v<WeakProbe*, Weak>);
static_assert(!std::is_constructible_v<std::optional<Handle>, SearchIComp*>);
static_assert(!std::is_constructible_v<std::variant<Handle>, SearchIComp*>);
static_assert(!std::is_constructible_v<std::pair<Handle, int>, SearchIComp*, int>);

// Between handles: up from a component to its interface, never down.
static_assert(std::is_convertible_v<CompPtr<SearchComp>, Handle>);
static_assert(!std::is_constructible_v<CompPtr<SearchComp>, const Handle&>);
static_assert(!std::is_constructible_v<CompPtr<SearchComp>, Handle&&>);
static_assert(!std::is_constructible_v<std::optional<CompPtr<SearchComp>>, Handle>);
static_assert(std::is_convertible_v<CompPtr<WeakProbe>, Weak>);
static_assert(std::is_convertible_v<WeakCompPtr<WeakProbe>, Weak>);
static_assert(!std::is_constructible_v<WeakCompPtr<WeakProbe>, const Weak&>);
static_assert(!std::is_constructible_v<WeakCompPtr<WeakProbe>, const CompPtr<WeakProbeIComp>&>);

// A weak handle to what no weak handle can observe, from a handle to it.
static_assert(!std::is_constructible_v<WeakCompPtr<SearchIComp>, const Handle&>);
static_assert(!std::is_convertible_v<Handle, WeakCompPtr<SearchIComp>>);
static_assert(!std::is_constructible_v<std::optional<WeakCompPtr<SearchIComp>>, Handle>);

// What works still says so.
static_assert(std::is_nothrow_move_constructible_v<Handle>);
static_assert(std::is_nothrow_move_constructible_v<Weak>);
static_assert(std::is_constructible_v<Handle, std::nullptr_t>);
static_assert(std::is_constructible_v<std::variant<Handle, int>, CompPtr<SearchComp>>);

/// Generic code that takes a handle where it can, and a raw pointer
/// otherwise: told the truth, it picks the second for a raw pointer.
template <typename T, std::enable_if_t<std::is_constructible_v<Handle, T>, int> = 0>
const char* HowItIsHeld(T&& /*value*/) {
  return "as a handle";
}
template <typename T, std::enable_if_t<!std::is_constructible_v<Handle, T>, int> = 0>
const char* HowItIsHeld(T&& /*value*/) {
  return "as something else";
}

TEST(HandleTraits, TellGenericCodeWhichConversionsCompile) {
  const CompPtr<SearchComp> search = MakeComp<SearchComp>();
  EXPECT_STREQ(HowItIsHeld(search), "as a handle");
  EXPECT_STREQ(HowItIsHeld(search.Get()), "as something else");
  EXPECT_STREQ(HowItIsHeld(nullptr), "as a handle");

  std::optional<Handle> held = search;
  EXPECT_EQ(*held, search);
  held.reset();
}

}  // namespace
