// A count that wraps frees an object that is still referenced, and a count
// for one thread that wrapped would be a signed overflow. These drive real
// counts to INT32_MAX, one reference at a time from the first, and expect
// the one reference beyond it to end the process: the counts have no back
// door through which a test could start them closer to their limit.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <ostream>

#include "CaseName.hpp"
#include "Probe.hpp"
#include "WeakProbe.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"
#include "component/WeakCompPtr.hpp"

namespace {

constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();

/// Takes strong references to `comp` until its count is at INT32_MAX.
template <typename I>
void fillStrongCount(I* comp) {
  for (std::int32_t count = 1; count < max; ++count) {
    comp->AddRef();
  }
  std::fputs("the count is at INT32_MAX\n", stderr);
}

void anAddRef() {
  ProbeIComp* comp = CreateComp<Probe>();
  fillStrongCount(comp);
  comp->AddRef();
}

void anAddRefOfALocalCount() {
  ProbeIComp* comp = CreateComp<LocalProbe>();
  fillStrongCount(comp);
  comp->AddRef();
}

void aLock() {
  const CompPtr<WeakProbeIComp> comp = MakeComp<WeakProbe>();
  const WeakCompPtr<WeakProbeIComp> weak = comp;
  fillStrongCount(comp.Get());
  static_cast<void>(weak.Lock());
}

void aWeakReference() {
  const CompPtr<WeakProbeIComp> comp = MakeComp<WeakProbe>();
  const WeakCompPtr<WeakProbeIComp> weak = comp;
  // Each copy is made in the same storage and never destroyed, so that it
  // keeps its weak reference and takes no memory.
  alignas(WeakCompPtr<WeakProbeIComp>)
      std::array<unsigned char, sizeof(WeakCompPtr<WeakProbeIComp>)>
          storage{};
  for (std::int32_t count = 2; count < max; ++count) {
    ::new (storage.data()) WeakCompPtr<WeakProbeIComp>(weak);
  }
  std::fputs("the count is at INT32_MAX\n", stderr);
  ::new (storage.data()) WeakCompPtr<WeakProbeIComp>(weak);
}

struct Overflow {
  const char* name;
  void (*takeOneReferenceTooMany)();
  const char* message;
};

void PrintTo(const Overflow& c, std::ostream* os) { *os << c.name; }

class CountOverflowDeathTest : public testing::TestWithParam<Overflow> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(CountOverflowDeathTest, TheReferenceThatWouldPassInt32MaxEndsTheProcess) {
  EXPECT_DEATH(GetParam().takeOneReferenceTooMany(),
               std::string("^the count is at INT32_MAX\nrefcount: ") + GetParam().message + "\n$");
}

INSTANTIATE_TEST_SUITE_P(
    , CountOverflowDeathTest,
    testing::Values(Overflow{"AnAddRef", anAddRef,
                             "AddRef would take the reference count past INT32_MAX"},
                    Overflow{"AnAddRefOfALocalCount", anAddRefOfALocalCount,
                             "AddRef would take the reference count past INT32_MAX"},
                    Overflow{"ALockOfAWeakHandle", aLock,
                             "AddRef would take the reference count past INT32_MAX"},
                    Overflow{"AWeakReference", aWeakReference,
                             "a weak reference would take the weak count past INT32_MAX"}),
    CaseName());

}  // namespace
