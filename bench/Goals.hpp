// The goals each figure is held to, and whether the run met them: the main
// table's goals and the slot's, each a table in Goals.cpp.

#ifndef REFCOUNT_BENCH_GOALS_HPP
#define REFCOUNT_BENCH_GOALS_HPP

#include "Medians.hpp"

namespace bench {

/// Prints the main table's goals with this run's verdicts.
void PrintGoals(const MedianCollector& medians);

/// Prints the slot's goals with this run's verdicts.
void PrintSlotGoals(const MedianCollector& medians);

}  // namespace bench

#endif  // REFCOUNT_BENCH_GOALS_HPP
