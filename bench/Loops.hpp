// The loops of the cases that take a reference and give it up through an
// interface, a handle or a weak handle, whatever the object behind them.

#ifndef REFCOUNT_BENCH_LOOPS_HPP
#define REFCOUNT_BENCH_LOOPS_HPP

#include <benchmark/benchmark.h>

#include "Threads.hpp"
#include "component/CompPtr.hpp"
#include "component/WeakCompPtr.hpp"

namespace bench {

template <typename Interface>
void pairThroughTheInterface(benchmark::State& state, Interface* comp) {
  PinThread(state);
  // Opaque from here on: the optimiser cannot know the object's class, so the
  // calls stay virtual, as in any client.
  benchmark::DoNotOptimize(comp);
  for (auto _ : state) {
    comp->AddRef();
    comp->Release();
  }
}

/// Copies the handle `shared` points to and destroys the copy: one reference
/// taken and given up, by a smart pointer of any kind.
template <typename Handle>
void copyOfAHandle(benchmark::State& state, const Handle* shared) {
  PinThread(state);
  for (auto _ : state) {
    Handle copy = *shared;
    benchmark::DoNotOptimize(copy);
  }
}

/// Locks a weak handle of any kind and destroys what it gave.
template <typename Weak>
void lockOfAWeakHandle(benchmark::State& state, const Weak* weak) {
  PinThread(state);
  for (auto _ : state) {
    auto locked = weak->lock();
    benchmark::DoNotOptimize(locked);
  }
}

/// std::weak_ptr's spelling, for WeakCompPtr.
template <typename I>
struct Lockable {
  WeakCompPtr<I> weak;
  [[nodiscard]] CompPtr<I> lock() const { return weak.Lock(); }
};

}  // namespace bench

#endif  // REFCOUNT_BENCH_LOOPS_HPP
