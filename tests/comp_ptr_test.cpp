// CompPtr's lifetimes as stories: every AddRef, Release and destruction of a
// Logged component lands in one log, and each test compares the whole log
// with the story it expects, so a reference taken or given up out of turn
// fails loudly.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "CaseName.hpp"
#include "CoutCapture.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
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

}  // namespace
