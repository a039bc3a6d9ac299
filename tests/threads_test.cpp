// References may be taken and given up on any thread, by hand or by handles:
// the count must stay whole under contention, and exactly one of several
// racing last Releases may destroy the object. Run these under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "Probe.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"

namespace {

class Threads : public testing::Test {
 protected:
  void SetUp() override { Probe::destructions = 0; }
};

/// Starts `count` threads, each running `work` with its index, holds them at
/// a start line until all of them are there, then lets them go at once, and
/// joins them.
template <typename Work>
void runTogether(int count, Work work) {
  std::atomic<int> atStartLine{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ++atStartLine;
      while (atStartLine.load() < count) {
        std::this_thread::yield();
      }
      work(i);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

TEST_F(Threads, ReferencesTakenAndGivenUpOnManyThreadsLeaveTheCountWhole) {
  constexpr int threads = 8;
  constexpr int pairsPerThread = 100'000;
  ProbeIComp* held = CreateComp<Probe>();

  runTogether(threads, [held](int /*thread*/) {
    for (int i = 0; i < pairsPerThread; ++i) {
      ProbeIComp* ref = held->AddRef();
      ref->Release();
    }
  });
  EXPECT_EQ(Probe::destructions, 0);

  held->Release();
  EXPECT_EQ(Probe::destructions, 1);
}

/// Round after round, hands each of 4 threads one of the last references to a
/// new probe, from `takeLastReferences(4)`, lets them all give theirs up with
/// `giveUp` at once, and expects exactly one destruction.
template <typename TakeLastReferences, typename GiveUp>
void expectOneDestructionOfSeveralAtOnce(TakeLastReferences takeLastReferences, GiveUp giveUp) {
  constexpr int rounds = 300;
  constexpr int threads = 4;
  for (int round = 0; round < rounds; ++round) {
    Probe::destructions = 0;
    auto references = takeLastReferences(threads);

    runTogether(threads, [&references, &giveUp](int thread) {
      giveUp(references[static_cast<std::size_t>(thread)]);
    });
    ASSERT_EQ(Probe::destructions, 1) << "in round " << round;
  }
}

TEST_F(Threads, OfSeveralRacingLastReleasesExactlyOneDestroys) {
  expectOneDestructionOfSeveralAtOnce(
      [](int count) {
        ProbeIComp* comp = CreateComp<Probe>();
        std::vector<ProbeIComp*> references{comp};
        for (int i = 1; i < count; ++i) {
          references.push_back(comp->AddRef());
        }
        return references;
      },
      [](ProbeIComp* reference) { reference->Release(); });
}

TEST_F(Threads, HandlesCopiedAndDestroyedOnManyThreadsLeaveTheCountWhole) {
  constexpr int threads = 8;
  constexpr int copiesPerThread = 100'000;
  CompPtr<ProbeIComp> held = MakeComp<Probe>();

  runTogether(threads, [&held](int /*thread*/) {
    for (int i = 0; i < copiesPerThread; ++i) {
      // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the test
      const CompPtr<ProbeIComp> copy = held;
    }
  });
  EXPECT_EQ(Probe::destructions, 0);

  held.Reset();
  EXPECT_EQ(Probe::destructions, 1);
}

TEST_F(Threads, OfSeveralHandlesResetAtOnceExactlyOneDestroys) {
  expectOneDestructionOfSeveralAtOnce(
      [](int count) {
        return std::vector<CompPtr<ProbeIComp>>(static_cast<std::size_t>(count), MakeComp<Probe>());
      },
      [](CompPtr<ProbeIComp>& handle) { handle.Reset(); });
}

}  // namespace
