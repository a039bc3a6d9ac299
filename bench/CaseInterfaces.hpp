// The interfaces the benchmark's cases call through, each implemented by one
// component of Components.hpp: all that a client sees of them.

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
using LocalIComp = IComp<short, int, long>;

// A component with two interfaces, each with this one implementation.
using FirstIComp = IComp<int, int, short>;
using SecondIComp = IComp<int, short, int>;
using WeakFirstIComp = IWeakComp<long, int, short>;
using WeakSecondIComp = IWeakComp<long, short, int>;

/// What a slot holds.
using SlotIComp = IComp<short, int, int>;

/// What the interfaces below take, and no interface above: they are the
/// interfaces of the components in a file of their own (OwnFileComponents.cpp),
/// which no component beside a loop implements, so that the loops that call
/// through them (OwnFileCases.cpp) cannot know the class behind them, as the
/// code of a client cannot know a plug-in's.
struct OwnFile {};

using OwnFloorIComp = IComp<int, OwnFile, int>;
using OwnIComp = IComp<long, OwnFile, int>;
using OwnContendedIComp = IComp<short, OwnFile, int>;
using OwnWeakIComp = IWeakComp<int, OwnFile, int>;
using OwnFirstIComp = IComp<int, OwnFile, short>;
using OwnSecondIComp = IComp<int, short, OwnFile>;
using OwnWeakFirstIComp = IWeakComp<long, OwnFile, short>;
using OwnWeakSecondIComp = IWeakComp<long, short, OwnFile>;
using OwnIntegerIComp = IComp<long, OwnFile, short>;
using OwnLocalIComp = IComp<short, OwnFile, short>;

}  // namespace bench

#endif  // REFCOUNT_BENCH_CASE_INTERFACES_HPP
