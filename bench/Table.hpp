// The benchmark's tables: the main one, a row for each case of Rows.hpp on
// 1 to 8 threads, and the slot's, per reader, with its writers'.

#ifndef REFCOUNT_BENCH_TABLE_HPP
#define REFCOUNT_BENCH_TABLE_HPP

#include <string>

#include "Medians.hpp"

namespace bench {

/// "9.4 ns", or nothing for a case that did not run (a negative `ns`).
std::string Nanoseconds(double ns);

/// The time each of `readers` readers takes per read: Google Benchmark's
/// figure for a case on threads is the wall time per operation of them all
/// together, and a reader waits that long `readers` times over. -1 where the
/// case did not run.
double PerReader(const MedianCollector& medians, const std::string& name, int readers);

/// Prints the main table of what ran.
void PrintTable(const MedianCollector& medians);

/// Prints the slot's table, per reader, and its writers'.
void PrintSlotTable(const MedianCollector& medians);

}  // namespace bench

#endif  // REFCOUNT_BENCH_TABLE_HPP
