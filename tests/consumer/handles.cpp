// Every operation of the handles and the slot, each in a function of its
// own, on components of every count: what a consumer's strictest warnings
// must pass at every optimisation level, tracked and untracked. Compiled,
// never run.

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"

using AddIComp = IComp<int, int, int>;
using ScaleIComp = IComp<long, long, int>;
using NodeIComp = IWeakComp<int, int, int>;

// One object on one count serves two interfaces, which is what lets the queries and conversions
// below go from one handle type to another.
class Adder final : public AbstractRefCount<AddIComp, ScaleIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  // The overloads differ only in the type of `first`, so the argument picks one: on an Adder,
  // Execute(3, 4) adds to 7, while Execute(3L, 4) multiplies to 12.
  long Execute(long first, int second) override { return first * second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  // Private, so neither `delete` on an Adder pointer nor an Adder on the stack compiles outside
  // the class; its end is left to the count.
  ~Adder() override = default;
};

class Shared final : public ContendedRefCount<AddIComp> {
 public:
  int Execute(int first, int second) override { return first - second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Shared() override = default;
};

// Its interface is an IWeakComp rather than an IComp, as the weak handles below need.
class Node final : public WeakRefCount<NodeIComp> {
 public:
  int Execute(int first, int second) override { return first * second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Node() override = default;
};

// ---- CompPtr ----

CompPtr<Adder> make() { return MakeComp<Adder>(); }
// External linkage makes the compiler emit these functions though nothing here calls them; as
// static ones they could be dropped before the optimiser's warnings see them.
CompPtr<Shared> makeShared() { return MakeComp<Shared>(); }
// CreateComp returns a bare pointer that stands for the first reference. Adopt takes that one
// over, where Retain would add a second and leave the first with no owner.
CompPtr<AddIComp> adopt() { return CompPtr<AddIComp>::Adopt(CreateComp<Adder>()); }
CompPtr<AddIComp> retain(AddIComp* comp) { return CompPtr<AddIComp>::Retain(comp); }
CompPtr<AddIComp> copy(const CompPtr<AddIComp>& from) { return from; }
CompPtr<AddIComp> copyConverted(const CompPtr<Adder>& from) { return from; }
// `from` is an lvalue reference, so without std::move this would copy and the caller's handle
// would keep its reference.
CompPtr<AddIComp> move(CompPtr<AddIComp>& from) { return std::move(from); }
CompPtr<AddIComp> moveConverted(CompPtr<Adder>& from) { return std::move(from); }
// Both parameters are references and may name the same handle, so the compiler has to consider
// self-assignment too.
void copyAssign(CompPtr<AddIComp>& to, const CompPtr<AddIComp>& from) { to = from; }
void copyAssignConverted(CompPtr<AddIComp>& to, const CompPtr<Adder>& from) { to = from; }
void moveAssign(CompPtr<AddIComp>& to, CompPtr<AddIComp>& from) { to = std::move(from); }
void moveAssignConverted(CompPtr<AddIComp>& to, CompPtr<Adder>& from) { to = std::move(from); }
void assignNull(CompPtr<AddIComp>& to) { to = nullptr; }
void reset(CompPtr<AddIComp>& handle) { handle.Reset(); }
void swapMember(CompPtr<AddIComp>& left, CompPtr<AddIComp>& right) { left.Swap(right); }
// Unqualified and with no using-declaration for std::swap, so this compiles only through a swap
// that comes with CompPtr.
void swapFree(CompPtr<AddIComp>& left, CompPtr<AddIComp>& right) { swap(left, right); }
AddIComp* detach(CompPtr<AddIComp>& handle) { return handle.Detach(); }
// An Adder answers with a handle that holds a reference of its own; a Shared, which lacks
// ScaleIComp, gives an empty one.
CompPtr<ScaleIComp> query(const CompPtr<AddIComp>& handle) { return handle.Query<ScaleIComp>(); }
int use(const CompPtr<AddIComp>& handle) {
  // The test comes first because an empty handle must not be dereferenced; it yields 0. With an
  // Adder the sum is 3 + 7 + 1 = 11.
  return handle ? handle->Execute(1, 2) + (*handle).Execute(3, 4) + (handle.Get() != nullptr) : 0;
}
bool compare(const CompPtr<AddIComp>& left, const CompPtr<ScaleIComp>& right) {
  // What counts is that each operator compiles for handles of two types. At run time == or !=
  // already settles the answer, and the rest is short-circuited.
  return left == right || left != right || left < right || left > right || left <= right ||
         left >= right || left == nullptr || nullptr != right;
}
std::size_t hash(const CompPtr<AddIComp>& handle) {
  return std::hash<CompPtr<AddIComp>>()(handle) ^ std::hash<const void*>()(handle.Identity());
}

// A handle in a wrapper that ends its life and begins another in the same
// storage, which g++ follows across every call that the handle makes.
void resetOptional(const CompPtr<AddIComp>& from) {
  std::optional<CompPtr<AddIComp>> held{from};
  held.reset();
}
void reassignOptional(const CompPtr<Adder>& from) {
  std::optional<CompPtr<AddIComp>> held;
  // The optional is empty here, so this constructs a handle in place, converted from the Adder's.
  held = from;
  // This assigns to the living handle, which drops its reference. The optional stays engaged
  // around an empty handle, and the reset below still has one to destroy.
  held = CompPtr<AddIComp>();
  held.reset();
}

// ---- WeakCompPtr ----

WeakCompPtr<NodeIComp> observe(const CompPtr<Node>& strong) { return strong; }
WeakCompPtr<NodeIComp> observeRaw(NodeIComp* comp) { return WeakCompPtr<NodeIComp>::Observe(comp); }
WeakCompPtr<NodeIComp> copyWeak(const WeakCompPtr<NodeIComp>& from) { return from; }
WeakCompPtr<NodeIComp> copyWeakConverted(const WeakCompPtr<Node>& from) { return from; }
WeakCompPtr<NodeIComp> moveWeak(WeakCompPtr<NodeIComp>& from) { return std::move(from); }
WeakCompPtr<NodeIComp> moveWeakConverted(WeakCompPtr<Node>& from) { return std::move(from); }
void copyAssignWeak(WeakCompPtr<NodeIComp>& to, const WeakCompPtr<NodeIComp>& from) { to = from; }
void moveAssignWeak(WeakCompPtr<NodeIComp>& to, WeakCompPtr<NodeIComp>& from) {
  to = std::move(from);
}
void assignStrong(WeakCompPtr<NodeIComp>& to, const CompPtr<Node>& from) { to = from; }
void assignNullWeak(WeakCompPtr<NodeIComp>& to) { to = nullptr; }
void resetWeak(WeakCompPtr<NodeIComp>& weak) { weak.Reset(); }
void swapWeak(WeakCompPtr<NodeIComp>& left, WeakCompPtr<NodeIComp>& right) { swap(left, right); }
// The result is empty once the object is gone, so callers must test it before use.
CompPtr<NodeIComp> lock(const WeakCompPtr<NodeIComp>& weak) { return weak.Lock(); }
// While other threads hold references, false may be out of date on return; to use the object, call
// Lock and test its handle.
bool expired(const WeakCompPtr<NodeIComp>& weak) { return weak.Expired(); }
bool compareWeak(const WeakCompPtr<NodeIComp>& left, const WeakCompPtr<Node>& right) {
  return left == right || left < right;
}
std::size_t hashWeak(const WeakCompPtr<NodeIComp>& weak) {
  // The hash stays the same after the object goes, so a weak handle can remain a key in a hashed
  // set.
  return std::hash<WeakCompPtr<NodeIComp>>()(weak);
}

// ---- CompSlot ----

CompPtr<AddIComp> load(const CompSlot<AddIComp>& slot) { return slot.Load(); }
bool visit(const CompSlot<AddIComp>& slot, int& result) {
  // Only the callback writes `result`; if it does not run, the caller's value stays.
  return slot.Visit([&result](AddIComp& comp) { result = comp.Execute(1, 2); });
}
// Taken by value, so the caller decides whether to copy or move its handle in; the std::move then
// passes that handle on without another copy.
void store(CompSlot<AddIComp>& slot, CompPtr<AddIComp> desired) { slot.Store(std::move(desired)); }
CompPtr<AddIComp> exchange(CompSlot<AddIComp>& slot, CompPtr<AddIComp> desired) {
  return slot.Exchange(std::move(desired));
}
// `expected` is a non-const reference, so it must be a named handle, which the slot is able to
// change.
bool compareExchange(CompSlot<AddIComp>& slot, CompPtr<AddIComp>& expected,
                     CompPtr<AddIComp> desired) {
  return slot.CompareExchange(expected, std::move(desired));
}
int aSlotOfItsOwn() {
  const CompSlot<AddIComp> slot(MakeComp<Adder>());
  // No null test is needed, as the slot was built with a component. `loaded` is destroyed before
  // `slot`, after the result, 1 + 2 = 3, has been computed.
  const CompPtr<AddIComp> loaded = slot.Load();
  return loaded->Execute(1, 2);
}
