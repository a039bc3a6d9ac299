// References may be taken and given up on any thread, by hand or by handles:
// the count must stay whole under contention, and exactly one of several
// racing last Releases may destroy the object. Run these under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <iostream>
#include <ostream>
#include <vector>

#include "CaseName.hpp"
#include "Counts.hpp"
#include "Probe.hpp"
#include "RunTogether.hpp"
#include "WeakProbe.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/WeakCompPtr.hpp"

namespace {

class Threads : public testing::Test {
 protected:
  void SetUp() override { Probe::destructions = 0; }
};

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
/// new probe of type `P`, from `takeLastReferences(4)`, lets them all give theirs up with
/// `giveUp` at once, and expects exactly one destruction.
template <typename P = Probe, typename TakeLastReferences, typename GiveUp>
void expectOneDestructionOfSeveralAtOnce(TakeLastReferences takeLastReferences, GiveUp giveUp) {
  constexpr int rounds = 300;
  constexpr int threads = 4;
  for (int round = 0; round < rounds; ++round) {
    P::destructions = 0;
    auto references = takeLastReferences(threads);

    runTogether(threads, [&references, &giveUp](int thread) {
      giveUp(references[static_cast<std::size_t>(thread)]);
    });
    ASSERT_EQ(P::destructions, 1) << "in round " << round;
  }
}

template <typename P>
class RacingLastReleases : public testing::Test {};
TYPED_TEST_SUITE(RacingLastReleases, ProbeCounts, CountName);

TYPED_TEST(RacingLastReleases, OfSeveralExactlyOneDestroys) {
  using Interface = typename TypeParam::Interface;
  expectOneDestructionOfSeveralAtOnce<TypeParam>(
      [](int count) {
        Interface* comp = CreateComp<TypeParam>();
        std::vector<Interface*> references{comp};
        for (int i = 1; i < count; ++i) {
          references.push_back(static_cast<Interface*>(comp->AddRef()));
        }
        return references;
      },
      [](Interface* reference) { reference->Release(); });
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

/// Who races the last strong Release of a weak-capable probe: how many
/// threads lock a weak handle and use what they got before dropping it, how
/// many only drop theirs, and whether the probe holds a weak handle to itself.
struct WeakRace {
  const char* name;
  int lockers;
  int droppers;
  bool selfMember;
};

void PrintTo(const WeakRace& c, std::ostream* os) { *os << c.name; }

class WeakRaces : public testing::TestWithParam<WeakRace> {};

/// Locks `weak` and uses what it gave, if anything; false if that was an
/// object whose destructor had begun.
bool lockAndUse(const WeakCompPtr<WeakProbeIComp>& weak) {
  const CompPtr<WeakProbeIComp> strong = weak.Lock();
  return !strong || strong->Execute(0, 0) == 1;
}

TEST_P(WeakRaces, DestroyExactlyOnceAndEverySuccessfulLockSeesALiveObject) {
  constexpr int rounds = 300;
  const WeakRace& race = GetParam();
  const int threads = 1 + race.lockers + race.droppers;
  std::atomic<int> sawDead{0};

  for (int round = 0; round < rounds; ++round) {
    WeakProbe::destructions = 0;
    CompPtr<WeakProbe> last = MakeComp<WeakProbe>();
    if (race.selfMember) {
      last->self = last;
    }
    std::vector<WeakCompPtr<WeakProbeIComp>> weak(static_cast<std::size_t>(threads), last);

    runTogether(threads, [&](int thread) {
      WeakCompPtr<WeakProbeIComp>& mine = weak[static_cast<std::size_t>(thread)];
      if (thread == 0) {
        last.Reset();
      } else if (thread <= race.lockers) {
        sawDead += lockAndUse(mine) ? 0 : 1;
      }
      mine.Reset();
    });
    ASSERT_EQ(WeakProbe::destructions, 1) << "in round " << round;
  }
  EXPECT_EQ(sawDead, 0);
}

INSTANTIATE_TEST_SUITE_P(, WeakRaces,
                         testing::Values(WeakRace{"OneLockerAgainstTheLastRelease", 1, 0, false},
                                         WeakRace{"ThreeLockersAgainstTheLastRelease", 3, 0, false},
                                         WeakRace{"WeakHandlesDroppedOnOtherThreads", 0, 3, false},
                                         WeakRace{"LockersAgainstAnObjectWithAWeakSelfMember", 2, 1,
                                                  true}),
                         CaseName());

}  // namespace
