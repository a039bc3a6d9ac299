// A count for one thread compiled with NDEBUG, as a release build is: no
// thread is checked, unless the build tracks, and the count fails safe as
// ever. The target defines NDEBUG whatever the build type.

#include <gtest/gtest.h>

#include <thread>

#include "Probe.hpp"
#include "component/CreateComp.hpp"
#include "component/LocalRefCount.hpp"

namespace {

static_assert(sizeof(LocalProbe) == sizeof(Probe),
              "a component on LocalRefCount is as large as one on AbstractRefCount");

#if defined(REFCOUNT_TRACKING) && REFCOUNT_TRACKING
static_assert(refcount::detail::threadChecked, "a tracking build checks the thread all the same");

/// Takes a reference to a new probe on another thread than the one that
/// created it.
void addRefOnAnotherThread() {
  ProbeIComp* const comp = CreateComp<LocalProbe>();
  std::thread([comp] { comp->AddRef(); }).join();
}

TEST(LocalCountWithNdebugDeathTest, ChecksTheThreadOfAChangeInATrackingBuildAllTheSame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(addRefOnAnotherThread(),
               "^refcount: AddRef of a .*BasicProbe<LocalRefCount, IComp<int, int, int> > on a "
               "thread it does not belong to");
}
#else
static_assert(!refcount::detail::threadChecked, "NDEBUG leaves the thread unchecked");

TEST(LocalCountWithNdebug, LetsAnotherThreadChangeTheCountUnchecked) {
  LocalProbe::destructions = 0;
  ProbeIComp* const comp = CreateComp<LocalProbe>();
  // One thread after the other, so that nothing races: only a check could
  // stop the changes.
  std::thread([comp] {
    comp->AddRef();
    comp->Release();
    comp->AddRef();
  }).join();
  comp->Release();
  EXPECT_EQ(LocalProbe::destructions, 0);
  comp->Release();
  EXPECT_EQ(LocalProbe::destructions, 1);
}
#endif

/// Gives up the one reference to a probe whose destructor takes another.
void addRefInTheDestructor() {
  auto* const comp = CreateComp<LocalProbe>();
  comp->atDestruction = [](LocalProbe& self) { self.AddRef(); };
  comp->Release();
}

TEST(LocalCountWithNdebugDeathTest, StillEndsTheProcessAtAnAddRefInTheDestructor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(addRefInTheDestructor(),
               "^refcount: AddRef on an object whose last reference is gone\n$");
}

}  // namespace
