// A user's own names beside the library's: a translation unit that declares,
// at global scope, names the library uses inside itself (Fatal, Check, the
// helpers of the counts, the handles and the slot), before every public header
// as a header of the user's would, and defines them after, then uses every
// count, handle and the slot. It compiles only while the library keeps its
// helpers in a namespace of its own, and its handles' operators where only an
// argument's lookup finds them: beside a user's own comparison and swap
// templates, the calls below resolve as they would without them.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

// NOLINTBEGIN(*-avoid-non-const-global-variables): a user's globals, on purpose

struct Fatal;
void Check(bool condition);
template <typename T>
struct OneCount;
class InterfacesOf;
template <typename... Ts>
struct InterfaceList;
struct CountProtocol;
template <typename T>
class CountsInFront;
// `extern` keeps this a declaration, so the variable can be named before the library's headers and
// given its one definition after them.
extern int RefCountInFront;
template <typename T, typename U>
struct SlotProtocol;
struct SlotSteps;
template <typename T>
struct WeakCounts;
class WeakAccess;
template <typename T>
bool WeakCapable(const T& value);
// Complete at once, unlike its neighbours: no definition follows the headers for this one.
enum class ContendedCount { low, high };
template <template <typename> class Handle>
struct ComparedByIdentity;
template <typename T>
const void* IdentityOf(const T* object);
int HasOwnCreation(int value);
struct InFrontPlacement;
struct InFrontConstruction;
extern bool IsWeakInterface;
class LocalCount;
struct ThreadBound;
int ThisThread();
extern bool threadChecked;
template <typename T>
void HandOver(T& value);

/// A user's own handle, with comparison and swap templates of its own shape,
/// over a template template parameter as the library's were.
template <typename T>
struct Tagged {
  T value;
};
// Deduction accepts two instances of any one-parameter class template, so this is a candidate for
// comparing two `CompPtr`s as well as two `Tagged`s. The body needs a member `value`, and `T` and
// `U` may differ, as in `Tagged<int>` against `Tagged<long>`.
template <template <typename> class Handle, typename T, typename U>
bool operator==(const Handle<T>& left, const Handle<U>& right) {
  return left.value == right.value;
}
template <template <typename> class Handle, typename T, typename U>
bool operator<(const Handle<T>& left, const Handle<U>& right) {
  return left.value < right.value;
}
template <typename T>
void swap(Tagged<T>& left, Tagged<T>& right) {
  // The qualification matters: for a `T` such as int, a plain `swap` would find only this
  // template, which takes `Tagged` arguments and nothing else.
  std::swap(left.value, right.value);
}

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CountProtocol.hpp"
#include "component/CountsInFront.hpp"
#include "component/CreateComp.hpp"
#include "component/Fatal.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/Interfaces.hpp"
#include "component/LocalRefCount.hpp"
#include "component/SlotProtocol.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"
#include "search/SearchComp.hpp"

#include "CoutCapture.hpp"

// The definitions start only after the library's headers, so a header that defined the same name
// at global scope would meet a redefinition here.
struct Fatal {
  int code = 0;
};
void Check(bool condition) {
  if (!condition) {
    std::cout << "\n  the user's check failed";
  }
}
template <typename T>
struct OneCount {
  T only;
};
class InterfacesOf {};
template <typename... Ts>
struct InterfaceList {};
struct CountProtocol {};
template <typename T>
class CountsInFront {};
int RefCountInFront = 0;
template <typename T, typename U>
struct SlotProtocol {};
struct SlotSteps {};
template <typename T>
struct WeakCounts {};
class WeakAccess {};
template <typename T>
bool WeakCapable(const T& /*value*/) {
  return false;
}
template <template <typename> class Handle>
struct ComparedByIdentity : std::false_type {};
// Null even for a live object, so the last test can tell from the result that this template
// answered the call.
template <typename T>
const void* IdentityOf(const T* /*object*/) {
  return nullptr;
}
int HasOwnCreation(int value) { return value; }
struct InFrontPlacement {};
struct InFrontConstruction {};
bool IsWeakInterface = false;
class LocalCount {};
struct ThreadBound {};
int ThisThread() { return 0; }
bool threadChecked = false;
template <typename T>
void HandOver(T& /*value*/) {}
// This name and the next have no declaration ahead of the headers; they meet whatever the headers
// have already declared.
template <typename T>
constexpr bool HasOneCount = false;
template <typename T>
using EnableIfComparedByIdentity = std::enable_if_t<std::is_void_v<T>, int>;

// NOLINTEND(*-avoid-non-const-global-variables)

namespace {

using std::string_literals::operator""s;

using NameIComp = IComp<std::string, int, int>;
using SizeIComp = IComp<int, const std::string&, int>;
using WeakNameIComp = IWeakComp<std::string, int, int>;

/// An entry on `Count`, named and sized through two interfaces, that says
/// when it is destroyed.
template <template <typename, typename...> class Count, typename Name>
class Entry final : public Count<Name, SizeIComp> {
 public:
  explicit Entry(std::string name) : name_(std::move(name)) {}

  std::string Execute(int /*from*/, int /*to*/) override { return name_; }
  int Execute(const std::string& text, int /*from*/) override {
    return static_cast<int>(text.size());
  }
  // `this->` is required: the base depends on the template parameters, so a bare `verbose` would
  // not be looked up in it.
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  // Private, so an entry can be neither a local variable nor deleted through its own type; it ends
  // through the virtual destructor of its base. The body runs before the bases' destructors, so
  // the entry's name is printed first.
  ~Entry() override {
    if (this->verbose) {
      std::cout << "\n  destroying " << name_;
    }
  }

  std::string name_;
};

using PlainEntry = Entry<AbstractRefCount, NameIComp>;
using WeakEntry = Entry<WeakRefCount, WeakNameIComp>;
using ContendedEntry = Entry<ContendedRefCount, NameIComp>;
using LocalEntry = Entry<LocalRefCount, NameIComp>;

TEST(UsersOwnNames, LeaveEveryCountDestroyingItsComponentAtItsLastRelease) {
  // Declared outside the inner block so that it outlives the handles: the text is read only after
  // they have released their components.
  const CoutCapture out;
  {
    // `CreateComp` returns a raw pointer whose reference the caller must give up. `Adopt` hands
    // that duty to the handle, which is why one release at the end of the block destroys the
    // entry.
    const auto plain = CompPtr<NameIComp>::Adopt(CreateComp<PlainEntry>("plain"s));
    CompPtr<WeakNameIComp> weak = MakeComp<WeakEntry>("weak"s);
    const CompPtr<NameIComp> contended = MakeComp<ContendedEntry>("contended"s);
    const CompPtr<NameIComp> local =
        HandOverComp(CompPtr<NameIComp>(MakeComp<LocalEntry>("local"s)));
    // The braced list needs a single element type, and `weak` holds a different interface from the
    // others, hence the cast.
    for (NameIComp* comp :
         {plain.Get(), static_cast<NameIComp*>(weak.Get()), contended.Get(), local.Get()}) {
      comp->SetVerbose(true);
    }
    const WeakCompPtr<WeakNameIComp> observer = weak;
    // The handle from `Lock` is a temporary that dies with this statement, so it does not keep the
    // entry alive past the `Reset` below.
    ASSERT_EQ(observer.Lock()->Execute(0, 0), "weak");
    weak.Reset();
    EXPECT_FALSE(observer.Lock());
    // Held raw, so the explicit `Release` is what ends it. It was never made verbose, and the
    // expected text has no line for it.
    SearchIComp* const search = CreateComp<SearchComp>();
    search->Release();
  }
  // `weak` goes first, by its `Reset`; the rest follow in reverse order of declaration: local,
  // contended, plain.
  EXPECT_EQ(out.str(),
            "\n  destroying weak\n  destroying Reference Counted Instance"
            "\n  destroying local\n  destroying Reference Counted Instance"
            "\n  destroying contended\n  destroying Reference Counted Instance"
            "\n  destroying plain\n  destroying Reference Counted Instance");
}

TEST(UsersOwnNames, LeaveHandlesComparingOrderingAndHashingByTheObjectTheyHold) {
  const CompPtr<WeakEntry> entry = MakeComp<WeakEntry>("entry"s);
  const CompPtr<NameIComp> name = entry;
  const CompPtr<SizeIComp> size = name.Query<SizeIComp>();
  const CompPtr<NameIComp> other = MakeComp<PlainEntry>("other"s);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->Execute("four", 0), 4);
  // `name` and `size` are handles to different interfaces of one entry, so equality has to follow
  // the object and not the interface type.
  EXPECT_TRUE(name == size && !(name != size) && name != other);
  EXPECT_TRUE(!(name < size) && !(size < name) && name <= size && name >= size);
  // Which of two separate objects orders first is not predictable, so only this is asked: exactly
  // one direction holds.
  EXPECT_TRUE((name < other) != (name > other));
  EXPECT_TRUE(name != nullptr && nullptr != size && CompPtr<SizeIComp>() == nullptr);
  // `entry` converts to `CompPtr<NameIComp>` first, so both calls hash the same handle type.
  EXPECT_EQ(std::hash<CompPtr<NameIComp>>()(name), std::hash<CompPtr<NameIComp>>()(entry));
  EXPECT_EQ((std::set<CompPtr<NameIComp>>{name, other, name}.size()), 2U);

  const WeakCompPtr<WeakNameIComp> weakName = entry;
  const WeakCompPtr<WeakEntry> weakEntry = entry;
  EXPECT_TRUE(weakName == weakEntry && !(weakName < weakEntry) && weakName <= weakEntry);
  EXPECT_TRUE(weakName != nullptr && nullptr == WeakCompPtr<WeakNameIComp>());
  EXPECT_EQ(std::hash<WeakCompPtr<WeakNameIComp>>()(weakName),
            std::hash<WeakCompPtr<WeakNameIComp>>()(weakEntry));
  // Both handles become the same key type and refer to one entry, so the second insertion is a
  // duplicate and the size stays 1.
  EXPECT_EQ((std::unordered_set<WeakCompPtr<WeakNameIComp>>{weakName, weakEntry}.size()), 1U);
}

TEST(UsersOwnNames, LeaveTheSlotLoadingVisitingAndReplacingItsComponent) {
  CompSlot<NameIComp> slot(MakeComp<ContendedEntry>("first"s));
  EXPECT_EQ(slot.Load()->Execute(0, 0), "first");
  // The replacement uses another count than the first entry; the slot depends only on the
  // interface they share.
  slot.Store(MakeComp<PlainEntry>("second"s));
  std::string seen;
  EXPECT_TRUE(slot.Visit([&seen](NameIComp& comp) { seen = comp.Execute(0, 0); }));
  EXPECT_EQ(seen, "second");
  // `Exchange` returns the component that was held and leaves null behind, so the `Load` after it
  // yields an empty handle.
  EXPECT_EQ(slot.Exchange(nullptr)->Execute(0, 0), "second");
  EXPECT_FALSE(slot.Load());
}

TEST(UsersOwnNames, LeaveTheUsersOwnOperatorsAndSwapTheirs) {
  Tagged<int> one{1};
  Tagged<int> two{2};
  // `T` is int and `U` is long: 1 == 1 holds across the two types, and 1 < 2 gives the order.
  EXPECT_TRUE(one == Tagged<long>{1} && one < two);
  swap(one, two);
  EXPECT_EQ(one.value, 2);

  CompPtr<NameIComp> first = MakeComp<PlainEntry>("first"s);
  CompPtr<NameIComp> second = MakeComp<PlainEntry>("second"s);
  // A second handle to the first object, kept so that it can still be recognised after the swap.
  const CompPtr<NameIComp> wasFirst = first;
  // The user's `swap` cannot deduce a `Tagged` from a `CompPtr`, so it is no match for this call.
  swap(first, second);
  EXPECT_TRUE(second == wasFirst && first != wasFirst);
  Check(!(second < wasFirst) && HasOwnCreation(1) == 1 && !IsWeakInterface);
  HandOver(one);
  Check(ThisThread() == 0 && !threadChecked);
  // `first` is not empty here, so a null identity can only come from the user's own template.
  EXPECT_FALSE(WeakCapable(first) || IdentityOf(first.Get()) != nullptr);
}

}  // namespace
