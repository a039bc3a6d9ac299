// The count fails safe: a fault that would wrap it or revive a dying object
// ends the process with one line that names the fault, and never destroys an
// object twice. The overflow itself, 2^31 AddRefs, has a test of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "Counts.hpp"
#include "Probe.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"
#include "component/WeakCompPtr.hpp"

namespace {

/// Where a destructor puts the reference it lets escape.
void*& keptReference() {
  static void* kept = nullptr;  // NOLINT(*-avoid-non-const-global-variables): the escape
  return kept;
}

constexpr const char* addRefOnADyingObject =
    "^refcount: AddRef on an object whose last reference is gone\n$";

/// Every count fails safe in the same way: these run on a probe on each.
template <typename P>
class CountDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  /// Creates a probe that does `atDestruction` to itself while it is
  /// destroyed, and gives up its one reference.
  static void CreateAndRelease(void (*atDestruction)(P& self)) {
    P* comp = CreateComp<P>();
    comp->atDestruction = atDestruction;
    comp->Release();
  }
};

TYPED_TEST_SUITE(CountDeathTest, ProbeCounts, CountName);

template <typename P>
void keepAReference(P& self) {
  keptReference() = self.AddRef();
}

template <typename P>
void takeAReferenceAndGiveItBack(P& self) {
  self.AddRef()->Release();
}

TYPED_TEST(CountDeathTest, AReferenceThatEscapesTheDestructorEndsTheProcess) {
  EXPECT_DEATH(TestFixture::CreateAndRelease(keepAReference<TypeParam>), addRefOnADyingObject);
}

TYPED_TEST(CountDeathTest, AReferenceTakenInTheDestructorAndGivenBackAtOnceEndsTheProcess) {
  EXPECT_DEATH(TestFixture::CreateAndRelease(takeAReferenceAndGiveItBack<TypeParam>),
               addRefOnADyingObject);
}

// ---- Ending, whatever standard error does ----
// A process that broke a count must end even when standard error blocks, and
// no Lock may get the dying object on the way. Each case runs in a child
// whose standard error is a pipe that is full and that nobody reads, as a
// reader that stopped without closing it leaves it; the child's abort,
// caught, exits with the number of Locks that got a dying object, and an
// alarm ends a child that hangs with a signal the test does not expect.

/// Locks that returned a handle to an object whose destructor had begun.
std::atomic<int> lockedWhileDying{0};  // NOLINT(*-avoid-non-const-global-variables)
std::atomic<bool> dying{false};        // NOLINT(*-avoid-non-const-global-variables)

/// Makes the child's end report what it saw, and makes standard error full.
void endByAbortWithStandardErrorFull() {
  ::signal(SIGABRT, [](int /*signal*/) { ::_exit(std::min(lockedWhileDying.load(), 100)); });
  ::alarm(30);
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) {
    std::abort();
  }
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);  // NOLINT(*-vararg): fcntl is variadic
  const std::array<char, 4096> block{};
  while (::write(ends[1], block.data(), block.size()) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, 0);  // NOLINT(*-vararg): fcntl is variadic
  ::dup2(ends[1], STDERR_FILENO);
}

TYPED_TEST(CountDeathTest, AFaultEndsTheProcessEvenWhenStandardErrorIsAFullPipe) {
  EXPECT_EXIT(
      {
        endByAbortWithStandardErrorFull();
        TestFixture::CreateAndRelease(keepAReference<TypeParam>);
      },
      testing::ExitedWithCode(0), "");
}

/// Three threads lock a weak handle without pause while the last Release
/// runs a destructor that takes a reference to its own object: the AddRef
/// fails, and the process ends, but until it has ended the count must say
/// "gone" to every Lock.
void raceLockersAgainstAFaultyAddRef() {
  endByAbortWithStandardErrorFull();
  using Weak = WeakCompPtr<WeakCapableProbe::Interface>;
  auto* const comp = CreateComp<WeakCapableProbe>();
  const Weak weak = Weak::Observe(comp);
  comp->atDestruction = [](WeakCapableProbe& self) {
    dying = true;
    keptReference() = self.AddRef();
  };
  constexpr int lockers = 3;
  std::atomic<int> locking{0};
  for (int i = 0; i < lockers; ++i) {
    std::thread([&weak, &locking] {
      ++locking;
      for (;;) {
        if (const CompPtr<WeakCapableProbe::Interface> locked = weak.Lock(); locked && dying) {
          ++lockedWhileDying;
        }
      }
    }).detach();
  }
  while (locking.load() < lockers) {
    std::this_thread::yield();
  }
  comp->Release();
  // A locker may have held the last reference: its Release ends the process.
  for (;;) {
    ::pause();
  }
}

/// The race, round after round, each in a child process of its own, whose
/// exit status is the number of Locks that got the dying object.
class FaultyAddRefRace : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(FaultyAddRefRace, NoLockGetsAnObjectWhoseDestructorTookAReference) {
  EXPECT_EXIT(raceLockersAgainstAFaultyAddRef(), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Round, FaultyAddRefRace, testing::Range(0, 20));

// ---- Two counts in one class ----
// CreateComp refuses a class with two counts, but `new` makes one: each
// count then counts the references taken through its own interfaces, and the
// last Release of one destroys the object under the other's. The count's
// destructor sees the other references still held, and ends the process
// before the storage goes.

using NameIComp = IComp<long, char, char>;

class TwoCounts final : public AbstractRefCount<ProbeIComp>, public AbstractRefCount<NameIComp> {
 public:
  int Execute(int first, int second) override { return first + second; }
  long Execute(char first, char second) override { return first + second; }
  void SetVerbose(bool /*on*/) override {}

 private:
  ~TwoCounts() override = default;
};

TEST(TwoCountsDeathTest, TheLastReleaseOfOneUnderTheOthersReferencesEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* const both = new TwoCounts;  // NOLINT(*-owning-memory): as a user might
        CompPtr<ProbeIComp> adopted = CompPtr<ProbeIComp>::Adopt(both);
        const CompPtr<NameIComp> retained = CompPtr<NameIComp>::Retain(both);
        adopted.Reset();
      },
      // A tracking build stops such a class sooner, where `new` makes it.
      "^refcount: (a component is being destroyed while others hold references to it: it was "
      "deleted directly, a reference escaped a constructor that threw, or it has two counts\n$|a "
      "component constructed other than by CreateComp)");
}

template <typename P>
class Count : public testing::Test {};
TYPED_TEST_SUITE(Count, ProbeCounts, CountName);

#if defined(REFCOUNT_TRACKING) && REFCOUNT_TRACKING
// A tracking build catches the Release of a reference that nobody took before
// it reaches the count.
TYPED_TEST(CountDeathTest, AReleaseWhileTheObjectIsDestroyedIsCaughtByTracking) {
  EXPECT_DEATH(TestFixture::CreateAndRelease([](TypeParam& self) { self.Release(); }),
               "^refcount: Release of a reference that nobody took");
}
#else
TYPED_TEST(Count, AReleaseWhileTheObjectIsDestroyedCannotDestroyItAgain) {
  TypeParam::destructions = 0;
  auto* comp = CreateComp<TypeParam>();
  comp->atDestruction = [](TypeParam& self) { self.Release(); };

  comp->Release();
  EXPECT_EQ(TypeParam::destructions, 1);
}
#endif

}  // namespace
