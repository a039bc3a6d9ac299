// The benchmark's tables: the main one, a row for each case of Rows.hpp on
// 1 to 8 threads, and the slot's, per reader, with its writers'. Each figure
// is the median of the case's repetitions, with their spread.

#ifndef REFCOUNT_BENCH_TABLE_HPP
#define REFCOUNT_BENCH_TABLE_HPP

#include <string>

#include "Medians.hpp"
#include "Verdict.hpp"

namespace bench {

/// The figure of `name` on `threads` threads, in nanoseconds: a negative
/// median where the case did not run.
Figure FigureOf(const MedianCollector& medians, const std::string& name, int threads = 1);

/// "9.4 ns ±0.2", the median and the spread, or "9.4 ns" without a spread,
/// or nothing for a case that did not run.
std::string Nanoseconds(Figure figure);

/// The time each of `readers` readers takes per read: Google Benchmark's
/// figure for a case on threads is the wall time per operation of them all
/// together, and a reader waits that long `readers` times over.
Figure PerReader(const MedianCollector& medians, const std::string& name, int readers);

/// Prints the main table of what ran.
void PrintTable(const MedianCollector& medians);

/// Prints the slot's table, per reader, and its writers'.
void PrintSlotTable(const MedianCollector& medians);

}  // namespace bench

#endif  // REFCOUNT_BENCH_TABLE_HPP
