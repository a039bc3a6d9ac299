// References may be taken and given up on any thread, by hand or by handles:
// the count must stay whole under contention, and exactly one of several
// racing last Releases may destroy the object. Run these under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <iostream>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "CaseName.hpp"
#include "Counts.hpp"
#include "Probe.hpp"
#include "RunTogether.hpp"
#include "WeakProbe.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "component/WeakRefCount.hpp"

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
TYPED_TEST_SUITE(RacingLastReleases, SharedProbeCounts, CountName);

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

TEST_F(Threads, TheLastWeakHandleDroppedOnAnotherThreadDuringTheDestructorFreesNothingEarly) {
  constexpr int rounds = 50;
  WeakProbe::destructions = 0;
  for (int round = 0; round < rounds; ++round) {
    CompPtr<WeakProbe> strong = MakeComp<WeakProbe>();
    WeakCompPtr<WeakProbeIComp> weak = strong;
    // Waits with no order, so that only the weak count orders the other
    // thread's drop before the storage goes.
    std::atomic<bool> dropped{false};
    strong->atDestruction = [&dropped](WeakProbe& /*self*/) {
      while (!dropped.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
      }
    };
    std::thread dropper([&weak, &dropped] {
      weak.Reset();
      dropped.store(true, std::memory_order_relaxed);
    });
    strong.Reset();
    dropper.join();
  }
  EXPECT_EQ(WeakProbe::destructions, rounds);
}

// ---- Shared while it is constructed ----
// A constructor may hand its own object to another thread: a reference it
// took, which counts wherever it is given back, or a weak handle, whose Lock
// gets the object only once the constructor has returned. The object's plain
// members, written on one thread and read on another, are what
// ThreadSanitizer holds the count's orders to.

/// How a constructor shares its object with a thread it starts, and what
/// that thread has done so far, in steps that order nothing.
struct Sharing {
  enum class Way { referenceGivenBackBeforeItReturns, referenceGivenBackWhenever, weakHandle };

  /// The steps the constructor waits for: the reference given back, or a few
  /// Locks that failed while it was running.
  [[nodiscard]] int StepsBeforeTheConstructorReturns() const {
    switch (way) {
      case Way::referenceGivenBackBeforeItReturns:
        return 1;
      case Way::referenceGivenBackWhenever:
        return 0;
      case Way::weakHandle:
        return 3;
    }
    return 0;
  }

  Way way;
  std::thread thread;
  std::atomic<int> steps{0};
};

/// Hands a reference to itself, or a weak handle, to a thread while it is
/// constructed. The thread writes to the object through the reference and
/// gives it back; or it locks the weak handle until that gives it the object,
/// and reads it.
class SharedWhileConstructed final : public WeakRefCount<WeakProbeIComp> {
 public:
  static inline std::atomic<int> destructions{0};  // NOLINT(*-avoid-non-const-global-variables)
  /// Destructions that saw the thread's write, and Locks that saw the
  /// constructor's last write.
  static inline std::atomic<int> sawTheOtherThread{0};  // NOLINT(*-avoid-non-const-global-*)

  explicit SharedWhileConstructed(Sharing& sharing) {
    if (sharing.way == Sharing::Way::weakHandle) {
      sharing.thread =
          std::thread(LockUntilItGivesTheObject, std::ref(sharing), Weak::Observe(this));
    } else {
      sharing.thread = std::thread(&SharedWhileConstructed::WriteAndGiveBack, this,
                                   std::ref(sharing), CompPtr<WeakProbeIComp>::Retain(this));
    }
    // A wait that orders nothing: only the count orders what the thread did
    // before the destructor, and the constructor's writes before the Lock.
    while (sharing.steps.load(std::memory_order_relaxed) <
           sharing.StepsBeforeTheConstructorReturns()) {
      std::this_thread::yield();
    }
    constructed_ = true;
  }

  /// 1 once the constructor has run to its end.
  int Execute(int /*first*/, int /*second*/) override { return constructed_ ? 1 : 0; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  using Weak = WeakCompPtr<WeakProbeIComp>;

  ~SharedWhileConstructed() override {
    ++destructions;
    sawTheOtherThread += touched_ ? 1 : 0;
  }

  /// Writes to the object while `mine` keeps it, then gives `mine` back.
  void WriteAndGiveBack(Sharing& sharing, CompPtr<WeakProbeIComp> mine) {
    touched_ = true;
    mine.Reset();
    sharing.steps.fetch_add(1, std::memory_order_relaxed);
  }

  static void LockUntilItGivesTheObject(Sharing& sharing, const Weak& weak) {
    CompPtr<WeakProbeIComp> locked;
    while (!locked) {
      locked = weak.Lock();
      sharing.steps.fetch_add(1, std::memory_order_relaxed);
    }
    sawTheOtherThread += locked->Execute(0, 0);
  }

  bool touched_ = false;
  bool constructed_ = false;
};

struct SharingCase {
  const char* name;
  Sharing::Way way;
};

void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.name; }

class SharedWhileConstructing : public testing::TestWithParam<SharingCase> {};

TEST_P(SharedWhileConstructing, CountsItsReferencesAndLocksOnlyTheConstructedObject) {
  constexpr int rounds = 100;
  const Sharing::Way way = GetParam().way;
  SharedWhileConstructed::destructions = 0;
  SharedWhileConstructed::sawTheOtherThread = 0;
  for (int round = 0; round < rounds; ++round) {
    Sharing sharing{way, {}, {}};
    CompPtr<WeakProbeIComp> creators = MakeComp<SharedWhileConstructed>(sharing);
    if (way == Sharing::Way::weakHandle) {
      sharing.thread.join();  // it locks until it gets the object: the creator keeps it till then
      creators.Reset();
    } else {
      creators.Reset();  // the object goes here, or on the thread if it lets go later
      sharing.thread.join();
    }
  }
  EXPECT_EQ(SharedWhileConstructed::destructions, rounds);
  EXPECT_EQ(SharedWhileConstructed::sawTheOtherThread, rounds);
}

INSTANTIATE_TEST_SUITE_P(
    , SharedWhileConstructing,
    testing::Values(SharingCase{"AReferenceGivenBackBeforeTheConstructorReturns",
                                Sharing::Way::referenceGivenBackBeforeItReturns},
                    SharingCase{"AReferenceGivenBackWhenever",
                                Sharing::Way::referenceGivenBackWhenever},
                    SharingCase{"AWeakHandleLockedOnAnotherThread", Sharing::Way::weakHandle}),
    CaseName());

}  // namespace
