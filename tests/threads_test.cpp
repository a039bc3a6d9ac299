// References may be taken and given up on any thread: the count must stay
// whole under contention, and exactly one of several racing last Releases may
// destroy the object. Run these under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "Probe.hpp"
#include "component/CreateComp.hpp"

namespace {

class Threads : public testing::Test {
 protected:
  void SetUp() override { Probe::destructions = 0; }
};

/// Starts `count` threads running `work`, holds them at a start line until
/// all of them are there, then lets them go at once, and joins them.
template <typename Work>
void runTogether(int count, Work work) {
  std::atomic<int> atStartLine{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      ++atStartLine;
      while (atStartLine.load() < count) {
        std::this_thread::yield();
      }
      work();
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

  runTogether(threads, [held] {
    for (int i = 0; i < pairsPerThread; ++i) {
      ProbeIComp* ref = held->AddRef();
      ref->Release();
    }
  });
  EXPECT_EQ(Probe::destructions, 0);

  held->Release();
  EXPECT_EQ(Probe::destructions, 1);
}

TEST_F(Threads, OfSeveralRacingLastReleasesExactlyOneDestroys) {
  constexpr int rounds = 300;
  constexpr int threads = 4;
  for (int round = 0; round < rounds; ++round) {
    Probe::destructions = 0;
    ProbeIComp* comp = CreateComp<Probe>();
    for (int i = 1; i < threads; ++i) {
      comp->AddRef();
    }

    runTogether(threads, [comp] { comp->Release(); });
    ASSERT_EQ(Probe::destructions, 1) << "in round " << round;
  }
}

}  // namespace
