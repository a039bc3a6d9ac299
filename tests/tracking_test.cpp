// What a tracking build reports of a leaked reference, as facts: each
// scenario is a small function with a known leak, and the test checks the
// snapshot that the report is made from (class, count, creating function,
// holding function, the unbalanced caller, "inside") rather than its text,
// on every count the model has.
// Each test gives back what it leaked before it ends, so that the run itself
// ends with nothing to report.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Counts.hpp"
#include "Probe.hpp"
#include "ReportText.hpp"
#include "RunTogether.hpp"
#include "TearOff.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/LocalRefCount.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"
#include "tracking/Tracking.hpp"

namespace {

using refcount::tracking::LiveComponent;

/// A component on any of the counts, that can link to another, hold a raw
/// reference to itself, and be given something to do when it is destroyed.
template <template <typename, typename...> class Count, typename I>
class BasicNode final : public Count<I> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { this->verbose = on; }

  /// Takes a reference to itself that nobody gives back.
  void Start() { this->AddRef(); }

  CompPtr<BasicNode> next;
  std::function<void()> atDestruction;

 private:
  ~BasicNode() override {
    if (atDestruction) {
      atDestruction();
    }
  }
};

/// The same count with a public destructor, as its author forgot to hide it.
template <typename Node>
class Careless;
template <template <typename, typename...> class Count, typename I>
class Careless<BasicNode<Count, I>> final : public Count<I> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { this->verbose = on; }
  ~Careless() override = default;
};

/// The same count, for a component that puts a handle to itself into a
/// registry from its constructor, as an observer that registers itself does.
template <typename Node>
class SelfRegistering;
template <template <typename, typename...> class Count, typename I>
class SelfRegistering<BasicNode<Count, I>> final : public Count<I> {
 public:
  SelfRegistering() { Registry().push_back(CompPtr<SelfRegistering>::Retain(this)); }

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { this->verbose = on; }

  static std::vector<CompPtr<SelfRegistering>>& Registry() {
    static std::vector<CompPtr<SelfRegistering>> registry;
    return registry;
  }

 private:
  ~SelfRegistering() override = default;
};

/// The same count, for a component whose constructor throws once it has
/// made a component of its own and taken a reference to itself.
template <typename Node>
class Throwing;
template <template <typename, typename...> class Count, typename I>
class Throwing<BasicNode<Count, I>> final : public Count<I> {
 public:
  Throwing() {
    const CompPtr<Throwing> self = CompPtr<Throwing>::Retain(this);
    throw std::runtime_error("cannot be made");
  }

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  ~Throwing() override = default;

  CompPtr<BasicNode<Count, I>> made_ = MakeComp<BasicNode<Count, I>>();
};

using Node = BasicNode<AbstractRefCount, IComp<int, int, int>>;
using WeakNode = BasicNode<WeakRefCount, IWeakComp<int, int, int>>;
using LocalNode = BasicNode<LocalRefCount, IComp<int, int, int>>;
using Nodes =
    testing::Types<Node, BasicNode<ContendedRefCount, IComp<int, int, int>>, WeakNode, LocalNode>;
/// The nodes whose references threads may share, and slots hold.
using SharedNodes =
    testing::Types<Node, BasicNode<ContendedRefCount, IComp<int, int, int>>, WeakNode>;

/// The live components of class `C` in the snapshot.
template <typename C>
std::vector<LiveComponent> live() {
  std::vector<LiveComponent> found;
  for (LiveComponent& component : refcount::tracking::Snapshot()) {
    if (*component.type == typeid(C)) {
      found.push_back(std::move(component));
    }
  }
  return found;
}

bool mentions(const std::string& text, const char* name) {
  return text.find(name) != std::string::npos;
}

// The scenarios. Not inlined, so that each is a frame of its own at -O2 too.

template <typename N>
[[gnu::noinline]] N* createAndForget() {
  return CreateComp<N>();
}

template <typename N>
[[gnu::noinline]] CompPtr<N>* leakAHandle() {
  return new CompPtr<N>(MakeComp<N>());
}

template <typename N>
[[gnu::noinline]] void fillAndGrow(std::vector<CompPtr<N>>& nodes) {
  nodes.push_back(MakeComp<N>());
  for (int i = 0; i < 40; ++i) {  // reallocates several times, moving the first handle
    nodes.emplace_back();
  }
}

template <typename N>
[[gnu::noinline]] void takeRaw(N* node) {
  node->AddRef();
}
template <typename N>
[[gnu::noinline]] void giveRaw(N* node) {
  node->Release();
}
template <typename N>
[[gnu::noinline]] void takeAndGiveBack(N* node) {
  takeRaw(node);
  giveRaw(node);
}
template <typename N>
[[gnu::noinline]] void takeTwiceGiveOnce(N* node) {
  takeRaw(node);
  takeRaw(node);
  giveRaw(node);
}

template <typename N>
[[gnu::noinline]] void linkInACycle(N*& first, N*& second) {
  const CompPtr<N> a = MakeComp<N>();
  const CompPtr<N> b = MakeComp<N>();
  a->next = b;
  b->next = a;
  first = a.Get();
  second = b.Get();
}

[[gnu::noinline]] CompPtr<WeakNode>* leakALockedHandle(const WeakCompPtr<WeakNode>& weak) {
  return new CompPtr<WeakNode>(weak.Lock());
}

[[gnu::noinline]] WeakNode* lockAndDetach(const WeakCompPtr<WeakNode>& weak) {
  return weak.Lock().Detach();
}

template <typename N>
class Tracking : public testing::Test {};
TYPED_TEST_SUITE(Tracking, Nodes, CountName);

TYPED_TEST(Tracking, NamesACreationReferenceNeverAdoptedNorReleased) {
  auto* const node = createAndForget<TypeParam>();

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 1);
  EXPECT_TRUE(mentions(nodes[0].creator, "createAndForget")) << nodes[0].creator;
  EXPECT_TRUE(nodes[0].creationHeld);
  EXPECT_TRUE(nodes[0].handles.empty());
  ASSERT_EQ(nodes[0].unbalanced.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].unbalanced[0].function, "createAndForget"));
  EXPECT_EQ(nodes[0].unbalanced[0].net, 1);

  node->Release();
  EXPECT_TRUE(live<TypeParam>().empty());
}

TYPED_TEST(Tracking, NamesWhereAHandleLeakedOnTheHeapTookItsReference) {
  CompPtr<TypeParam>* const handle = leakAHandle<TypeParam>();

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  ASSERT_EQ(nodes[0].handles.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].handles[0].function, "leakAHandle"))
      << nodes[0].handles[0].function;
  EXPECT_EQ(nodes[0].handles[0].inside, "");
  EXPECT_FALSE(nodes[0].creationHeld);
  EXPECT_TRUE(nodes[0].unbalanced.empty()) << nodes[0].unbalanced[0].function;

  delete handle;
}

TYPED_TEST(Tracking, FollowsAHandleThroughTheMovesOfAVectorThatGrows) {
  std::vector<CompPtr<TypeParam>> grown;
  fillAndGrow(grown);

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  ASSERT_EQ(nodes[0].handles.size(), 1U) << "a handle that moved was counted twice";
  EXPECT_TRUE(mentions(nodes[0].handles[0].function, "fillAndGrow"));
  EXPECT_TRUE(nodes[0].unbalanced.empty());

  grown.clear();
  EXPECT_TRUE(live<TypeParam>().empty());
}

TYPED_TEST(Tracking, ReportsNothingUnbalancedForARawAddRefGivenBackElsewhere) {
  const CompPtr<TypeParam> held = MakeComp<TypeParam>();
  takeAndGiveBack(held.Get());

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_TRUE(nodes[0].unbalanced.empty()) << nodes[0].unbalanced[0].function;
}

TYPED_TEST(Tracking, NamesTheCallerOfAnUnbalancedRawAddRef) {
  const CompPtr<TypeParam> held = MakeComp<TypeParam>();
  held->Start();

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 2);
  ASSERT_EQ(nodes[0].unbalanced.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].unbalanced[0].function, "Start"))
      << nodes[0].unbalanced[0].function;
  EXPECT_EQ(nodes[0].unbalanced[0].net, 1);

  held->Release();
}

// The same functions take and give raw references under two callers: one
// balances, and its whole subtree is pruned; under the other, what is left is
// the function that took more than it gave back, and the one that gave.
TYPED_TEST(Tracking, PrunesTheCallersThatBalanceAndKeepsThoseThatDoNot) {
  const CompPtr<TypeParam> held = MakeComp<TypeParam>();
  takeAndGiveBack(held.Get());
  takeTwiceGiveOnce(held.Get());

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  ASSERT_EQ(nodes[0].unbalanced.size(), 2U);
  EXPECT_TRUE(mentions(nodes[0].unbalanced[0].function, "giveRaw"));
  EXPECT_EQ(nodes[0].unbalanced[0].net, -1);
  EXPECT_TRUE(mentions(nodes[0].unbalanced[1].function, "takeRaw"));
  EXPECT_EQ(nodes[0].unbalanced[1].net, 2);

  held->Release();
}

TYPED_TEST(Tracking, NamesTheHandlesOfACycleAsInsideEachOther) {
  TypeParam* first = nullptr;
  TypeParam* second = nullptr;
  linkInACycle(first, second);

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 2U);
  const std::string firstName = " #" + std::to_string(nodes[0].serial);
  const std::string secondName = " #" + std::to_string(nodes[1].serial);
  ASSERT_EQ(nodes[0].handles.size(), 1U);
  ASSERT_EQ(nodes[1].handles.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].handles[0].inside, secondName.c_str()))
      << nodes[0].handles[0].inside;
  EXPECT_TRUE(mentions(nodes[1].handles[0].inside, firstName.c_str()))
      << nodes[1].handles[0].inside;
  EXPECT_TRUE(mentions(nodes[0].handles[0].function, "linkInACycle"));

  const CompPtr<TypeParam> keep = CompPtr<TypeParam>::Retain(first);
  first->next.Reset();  // breaks the cycle; keep holds the first
}

TYPED_TEST(Tracking, KeepsWhereAHandleTookItsReferenceWhenSwappedWithItself) {
  CompPtr<TypeParam>* const handle = leakAHandle<TypeParam>();
  handle->Swap(*handle);
  swap(*handle, *handle);

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  ASSERT_EQ(nodes[0].handles.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].handles[0].function, "leakAHandle"))
      << nodes[0].handles[0].function;

  delete handle;
}

/// The ways a handle takes a new reference of its own to a live object.
template <typename N>
std::vector<std::pair<const char*, std::function<CompPtr<N>(N*)>>> newReferences() {
  std::vector<std::pair<const char*, std::function<CompPtr<N>(N*)>>> ways{
      {"Retain", [](N* node) { return CompPtr<N>::Retain(node); }},
      {"a copy of a retained handle",
       [](N* node) {
         const CompPtr<N> retained = CompPtr<N>::Retain(node);
         return CompPtr<N>(retained);
       }},
  };
  if constexpr (refcount::detail::IsWeakInterface<N>::value) {
    ways.emplace_back("Lock", [](N* node) { return WeakCompPtr<N>::Observe(node).Lock(); });
  }
  return ways;
}

/// Checks that the one live `N` is held by one handle and by the creation
/// reference that nobody adopted.
template <typename N>
void expectTheCreationReferenceHeldBesideAHandle() {
  const std::vector<LiveComponent> nodes = live<N>();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 2);
  EXPECT_EQ(nodes[0].handles.size(), 1U);
  EXPECT_TRUE(nodes[0].creationHeld);
  ASSERT_EQ(nodes[0].unbalanced.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].unbalanced[0].function, "createAndForget"));
}

// A reference taken by a new handle is that handle's: the creation reference
// that nobody adopted is still the one that leaks.
TYPED_TEST(Tracking, NamesACreationReferenceNeverAdoptedWhateverNewReferencesHandlesTake) {
  for (const auto& [way, take] : newReferences<TypeParam>()) {
    SCOPED_TRACE(way);
    auto* const node = createAndForget<TypeParam>();
    CompPtr<TypeParam> taken = take(node);
    expectTheCreationReferenceHeldBesideAHandle<TypeParam>();
    taken.Reset();
    node->Release();
  }
}

// Its constructor takes a reference to it, so the table must know it before:
// starting at 1 once constructed, the table let its count reach 0 while it
// lived, left it out of its snapshots, and stopped its last Release.
TYPED_TEST(Tracking, CountsTheReferencesThatAComponentsConstructorTakesToIt) {
  using Registered = SelfRegistering<TypeParam>;
  CompPtr<Registered> made = MakeComp<Registered>();

  std::vector<LiveComponent> nodes = live<Registered>();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 2);
  EXPECT_EQ(nodes[0].handles.size(), 2U);
  EXPECT_FALSE(nodes[0].creationHeld);

  made.Reset();  // the registry keeps it
  nodes = live<Registered>();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 1);
  ASSERT_EQ(nodes[0].handles.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].handles[0].function, "SelfRegistering"))
      << nodes[0].handles[0].function;

  Registered::Registry().clear();  // its last reference
  EXPECT_TRUE(live<Registered>().empty());
}

// Nobody ever held it, and CreateComp gives its memory back: no fault, and
// nothing left in the table, of it or of the component it had made.
TYPED_TEST(Tracking, ExcusesAComponentWhoseConstructorThrowsInsideCreateComp) {
  EXPECT_THROW(static_cast<void>(MakeComp<Throwing<TypeParam>>()), std::runtime_error);

  EXPECT_TRUE(live<Throwing<TypeParam>>().empty());
  EXPECT_TRUE(live<TypeParam>().empty());
}

/// A component with an operator new of its own, which CreateComp must call,
/// and whose constructor registers it.
class OwnAllocation final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  OwnAllocation() { Registry().push_back(CompPtr<OwnAllocation>::Retain(this)); }

  static void* operator new(std::size_t size) {
    ++Allocated();
    return ::operator new(size);
  }
  static void operator delete(void* memory) { ::operator delete(memory); }

  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  static std::vector<CompPtr<OwnAllocation>>& Registry() {
    static std::vector<CompPtr<OwnAllocation>> registry;
    return registry;
  }
  static int& Allocated() {
    static int allocated = 0;
    return allocated;
  }

 private:
  ~OwnAllocation() override = default;
};

TEST(Tracking, CountsTheReferencesThatTheConstructorOfAComponentWithItsOwnNewTakesToIt) {
  CompPtr<OwnAllocation> made = MakeComp<OwnAllocation>();
  EXPECT_EQ(OwnAllocation::Allocated(), 1) << "CreateComp bypassed the class's operator new";

  const std::vector<LiveComponent> nodes = live<OwnAllocation>();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 2);
  EXPECT_EQ(nodes[0].handles.size(), 2U);

  made.Reset();
  OwnAllocation::Registry().clear();
  EXPECT_TRUE(live<OwnAllocation>().empty());
}

// A component whose destructor waits for another thread that takes and gives
// up references of its own, as one that stops its worker does: the last
// Release must not hold the table while the destructors run.
template <typename N>
class TrackingAcrossThreads : public testing::Test {};
TYPED_TEST_SUITE(TrackingAcrossThreads, SharedNodes, CountName);

TYPED_TEST(TrackingAcrossThreads, LetsADestructorWaitForAThreadThatUsesComponents) {
  const CompPtr<TypeParam> other = MakeComp<TypeParam>();
  bool workerFinished = false;
  CompPtr<TypeParam> owner = MakeComp<TypeParam>();
  owner->atDestruction = [&other, &workerFinished] {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([other, done = std::move(done)]() mutable {
      const CompPtr<TypeParam> copy = other;  // NOLINT(performance-unnecessary-copy-initialization)
      done.set_value();
    });
    workerFinished = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (workerFinished) {
      worker.join();
    } else {
      worker.detach();  // it finishes once the table is let go
    }
  };

  owner.Reset();
  EXPECT_TRUE(workerFinished) << "the worker could not take a reference while a destructor ran";
}

// A thread's stacks have no main: the tree starts at the thread's own
// function, not in the C library or the standard library that started it.
TEST(TrackingReport, DrawsTheTreeOfAThreadFromTheThreadsOwnFunction) {
  const CompPtr<Node> held = MakeComp<Node>();
  std::thread([&held] { takeRaw(held.Get()); }).join();

  const std::string text = reportText();
  const std::string heading = "do not balance, by caller, with the net count of each:\n";
  const std::size_t tree = text.find(heading);
  ASSERT_NE(tree, std::string::npos) << text;
  std::istringstream lines(text.substr(tree + heading.size()));
  std::string root;
  std::string callee;
  std::getline(lines, root);
  std::getline(lines, callee);
  EXPECT_EQ(root.rfind("    +1 ", 0), 0U) << text;
  EXPECT_TRUE(mentions(root, "tracking_test.cpp:")) << text;
  EXPECT_EQ(callee.rfind("      +1 ", 0), 0U) << text;
  EXPECT_TRUE(mentions(callee, "takeRaw")) << text;

  held->Release();
}

template <typename N>
[[gnu::noinline]] void forgetful(N* node) {
  takeRaw(node);
}

// The same function called before and after the one that leaks, from the
// same caller: the tree shows the line of the call on the leaking path.
TEST(TrackingReport, NamesTheLineOfTheCallThatLeaksAmongCallsOfTheSameFunction) {
  const CompPtr<Node> held = MakeComp<Node>();
  takeAndGiveBack(held.Get());
  const int leakingLine = __LINE__ + 1;
  forgetful(held.Get());
  takeAndGiveBack(held.Get());

  const std::string text = reportText();
  const std::string call = "tracking_test.cpp:" + std::to_string(leakingLine) + "\n";
  const std::size_t caller = text.find(call);
  ASSERT_NE(caller, std::string::npos) << "not the line of the call of forgetful:\n" << text;
  const std::size_t callee = caller + call.size();
  const std::string next = text.substr(callee, text.find('\n', callee) - callee);
  EXPECT_TRUE(mentions(next, "+1 ") && mentions(next, "forgetful")) << text;

  held->Release();
}

/// A component with two interfaces on any of the counts.
template <template <typename, typename...> class Count, typename First, typename Second>
class BasicDual final : public Count<First, Second> {
 public:
  int Execute(int first, int second) override { return first + second; }
  long Execute(long first, int second) override { return first * second; }
  void SetVerbose(bool on) override { this->verbose = on; }

 private:
  ~BasicDual() override = default;
};

using PlainDual = BasicDual<AbstractRefCount, IComp<int, int, int>, IComp<long, long, int>>;
using Duals =
    testing::Types<PlainDual,
                   BasicDual<ContendedRefCount, IComp<int, int, int>, IComp<long, long, int>>,
                   BasicDual<WeakRefCount, IWeakComp<int, int, int>, IWeakComp<long, long, int>>,
                   BasicDual<LocalRefCount, IComp<int, int, int>, IComp<long, long, int>>>;

struct DualName {
  template <typename D>
  static std::string GetName(int index) {
    static const std::array<const char*, 4> names{"AbstractRefCount", "ContendedRefCount",
                                                  "WeakRefCount", "LocalRefCount"};
    return names.at(static_cast<std::size_t>(index));
  }
};

template <typename D>
class TrackingSeveralInterfaces : public testing::Test {};
TYPED_TEST_SUITE(TrackingSeveralInterfaces, Duals, DualName);

TYPED_TEST(TrackingSeveralInterfaces, CountsOneObjectWhateverInterfacesItsHandlesHold) {
  const CompPtr<TypeParam> whole = MakeComp<TypeParam>();
  const CompPtr<IComp<int, int, int>> first = whole;
  CompPtr<IComp<long, long, int>> second = first.template Query<IComp<long, long, int>>();
  second->AddRef();
  second->Release();

  const std::vector<LiveComponent> duals = live<TypeParam>();
  ASSERT_EQ(duals.size(), 1U);
  EXPECT_EQ(duals[0].count, 3);
  EXPECT_EQ(duals[0].handles.size(), 3U);
  EXPECT_TRUE(duals[0].unbalanced.empty()) << duals[0].unbalanced[0].function;
  EXPECT_FALSE(duals[0].creationHeld);

  second.Reset();
  EXPECT_EQ(live<TypeParam>()[0].count, 2);
}

TEST(TrackingSeveralInterfaces, ReportNamesTheClassOnceWhateverInterfacesHoldIt) {
  const CompPtr<PlainDual> whole = MakeComp<PlainDual>();
  const CompPtr<IComp<int, int, int>> first = whole;
  const CompPtr<IComp<long, long, int>> second = whole;

  // Only this class's entries: a static of another test may be alive too.
  const std::string text = reportText();
  const std::string summary = text.substr(0, text.find('\n'));
  EXPECT_TRUE(mentions(summary, "1 (anonymous namespace)::BasicDual<AbstractRefCount")) << text;
  std::istringstream lines(text);
  int entries = 0;
  for (std::string line; std::getline(lines, line);) {
    entries += mentions(line, "BasicDual<AbstractRefCount") && mentions(line, " #") ? 1 : 0;
  }
  EXPECT_EQ(entries, 1) << "one entry, named once:\n" << text;
}

TEST(TrackingWeak, NamesWhereALockedHandleLeakedAsACopyWould) {
  const CompPtr<WeakNode> strong = MakeComp<WeakNode>();
  CompPtr<WeakNode>* const locked = leakALockedHandle(WeakCompPtr<WeakNode>(strong));

  const std::vector<LiveComponent> nodes = live<WeakNode>();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 2);
  ASSERT_EQ(nodes[0].handles.size(), 2U);
  EXPECT_EQ(std::count_if(nodes[0].handles.begin(), nodes[0].handles.end(),
                          [](const refcount::tracking::Holding& holding) {
                            return mentions(holding.function, "leakALockedHandle");
                          }),
            1);
  EXPECT_TRUE(nodes[0].unbalanced.empty()) << nodes[0].unbalanced[0].function;

  delete locked;
}

TEST(TrackingWeak, NamesTheCallerOfALockedReferenceDetachedAndNeverReleased) {
  const CompPtr<WeakNode> strong = MakeComp<WeakNode>();
  WeakNode* const raw = lockAndDetach(WeakCompPtr<WeakNode>(strong));

  const std::vector<LiveComponent> nodes = live<WeakNode>();
  ASSERT_EQ(nodes.size(), 1U);
  ASSERT_EQ(nodes[0].unbalanced.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].unbalanced[0].function, "lockAndDetach"))
      << nodes[0].unbalanced[0].function;
  EXPECT_EQ(nodes[0].unbalanced[0].net, 1);

  raw->Release();
}

// ---- A slot's references ----

template <typename N>
[[gnu::noinline]] CompSlot<N>* storeIntoALeakedSlot() {
  auto* const slot = new CompSlot<N>();
  slot->Store(MakeComp<N>());
  return slot;
}

template <typename N>
[[gnu::noinline]] CompPtr<N>* leakALoadedHandle(const CompSlot<N>& slot) {
  return new CompPtr<N>(slot.Load());
}

template <typename N>
[[gnu::noinline]] CompPtr<N>* leakAHandleTakenInsideAVisit(const CompSlot<N>& slot) {
  CompPtr<N>* leaked = nullptr;
  slot.Visit([&leaked](N& node) { leaked = new CompPtr<N>(CompPtr<N>::Retain(&node)); });
  return leaked;
}

/// Loads from several threads at once, as readers of a configuration do, and
/// gives every reference back.
template <typename N>
void loadFromThreads(const CompSlot<N>& slot) {
  runTogether(4, [&slot](int /*thread*/) {
    for (int i = 0; i < 200; ++i) {
      const CompPtr<N> loaded = slot.Load();
      ASSERT_TRUE(loaded);
    }
  });
}

template <typename N>
[[gnu::noinline]] void offerAgainAndFail(CompSlot<N>& slot) {
  CompPtr<N> other = MakeComp<N>();
  ASSERT_FALSE(slot.CompareExchange(other, slot.Load()));
}

TYPED_TEST(TrackingAcrossThreads, NamesTheSlotThatHoldsAComponentAndWhereItWasStored) {
  CompSlot<TypeParam>* const slot = storeIntoALeakedSlot<TypeParam>();
  loadFromThreads(*slot);
  offerAgainAndFail(*slot);

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  ASSERT_EQ(nodes[0].handles.size(), 1U) << "every reference the slot holds is one holder";
  const refcount::tracking::Holding& held = nodes[0].handles[0];
  EXPECT_TRUE(held.bySlot);
  EXPECT_TRUE(mentions(held.function, "storeIntoALeakedSlot")) << held.function;
  EXPECT_EQ(held.references, nodes[0].count) << "the slot holds every reference there is";
  EXPECT_TRUE(nodes[0].unbalanced.empty()) << nodes[0].unbalanced[0].function;
  EXPECT_FALSE(nodes[0].creationHeld);
  const std::string text = reportText();
  EXPECT_TRUE(mentions(text, "  held by a CompSlot at 0x")) << text;
  EXPECT_TRUE(mentions(text, "stored at\n")) << text;

  delete slot;
  EXPECT_TRUE(live<TypeParam>().empty());
}

TYPED_TEST(TrackingAcrossThreads, NamesTheReaderOfAHandleLoadedFromASlotOrTakenInsideAVisit) {
  const CompSlot<TypeParam> slot{MakeComp<TypeParam>()};
  loadFromThreads(slot);
  CompPtr<TypeParam>* const loaded = leakALoadedHandle(slot);
  CompPtr<TypeParam>* const visited = leakAHandleTakenInsideAVisit(slot);

  const std::vector<LiveComponent> nodes = live<TypeParam>();
  ASSERT_EQ(nodes.size(), 1U);
  const auto heldBy = [&nodes](const char* function) {
    return std::count_if(nodes[0].handles.begin(), nodes[0].handles.end(),
                         [function](const refcount::tracking::Holding& holding) {
                           return !holding.bySlot && mentions(holding.function, function);
                         });
  };
  EXPECT_EQ(heldBy("leakALoadedHandle"), 1);
  // The visitor's own lambda took the other one, and is named for it.
  EXPECT_EQ(heldBy(""), 2) << "the handles, not the slot, hold what was loaded and retained";
  EXPECT_EQ(nodes[0].handles.size(), 3U) << "the two handles and the slot";
  EXPECT_TRUE(nodes[0].unbalanced.empty()) << nodes[0].unbalanced[0].function;

  delete loaded;
  delete visited;
}

/// A type that counts its own references, untracked, as any type with
/// AddRef and Release may, and holds a handle to a tracked component.
class OwnCount {
 public:
  OwnCount* AddRef() {
    ++references_;
    return this;
  }
  void Release() {
    if (--references_ == 0) {
      delete this;
    }
  }

  CompPtr<Node> held = MakeComp<Node>();

 private:
  virtual ~OwnCount() = default;

  std::atomic<int> references_{1};
};

TEST(TrackingSlot, AHandleGivenUpByAComponentTheSlotGivesUpIsTheHandles) {
  auto* const slot = new CompSlot<OwnCount>(CompPtr<OwnCount>::Adopt(new OwnCount));
  delete slot;
  CompSlot<OwnCount> visited{CompPtr<OwnCount>::Adopt(new OwnCount)};
  // The visitor's paid reference is the last one.
  visited.Visit([&visited](OwnCount& /*own*/) { visited.Store(nullptr); });
  EXPECT_TRUE(live<Node>().empty());
}

// ---- Tear-offs ----

/// A document whose printer is a member of its own, inside its memory, or
/// apart from it on the heap, as a tear-off made on demand is.
template <bool inside>
class Document final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// The printer, with a reference to the document.
  IPrinter* Printer() {
    if constexpr (inside) {
      return member_.AddRef();
    } else {
      if (!apart_) {
        apart_ = std::make_unique<DocumentPrinter>(*this);
      }
      return apart_->AddRef();
    }
  }

 private:
  ~Document() override = default;

  DocumentPrinter member_{*this};
  std::unique_ptr<DocumentPrinter> apart_;
};

template <typename D>
class TrackingTearOff : public testing::Test {};
using Documents = testing::Types<Document<true>, Document<false>>;
struct PrinterPlace {
  template <typename D>
  static std::string GetName(int index) {
    return index == 0 ? "InsideItsComponent" : "ApartFromItsComponent";
  }
};
TYPED_TEST_SUITE(TrackingTearOff, Documents, PrinterPlace);

template <typename D>
[[gnu::noinline]] CompPtr<IPrinter>* leakACopyOfAPrinter(const CompPtr<IPrinter>& printer) {
  return new CompPtr<IPrinter>(printer);
}

/// Copies `printer` into every kind of holder, through moves, a swap and a
/// slot, and checks the references of its document, the one `D` alive.
template <typename D>
void holdInEveryWay(const CompPtr<IPrinter>& printer) {
  CompPtr<IPrinter> copy = printer;
  std::vector<CompPtr<IPrinter>> printers;
  printers.push_back(std::move(copy));
  for (int i = 0; i < 20; ++i) {  // reallocates, moving the copy
    printers.push_back(printers.front());
  }
  CompPtr<IPrinter> other;
  other.Swap(printers.front());
  CompSlot<IPrinter> slot{std::move(other)};
  const CompPtr<IPrinter> loaded = slot.Load();
  EXPECT_EQ(loaded->Print(), 3);
  EXPECT_EQ(live<D>()[0].count, 24);
}

// The handles to the printer hold the document's references: a handle the
// table learnt of by its copy is followed through its moves, a swap and a
// slot, and named where its reference was taken.
TYPED_TEST(TrackingTearOff, FollowsTheHandlesOfAnInterfaceObjectThatForwardsItsCount) {
  const CompPtr<TypeParam> document = MakeComp<TypeParam>();
  CompPtr<IPrinter> printer = CompPtr<IPrinter>::Adopt(document->Printer());
  holdInEveryWay<TypeParam>(printer);
  CompPtr<IPrinter>* const leaked = leakACopyOfAPrinter<TypeParam>(printer);
  printer.Reset();

  const std::vector<LiveComponent> documents = live<TypeParam>();
  ASSERT_EQ(documents.size(), 1U);
  EXPECT_EQ(documents[0].count, 2);
  ASSERT_EQ(documents[0].handles.size(), 2U) << "the document's own handle, and the leaked copy";
  EXPECT_TRUE(documents[0].unbalanced.empty()) << documents[0].unbalanced[0].function;
  // Taken by the printer's own AddRef, which the copy called.
  const std::string text = reportText();
  EXPECT_TRUE(mentions(text, "1 CompPtr at 0x")) << text;
  EXPECT_TRUE(mentions(text, "leakACopyOfAPrinter")) << text;
  delete leaked;
  EXPECT_EQ(live<TypeParam>()[0].count, 1);
}

// A printer's handle adopted and stored in a slot before any handle counted
// through it: the references the slot hands out through it are the
// document's, the table learns so from the first that a handle gives up,
// and a correct raw pair on the document is no fault.
TYPED_TEST(TrackingTearOff, LearnsAPrinterWhoseHandleASlotHeldFirst) {
  const CompPtr<TypeParam> document = MakeComp<TypeParam>();
  auto* const slot = new CompSlot<IPrinter>(CompPtr<IPrinter>::Adopt(document->Printer()));
  loadFromThreads(*slot);
  takeAndGiveBack(document.Get());
  const CompPtr<IPrinter> kept = slot->Load();
  delete slot;

  const std::vector<LiveComponent> documents = live<TypeParam>();
  ASSERT_EQ(documents.size(), 1U);
  EXPECT_EQ(documents[0].count, 2);
  EXPECT_EQ(
      std::count_if(documents[0].handles.begin(), documents[0].handles.end(),
                    [](const refcount::tracking::Holding& holding) { return !holding.bySlot; }),
      2)
      << "the document's handle and the printer's it was loaded into";
  takeAndGiveBack(document.Get());
}

// A printer's handle adopted and stored in a slot before any handle counted
// through it, and the slot destroyed with no reader's load: the slot gives up
// the reference the table never listed as a holder of the document's would,
// and the document, and a correct raw pair on it, are as they were.
TYPED_TEST(TrackingTearOff, LetsASlotGoThatHeldAPrintersHandleOfWhichTheTableKnewNothing) {
  const CompPtr<TypeParam> document = MakeComp<TypeParam>();
  delete new CompSlot<IPrinter>(CompPtr<IPrinter>::Adopt(document->Printer()));
  takeAndGiveBack(document.Get());

  const std::vector<LiveComponent> documents = live<TypeParam>();
  ASSERT_EQ(documents.size(), 1U);
  EXPECT_EQ(documents[0].count, 1);
  EXPECT_EQ(documents[0].handles.size(), 1U);
  EXPECT_TRUE(documents[0].unbalanced.empty()) << documents[0].unbalanced[0].function;
}

/// A document whose printer is made on demand, in storage that every such
/// document shares, one printer at a time, and ends at its own last Release,
/// before its document: the next document's printer has the ended one's
/// address.
class Pamphlet final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// A printer of its own, with a reference to the pamphlet.
  IPrinter* Printer() { return (new (storage.data()) OnDemand(*this))->AddRef(); }

 private:
  class OnDemand final : public IPrinter {
   public:
    explicit OnDemand(Pamphlet& pamphlet) : pamphlet_(pamphlet) {}

    IPrinter* AddRef() override {
      ++references_;
      pamphlet_.AddRef();
      return this;
    }
    void Release() override {
      Pamphlet& pamphlet = pamphlet_;
      if (--references_ == 0) {
        this->~OnDemand();
      }
      pamphlet.Release();
    }
    int Print() override { return pamphlet_.Execute(1, 2); }

   private:
    Pamphlet& pamphlet_;
    int references_ = 0;
  };

  ~Pamphlet() override = default;

  // NOLINTNEXTLINE(*-avoid-non-const-global-variables): the printers' one place
  alignas(OnDemand) static inline std::array<unsigned char, sizeof(OnDemand)> storage{};
};

// The address of a printer that ended before its document names the next
// document whose printer has it, also where a handle adopts it or a slot
// stores it: the first document's handles are its own, and a correct raw
// pair on it is no fault.
TEST(TrackingTearOff, NamesTheDocumentOfAPrinterWhoseAddressAnEndedOneHad) {
  const CompPtr<Pamphlet> first = MakeComp<Pamphlet>();
  const CompPtr<Pamphlet> second = MakeComp<Pamphlet>();
  {
    CompPtr<IPrinter> printer = CompPtr<IPrinter>::Adopt(first->Printer());
    CompPtr<IPrinter> copy = printer;  // the table learns the printer as the first's
    copy.Reset();
    printer.Detach()->Release();  // the printer ends
  }
  CompSlot<IPrinter> slot{CompPtr<IPrinter>::Adopt(second->Printer())};
  const CompPtr<IPrinter> loaded = slot.Load();

  const std::vector<LiveComponent> pamphlets = live<Pamphlet>();
  ASSERT_EQ(pamphlets.size(), 2U);
  EXPECT_EQ(pamphlets[0].count, 1);
  ASSERT_EQ(pamphlets[0].handles.size(), 1U) << "the first's own handle, and no printer's";
  EXPECT_EQ(pamphlets[1].count, 3);
  takeAndGiveBack(first.Get());
  EXPECT_EQ(loaded->Print(), 3);
}

/// A plain component of its own, so that the one a static keeps alive is no
/// other test's business.
class Kept final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Kept() override = default;
};

TEST(Tracking, ListsAComponentHeldByAStaticWhileItLives) {
  static const CompPtr<Kept> held = MakeComp<Kept>();  // NOLINT(*-avoid-non-const-global-variables)
  const std::vector<LiveComponent> kept = live<Kept>();
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].handles.size(), 1U);
  // Released with the other statics at exit, before the report: the run's own
  // report stays empty, which the tracking preset checks by its exit status.
}

template <typename N>
class TrackingDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
TYPED_TEST_SUITE(TrackingDeathTest, Nodes, CountName);

TYPED_TEST(TrackingDeathTest, CatchesAReleaseOfAReferenceThatNobodyTookBeforeTheObjectIsFreed) {
  EXPECT_DEATH(
      {
        const CompPtr<TypeParam> handle = MakeComp<TypeParam>();
        handle->Release();
      },
      "^refcount: Release of a reference that nobody took, on .*BasicNode<.* #[0-9]+: all 1 of "
      "its references are held by handles, at\n +.*TestBody");
}

// Only the counts inside their components: a component behind its counts
// does not start where its allocation does, so `delete` would free the wrong
// address, which g++ already reports when it optimises.
template <typename N>
class InObjectTrackingDeathTest : public TrackingDeathTest<N> {};
using InObjectNodes = testing::Types<Node, LocalNode>;
TYPED_TEST_SUITE(InObjectTrackingDeathTest, InObjectNodes, CountName);

TYPED_TEST(InObjectTrackingDeathTest, CatchesAComponentDeletedDirectly) {
  // The deleting destructor calls the complete one at the same line: one
  // frame of the stack, not two.
  EXPECT_DEATH(delete CreateComp<Careless<TypeParam>>(),  // NOLINT(*-owning-memory)
               "^refcount: .*Careless<.* #[0-9]+ destroyed with 1 references left, other than by "
               "its last Release \\(deleted directly\\?\\), at\n +[^\n]*~Careless[^\n]*\n"
               " +[^\n]*TestBody");
}

/// Copies a handle to a new component for one thread on another thread.
void copyALocalNodeOnAnotherThread() {
  const CompPtr<LocalNode> node = MakeComp<LocalNode>();
  std::thread([&node] {
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the misuse
    const CompPtr<LocalNode> copy = node;
  }).join();
}

// A tracking build checks the thread of a count for one thread, also where
// NDEBUG turns assertions off, as in the optimised tracking presets.
TEST(TrackingLocalDeathTest, EndsTheProcessAtAChangeOfALocalCountOnAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(copyALocalNodeOnAnotherThread(),
               "^refcount: AddRef of a .*BasicNode<LocalRefCount, IComp<int, int, int> > on a "
               "thread it does not belong to");
}

/// A component of class `C` held as a member.
template <typename C>
struct Owner {
  C member;
};

// NOLINTNEXTLINE(readability-function-cognitive-complexity): EXPECT_DEATH's own branches
void expectCaughtAsItIsConstructed(const std::function<void()>& make) {
  EXPECT_DEATH(make(), "^refcount: a component constructed other than by CreateComp");
}

// As it is constructed: a local one is a fault even when an exception
// destroys it, which excused it once it came to its destructor.
TYPED_TEST(TrackingDeathTest, CatchesAComponentMadeOtherThanByCreateCompAsItIsConstructed) {
  std::vector<std::pair<const char*, std::function<void()>>> ways{
      {"on the stack", [] { const Careless<TypeParam> local; }},
      {"on the stack, destroyed by an exception",
       [] {
         try {
           const Careless<TypeParam> local;
           throw std::runtime_error("unwinding");
         } catch (const std::runtime_error&) {
         }
       }},
      {"as a member", [] { const Owner<Careless<TypeParam>> owner{}; }},
  };
  // Those behind their counts have no operator new.
  if constexpr (!refcount::detail::HasOwnCreation<TypeParam>::value) {
    ways.emplace_back("with new",
                      [] { delete new Careless<TypeParam>; });  // NOLINT(*-owning-memory)
  }
  for (const auto& [way, make] : ways) {
    SCOPED_TRACE(way);
    expectCaughtAsItIsConstructed(make);
  }
}

TEST(TrackingThreads, ChurnOnManyThreadsKeepsTheTableExact) {
  constexpr int threads = 6;
  constexpr int rounds = 2'000;
  const CompPtr<Node> shared = MakeComp<Node>();

  runTogether(threads, [&shared](int /*thread*/) {
    for (int i = 0; i < rounds; ++i) {
      // Components made and freed at once on every thread, so that freed
      // addresses are reused by new objects while others copy a handle.
      const CompPtr<Node> mine = MakeComp<Node>();
      const CompPtr<Node> copy = shared;  // NOLINT(performance-unnecessary-copy-initialization)
      mine->next = copy;
    }
  });

  const std::vector<LiveComponent> nodes = live<Node>();
  ASSERT_EQ(nodes.size(), 1U) << "a freed component stayed in the table";
  EXPECT_EQ(nodes[0].count, 1);
  EXPECT_EQ(nodes[0].handles.size(), 1U);
}

/// Whether `node`'s count is what its handles and its raw references that do
/// not balance account for, as every component's is at any one moment.
bool accountedFor(const LiveComponent& node) {
  int held = static_cast<int>(node.handles.size());
  for (const refcount::tracking::Unbalanced& unbalanced : node.unbalanced) {
    held += unbalanced.net;
  }
  return held == node.count;
}

// Snapshots taken while other threads count: each component as it was at
// one moment, every reference of its count accounted for.
TEST(TrackingThreads, ASnapshotWhileOtherThreadsCountSeesEachComponentWhole) {
  const CompPtr<Node> shared = MakeComp<Node>();
  std::atomic<bool> done{false};
  constexpr int threads = 3;
  std::vector<std::thread> counters;
  counters.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    counters.emplace_back([&shared, &done] {
      while (!done) {
        const CompPtr<Node> mine = MakeComp<Node>();
        const CompPtr<Node> copy = shared;  // NOLINT(performance-unnecessary-copy-initialization)
        mine->next = copy;
      }
    });
  }
  std::vector<LiveComponent> torn;
  for (int round = 0; round < 50; ++round) {
    for (LiveComponent& node : live<Node>()) {
      if (!accountedFor(node)) {
        torn.push_back(std::move(node));
      }
    }
  }
  done = true;
  for (std::thread& counter : counters) {
    counter.join();
  }
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn, the first #" << torn[0].serial << " with "
                            << torn[0].count << " references";
  EXPECT_EQ(live<Node>().size(), 1U);
}

// A Lock that wins against the last Release keeps the object alive, and the
// table must say so: the Lock's attempt and its record are one step, which no
// Release can come between.
TEST(TrackingThreads, ALockThatWinsAgainstTheLastReleaseLeavesItsObjectListed) {
  constexpr int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    auto* const last = CreateComp<WeakNode>();
    const auto weak = WeakCompPtr<WeakNode>::Observe(last);
    CompPtr<WeakNode> locked;

    runTogether(2, [&](int thread) {
      if (thread == 0) {
        last->Release();
      } else {
        locked = weak.Lock();
      }
    });
    const std::vector<LiveComponent> nodes = live<WeakNode>();
    ASSERT_EQ(nodes.size(), locked ? 1U : 0U) << "in round " << round;
    if (locked) {
      ASSERT_EQ(nodes[0].count, 1) << "in round " << round;
    }
  }
}

}  // namespace
