/*
 * Binds the name of each case to the loop that times it and the object that loop works on.
 * RegisterCases builds one static Objects and passes pointers into it through AddCase, which finds
 * the row and sets the threads. The loops defined here call PinThread before they start timing,
 * then repeat one small operation and hide its result from the optimiser where it could be
 * dropped. Threads of a contended case all get the same pointer, so they meet on one count, while
 * the create cases make a fresh object in each iteration.
 */
#include "Cases.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <cstdint>
#include <memory>
#include <utility>

#include "CaseInterfaces.hpp"
#include "CaseRegistry.hpp"
#include "Components.hpp"
#include "Loops.hpp"
#include "Threads.hpp"
#include "component/CompPtr.hpp"
#include "component/CountProtocol.hpp"
#include "component/CreateComp.hpp"
#include "component/WeakCompPtr.hpp"
#include "search/SearchComp.hpp"

namespace bench {

namespace {

// The count starts at 1 and each thread adds before it subtracts, so with 8 threads it stays
// between 1 and 9 and the branch is not taken. The branch is there so that the loop pays for the
// test for zero, as a real release does.
void pairOnABareAtomic(benchmark::State& state, std::atomic<std::int32_t>* count) {
  PinThread(state);
  for (auto _ : state) {
    ++*count;
    if (--*count == 0) {
      benchmark::DoNotOptimize(count);
    }
  }
}

/// Asks a handle for the second interface and gives the answer up: a
/// run-time cast and a pair.
void queryOfTheSecondInterface(benchmark::State& state, const CompPtr<FirstIComp>* first) {
  PinThread(state);
  for (auto _ : state) {
    CompPtr<SecondIComp> second = first->Query<SecondIComp>();
    benchmark::DoNotOptimize(second);
  }
}

/// The run-time cast alone, which a Query makes.
void dynamicCastToTheSecondInterface(benchmark::State& state, FirstIComp* first) {
  PinThread(state);
  // Hides where the pointer came from, so that the compiler cannot settle the cast from what it
  // knows of the object.
  benchmark::DoNotOptimize(first);
  for (auto _ : state) {
    auto* second = dynamic_cast<SecondIComp*>(first);
    benchmark::DoNotOptimize(second);
  }
}

/// Moves a handle of the thread's own out and back: ownership changes hands,
/// the count is never touched.
void moveOfACompPtr(benchmark::State& state, const CompPtr<SearchIComp>* shared) {
  PinThread(state);
  // Copied once, before timing: moving out of the shared handle itself would be a data race
  // between threads, and would leave it empty for the cases that use it later.
  CompPtr<SearchIComp> mine = *shared;
  for (auto _ : state) {
    CompPtr<SearchIComp> out = std::move(mine);
    benchmark::DoNotOptimize(out);
    // Gives the reference back, so that the next iteration again starts with a handle that owns
    // the object.
    mine = std::move(out);
    benchmark::DoNotOptimize(mine);
  }
}

// CreateComp returns the object with a count of 1, so the single Release also destroys it. Each
// iteration thus times a whole life: allocation, construction, the last decrement and destruction.
template <typename Comp>
void createAndRelease(benchmark::State& state) {
  PinThread(state);
  for (auto _ : state) {
    auto* comp = CreateComp<Comp>();
    benchmark::DoNotOptimize(comp);
    comp->Release();
  }
}

/// The decrement of a last Release alone: the count's own Release on a count
/// of 1, which a plain store sets back to 1 after each.
void lastDecrement(benchmark::State& state) {
  PinThread(state);
  std::atomic<std::int32_t> count{1};
  for (auto _ : state) {
    // The callback takes the place of a component's destruction. It has to restore the 1, or the
    // second iteration would release a reference that does not exist. Relaxed order is enough, as
    // no other thread sees this local count.
    refcount::detail::CountProtocol<std::atomic<std::int32_t>>::Release(
        count, [&count] { count.store(1, std::memory_order_relaxed); });
  }
}

// The peer of createAndRelease: reset drops the only owner, so the Payload and its control block
// go within the same iteration.
void makeSharedAndReset(benchmark::State& state) {
  PinThread(state);
  for (auto _ : state) {
    std::shared_ptr<Payload> shared = std::make_shared<Payload>();
    benchmark::DoNotOptimize(shared);
    shared.reset();
    benchmark::ClobberMemory();
  }
}

/// The objects the cases work on, each alive throughout.
struct Objects {
  std::atomic<std::int32_t> atomicFloor{1};
  const CompPtr<FloorIComp> unchecked = MakeComp<Bare<Unchecked, FloorIComp>>();
  const boost::intrusive_ptr<BoostCounted> boosted{new BoostCounted};
  const boost::intrusive_ptr<BoostUnsafeCounted> boostedUnsafe{new BoostUnsafeCounted};
  const std::shared_ptr<Payload> shared = std::make_shared<Payload>();
  const CompPtr<SearchIComp> search = MakeComp<SearchComp>();
  const CompPtr<ContendedIComp> contended = MakeComp<Bare<ContendedRefCount, ContendedIComp>>();
  const CompPtr<WeakIComp> weakCapable = MakeComp<Bare<WeakRefCount, WeakIComp>>();
  // Members are initialised in the order they are declared, so a handle made from another member
  // has to stay below it: this one and lockable below weakCapable, weakShared below shared, dual
  // and dualSecond below dualComponent.
  const WeakCompPtr<WeakIComp> weak = weakCapable;
  const CompPtr<WeakDual> weakDual = MakeComp<WeakDual>();
  // weakDual holds a strong reference for as long as this weak one exists, so its locks find a
  // living object.
  const Lockable<WeakSecondIComp> weakSecond{weakDual};
  // The two handles below refer to this one object, so pair_first and pair_second work on the same
  // count and differ in the interface they reach it through.
  const CompPtr<DualComp> dualComponent = MakeComp<DualComp>();
  const CompPtr<FirstIComp> dual = dualComponent;
  const CompPtr<SecondIComp> dualSecond = dualComponent;
  const Lockable<WeakIComp> lockable{weakCapable};
  const std::weak_ptr<Payload> weakShared = shared;
  // The temporary is the only strong handle. It is gone once this member is initialised, the
  // object with it, so a lock here takes the path that finds nothing.
  const Lockable<WeakIComp> expired{MakeComp<Bare<WeakRefCount, WeakIComp>>()};
};

}  // namespace

void RegisterCases() {
  // Static because the loops run after this function has returned and still use the pointers
  // registered below; a plain local would leave them dangling.
  static Objects o;
  AddCase("floor/atomic", pairOnABareAtomic, &o.atomicFloor);
  // Get lends a raw pointer without handing over a reference. The one held in o keeps the object
  // alive, so a balanced pair never brings the count to 0.
  AddCase("floor/dispatched", pairThroughTheInterface<FloorIComp>, o.unchecked.Get());
  AddCase("peer/intrusive_ptr_copy", copyOfAHandle<boost::intrusive_ptr<BoostCounted>>, &o.boosted);
  AddCase("peer/shared_ptr_copy", copyOfAHandle<std::shared_ptr<Payload>>, &o.shared);
  AddCase("peer/intrusive_ptr_unsafe_copy", copyOfAHandle<boost::intrusive_ptr<BoostUnsafeCounted>>,
          &o.boostedUnsafe);
  AddCase("AbstractRefCount/pair", pairThroughTheInterface<SearchIComp>, o.search.Get());
  AddCase("AbstractRefCount/CompPtr_copy", copyOfAHandle<CompPtr<SearchIComp>>, &o.search);
  AddCase("ContendedRefCount/pair", pairThroughTheInterface<ContendedIComp>, o.contended.Get());
  AddCase("ContendedRefCount/CompPtr_copy", copyOfAHandle<CompPtr<ContendedIComp>>, &o.contended);
  AddCase("WeakRefCount/pair", pairThroughTheInterface<WeakIComp>, o.weakCapable.Get());
  AddCase("SeveralInterfaces/pair_first", pairThroughTheInterface<FirstIComp>, o.dual.Get());
  AddCase("SeveralInterfaces/pair_second", pairThroughTheInterface<SecondIComp>,
          o.dualSecond.Get());
  AddCase("SeveralInterfaces/Query", queryOfTheSecondInterface, &o.dual);
  AddCase("SeveralInterfaces/Lock_second", lockOfAWeakHandle<Lockable<WeakSecondIComp>>,
          &o.weakSecond);
  AddCase("peer/dynamic_cast", dynamicCastToTheSecondInterface, o.dual.Get());
  AddCase("WeakRefCount/WeakCompPtr_copy", copyOfAHandle<WeakCompPtr<WeakIComp>>, &o.weak);
  AddCase("WeakRefCount/Lock", lockOfAWeakHandle<Lockable<WeakIComp>>, &o.lockable);
  AddCase("peer/weak_ptr_lock", lockOfAWeakHandle<std::weak_ptr<Payload>>, &o.weakShared);
  // The same loop as WeakRefCount/Lock; only the state of the object behind the handle differs.
  AddCase("WeakRefCount/Lock_expired", lockOfAWeakHandle<Lockable<WeakIComp>>, &o.expired);
  AddCase("AbstractRefCount/CompPtr_move", moveOfACompPtr, &o.search);
  AddCase("AbstractRefCount/create", createAndRelease<SearchComp>);
  AddCase("peer/make_shared", makeSharedAndReset);
  AddCase("AbstractRefCount/last_decrement", lastDecrement);
  AddCase("WeakRefCount/create", createAndRelease<Bare<WeakRefCount, WeakIComp>>);
  AddCase("ContendedRefCount/create", createAndRelease<Bare<ContendedRefCount, ContendedIComp>>);
  AddCase("LocalRefCount/create", createAndRelease<Bare<LocalRefCount, LocalIComp>>);
}

}  // namespace bench
