// The verdicts of the goal tables: met or missed only where the margin to the
// limit is larger than the run's own spread of the figures it compares.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Verdict.hpp"

namespace {

using bench::Figure;
using bench::Ratio;
using bench::RatioOf;
using bench::Verdict;
using bench::VerdictOf;

struct Judged {
  const char* name;
  Ratio ratio;
  double limit;
  Verdict verdict;
};

void PrintTo(const Judged& c, std::ostream* os) { *os << c.name; }

class VerdictTest : public testing::TestWithParam<Judged> {};

TEST_P(VerdictTest, AMarginInsideTheSpreadIsWithinNoise) {
  EXPECT_EQ(VerdictOf(GetParam().ratio, GetParam().limit), GetParam().verdict);
}

// 1.03 ±0.03 lies 0.02 from the limit 1.05, inside its spread, while 1.10 ±0.02 lies 0.05 away and
// is judged. At exactly 1.05 without a spread the distance 0 is not below 0, so the value alone
// decides, and equality is met.
INSTANTIATE_TEST_SUITE_P(
    , VerdictTest,
    testing::Values(Judged{"BelowByMoreThanTheSpread", {1.00, 0.01}, 1.05, Verdict::met},
                    Judged{"AboveByMoreThanTheSpread", {1.10, 0.02}, 1.05, Verdict::missed},
                    Judged{"BelowWithinTheSpread", {1.03, 0.03}, 1.05, Verdict::withinNoise},
                    Judged{"AboveWithinTheSpread", {1.07, 0.03}, 1.05, Verdict::withinNoise},
                    Judged{"AtTheLimitWithoutASpread", {1.05, 0}, 1.05, Verdict::met},
                    Judged{"JustAboveWithoutASpread", {1.051, 0}, 1.05, Verdict::missed},
                    Judged{"BelowALimitUnderOne", {0.80, 0.02}, 0.90, Verdict::met}),
    [](const testing::TestParamInfo<Judged>& judged) { return std::string(judged.param.name); });

TEST(RatioOfTest, TheSpreadOfARatioAddsTheRelativeSpreadsOfItsFigures) {
  // The measured spread gives 0.2 / 5 = 0.04 and the reference's 2 x 0.1 / 5 = 0.04, together
  // 0.08.
  const Ratio ratio = RatioOf(Figure{10.0, 0.2}, Figure{}, Figure{5.0, 0.1});
  EXPECT_DOUBLE_EQ(ratio.value, 2.0);
  EXPECT_DOUBLE_EQ(ratio.spread, 2.0 * (0.02 + 0.02));
}

TEST(RatioOfTest, WhatIsTakenOffAddsItsSpreadToTheMeasuredFigures) {
  // The share halves the reference to 8, so the value is (12 - 4) / 8 = 1. The reference has no
  // spread, which leaves (0.3 + 0.1) / 8 = 0.05.
  const Ratio ratio = RatioOf(Figure{12.0, 0.3}, Figure{4.0, 0.1}, Figure{16.0, 0.0}, 0.5);
  EXPECT_DOUBLE_EQ(ratio.value, 1.0);
  EXPECT_DOUBLE_EQ(ratio.spread, 0.4 / 8.0);
}

TEST(RatioOfTest, FiguresThatRanOnceGiveARatioWithoutASpread) {
  const Ratio ratio = RatioOf(Figure{9.6, 0}, Figure{}, Figure{9.4, 0});
  // Exact zero is expected, as both terms of the spread start from zero. 9.6 / 9.4 is about 1.021,
  // just above 1.02, and without noise that is a miss.
  EXPECT_EQ(ratio.spread, 0);
  EXPECT_EQ(VerdictOf(ratio, 1.02), Verdict::missed);
}

}  // namespace
