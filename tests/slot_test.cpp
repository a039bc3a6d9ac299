// A slot's lifetimes as stories, and its promises under threads: each story
// loads, visits and replaces named probes in a slot, and its log ("~a " when
// probe a is destroyed) must read exactly as expected, so that a component
// destroyed a step early or late fails loudly. The races run readers and
// writers on one slot, on probes of every count, and check that every
// component is destroyed once and none while a reader uses it; run them under
// AddressSanitizer and ThreadSanitizer too. The protocol itself is proven
// in every interleaving by the model checker (tests/model/slot_model.cpp).

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "CaseName.hpp"
#include "CountName.hpp"
#include "RunTogether.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CompSlot.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/WeakRefCount.hpp"

namespace {

/// A probe on any count that knows whether it is alive and how many readers
/// use it, counts its creations and destructions, and counts a destruction
/// while a reader still used it. It may be given a name and a log to write
/// "~name " to, and something to do in its destructor.
template <template <typename, typename...> class Count, typename I>
class SlotProbe final : public Count<I> {
 public:
  /// Atomic and global on purpose: probes die on any thread, and a destroyed
  /// probe can only leave its mark outside itself.
  // NOLINTBEGIN(*-avoid-non-const-global-variables)
  static inline std::atomic<int> creations{0};
  static inline std::atomic<int> destructions{0};
  static inline std::atomic<int> destroyedInUse{0};
  // NOLINTEND(*-avoid-non-const-global-variables)

  SlotProbe() { ++creations; }
  SlotProbe(char name, std::string& log) : name_(name), log_(&log) { ++creations; }

  /// 1 from a live probe, 0 from one whose destructor has begun.
  int Execute(int /*first*/, int /*second*/) override { return alive_.load() ? 1 : 0; }
  void SetVerbose(bool on) override { this->verbose = on; }

  /// A reader's use, from its start to its end; true if the probe was alive
  /// throughout.
  bool Use() {
    ++users_;
    const bool alive = Execute(0, 0) == 1;
    std::this_thread::yield();
    const bool stillAlive = Execute(0, 0) == 1;
    --users_;
    return alive && stillAlive;
  }

  std::function<void()> atDestruction;

 private:
  ~SlotProbe() override {
    if (users_.load() != 0) {
      ++destroyedInUse;
    }
    alive_ = false;
    ++destructions;
    if (atDestruction) {
      atDestruction();
    }
    if (log_ != nullptr) {
      *log_ += std::string("~") + name_ + " ";
    }
  }

  std::atomic<int> users_{0};
  std::atomic<bool> alive_{true};
  char name_ = '?';
  std::string* log_ = nullptr;
};

using Probe = SlotProbe<AbstractRefCount, IComp<int, int, int>>;
using ContendedProbe = SlotProbe<ContendedRefCount, IComp<int, int, int>>;
using WeakCapableProbe = SlotProbe<WeakRefCount, IWeakComp<int, int, int>>;

// ---- Stories ----

/// A slot of named probes, and the log they write their story to, which
/// outlives the slot, so that what the slot gives up when it goes is told
/// too.
struct Story {
  explicit Story(std::string& storyLog) : log(storyLog) {}

  CompPtr<Probe> Make(char name) { return MakeComp<Probe>(name, log); }
  void Say(const std::string& what) { log += what + " "; }
  void Step() { log += "| "; }
  /// What a handle holds, by the probe's destruction order: its use, or
  /// "empty".
  void SayWhat(const CompPtr<Probe>& handle) { Say(handle ? "loaded" : "empty"); }

  std::string& log;  // NOLINT(*-avoid-const-or-ref-data-members): the story's own log
  CompSlot<Probe> slot;
};

struct SlotStory {
  const char* name;
  void (*run)(Story& story);
  const char* expected;
};

void PrintTo(const SlotStory& c, std::ostream* os) { *os << c.name; }

class SlotStories : public testing::TestWithParam<SlotStory> {};

TEST_P(SlotStories, ReadAsTheLifetimesTheyTell) {
  std::string log;
  {
    Story story(log);
    GetParam().run(story);
    story.Step();
  }
  EXPECT_EQ(log, GetParam().expected);
}

/// Fails the next aligned allocation on this thread: the slot's blocks of
/// further cells are the only ones a slot makes.
thread_local bool failNextAlignedNew = false;  // NOLINT(*-avoid-non-const-global-variables)

/// Visits `slot` `depth` times, each inside the last, so that as many of its
/// cells are busy, then calls `then`.
void visitNested(const CompSlot<Probe>& slot, int depth, const std::function<void()>& then) {
  if (depth == 0) {
    then();
    return;
  }
  slot.Visit([&](Probe& /*p*/) { visitNested(slot, depth - 1, then); });
}

/// Loads from `slot` and gives each up, enough times for the banks to fill.
void LoadMany(CompSlot<Probe>& slot) {
  for (int i = 0; i < 100; ++i) {
    const CompPtr<Probe> loaded = slot.Load();
  }
}

const std::array<SlotStory, 19> slotStories{{
    {"AnEmptySlotLoadsAnEmptyHandleAndVisitsNothing",
     [](Story& s) {
       s.SayWhat(s.slot.Load());
       s.Say(s.slot.Visit([](Probe& /*p*/) {}) ? "visited" : "not-visited");
     },
     "empty not-visited | "},
    {"StoreGivesUpTheOldComponentAtOnceWhenNothingElseHoldsIt",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       s.Step();
       s.slot.Store(s.Make('b'));
       s.Step();
       s.slot.Store(nullptr);
     },
     "| ~a | ~b | "},
    {"ALoadedHandleKeepsTheOldComponentAliveUntilItGoes",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       CompPtr<Probe> held = s.slot.Load();
       s.slot.Store(s.Make('b'));
       s.Step();
       held.Reset();
       s.Step();
       s.slot.Store(nullptr);
     },
     "| ~a | ~b | "},
    {"ExchangeHandsTheOldReferenceToTheCaller",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       CompPtr<Probe> old = s.slot.Exchange(s.Make('b'));
       s.SayWhat(old);
       s.Step();
       old.Reset();
       s.SayWhat(s.slot.Exchange(nullptr));
     },
     "loaded | ~a loaded ~b | "},
    {"CompareExchangeReplacesWhatItExpected",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       CompPtr<Probe> expected = s.slot.Load();
       const bool exchanged = s.slot.CompareExchange(expected, s.Make('b'));
       s.Say(exchanged ? "exchanged" : "failed");
       s.Step();
       expected.Reset();
     },
     "exchanged | ~a | ~b "},
    {"AFailedCompareExchangeReportsTheCurrentAndGivesUpWhatItWouldHaveStored",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       CompPtr<Probe> expected = s.Make('c');
       const bool exchanged = s.slot.CompareExchange(expected, s.Make('b'));
       s.Say(exchanged ? "exchanged" : "failed");
       s.Say(expected == s.slot.Load() ? "expected-is-current" : "expected-is-stale");
       s.Step();
       s.slot.Store(nullptr);
       s.Step();
       expected.Reset();
     },
     "~c ~b failed expected-is-current | | ~a | "},
    {"CompareExchangeOfAnEmptySlotExpectsAnEmptyHandle",
     [](Story& s) {
       CompPtr<Probe> expected;
       const bool first = s.slot.CompareExchange(expected, s.Make('a'));
       s.Say(first ? "exchanged" : "failed");
       const bool second = s.slot.CompareExchange(expected, s.Make('b'));
       s.Say(second ? "exchanged" : "failed");
       s.SayWhat(expected);
       s.Step();
       expected.Reset();
     },
     "exchanged ~b failed loaded | | ~a "},
    {"StoringTheSameComponentAgainKeepsIt",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       s.slot.Store(s.slot.Load());
       CompPtr<Probe> expected = s.slot.Load();
       const bool exchanged = s.slot.CompareExchange(expected, expected);
       s.Say(exchanged ? "exchanged" : "failed");
       expected.Reset();
       s.Step();
     },
     "exchanged | | ~a "},
    {"AComponentReplacedDuringItsVisitLivesUntilTheVisitReturns",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       const bool visited = s.slot.Visit([&s](Probe& p) {
         s.slot.Store(s.Make('b'));
         s.Say(p.Use() ? "used" : "used-dead");
       });
       s.Say(visited ? "visited" : "not-visited");
     },
     "used ~a visited | ~b "},
    {"AVisitMayLoadTheComponentItVisits",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       CompPtr<Probe> kept;
       s.slot.Visit([&](Probe& /*p*/) {
         kept = s.slot.Load();
         s.slot.Store(nullptr);
       });
       s.Say(kept && kept->Use() ? "kept" : "lost");
       kept.Reset();
     },
     "kept ~a | "},
    {"AComponentsDestructorMayUseTheSlotThatReleasedIt",
     [](Story& s) {
       CompPtr<Probe> a = s.Make('a');
       a->atDestruction = [&s] {
         s.SayWhat(s.slot.Load());
         s.slot.Store(s.Make('c'));
       };
       s.slot.Store(std::move(a));
       s.slot.Store(s.Make('b'));
     },
     "loaded ~b ~a | ~c "},
    {"TheSlotGivesUpItsReferenceWhenItGoes", [](Story& s) { s.slot.Store(s.Make('a')); }, "| ~a "},
    {"TheOldComponentIsDestroyedByTheTimeExchangeReturnsWhenNoReaderIsInside",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       LoadMany(s.slot);
       s.Step();
       s.slot.Store(s.Make('b'));
       s.Step();
     },
     "| ~a | | ~b "},
    {"TheOldComponentIsDestroyedByTheTimeExchangeReturnsAfterLoadsOnOtherThreads",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       runTogether(4, [&s](int /*thread*/) { LoadMany(s.slot); });
       s.Step();
       s.slot.Store(s.Make('b'));
       s.Step();
     },
     "| ~a | | ~b "},
    {"ACompareExchangeGivesUpWhatItReplacedWithEveryReferenceTheSlotHeldToIt",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       LoadMany(s.slot);
       CompPtr<Probe> expected = s.slot.Load();
       s.Say(s.slot.CompareExchange(expected, s.Make('b')) ? "exchanged" : "failed");
       s.Step();
       expected.Reset();
       s.Step();
     },
     "exchanged | ~a | | ~b "},
    {"TheSlotGivesUpEveryReferenceItHoldsWhenItGoes",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       LoadMany(s.slot);
     },
     "| ~a "},
    {"WhatAStoreFillsTheBanksWithGoesWithTheNextStore",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       LoadMany(s.slot);
       s.slot.Store(s.Make('b'));  // takes references to `b` ahead for the banks
       s.Step();
       LoadMany(s.slot);
       s.slot.Store(s.Make('c'));
       s.Step();
       s.slot.Store(s.Make('d'));
       s.Step();
     },
     "~a | ~b | ~c | | ~d "},
    {"AFailedCompareExchangeGivesBackWhatItTookAheadForTheBanks",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       LoadMany(s.slot);
       s.slot.Store(s.Make('b'));
       LoadMany(s.slot);
       CompPtr<Probe> expected = s.Make('x');
       s.Say(s.slot.CompareExchange(expected, s.Make('c')) ? "exchanged" : "failed");
       s.Step();
       expected.Reset();
       s.slot.Store(nullptr);
     },
     "~a ~x failed ~c | ~b | "},
    {"AVisitWhenEveryCellIsBusyKeepsWhatItVisitsUntilItReturns",
     [](Story& s) {
       s.slot.Store(s.Make('a'));
       visitNested(s.slot, 8, [&s] {
         const bool visited = s.slot.Visit([&s](Probe& p) {
           s.slot.Store(s.Make('b'));
           s.Say(p.Use() ? "used" : "used-dead");
         });
         s.Say(visited ? "visited" : "not-visited");
       });
       s.Step();
     },
     "used visited ~a | | ~b "},
}};

INSTANTIATE_TEST_SUITE_P(, SlotStories, testing::ValuesIn(slotStories), CaseName());

TEST(Slot, AVisitThatThrowsLeavesNothingBehind) {
  std::string log;
  {
    CompSlot<Probe> slot(MakeComp<Probe>('a', log));
    const auto replaceAndThrow = [&slot, &log](Probe& /*p*/) {
      slot.Store(MakeComp<Probe>('b', log));
      throw std::runtime_error("thrown by use");
    };
    try {
      slot.Visit(replaceAndThrow);
      log += "returned ";
    } catch (const std::runtime_error& /*thrown*/) {
      log += "threw ";
    }
    // A cell left behind would keep a's payment, and a would live on.
    log += "| ";
    slot.Store(nullptr);
  }
  EXPECT_EQ(log, "~a threw | ~b ");
}

TEST(Slot, ACompareExchangeThatCannotAllocateGivesBackWhatItWouldHaveStored) {
  std::string log;
  {
    CompSlot<Probe> slot(MakeComp<Probe>('a', log));
    CompPtr<Probe> expected = MakeComp<Probe>('x', log);
    // With every cell busy, the failed exchange's load of what the slot holds
    // instead must link a block of cells, and that allocation fails.
    visitNested(slot, 8, [&] {
      failNextAlignedNew = true;
      try {
        static_cast<void>(slot.CompareExchange(expected, MakeComp<Probe>('b', log)));
        log += "returned ";
      } catch (const std::bad_alloc& /*thrown*/) {
        log += "threw ";
      }
      failNextAlignedNew = false;
    });
    log += "| ";
  }
  EXPECT_EQ(log, "~b threw | ~x ~a ");
}

// ---- Threads ----

template <typename P>
class SlotRaces : public testing::Test {
 protected:
  void SetUp() override {
    P::creations = 0;
    P::destructions = 0;
    P::destroyedInUse = 0;
  }
  void TearDown() override {
    EXPECT_EQ(P::destructions.load(), P::creations.load()) << "every component destroyed once";
    EXPECT_EQ(P::destroyedInUse.load(), 0) << "none destroyed while a reader used it";
  }
};

using SlotProbes = testing::Types<Probe, ContendedProbe, WeakCapableProbe>;
TYPED_TEST_SUITE(SlotRaces, SlotProbes, CountName);

/// One slot of probes of type `P`, raced by readers and writers of every
/// operation, which count every read that found a dead component.
template <typename P>
class Race {
 public:
  /// A Load or a Visit, one after the other.
  void Read(int i) {
    bool found = false;
    if (i % 2 == 0) {
      const CompPtr<P> loaded = slot_.Load();
      found = static_cast<bool>(loaded);
      Check(!loaded || loaded->Use());
    } else {
      found = slot_.Visit([this](P& p) { Check(p.Use()); });
    }
    emptyReads_ += found ? 0 : 1;
  }

  /// A Store, an Exchange, a CompareExchange or a Store that empties the
  /// slot now and then, by turns.
  void Write(int thread, int i) {
    switch ((thread + i) % 4) {
      case 0:
        slot_.Store(Make(i));
        break;
      case 1:
        if (const CompPtr<P> old = slot_.Exchange(Make(i))) {
          Check(old->Use());
        }
        break;
      case 2: {
        CompPtr<P> expected = slot_.Load();
        while (!slot_.CompareExchange(expected, Make(i))) {
        }
        break;
      }
      default:
        slot_.Store(i % 8 == 3 ? nullptr : Make(i));
        break;
    }
  }

  void Empty() { slot_.Store(nullptr); }
  [[nodiscard]] int SawDead() const { return sawDead_.load(); }
  [[nodiscard]] int EmptyReads() const { return emptyReads_.load(); }

 private:
  /// A new probe; every other one loads and visits the slot from its
  /// destructor, on whichever thread gives it up last.
  CompPtr<P> Make(int i) {
    CompPtr<P> comp = MakeComp<P>();
    if (i % 2 == 0) {
      comp->atDestruction = [this] {
        static_cast<void>(slot_.Load());
        slot_.Visit([](P& /*p*/) {});
      };
    }
    return comp;
  }
  void Check(bool alive) { sawDead_ += alive ? 0 : 1; }

  CompSlot<P> slot_{MakeComp<P>()};
  std::atomic<int> sawDead_{0};
  std::atomic<int> emptyReads_{0};
};

/// How many readers race, and how many reads each makes.
struct Readers {
  int count;
  int reads;
};

/// Runs `readers` against three writers at once.
template <typename P>
void ReadAgainstWriters(Race<P>& race, Readers readers) {
  constexpr int writers = 3;
  constexpr int writesPerWriter = 5'000;
  runTogether(readers.count + writers, [&race, readers](int thread) {
    if (thread < readers.count) {
      for (int i = 0; i < readers.reads; ++i) {
        race.Read(i);
      }
    } else {
      for (int i = 0; i < writesPerWriter; ++i) {
        race.Write(thread, i);
      }
    }
  });
}

TYPED_TEST(SlotRaces, ReadersAndWritersDestroyEveryComponentOnceAndNoneInUse) {
  using P = TypeParam;
  // Fewer readers than the slot's own cells, each with a bank of its own
  // when their hints allow; and more, who share banks and link blocks.
  for (const Readers readers : {Readers{4, 40'000}, Readers{12, 10'000}}) {
    Race<P> race;
    ReadAgainstWriters(race, readers);
    race.Empty();
    EXPECT_EQ(race.SawDead(), 0);
    EXPECT_LT(race.EmptyReads(), readers.count * readers.reads) << "the readers found components";
    EXPECT_EQ(P::destructions.load(), P::creations.load())
        << "once the slot is empty and every operation has returned, nothing it held lives on";
  }
}

TYPED_TEST(SlotRaces, MoreReadersInsideAtOnceThanTheSlotHasCellsAllGetInAndAreAllPaid) {
  using P = TypeParam;
  // More than twice the cells a slot has in itself, every one of them inside
  // a Visit until all are: if a reader waited for a free cell, none would
  // leave. Then a writer replaces the component, and only its payments keep
  // it alive for the readers in the cells it scans, the linked ones too.
  constexpr int readers = 20;
  CompSlot<P> slot(MakeComp<P>());
  std::atomic<int> inside{0};
  std::atomic<bool> replaced{false};
  std::atomic<int> sawDead{0};
  const auto waitFor = [](const auto& done) {
    while (!done()) {
      std::this_thread::yield();
    }
  };

  runTogether(readers + 1, [&](int thread) {
    if (thread == readers) {
      waitFor([&] { return inside.load() == readers; });
      slot.Store(MakeComp<P>());
      replaced = true;
      return;
    }
    slot.Visit([&](P& visited) {
      ++inside;
      waitFor([&] { return replaced.load(); });
      sawDead += visited.Use() ? 0 : 1;
    });
  });
  EXPECT_EQ(sawDead, 0);
}

}  // namespace

// The aligned allocation of the whole test program, which a test may fail.
// NOLINTBEGIN(*-no-malloc, *-owning-memory): the process's allocation functions
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (std::exchange(failNextAlignedNew, false)) {
    throw std::bad_alloc();
  }
  const auto align = static_cast<std::size_t>(alignment);
  if (void* const memory = std::aligned_alloc(align, (size + align - 1) / align * align)) {
    return memory;
  }
  throw std::bad_alloc();
}
void operator delete(void* memory, std::align_val_t /*alignment*/) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  std::free(memory);
}
// NOLINTEND(*-no-malloc, *-owning-memory)
