// Whether a run met a goal: a ratio of figures held to a limit, judged only
// where the run's own spread leaves no doubt. A machine's noise moves each
// figure by about its spread from one run to the next, so a margin inside it
// says nothing: such a verdict is "within noise", neither met nor missed.
//
//   const Ratio ratio = RatioOf({9.6, 0.2}, {}, {9.4, 0.3});  // 1.02x ±0.05
//   VerdictOf(ratio, 1.05);  // Verdict::withinNoise: 1.05 is inside 1.02 ± 0.05

#ifndef REFCOUNT_BENCH_VERDICT_HPP
#define REFCOUNT_BENCH_VERDICT_HPP

#include <cmath>

namespace bench {

/// A figure of the run: the median of its repetitions and their spread (see
/// MedianCollector::SpreadOf), both in the same unit.
struct Figure {
  double median = 0;
  double spread = 0;
};

/// A ratio of figures, with the spread its figures give it.
struct Ratio {
  double value = 0;
  double spread = 0;
};

/// (`measured` - `less`) / (`share` x `reference`), with the spread its
/// figures give it: the most the ratio moves, to first order, when each
/// figure moves by its spread.
inline Ratio RatioOf(Figure measured, Figure less, Figure reference, double share = 1.0) {
  const double scale = share * reference.median;
  const double value = (measured.median - less.median) / scale;
  return {value, (measured.spread + less.spread) / scale +
                     std::abs(value) * reference.spread / reference.median};
}

enum class Verdict { met, missed, withinNoise };

/// Met where `ratio` is below `limit` by more than its spread, missed where
/// it is above by more, and within noise where the limit lies inside the
/// spread. A ratio without a spread, from a case that ran once, is met or
/// missed by its value alone.
inline Verdict VerdictOf(Ratio ratio, double limit) {
  if (std::abs(ratio.value - limit) < ratio.spread) {
    return Verdict::withinNoise;
  }
  return ratio.value <= limit ? Verdict::met : Verdict::missed;
}

/// The verdict as the goal tables print it.
inline const char* TextOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::met:
      return "met";
    case Verdict::missed:
      return "**missed**";
    case Verdict::withinNoise:
      return "within noise";
  }
  return "";
}

}  // namespace bench

#endif  // REFCOUNT_BENCH_VERDICT_HPP
