// What a tracking build reports of a leaked reference, as facts: each
// scenario is a small function with a known leak, and the test checks the
// snapshot that the report is made from (class, count, creating function,
// holding function, the unbalanced caller, "inside") rather than its text.
// Each test gives back what it leaked before it ends, so that the run itself
// ends with nothing to report.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "tracking/Tracking.hpp"

namespace {

using refcount::tracking::LiveComponent;
using NodeIComp = IComp<int, int, int>;

/// A component that can link to another, and hold a raw reference to itself.
class Node final : public AbstractRefCount<NodeIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

  /// Takes a reference to itself that nobody gives back.
  void Start() { AddRef(); }

  CompPtr<Node> next;

 private:
  ~Node() override = default;
};

/// The live Nodes of the snapshot.
std::vector<LiveComponent> liveNodes() {
  std::vector<LiveComponent> nodes;
  for (LiveComponent& live : refcount::tracking::Snapshot()) {
    if (live.className.find("Node") != std::string::npos) {
      nodes.push_back(std::move(live));
    }
  }
  return nodes;
}

bool mentions(const std::string& text, const char* name) {
  return text.find(name) != std::string::npos;
}

// The scenarios. Not inlined, so that each is a frame of its own at -O2 too.

[[gnu::noinline]] Node* createAndForget() { return CreateComp<Node>(); }

[[gnu::noinline]] CompPtr<Node>* leakAHandle() { return new CompPtr<Node>(MakeComp<Node>()); }

[[gnu::noinline]] void fillAndGrow(std::vector<CompPtr<Node>>& nodes) {
  nodes.push_back(MakeComp<Node>());
  for (int i = 0; i < 40; ++i) {  // reallocates several times, moving the first handle
    nodes.emplace_back();
  }
}

[[gnu::noinline]] void takeRaw(Node* node) { node->AddRef(); }
[[gnu::noinline]] void giveRaw(Node* node) { node->Release(); }

[[gnu::noinline]] void linkInACycle(Node*& first, Node*& second) {
  const CompPtr<Node> a = MakeComp<Node>();
  const CompPtr<Node> b = MakeComp<Node>();
  a->next = b;
  b->next = a;
  first = a.Get();
  second = b.Get();
}

TEST(Tracking, NamesACreationReferenceNeverAdoptedNorReleased) {
  Node* const node = createAndForget();

  const std::vector<LiveComponent> nodes = liveNodes();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 1);
  EXPECT_TRUE(mentions(nodes[0].creator, "createAndForget")) << nodes[0].creator;
  EXPECT_TRUE(nodes[0].creationHeld);
  EXPECT_TRUE(nodes[0].handles.empty());
  ASSERT_EQ(nodes[0].unbalanced.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].unbalanced[0].function, "createAndForget"));
  EXPECT_EQ(nodes[0].unbalanced[0].net, 1);

  node->Release();
  EXPECT_TRUE(liveNodes().empty());
}

TEST(Tracking, NamesWhereAHandleLeakedOnTheHeapTookItsReference) {
  CompPtr<Node>* const handle = leakAHandle();

  const std::vector<LiveComponent> nodes = liveNodes();
  ASSERT_EQ(nodes.size(), 1U);
  ASSERT_EQ(nodes[0].handles.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].handles[0].function, "leakAHandle"))
      << nodes[0].handles[0].function;
  EXPECT_EQ(nodes[0].handles[0].inside, "");
  EXPECT_FALSE(nodes[0].creationHeld);
  EXPECT_TRUE(nodes[0].unbalanced.empty()) << nodes[0].unbalanced[0].function;

  delete handle;
}

TEST(Tracking, FollowsAHandleThroughTheMovesOfAVectorThatGrows) {
  std::vector<CompPtr<Node>> grown;
  fillAndGrow(grown);

  const std::vector<LiveComponent> nodes = liveNodes();
  ASSERT_EQ(nodes.size(), 1U);
  ASSERT_EQ(nodes[0].handles.size(), 1U) << "a handle that moved was counted twice";
  EXPECT_TRUE(mentions(nodes[0].handles[0].function, "fillAndGrow"));
  EXPECT_TRUE(nodes[0].unbalanced.empty());

  grown.clear();
  EXPECT_TRUE(liveNodes().empty());
}

TEST(Tracking, ReportsNothingUnbalancedForARawAddRefGivenBackElsewhere) {
  const CompPtr<Node> held = MakeComp<Node>();
  takeRaw(held.Get());
  giveRaw(held.Get());

  const std::vector<LiveComponent> nodes = liveNodes();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_TRUE(nodes[0].unbalanced.empty()) << nodes[0].unbalanced[0].function;
}

TEST(Tracking, NamesTheCallerOfAnUnbalancedRawAddRef) {
  const CompPtr<Node> held = MakeComp<Node>();
  held->Start();

  const std::vector<LiveComponent> nodes = liveNodes();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].count, 2);
  ASSERT_EQ(nodes[0].unbalanced.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].unbalanced[0].function, "Start"))
      << nodes[0].unbalanced[0].function;
  EXPECT_EQ(nodes[0].unbalanced[0].net, 1);

  held->Release();
}

TEST(Tracking, NamesTheHandlesOfACycleAsInsideEachOther) {
  Node* first = nullptr;
  Node* second = nullptr;
  linkInACycle(first, second);

  const std::vector<LiveComponent> nodes = liveNodes();
  ASSERT_EQ(nodes.size(), 2U);
  const std::string firstName = "Node #" + std::to_string(nodes[0].serial);
  const std::string secondName = "Node #" + std::to_string(nodes[1].serial);
  ASSERT_EQ(nodes[0].handles.size(), 1U);
  ASSERT_EQ(nodes[1].handles.size(), 1U);
  EXPECT_TRUE(mentions(nodes[0].handles[0].inside, secondName.c_str()))
      << nodes[0].handles[0].inside;
  EXPECT_TRUE(mentions(nodes[1].handles[0].inside, firstName.c_str()))
      << nodes[1].handles[0].inside;
  EXPECT_TRUE(mentions(nodes[0].handles[0].function, "linkInACycle"));

  const CompPtr<Node> keep = CompPtr<Node>::Retain(first);
  first->next.Reset();  // breaks the cycle; keep holds the first
}

TEST(Tracking, ListsAComponentHeldByAStaticWhileItLives) {
  static const CompPtr<Node> held = MakeComp<Node>();  // NOLINT(*-avoid-non-const-global-variables)
  const std::vector<LiveComponent> nodes = liveNodes();
  ASSERT_EQ(nodes.size(), 1U);
  EXPECT_EQ(nodes[0].handles.size(), 1U);
  // Released with the other statics at exit, before the report: the run's own
  // report stays empty, which the tracking preset checks by its exit status.
}

/// A component whose author forgot the private destructor.
class Careless final : public AbstractRefCount<NodeIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }
  ~Careless() override = default;
};

class TrackingDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TrackingDeathTest, CatchesAReleaseOfAReferenceThatNobodyTookBeforeTheObjectIsFreed) {
  EXPECT_DEATH(
      {
        const CompPtr<Node> handle = MakeComp<Node>();
        handle->Release();
      },
      "^refcount: Release of a reference that nobody took, on .*Node #[0-9]+: all 1 of its "
      "references are held by handles, at\n +TestBody");
}

TEST_F(TrackingDeathTest, CatchesAComponentDeletedDirectly) {
  EXPECT_DEATH(delete CreateComp<Careless>(),  // NOLINT(*-owning-memory)
               "^refcount: .*Careless #[0-9]+ destroyed with 1 references left, other than by its "
               "last Release");
}

TEST_F(TrackingDeathTest, CatchesAComponentOnTheStack) {
  EXPECT_DEATH({ const Careless local; },
               "^refcount: a component destroyed other than by its last Release: it was not "
               "made by CreateComp");
}

TEST(TrackingThreads, ChurnOnManyThreadsKeepsTheTableExact) {
  constexpr int threads = 6;
  constexpr int rounds = 2'000;
  const CompPtr<Node> shared = MakeComp<Node>();
  const std::size_t alive = liveNodes().size();  // the static of another test may be among them
  std::atomic<int> started{0};
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      ++started;
      while (started.load() < threads) {
        std::this_thread::yield();
      }
      for (int i = 0; i < rounds; ++i) {
        // Components made and freed at once on every thread, so that freed
        // addresses are reused by new objects while others copy a handle.
        const CompPtr<Node> mine = MakeComp<Node>();
        const CompPtr<Node> copy = shared;  // NOLINT(performance-unnecessary-copy-initialization)
        mine->next = copy;
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }

  const std::vector<LiveComponent> nodes = liveNodes();
  ASSERT_EQ(nodes.size(), alive) << "a freed component stayed in the table";
  const auto sharedNode = std::max_element(
      nodes.begin(), nodes.end(), [](const LiveComponent& left, const LiveComponent& right) {
        return left.serial < right.serial;
      });
  EXPECT_EQ(sharedNode->count, 1);
  EXPECT_EQ(sharedNode->handles.size(), 1U);
}

}  // namespace
