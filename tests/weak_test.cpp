// Weak references as stories: each sequence makes, copies, locks and drops
// weak handles to WeakProbes, and its log ("lock+ " for a Lock that gave a
// strong reference, "lock- " for an empty one, "~a " for a destruction) must
// read exactly as expected. Whether the storage goes back when the last weak
// reference goes, LeakSanitizer and valgrind say in the asan preset and the
// example's valgrind run; the model checker proves it in every interleaving.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CaseName.hpp"
#include "Counts.hpp"
#include "Probe.hpp"
#include "WeakProbe.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"

namespace {

static_assert(sizeof(WeakCompPtr<WeakProbeIComp>) == sizeof(void*), "a weak handle is one pointer");

/// What a sequence writes its story with.
struct Story {
  CompPtr<WeakProbe> Make(char name) { return MakeComp<WeakProbe>(name, log); }

  template <typename I>
  void Lock(const WeakCompPtr<I>& weak) {
    log += weak.Lock() ? "lock+ " : "lock- ";
  }
  template <typename I>
  void Expired(const WeakCompPtr<I>& weak) {
    log += weak.Expired() ? "expired " : "live ";
  }
  void Say(bool truth, const char* what) {
    log += truth ? std::string(what) + " " : "not-" + std::string(what) + " ";
  }
  void Step() { log += "| "; }

  std::string log;
};

struct WeakSequence {
  const char* name;
  void (*run)(Story& story);
  const char* expected;
};

void PrintTo(const WeakSequence& c, std::ostream* os) { *os << c.name; }

using Weak = WeakCompPtr<WeakProbeIComp>;

class WeakSequences : public testing::TestWithParam<WeakSequence> {
 protected:
  void SetUp() override { WeakProbe::destructions = 0; }
};

TEST_P(WeakSequences, TellTheStoryExpected) {
  Story story;
  GetParam().run(story);
  EXPECT_EQ(story.log, GetParam().expected);
}

// NOLINTBEGIN(bugprone-use-after-move): moved-from weak handles are empty, and the stories say so
INSTANTIATE_TEST_SUITE_P(
    , WeakSequences,
    testing::Values(WeakSequence{"ALiveHandleLocksAndTheLastStrongReleaseStillDestroys",
                                 [](Story& s) {
                                   CompPtr<WeakProbe> a = s.Make('a');
                                   const Weak weak = a;
                                   s.Lock(weak);
                                   s.Expired(weak);
                                   a.Reset();
                                   s.Lock(weak);
                                   s.Expired(weak);
                                 },
                                 "lock+ live ~a lock- expired "},
                    WeakSequence{"AnEmptyHandleLocksNothing",
                                 [](Story& s) {
                                   Weak weak;
                                   s.Lock(weak);
                                   s.Expired(weak);
                                   weak = nullptr;
                                   s.Say(weak == nullptr, "empty");
                                   s.Lock(Weak::Observe(nullptr));
                                 },
                                 "lock- expired empty lock- "},
                    WeakSequence{"ALockedReferenceKeepsTheObjectPastItsOtherReferences",
                                 [](Story& s) {
                                   CompPtr<WeakProbe> a = s.Make('a');
                                   const Weak weak = a;
                                   CompPtr<WeakProbeIComp> locked = weak.Lock();
                                   a.Reset();
                                   s.Step();
                                   s.Lock(weak);
                                   locked.Reset();
                                   s.Lock(weak);
                                 },
                                 "| lock+ ~a lock- "},
                    WeakSequence{"WeakOutlivesStrong",
                                 [](Story& s) {
                                   CompPtr<WeakProbe> a = s.Make('a');
                                   Weak weak = a;
                                   a.Reset();
                                   const Weak copy = weak;
                                   weak.Reset();
                                   s.Lock(copy);
                                 },
                                 "~a lock- "},
                    WeakSequence{"StrongOutlivesWeak",
                                 [](Story& s) {
                                   CompPtr<WeakProbe> a = s.Make('a');
                                   { const Weak weak = a; }
                                   s.Step();
                                   a.Reset();
                                 },
                                 "| ~a "},
                    WeakSequence{"ACopyObservesTooAndAMoveLeavesItsSourceEmpty",
                                 [](Story& s) {
                                   CompPtr<WeakProbe> a = s.Make('a');
                                   Weak first = a;
                                   const Weak copy = first;
                                   const Weak moved = std::move(first);
                                   s.Say(first == nullptr, "empty");
                                   s.Say(copy == moved, "equal");
                                   s.Lock(copy);
                                   a.Reset();
                                   s.Lock(moved);
                                 },
                                 "empty equal lock+ ~a lock- "},
                    WeakSequence{"SelfAssignmentKeepsWhatIsObserved",
                                 [](Story& s) {
                                   CompPtr<WeakProbe> a = s.Make('a');
                                   Weak weak = a;
                                   Weak& alias = weak;
                                   weak = alias;
                                   weak = std::move(alias);
                                   s.Lock(weak);
                                   a.Reset();
                                   s.Lock(weak);
                                 },
                                 "lock+ ~a lock- "},
                    WeakSequence{"SwapExchangesWhatIsObserved",
                                 [](Story& s) {
                                   CompPtr<WeakProbe> a = s.Make('a');
                                   const CompPtr<WeakProbe> b = s.Make('b');
                                   Weak toA = a;
                                   Weak toB = b;
                                   swap(toA, toB);
                                   toA.Swap(toB);
                                   swap(toA, toB);
                                   a.Reset();
                                   s.Lock(toA);
                                   s.Lock(toB);
                                 },
                                 "~a lock+ lock- ~b "},
                    WeakSequence{"AComponentHandleConvertsToAnInterfaceHandle",
                                 [](Story& s) {
                                   const CompPtr<WeakProbe> a = s.Make('a');
                                   WeakCompPtr<WeakProbe> toComponent = a;
                                   const Weak copied = toComponent;
                                   const Weak moved = std::move(toComponent);
                                   Weak assigned;
                                   assigned = a;
                                   s.Say(copied.Lock() == a && moved.Lock() == a &&
                                             assigned.Lock() == a,
                                         "same");
                                   s.Say(toComponent == nullptr, "empty");
                                 },
                                 "same empty ~a "},
                    WeakSequence{"HandlesOfOneObjectStayEqualAfterItIsDestroyed",
                                 [](Story& s) {
                                   CompPtr<WeakProbe> a = s.Make('a');
                                   CompPtr<WeakProbe> b = s.Make('b');
                                   const Weak fromHandle = a;
                                   const Weak fromPointer = Weak::Observe(a.Get());
                                   const WeakCompPtr<WeakProbe> ofComponent = a;
                                   const Weak toB = b;
                                   a.Reset();
                                   b.Reset();
                                   s.Say(fromHandle == fromPointer && fromHandle == ofComponent,
                                         "equal");
                                   s.Say(fromHandle != toB && toB != nullptr, "distinct");
                                 },
                                 "~a ~b equal distinct "},
                    WeakSequence{"ObserveTakesARawPointerWhoseReferenceTheCallerHolds",
                                 [](Story& s) {
                                   WeakProbeIComp* raw = CreateComp<WeakProbe>('a', s.log);
                                   const Weak weak = Weak::Observe(raw);
                                   s.Lock(weak);
                                   raw->Release();
                                   s.Lock(weak);
                                 },
                                 "lock+ ~a lock- "}),
    CaseName());
// NOLINTEND(bugprone-use-after-move)

/// What a probe's destructor does with weak references to its own object,
/// with its story's log and a handle outside it to let one escape into.
struct DestructionCase {
  const char* name;
  void (*atDestruction)(WeakProbe& self, Story& story, Weak& outside);
  const char* expected;
};

void PrintTo(const DestructionCase& c, std::ostream* os) { *os << c.name; }

class WeakReferencesInADestructor : public testing::TestWithParam<DestructionCase> {};

TEST_P(WeakReferencesInADestructor, LockNothingAndFreeNothingEarly) {
  Story story;
  Weak outside;
  {
    const CompPtr<WeakProbe> a = story.Make('a');
    a->self = a;
    a->atDestruction = [&story, &outside, fault = GetParam().atDestruction](WeakProbe& self) {
      fault(self, story, outside);
    };
  }
  story.Step();
  story.Lock(outside);
  EXPECT_EQ(story.log, GetParam().expected);
}

/// Makes a weak handle to a dying probe from its `this`, copies it, locks
/// the copy and drops both.
void makeCopyLockAndDrop(WeakProbe& self, Story& story, Weak& /*outside*/) {
  const Weak made = Weak::Observe(&self);
  const Weak copy = made;  // NOLINT(performance-unnecessary-copy-initialization): the case
  story.Lock(copy);
  story.Say(copy == self.self, "equal");
}

INSTANTIATE_TEST_SUITE_P(
    , WeakReferencesInADestructor,
    testing::Values(DestructionCase{"AWeakMemberToItselfLocked",
                                    [](WeakProbe& self, Story& story, Weak& /*outside*/) {
                                      story.Lock(self.self);
                                      story.Expired(self.self);
                                    },
                                    "lock- expired ~a | lock- "},
                    DestructionCase{"AWeakHandleMadeFromThisCopiedLockedAndDropped",
                                    makeCopyLockAndDrop, "lock- equal ~a | lock- "},
                    DestructionCase{"AWeakHandleMadeThereThatOutlivesTheObject",
                                    [](WeakProbe& self, Story& /*story*/, Weak& outside) {
                                      outside = Weak::Observe(&self);
                                      self.self.Reset();
                                    },
                                    "~a | lock- "}),
    CaseName());

/// A node of a tree: it owns its children, and its link to its parent is
/// `Link`, weak or strong.
template <template <typename> class Link>
class Node final : public WeakRefCount<IWeakComp<int, int, int>> {
 public:
  static inline int destructions = 0;  // NOLINT(*-avoid-non-const-global-variables)

  /// Adds a child that links back to this node and returns it.
  CompPtr<Node> AddChild() {
    CompPtr<Node> child = MakeComp<Node>();
    child->parent = CompPtr<Node>::Retain(this);
    children.push_back(child);
    return child;
  }

  int Execute(int /*first*/, int /*second*/) override { return static_cast<int>(children.size()); }
  void SetVerbose(bool on) override { verbose = on; }

  std::vector<CompPtr<Node>> children;
  Link<Node> parent;

 private:
  ~Node() override { ++destructions; }
};

/// Builds a root with two children and a grandchild under each, and returns
/// the root.
template <typename Tree>
CompPtr<Tree> buildTree() {
  CompPtr<Tree> root = MakeComp<Tree>();
  for (int i = 0; i < 2; ++i) {
    root->AddChild()->AddChild();
  }
  return root;
}

TEST(WeakTree, ReleasingTheRootOfATreeWithWeakParentLinksDestroysEveryNodeOnce) {
  using Tree = Node<WeakCompPtr>;
  Tree::destructions = 0;
  CompPtr<Tree> root = buildTree<Tree>();
  const WeakCompPtr<Tree> leaf = root->children[1]->children[0];
  EXPECT_EQ(leaf.Lock()->parent.Lock()->parent.Lock(), root);

  root.Reset();
  EXPECT_EQ(Tree::destructions, 5);
  EXPECT_TRUE(leaf.Expired());
}

/// Resets the parent link of every node below `node`.
template <typename Tree>
void breakParentLinks(Tree& node) {
  for (const CompPtr<Tree>& child : node.children) {
    child->parent.Reset();
    breakParentLinks(*child);
  }
}

TEST(WeakTree, TheSameTreeWithStrongParentLinksKeepsEveryNodeAlive) {
  using Tree = Node<CompPtr>;
  Tree::destructions = 0;
  CompPtr<Tree> root = buildTree<Tree>();
  const WeakCompPtr<Tree> observer = root;

  root.Reset();
  EXPECT_EQ(Tree::destructions, 0) << "a cycle of strong links freed itself";
  EXPECT_FALSE(observer.Expired()) << "the root's children still hold it";

  // The cycles, broken by hand, so that the test itself leaks nothing.
  root = observer.Lock();
  breakParentLinks(*root);
  root.Reset();
  EXPECT_EQ(Tree::destructions, 5);
}

/// A weak-capable component whose interface is not its first base: the counts
/// in front of it would not be in front of its interface.
struct Base {
  virtual ~Base() = default;
  Base() = default;
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;
};

class Misplaced final : public Base, public WeakRefCount<WeakProbeIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Misplaced() override = default;
};

TEST(WeakCountDeathTest, CreationRefusesAComponentWhoseInterfaceIsNotAtItsStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      { CreateComp<Misplaced>()->Release(); },
      "^refcount: a component whose counts stand in front of it must derive from its count first");
}

// ---- A constructor that throws ----
// An observer that registers itself makes a weak handle to its own object in
// its constructor. If the constructor then throws, the object never was: the
// handles made meanwhile must see it gone, and the storage must go back with
// the last of them (LeakSanitizer and AddressSanitizer check that in the asan
// preset).

/// Registers a weak handle to itself, here and, as a member, in itself, then
/// refuses to be constructed.
class Refusing final : public WeakRefCount<WeakProbeIComp> {
 public:
  explicit Refusing(Weak& registry) : self_(Weak::Observe(this)) {
    registry = Weak::Observe(this);
    const CompPtr<WeakProbeIComp> locked = registry.Lock();  // balanced before the throw
    throw std::runtime_error("refused");
  }

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Refusing() override = default;

  Weak self_;
};

struct ThrowingCreation {
  const char* name;
  void (*create)(Weak& registry);
};

void PrintTo(const ThrowingCreation& c, std::ostream* os) { *os << c.name; }

class AConstructorThatThrows : public testing::TestWithParam<ThrowingCreation> {};

TEST_P(AConstructorThatThrows, LeavesItsWeakHandlesExpiredAndTheirStorageToTheLastOfThem) {
  Weak registry;
  EXPECT_THROW(GetParam().create(registry), std::runtime_error);

  EXPECT_TRUE(registry.Expired());
  EXPECT_FALSE(registry.Lock());
  const Weak copy = registry;
  registry.Reset();
  EXPECT_FALSE(copy.Lock());
}

INSTANTIATE_TEST_SUITE_P(
    , AConstructorThatThrows,
    testing::Values(
        ThrowingCreation{"ThroughCreateComp",
                         [](Weak& registry) { static_cast<void>(CreateComp<Refusing>(registry)); }},
        ThrowingCreation{"ThroughMakeComp",
                         [](Weak& registry) { static_cast<void>(MakeComp<Refusing>(registry)); }}),
    CaseName());

/// Keeps a strong reference to itself where its creator cannot see it, then
/// refuses to be constructed: the reference would point at nothing.
class Escaping final : public WeakRefCount<WeakProbeIComp> {
 public:
  explicit Escaping(CompPtr<WeakProbeIComp>& kept) {
    kept = CompPtr<WeakProbeIComp>::Retain(this);
    throw std::runtime_error("refused");
  }

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Escaping() override = default;
};

/// Creates an Escaping, which throws, and keeps what escaped it.
void createOneThatEscapesItsConstructor() {
  CompPtr<WeakProbeIComp> kept;
  try {
    static_cast<void>(CreateComp<Escaping>(kept));
  } catch (const std::runtime_error&) {
  }
  static_cast<void>(kept.Detach());
}

TEST(WeakCountDeathTest, AStrongReferenceThatEscapesAThrowingConstructorEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      createOneThatEscapesItsConstructor(),
      "^refcount: a reference to a component escaped its constructor, which then threw\n$");
}

// ---- A constructor that takes references to itself ----
// A component that registers itself strongly takes a reference to its own
// object while it is constructed. One it keeps counts beside its creator's,
// and one it gives back before it returns leaves the creator's the only one.

/// Takes a reference to itself, and keeps it in `kept` or, if that is null,
/// gives it back at once; it makes a weak handle to itself in `registry` too.
class SelfReferencing final : public WeakRefCount<WeakProbeIComp> {
 public:
  SelfReferencing(std::string& log, Weak& registry, CompPtr<WeakProbeIComp>* kept) : log_(&log) {
    registry = Weak::Observe(this);
    CompPtr<WeakProbeIComp> mine = CompPtr<WeakProbeIComp>::Retain(this);
    log += registry.Lock() ? "lock+ " : "lock- ";
    if (kept != nullptr) {
      *kept = std::move(mine);
    }
  }

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~SelfReferencing() override { *log_ += "~ "; }

  std::string* log_;
};

struct SelfReference {
  const char* name;
  bool kept;
  const char* expected;
};

void PrintTo(const SelfReference& c, std::ostream* os) { *os << c.name; }

class AConstructorThatTakesAReference : public testing::TestWithParam<SelfReference> {};

TEST_P(AConstructorThatTakesAReference, LeavesTheObjectAsManyReferencesAsItKept) {
  std::string log;
  Weak registry;
  CompPtr<WeakProbeIComp> kept;
  CompPtr<WeakProbeIComp> creators =
      MakeComp<SelfReferencing>(log, registry, GetParam().kept ? &kept : nullptr);
  log += registry.Lock() ? "lock+ " : "lock- ";
  creators.Reset();
  log += "| ";
  log += registry.Lock() ? "lock+ " : "lock- ";
  kept.Reset();
  log += registry.Lock() ? "lock+ " : "lock- ";
  EXPECT_EQ(log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , AConstructorThatTakesAReference,
    testing::Values(SelfReference{"AndGivesItBack", false, "lock- lock+ ~ | lock- lock- "},
                    SelfReference{"AndKeepsIt", true, "lock- lock+ | lock+ ~ lock- "}),
    CaseName());

// ---- Made other than by CreateComp ----
// A component whose counts stand in front of it has none when `::new` or a
// declaration makes it: its count's constructor, the first of its code to
// run, ends the process before anything can touch counts that are not there.

template <typename P>
class InFrontCountDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
using InFrontCounts = testing::Types<ContendedProbe, WeakCapableProbe>;
TYPED_TEST_SUITE(InFrontCountDeathTest, InFrontCounts, CountName);

TYPED_TEST(InFrontCountDeathTest, AComponentMadeByGlobalNewEndsTheProcessAsItIsConstructed) {
  EXPECT_DEATH(
      {
        auto* const unallocated = ::new TypeParam;  // NOLINT(*-owning-memory)
        unallocated->AddRef();
      },
      // A tracking build says it first, with the stack.
      "^refcount: a component (whose counts stand in front of it was not made by CreateComp|"
      "constructed other than by CreateComp)");
}

/// The smallest weak-capable component, for its size.
class Empty final : public WeakRefCount<WeakProbeIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Empty() override = default;
};

static_assert(sizeof(void*) != 8 || sizeof(Empty) == 16,
              "on x86-64, a weak-capable component is 16 bytes, as one on AbstractRefCount");

}  // namespace
