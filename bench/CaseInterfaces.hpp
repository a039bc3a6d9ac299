// The interfaces the benchmark's cases call through, each implemented by one
// component of Components.hpp: what a client sees of them.

#ifndef REFCOUNT_BENCH_CASE_INTERFACES_HPP
#define REFCOUNT_BENCH_CASE_INTERFACES_HPP

#include "component/IComp.hpp"
#include "component/IWeakComp.hpp"

namespace bench {

// Each kind of count gets an interface of its own, so that each interface
// has one implementation in the program, as SearchIComp has: the optimiser
// then treats every kind alike (g++ inlines the one implementation behind a
// check of the virtual-table slot).
using FloorIComp = IComp<int, int, int>;
using ContendedIComp = IComp<long, int, int>;
using WeakIComp = IWeakComp<int, int, long>;

// A component with two interfaces, each with this one implementation.
using FirstIComp = IComp<int, int, short>;
using SecondIComp = IComp<int, short, int>;
using WeakFirstIComp = IWeakComp<long, int, short>;
using WeakSecondIComp = IWeakComp<long, short, int>;

/// What a slot holds.
using SlotIComp = IComp<short, int, int>;

}  // namespace bench

#endif  // REFCOUNT_BENCH_CASE_INTERFACES_HPP
