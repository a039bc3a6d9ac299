// A count that wraps frees an object that is still referenced. This drives a
// real count to INT32_MAX, 2^31 - 1 AddRefs from its first reference, and
// expects the one AddRef beyond it to end the process: the count has no back
// door through which a test could start it closer to its limit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "Probe.hpp"
#include "component/CreateComp.hpp"

namespace {

/// Takes references until the count is at INT32_MAX, says so, and takes one
/// more.
void takeOneReferenceTooMany() {
  ProbeIComp* comp = CreateComp<Probe>();
  for (std::int32_t count = 1; count < std::numeric_limits<std::int32_t>::max(); ++count) {
    comp->AddRef();
  }
  std::fputs("the count is at INT32_MAX\n", stderr);
  comp->AddRef();
}

TEST(CountOverflowDeathTest, TheAddRefThatWouldPassInt32MaxEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(takeOneReferenceTooMany(),
               "^the count is at INT32_MAX\n"
               "refcount: AddRef would take the reference count past INT32_MAX\n$");
}

}  // namespace
