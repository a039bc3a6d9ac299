// The count fails safe: a fault that would wrap it or revive a dying object
// ends the process with one line that names the fault, and never destroys an
// object twice. The overflow itself, 2^31 AddRefs, has a test of its own.

#include <gtest/gtest.h>

#include <ostream>

#include "CaseName.hpp"
#include "Probe.hpp"
#include "component/CreateComp.hpp"

namespace {

/// Where a destructor puts the reference it lets escape.
ProbeIComp*& keptReference() {
  static ProbeIComp* kept = nullptr;  // NOLINT(*-avoid-non-const-global-variables): the escape
  return kept;
}

constexpr const char* addRefOnADyingObject =
    "^refcount: AddRef on an object whose last reference is gone\n$";

struct DestructorFault {
  const char* name;
  void (*atDestruction)(Probe& self);
};

void PrintTo(const DestructorFault& c, std::ostream* os) { *os << c.name; }

class CountDeathTest : public testing::TestWithParam<DestructorFault> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(CountDeathTest, AReferenceTakenWhileTheObjectIsDestroyedEndsTheProcess) {
  EXPECT_DEATH(
      {
        auto* comp = CreateComp<Probe>();
        comp->atDestruction = GetParam().atDestruction;
        comp->Release();
      },
      addRefOnADyingObject);
}

INSTANTIATE_TEST_SUITE_P(
    , CountDeathTest,
    testing::Values(DestructorFault{"ThatEscapesTheDestructor",
                                    [](Probe& self) { keptReference() = self.AddRef(); }},
                    DestructorFault{"ThatIsGivenBackAtOnce",
                                    [](Probe& self) { self.AddRef()->Release(); }}),
    CaseName());

TEST(Count, AReleaseWhileTheObjectIsDestroyedCannotDestroyItAgain) {
  Probe::destructions = 0;
  auto* comp = CreateComp<Probe>();
  comp->atDestruction = [](Probe& self) { self.Release(); };

  comp->Release();
  EXPECT_EQ(Probe::destructions, 1);
}

}  // namespace
