#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "CaseName.hpp"
#include "CoutCapture.hpp"
#include "Probe.hpp"
#include "component/CreateComp.hpp"
#include "search/SearchComp.hpp"

namespace {

class Lifetime : public testing::Test {
 protected:
  void SetUp() override { Probe::destructions = 0; }

  CoutCapture out;
};

TEST_F(Lifetime, ANewComponentIsDestroyedByItsOneRelease) {
  ProbeIComp* comp = CreateComp<Probe>();
  EXPECT_EQ(Probe::destructions, 0);

  comp->Release();
  EXPECT_EQ(Probe::destructions, 1);
}

TEST_F(Lifetime, SurvivesTheReleaseOfItsFirstReferenceAndDiesAtItsLast) {
  ProbeIComp* comp = CreateComp<Probe>();
  comp->SetVerbose(true);
  ProbeIComp* ref = comp->AddRef();
  std::cout << "addref |";
  comp->Release();
  std::cout << " release |";
  ref->Release();
  std::cout << " release";

  EXPECT_EQ(out.str(),
            "addref | release |"
            "\n  destroying Probe"
            "\n  destroying Reference Counted Instance"
            " release");
  EXPECT_EQ(Probe::destructions, 1);
}

TEST_F(Lifetime, LivesUntilEveryReferenceTakenIsGivenUp) {
  constexpr int extra = 5;
  ProbeIComp* comp = CreateComp<Probe>();
  for (int i = 0; i < extra; ++i) {
    comp->AddRef();
  }
  for (int i = 0; i < extra; ++i) {
    comp->Release();
  }
  EXPECT_EQ(Probe::destructions, 0);

  comp->Release();
  EXPECT_EQ(Probe::destructions, 1);
}

TEST_F(Lifetime, AddRefReturnsTheObjectItWasCalledOn) {
  ProbeIComp* comp = CreateComp<Probe>();
  ProbeIComp* ref = comp->AddRef();
  EXPECT_EQ(ref, comp);

  ref->Release();
  comp->Release();
  EXPECT_EQ(Probe::destructions, 1);
}

struct DestructionCase {
  const char* name;
  void (*createAndRelease)(const std::vector<bool>& switches);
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
