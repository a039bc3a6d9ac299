// CompPtr's lifetimes as stories: every AddRef, Release and destruction of a
// Logged component lands in one log, and each test compares the whole log
// with the story it expects, so a reference taken or given up out of turn
// fails loudly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CaseName.hpp"
#include "CoutCapture.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "search/SearchComp.hpp"

namespace {

using LoggedIComp = IComp<int, int, int>;

/// Logs "ref(a) ", "deref(a) " and "~a " for its AddRefs, Releases and its
/// destruction. Components are named a, b, c, ... in the order they are made.
class Logged final : public AbstractRefCount<LoggedIComp> {
 public:
  Logged() : name(NextName()++) {}

  static std::string& Log() {
    static std::string log;
    return log;
  }
  static void StartAgain() {
    Log().clear();
    NextName() = 'a';
  }

  LoggedIComp* AddRef() override {
    Log() += std::string("ref(") + name + ") ";
    return AbstractRefCount::AddRef();
  }
  void Release() override {
    Log() += std::string("deref(") + name + ") ";
    AbstractRefCount::Release();
  }
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// A link to another component, as in a list: a handle may be a member of
  /// the class it points to.
  CompPtr<Logged> next;

 private:
  ~Logged() override { Log() += std::string("~") + name + " "; }

  static char& NextName() {
    static char next = 'a';
    return next;
  }

  const char name;
};

static_assert(sizeof(CompPtr<SearchIComp>) == sizeof(SearchIComp*), "a handle is one pointer");

class Handle : public testing::Test {
 protected:
  void SetUp() override { Logged::StartAgain(); }

  /// Marks the end of a step in the log.
  static void Step() { Logged::Log() += "| "; }
  static const std::string& Log() { return Logged::Log(); }
};

TEST_F(Handle, MakeCompAdoptsTheFirstReferenceAndTheLastHandleDestroys) {
  {
    const CompPtr<Logged> a = MakeComp<Logged>();
    Step();
  }
  EXPECT_EQ(Log(), "| deref(a) ~a ");
}

/// Copies and moves handles to components into `Target` handles, by
/// construction and by assignment, and returns the log of it.
template <typename Target>
std::string copyAndMoveInto() {
  Logged::StartAgain();
  CompPtr<Logged> a = MakeComp<Logged>();
  CompPtr<Logged> b = MakeComp<Logged>();
  Target copy = a;
  Target moved = std::move(a);
  Logged::Log() += "| ";
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
  EXPECT_EQ(copy, moved);

  copy = b;
  moved = std::move(b);
  Logged::Log() += "| ";
  EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
  EXPECT_EQ(copy, moved);

  copy.Reset();
  moved.Reset();
  return Logged::Log();
}

TEST_F(Handle, ACopyTakesAReferenceAndAMoveTakesNoneAlsoIntoAnInterfaceHandle) {
  constexpr const char* story = "ref(a) | ref(b) deref(a) deref(a) ~a | deref(b) deref(b) ~b ";
  EXPECT_EQ(copyAndMoveInto<CompPtr<Logged>>(), story);
  EXPECT_EQ(copyAndMoveInto<CompPtr<LoggedIComp>>(), story);
}

TEST_F(Handle, AdoptTakesOverAReferenceAndRetainTakesANewOne) {
  auto* const raw = CreateComp<Logged>();
  CompPtr<Logged> retained = CompPtr<Logged>::Retain(raw);
  Step();
  CompPtr<Logged> adopted = CompPtr<Logged>::Adopt(raw);  // CreateComp's reference
  Step();
  retained.Reset();
  Step();
  adopted.Reset();
  EXPECT_EQ(Log(), "ref(a) | | deref(a) | deref(a) ~a ");

  EXPECT_FALSE(CompPtr<Logged>::Adopt(nullptr));
  EXPECT_FALSE(CompPtr<Logged>::Retain(nullptr));
}

TEST_F(Handle, DetachGivesUpOwnershipWithoutARelease) {
  CompPtr<Logged> a = MakeComp<Logged>();
  Logged* const raw = a.Detach();
  EXPECT_FALSE(a);
  Step();
  raw->Release();
  EXPECT_EQ(Log(), "| deref(a) ~a ");
}

TEST_F(Handle, SwapExchangesWhatTwoHandlesHoldAndTouchesNoCount) {
  CompPtr<Logged> a = MakeComp<Logged>();
  CompPtr<Logged> b = MakeComp<Logged>();
  Logged* const first = a.Get();
  Logged* const second = b.Get();

  swap(a, b);
  EXPECT_EQ(a.Get(), second);
  EXPECT_EQ(b.Get(), first);
  a.Swap(b);
  EXPECT_EQ(a.Get(), first);
  EXPECT_EQ(b.Get(), second);
  EXPECT_EQ(Log(), "");
}

struct AliasingAssignment {
  const char* name;
  void (*assign)(CompPtr<Logged>& head);
  const char* story;
};

void PrintTo(const AliasingAssignment& c, std::ostream* os) { *os << c.name; }

class AssignmentOfAnObjectThatOnlyTheOldOneKeepsAlive
    : public Handle,
      public testing::WithParamInterface<AliasingAssignment> {};

TEST_P(AssignmentOfAnObjectThatOnlyTheOldOneKeepsAlive, TakesTheNewReferenceFirst) {
  CompPtr<Logged> head = MakeComp<Logged>();
  head->next = MakeComp<Logged>();  // b lives only through a

  GetParam().assign(head);
  Step();
  EXPECT_EQ(head->Execute(1, 2), 3);
  head.Reset();
  EXPECT_EQ(Log(), GetParam().story);
}

INSTANTIATE_TEST_SUITE_P(
    , AssignmentOfAnObjectThatOnlyTheOldOneKeepsAlive,
    testing::Values(AliasingAssignment{"ByCopy", [](CompPtr<Logged>& head) { head = head->next; },
                                       "ref(b) deref(a) ~a deref(b) | deref(b) ~b "},
                    AliasingAssignment{"ByMove",
                                       [](CompPtr<Logged>& head) { head = std::move(head->next); },
                                       "deref(a) ~a | deref(b) ~b "}),
    CaseName());

TEST_F(Handle, SelfAssignmentKeepsTheObject) {
  CompPtr<Logged> a = MakeComp<Logged>();
  CompPtr<Logged>& alias = a;
  a = alias;
  Step();
  a = std::move(alias);
  Step();
  EXPECT_TRUE(a);
  EXPECT_EQ(Log(), "ref(a) deref(a) | | ");
}

TEST_F(Handle, ComparesByTheObjectHeld) {
  const CompPtr<Logged> a = MakeComp<Logged>();
  const CompPtr<Logged> b = MakeComp<Logged>();
  const CompPtr<LoggedIComp> alsoA = a;
  const CompPtr<Logged> none;

  EXPECT_TRUE(a == alsoA && alsoA == a && a != b && alsoA != b);
  EXPECT_FALSE(a != alsoA || a == b);
  EXPECT_TRUE(none == nullptr && nullptr == none && a != nullptr && nullptr != a);
  EXPECT_FALSE(none != nullptr || nullptr != none || a == nullptr || nullptr == a);
  EXPECT_EQ(none, CompPtr<Logged>());
}

/// A component whose interface is not its first base, so that a pointer to
/// its interface differs from a pointer to the object: ordering by the raw
/// addresses of the two kinds of handle would disagree with `==`.
struct Padding {
  virtual ~Padding() = default;
  Padding() = default;
  Padding(const Padding&) = delete;
  Padding& operator=(const Padding&) = delete;
  int padding = 0;
};

class Offset final : public Padding, public AbstractRefCount<LoggedIComp> {
 public:
  int Execute(int first, int second) override { return first - second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Offset() override = default;
};

/// Where the comparisons of `left` and `right` disagree with each other, one
/// line for each disagreement.
template <typename T, typename U>
std::string disagreements(const CompPtr<T>& left, const CompPtr<U>& right) {
  const bool less = left < right;
  const bool greater = right < left;
  std::string found;
  if ((left == right) != (!less && !greater)) {
    found += "== disagrees with <\n";
  }
  if ((left <= right) != !greater || (left > right) != greater || (left >= right) != !less) {
    found += "<=, > or >= disagrees with <\n";
  }
  return found;
}

TEST(HandleOrder, AgreesWithEqualityAlsoBetweenAComponentHandleAndAnInterfaceHandle) {
  std::vector<CompPtr<Offset>> comps(8);
  std::generate(comps.begin(), comps.end(), [] { return MakeComp<Offset>(); });
  const CompPtr<LoggedIComp> first = comps.front();
  ASSERT_NE(static_cast<void*>(first.Get()), static_cast<void*>(comps.front().Get()))
      << "the interface must not be the component's first base, or the test shows nothing";

  std::string found;
  for (const CompPtr<Offset>& left : comps) {
    const CompPtr<LoggedIComp> leftInterface = left;
    for (const CompPtr<Offset>& right : comps) {
      const CompPtr<LoggedIComp> rightInterface = right;
      found += disagreements(left, right) + disagreements(leftInterface, right) +
               disagreements(leftInterface, rightInterface);
      if ((leftInterface < right) != (left < right)) {
        found += "an interface handle orders other than its component handle\n";
      }
      if ((leftInterface < rightInterface) != (left < right)) {
        found += "interface handles order other than their component handles\n";
      }
    }
  }
  EXPECT_EQ(found, "");
}

/// A hash is as cheap as a pointer's: it reads nothing of the object, and
/// is the same for every handle of its type to the object.
TEST(HandleHash, IsThatOfThePointerHeldAlsoWhereTheInterfaceIsNotTheObjectsStart) {
  const CompPtr<Offset> offset = MakeComp<Offset>();
  const CompPtr<LoggedIComp> interface = offset;
  EXPECT_EQ(std::hash<CompPtr<LoggedIComp>>()(interface),
            std::hash<LoggedIComp*>()(interface.Get()));
  EXPECT_EQ(std::hash<CompPtr<LoggedIComp>>()(interface),
            std::hash<CompPtr<LoggedIComp>>()(offset));
  EXPECT_EQ(std::hash<CompPtr<Offset>>()(offset), std::hash<Offset*>()(offset.Get()));
}

class HandlesInContainers : public Handle {
 protected:
  /// Checks, once the test is done, that the containers gave back every
  /// reference they took and destroyed nothing.
  void TearDown() override {
    std::istringstream story(Log());
    int balance = 0;
    for (std::string event; story >> event;) {
      EXPECT_NE(event.front(), '~') << Log();
      balance += event.rfind("ref(", 0) == 0 ? 1 : 0;
      balance -= event.rfind("deref(", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(balance, 0) << Log();
  }

  const CompPtr<Logged> a = MakeComp<Logged>();
  const CompPtr<Logged> b = MakeComp<Logged>();
  const CompPtr<Logged> c = MakeComp<Logged>();
};

TEST_F(HandlesInContainers, AHashedSetHoldsEachObjectOnce) {
  const std::unordered_set<CompPtr<Logged>> set{a, b, a};
  EXPECT_EQ(set.size(), 2U);
  EXPECT_EQ(set.count(a), 1U);
  EXPECT_EQ(set.count(c), 0U);
  EXPECT_EQ(set.count(CompPtr<Logged>()), 0U);
  EXPECT_EQ(std::hash<CompPtr<Logged>>()(a), std::hash<Logged*>()(a.Get()));
}

TEST_F(HandlesInContainers, AMapFindsAnObjectByItsInterfaceHandle) {
  const std::map<CompPtr<LoggedIComp>, char> names{{a, 'a'}, {b, 'b'}, {c, 'c'}};
  EXPECT_EQ(names.at(b), 'b');
  EXPECT_EQ(names.count(CompPtr<LoggedIComp>(c)), 1U);
  EXPECT_EQ(names.count(nullptr), 0U);
}

TEST_F(HandlesInContainers, SortOrdersAsThePointersDo) {
  std::vector<CompPtr<Logged>> sorted{c, a, b};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                             [](const CompPtr<Logged>& left, const CompPtr<Logged>& right) {
                               return std::less<>()(left.Get(), right.Get());
                             }));
}

/// A component whose constructor takes what only perfect forwarding passes on:
/// a move-only value, and a reference it writes through.
class Constructed final : public AbstractRefCount<LoggedIComp> {
 public:
  Constructed(std::unique_ptr<int> value, int& constructions) : value_(std::move(value)) {
    ++constructions;
  }

  int Execute(int first, int second) override { return *value_ + first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Constructed() override = default;

  std::unique_ptr<int> value_;
};

TEST(Creation, ForwardsConstructorArguments) {
  int constructions = 0;
  const CompPtr<LoggedIComp> made = MakeComp<Constructed>(std::make_unique<int>(40), constructions);
  LoggedIComp* const created = CreateComp<Constructed>(std::make_unique<int>(1), constructions);

  EXPECT_EQ(made->Execute(1, 1), 42);
  EXPECT_EQ(created->Execute(1, 1), 3);
  EXPECT_EQ(constructions, 2);
  created->Release();
}

TEST(HandleToASearch, SurvivesTheResetOfItsFirstHandleAndDiesWithItsLast) {
  const CoutCapture out;
  {
    CompPtr<SearchIComp> comp = MakeComp<SearchComp>();
    const CompPtr<SearchIComp> ref = comp;
    comp->SetVerbose(true);
    comp.Reset();
    std::cout << "reset |";
  }
  std::cout << " end of scope";

  EXPECT_EQ(out.str(),
            "reset |"
            "\n  destroying SearchComp instance"
            "\n  destroying Reference Counted Instance"
            " end of scope");
}

/// A struct that counts its own references and has no virtual function at
/// all: a handle holds any type with AddRef and Release, tracked or not.
struct SelfCounted {
  SelfCounted* AddRef() {
    ++references;
    return this;
  }
  void Release() {
    if (--references == 0) {
      Destroyed().push_back(name);
      delete this;
    }
  }

  static std::vector<std::string>& Destroyed() {
    static std::vector<std::string> destroyed;
    return destroyed;
  }

  std::string name;
  std::atomic<int> references{1};
};

TEST(HandleToAStructWithNoVirtualFunction, IsCopiedMovedSwappedAndKeptInASlot) {
  SelfCounted::Destroyed().clear();
  {
    CompPtr<SelfCounted> first = CompPtr<SelfCounted>::Adopt(new SelfCounted{"first"});
    CompPtr<SelfCounted> copy = first;
    CompPtr<SelfCounted> second = CompPtr<SelfCounted>::Adopt(new SelfCounted{"second"});
    CompPtr<SelfCounted> moved = std::move(copy);
    swap(moved, second);  // moved holds the second, second the first
    second = moved;
    EXPECT_EQ(first->references, 1);
    EXPECT_EQ(second->references, 2);
    moved.Reset();
    CompSlot<SelfCounted> slot{std::move(second)};
    const CompPtr<SelfCounted> loaded = slot.Load();
    EXPECT_TRUE(slot.Visit([](SelfCounted& counted) { EXPECT_EQ(counted.name, "second"); }));
    EXPECT_EQ(slot.Exchange(first), loaded);
    CompPtr<SelfCounted> expected = first;
    EXPECT_TRUE(slot.CompareExchange(expected, nullptr));
    EXPECT_TRUE(SelfCounted::Destroyed().empty()) << "loaded holds the second";
    SelfCounted* const raw = first.Detach();
    EXPECT_EQ(raw->references, 2);
    raw->Release();
  }
  EXPECT_EQ(SelfCounted::Destroyed(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
