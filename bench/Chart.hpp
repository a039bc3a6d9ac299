// The benchmark's chart: the contended rows of the main table whose
// components are beside their loops, cost against threads, drawn by gnuplot
// where it is installed.

#ifndef REFCOUNT_BENCH_CHART_HPP
#define REFCOUNT_BENCH_CHART_HPP

#include <string>

#include "Medians.hpp"

namespace bench {

/// Draws the charted rows that ran, cost against threads, into `chart` with
/// gnuplot, titled with `processor`; leaves `chart` as it was if none ran.
void DrawChart(const MedianCollector& medians, const std::string& chart,
               const std::string& processor);

}  // namespace bench

#endif  // REFCOUNT_BENCH_CHART_HPP
