/*
 * Holds two tables of goals and the printers that judge a run against them. A row names its cases
 * by the strings they are registered under; a printer looks those up in the MedianCollector for a
 * thread count, forms a ratio or reads a counter, and prints it with its spread and verdict as one
 * cell of a Markdown table. The collector must therefore be filled before either printer is
 * called. A case that did not run leaves an empty cell, not an error.
 */
#include "Goals.hpp"

#include <array>
#include <cstddef>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Medians.hpp"
#include "SlotCases.hpp"
#include "Table.hpp"
#include "Threads.hpp"
#include "Verdict.hpp"

namespace bench {

namespace {

/// A figure held to a goal: `measured`, less `less` where it is named, at
/// most `limit` times `share` of `reference`.
struct Goal {
  const char* what = nullptr;
  const char* measured = nullptr;
  const char* reference = nullptr;
  // A plain factor: 1.05 lets the figure exceed its reference by 5%.
  double limit = 0;
  bool contended = false;  // on 2, 4 and 8 threads, else uncontended only
  // Null where nothing is subtracted. Creation at 30 ns with a last decrement of 5 ns counts as 25
  // ns; against a reference of 24 ns that is 1.04x.
  const char* less = nullptr;
  // Scales the reference, not the limit, and is not printed. With a floor of 10 ns, a share of 0.5
  // and a limit of 1.05, the figure may reach 5.25 ns.
  double share = 1.0;
};

// The array's length is deduced from the rows. A name that matches no case reads as a case that
// did not run, so renaming a case without changing its row here silently empties the cell. Fields
// are positional: a row that sets `share` has to spell out `less` first, as nullptr.
const std::array goals{
    Goal{"`AddRef` + `Release` at the atomic floor", "AbstractRefCount/pair", "floor/atomic", 1.05,
         false},
    Goal{"`ContendedRefCount` pair at the atomic floor", "ContendedRefCount/pair", "floor/atomic",
         1.10, true},
    Goal{"`ContendedRefCount` pair at the atomic floor, uncontended", "ContendedRefCount/pair",
         "floor/atomic", 1.05, false},
    Goal{"`ContendedRefCount` handle copy at `boost::intrusive_ptr`'s",
         "ContendedRefCount/CompPtr_copy", "peer/intrusive_ptr_copy", 1.05, true},
    Goal{"creation and destruction, less the last decrement, at `std::make_shared`'s",
         "AbstractRefCount/create", "peer/make_shared", 1.05, false,
         "AbstractRefCount/last_decrement"},
    Goal{"the last `Release`'s decrement at half the atomic floor",
         "AbstractRefCount/last_decrement", "floor/atomic", 1.05, false, nullptr, 0.5},
    Goal{"weak-capable creation, less one bare decrement, at a plain one's", "WeakRefCount/create",
         "AbstractRefCount/create", 1.05, false, "AbstractRefCount/last_decrement"},
    Goal{"`WeakRefCount` pair at the atomic floor", "WeakRefCount/pair", "floor/atomic", 1.05,
         false},
    Goal{"`Lock()` below `std::weak_ptr::lock()`", "WeakRefCount/Lock", "peer/weak_ptr_lock", 0.90,
         false},
    Goal{"weak handle copy at a strong pair's", "WeakRefCount/WeakCompPtr_copy",
         "AbstractRefCount/pair", 1.05, false},
    Goal{"pair through a second interface at the atomic floor", "SeveralInterfaces/pair_second",
         "floor/atomic", 1.05, false},
    Goal{"`AddRef` + `Release` at the unchecked pair, components in a file of their own",
         "AbstractRefCount/pair_own_file", "floor/dispatched_own_file", 1.02, false},
    Goal{"`CompPtr` copy at the unchecked pair, components in a file of their own",
         "AbstractRefCount/CompPtr_copy_own_file", "floor/dispatched_own_file", 1.02, false},
    Goal{"pair through a second interface at the first's, component in a file of its own",
         "SeveralInterfaces/pair_second_own_file", "SeveralInterfaces/pair_first_own_file", 1.03,
         false},
    Goal{"`std::sort` of `CompPtr`s at the raw pointers'", "containers/sort_CompPtr",
         "containers/sort_pointers", 1.15, false},
    Goal{"`std::sort` of `WeakCompPtr`s at the raw pointers'", "containers/sort_WeakCompPtr",
         "containers/sort_pointers", 1.15, false},
    Goal{"`std::unordered_set` lookup of a `CompPtr` at a raw pointer's",
         "containers/lookup_CompPtr", "containers/lookup_pointer", 1.15, false},
    Goal{"`std::unordered_set` lookup of a `WeakCompPtr` at a raw pointer's",
         "containers/lookup_WeakCompPtr", "containers/lookup_pointer", 1.15, false},
    Goal{"`LocalRefCount` pair at the integer floor, components in a file of their own",
         "LocalRefCount/pair_own_file", "floor/integer_own_file", 1.05, false},
    Goal{"`LocalRefCount` handle copy at `boost::intrusive_ptr`'s with `thread_unsafe_counter`, "
         "objects in a file of their own",
         "LocalRefCount/CompPtr_copy_own_file", "peer/intrusive_ptr_unsafe_copy_own_file", 1.05,
         false},
    Goal{"`LocalRefCount` creation and destruction below `std::make_shared`'s",
         "LocalRefCount/create", "peer/make_shared", 0.90, false},
};

/// A slot's figure held to a goal on some reader counts: at most `limit`
/// times `reference` on as many readers, or on one where `oneReader` says
/// so, or at most `limit` nanoseconds where there is no reference. Where
/// `counter` is named the figure is that counter of `measured`, held to at
/// least `limit`.
struct SlotGoal {
  const char* what;
  // Owned strings, unlike Goal's pointers to literals: some names are put together by SlotName in
  // locals that are gone once slotGoals() returns.
  std::string measured;
  std::string reference;  // empty for a limit in nanoseconds
  double limit;
  // Matched by position with threadCounts, so the order of the two must agree.
  std::array<bool, 4> readers;  // on 1, 2, 4 and 8
  bool oneReader = false;
  const char* counter = nullptr;
};

// Builds the list on the first call and returns the same one afterwards.
const std::vector<SlotGoal>& slotGoals() {
  constexpr std::array<bool, 4> one{true, false, false, false};
  constexpr std::array<bool, 4> few{true, true, false, false};
  constexpr std::array<bool, 4> many{false, false, true, true};
  constexpr std::array<bool, 4> all{true, true, true, true};
  // Kinds and paces are picked by position: reordering slotKinds or slotPaces would make the rows
  // below measure something other than what their text says.
  const SlotKind& load = slotKinds[0];
  const SlotKind& visit = slotKinds[1];
  const std::string loadBesideAWriter = SlotName(load, slotPaces[1]);
  const std::string visitBesideAWriter = SlotName(visit, slotPaces[1]);
  static const std::vector<SlotGoal> slotGoalList{
      SlotGoal{"`Load` at the floor, 1-2 readers", load.name, slotFloor, 2.0, few},
      SlotGoal{"`Load` at the floor, 4-8 readers", load.name, slotFloor, 1.5, many},
      SlotGoal{"`Load` against `std::atomic<std::shared_ptr>::load()`", load.name,
               slotKinds[2].name, 0.1, many},
      SlotGoal{"`Visit` at the one-thread floor", visit.name, slotFloor, 1.2, all, true},
      SlotGoal{"`Load`, a writer every µs, at the floor without one", loadBesideAWriter, slotFloor,
               2.0, all},
      SlotGoal{"the writer beside `Load`, swaps per µs, at least", loadBesideAWriter, "", 0.9, all,
               false, writerRate},
      SlotGoal{"`Visit`, a writer every µs, at the one-thread floor", visitBesideAWriter, slotFloor,
               1.5, all, true},
      SlotGoal{"the writer beside `Visit`, swaps per µs, at least", visitBesideAWriter, "", 0.9,
               all, false, writerRate},
      SlotGoal{"`Load` against the mutex, a writer every µs", loadBesideAWriter,
               SlotName(slotKinds[4], slotPaces[1]), 1.0, all},
      SlotGoal{"one thread's `Store` after a crowd of 256 readers, at its cost before",
               storeAfterACrowd, storeBeforeACrowd, 1.5, one},
      SlotGoal{"`Load` beside 64 readers parked in `Visit`, at its cost beside none",
               loadBesideParked, loadBesideNoneParked, 1.5, one},
      SlotGoal{"`Visit` beside 64 readers parked in `Visit`, at its cost beside none",
               visitBesideParked, visitBesideNoneParked, 1.5, one},
  };
  return slotGoalList;
}

/// "1.02x ±0.03 met": a ratio, or a figure in nanoseconds where `unit` says
/// so, with its spread where it has one and its verdict against `limit`.
std::string verdictCell(Ratio ratio, double limit, const char* unit, int precision) {
  // A stream of its own, so that the fixed format and precision do not leak into std::cout.
  std::ostringstream cell;
  cell << std::fixed << std::setprecision(precision) << ratio.value << unit;
  // A case that ran once has a spread of 0, and its cell leaves the ± part out.
  if (ratio.spread > 0) {
    cell << " ±" << ratio.spread;
  }
  // Judged on the unrounded ratio: 1.054 prints as 1.05x but is still held to the limit as 1.054.
  cell << " " << TextOf(VerdictOf(ratio, limit));
  return cell.str();
}

/// The cell of `goal` on `threads` threads, or nothing where a case did not
/// run.
std::string goalCell(const MedianCollector& medians, const Goal& goal, int threads) {
  const Figure measured = FigureOf(medians, goal.measured, threads);
  // An empty figure stands for nothing to subtract, so a goal without `less` passes the check
  // below as if that case had run.
  const Figure less = goal.less == nullptr ? Figure{} : FigureOf(medians, goal.less, threads);
  const Figure reference = FigureOf(medians, goal.reference, threads);
  // A negative median marks a case that did not run. The reference must also be above 0, since it
  // is what the figure is divided by.
  if (measured.median < 0 || less.median < 0 || reference.median <= 0) {
    return "";
  }
  return verdictCell(RatioOf(measured, less, reference, goal.share), goal.limit, "x", 2);
}

/// The cell of `goal` on `readers` readers, or nothing where the goal does
/// not hold there or a case did not run.
std::string slotGoalCell(const MedianCollector& medians, const SlotGoal& goal, int readers,
                         bool held) {
  // A counter goal that does not hold on this count falls through to the `!held` test below and
  // gets its empty cell there.
  if (held && goal.counter != nullptr) {
    const double rate = medians.CounterOf(goal.measured, readers, goal.counter);
    // CounterOf gives -1 where the case reported no such counter; a rate of 0 is a real result and
    // is judged.
    if (rate < 0) {
      return "";
    }
    // At least `limit`: the ratio's negation held to at most its negation.
    const Ratio negated{-rate, medians.CounterSpreadOf(goal.measured, readers, goal.counter)};
    std::ostringstream cell;
    cell << std::fixed << std::setprecision(2) << rate;
    if (negated.spread > 0) {
      cell << " ±" << negated.spread;
    }
    // The cell shows the rate itself; just the comparison is negated. A rate of 0.95 held to at
    // least 0.9 becomes -0.95 held to at most -0.9, which it meets.
    cell << " " << TextOf(VerdictOf(negated, -goal.limit));
    return cell.str();
  }
  const Figure measured = PerReader(medians, goal.measured, readers);
  if (!held || measured.median < 0) {
    return "";
  }
  if (goal.reference.empty()) {
    return verdictCell({measured.median, measured.spread}, goal.limit, " ns", 1);
  }
  // With `oneReader` the figure on 8 readers is still compared with the reference on one, so the
  // goal asks that the cost stay flat as readers are added.
  const Figure reference = PerReader(medians, goal.reference, goal.oneReader ? 1 : readers);
  if (reference.median <= 0) {
    return "";
  }
  return verdictCell(RatioOf(measured, {}, reference), goal.limit, "x", 2);
}

}  // namespace

void PrintGoals(const MedianCollector& medians) {
  // The thread counts in the heading are fixed text, while the cells follow threadCounts; a change
  // to one needs the same change to the other.
  std::cout << "\n| goal | at most | 1 thread | 2 threads | 4 threads | 8 threads |\n"
               "|---|---|---|---|---|---|\n";
  for (const Goal& goal : goals) {
    std::cout << "| " << goal.what << " | " << std::fixed << std::setprecision(2) << goal.limit
              << "x";
    // Undoes std::fixed, which would otherwise stick to std::cout for whatever is printed next.
    // The precision stays as set.
    std::cout.unsetf(std::ios::fixed);
    for (const int threads : threadCounts) {
      // Equal means the goal does not apply here: at 1 thread a contended goal gives true == true
      // and stays blank, and so does an uncontended one at 2 threads, with false == false.
      std::cout << " | "
                << ((threads == 1) == goal.contended ? "" : goalCell(medians, goal, threads));
    }
    std::cout << " |\n";
  }
}

void PrintSlotGoals(const MedianCollector& medians) {
  // The heading says "at most" for the whole table, so a counter goal, whose limit is a minimum,
  // has to say "at least" in its own text.
  std::cout << "\n| goal | at most | 1 reader | 2 readers | 4 readers | 8 readers |\n"
               "|---|---|---|---|---|---|\n";
  for (const SlotGoal& goal : slotGoals()) {
    // A missing reference alone does not make the limit one in nanoseconds: the counter goals have
    // none either, and their limit is a bare rate printed without a unit.
    const bool absolute = goal.reference.empty() && goal.counter == nullptr;
    std::cout << "| " << goal.what << " | " << std::fixed << std::setprecision(absolute ? 0 : 2)
              << goal.limit
              << (absolute                  ? " ns"
                  : goal.counter != nullptr ? ""
                                            : "x");
    std::cout.unsetf(std::ios::fixed);
    for (std::size_t i = 0; i < threadCounts.size(); ++i) {
      // The index pairs a count with its flag in `readers`; at() throws if threadCounts ever grows
      // past the four flags.
      std::cout << " | " << slotGoalCell(medians, goal, threadCounts.at(i), goal.readers.at(i));
    }
    std::cout << " |\n";
  }
}

}  // namespace bench
