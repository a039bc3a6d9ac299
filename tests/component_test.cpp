/*
 * Checks when counted components are destroyed and what they print as they die. The Lifetime tests
 * run for each probe type in ProbeCounts: they create a component holding one reference, take and
 * give up more through its interface, and read the outcome from the probe's static destruction
 * counter and the captured std::cout. A separate test looks at the memory in front of a
 * ContendedProbe for the place and value of its count. The last group is table-driven and compares
 * the destruction messages of Probe and SearchComp after different SetVerbose calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "CaseName.hpp"
#include "Counts.hpp"
#include "CoutCapture.hpp"
#include "Probe.hpp"
#include "component/ContendedRefCount.hpp"
#include "component/CountsInFront.hpp"
#include "component/CreateComp.hpp"
#include "search/SearchComp.hpp"

namespace {

/// Every count keeps the same promises: the lifetime tests run on a probe on
/// each of them.
template <typename P>
class Lifetime : public testing::Test {
 protected:
  using Interface = typename P::Interface;

  // The counter is static, one for each probe type, and outlives a test, so without this reset the
  // expected 0 and 1 would depend on the tests run before.
  void SetUp() override { P::destructions = 0; }

  CoutCapture out;
};

TYPED_TEST_SUITE(Lifetime, ProbeCounts, CountName);

TYPED_TEST(Lifetime, ANewComponentIsDestroyedByItsOneRelease) {
  typename TestFixture::Interface* comp = CreateComp<TypeParam>();
  EXPECT_EQ(TypeParam::destructions, 0);

  comp->Release();
  EXPECT_EQ(TypeParam::destructions, 1);
}

TYPED_TEST(Lifetime, SurvivesTheReleaseOfItsFirstReferenceAndDiesAtItsLast) {
  typename TestFixture::Interface* comp = CreateComp<TypeParam>();
  comp->SetVerbose(true);
  auto* ref = comp->AddRef();
  // The markers go to the same stream as the destructor's messages, so the captured text also
  // shows between which calls the object died.
  std::cout << "addref |";
  comp->Release();
  std::cout << " release |";
  ref->Release();
  std::cout << " release";

  EXPECT_EQ(this->out.str(),
            "addref | release |"
            "\n  destroying Probe"
            "\n  destroying Reference Counted Instance"
            " release");
  EXPECT_EQ(TypeParam::destructions, 1);
}

TYPED_TEST(Lifetime, LivesUntilEveryReferenceTakenIsGivenUp) {
  // One reference from CreateComp and five more make six: five Releases leave one and destroy
  // nothing, and the sixth destroys.
  constexpr int extra = 5;
  typename TestFixture::Interface* comp = CreateComp<TypeParam>();
  for (int i = 0; i < extra; ++i) {
    comp->AddRef();
  }
  for (int i = 0; i < extra; ++i) {
    comp->Release();
  }
  EXPECT_EQ(TypeParam::destructions, 0);

  comp->Release();
  EXPECT_EQ(TypeParam::destructions, 1);
}

TYPED_TEST(Lifetime, AddRefReturnsTheObjectItWasCalledOn) {
  typename TestFixture::Interface* comp = CreateComp<TypeParam>();
  auto* ref = comp->AddRef();
  EXPECT_EQ(ref, comp);

  ref->Release();
  comp->Release();
  EXPECT_EQ(TypeParam::destructions, 1);
}

TYPED_TEST(Lifetime, IsSilentWhenNotVerbose) {
  CreateComp<TypeParam>()->Release();
  EXPECT_EQ(this->out.str(), "");
}

TEST(ContendedCount, StandsAloneOnTheCacheLineInFrontOfItsComponent) {
  ProbeIComp* comp = CreateComp<ContendedProbe>();
  // Points into the component's own allocation, so it may be read only before the last Release
  // below.
  const auto* count = &refcount::detail::CountsInFront<refcount::detail::ContendedCount>::Of(comp);
  // Addresses as numbers: where the count stands is what the test checks.
  const auto address = reinterpret_cast<std::uintptr_t>(count);  // NOLINT(*-reinterpret-cast)
  const auto object = reinterpret_cast<std::uintptr_t>(comp);    // NOLINT(*-reinterpret-cast)

  EXPECT_EQ(address % 64, 0U);
  EXPECT_EQ(object - address, 64U);
  EXPECT_EQ(count->strong.load(), 1);
  comp->AddRef();
  EXPECT_EQ(count->strong.load(), 2);
  comp->Release();
  comp->Release();
}

struct DestructionCase {
  const char* name;
  // A plain function pointer, so that one table can hold cases for different component types.
  void (*createAndRelease)(const std::vector<bool>& switches);
  // Applied in order, so the last one decides: {true, false} ends silent, and an empty list leaves
  // the component's default.
  std::vector<bool> switches;  // the SetVerbose calls before the last Release
  std::string expected;
};

void PrintTo(const DestructionCase& c, std::ostream* os) { *os << c.name; }

template <typename Comp>
void createAndRelease(const std::vector<bool>& switches) {
  Comp* comp = CreateComp<Comp>();
  for (const bool on : switches) {
    comp->SetVerbose(on);
  }
  comp->Release();
}

class DestructionMessages : public testing::TestWithParam<DestructionCase> {};

TEST_P(DestructionMessages, DerivedMessageFirstBaseMessageSecondSilenceWhenNotVerbose) {
  const CoutCapture out;
  GetParam().createAndRelease(GetParam().switches);
  EXPECT_EQ(out.str(), GetParam().expected);
}

// The empty first argument leaves the test names without an instantiation prefix.
INSTANTIATE_TEST_SUITE_P(
    , DestructionMessages,
    testing::Values(
        DestructionCase{"ProbeVerbose",
                        createAndRelease<Probe>,
                        {true},
                        "\n  destroying Probe\n  destroying Reference Counted Instance"},
        DestructionCase{"ProbeNeverVerbose", createAndRelease<Probe>, {}, ""},
        DestructionCase{"ProbeSwitchedOff", createAndRelease<Probe>, {true, false}, ""},
        DestructionCase{"SearchVerbose",
                        createAndRelease<SearchComp>,
                        {true},
                        "\n  destroying SearchComp instance"
                        "\n  destroying Reference Counted Instance"},
        DestructionCase{"SearchNeverVerbose", createAndRelease<SearchComp>, {}, ""},
        DestructionCase{"SearchSwitchedOff", createAndRelease<SearchComp>, {true, false}, ""}),
    CaseName());

}  // namespace
