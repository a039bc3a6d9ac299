// The count fails safe: a fault that would wrap it or revive a dying object
// ends the process with one line that names the fault, and never destroys an
// object twice. The overflow itself, 2^31 AddRefs, has a test of its own.

#include <gtest/gtest.h>

#include "Counts.hpp"
#include "Probe.hpp"
#include "component/CreateComp.hpp"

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
