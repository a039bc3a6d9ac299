#include "ContainerCases.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <unordered_set>
#include <vector>

#include "CaseInterfaces.hpp"
#include "CaseRegistry.hpp"
#include "Components.hpp"
#include "Rows.hpp"
#include "Threads.hpp"
#include "component/CompPtr.hpp"
#include "component/WeakCompPtr.hpp"
#include "search/SearchComp.hpp"

namespace bench {

namespace {

/// Elements of one kind, a raw pointer or a handle, to a million objects:
/// in an order of their own, as a hashed set, and in another order to look
/// up. The objects were made one after the other, so that in either order
/// whatever reads an object misses the cache, as it does in a program whose
/// objects were made over its life.
template <typename Element>
struct Kept {
  std::vector<Element> shuffled;
  std::unordered_set<Element> set;
  std::vector<Element> probes;
};

template <typename Element>
Kept<Element> keep(std::vector<Element> elements) {
  std::mt19937_64 random(1);  // the same orders in every run
  std::shuffle(elements.begin(), elements.end(), random);
  Kept<Element> kept{elements, {elements.begin(), elements.end()}, elements};
  std::shuffle(kept.probes.begin(), kept.probes.end(), random);
  return kept;
}

/// The million objects, strong and weak-capable, and each kind of element.
struct Objects {
  std::vector<CompPtr<SearchIComp>> comps;
  std::vector<CompPtr<WeakIComp>> weakComps;
  Kept<SearchIComp*> pointers;
  Kept<CompPtr<SearchIComp>> handles;
  Kept<WeakCompPtr<WeakIComp>> weakHandles;

  Objects() : comps(containerElements), weakComps(containerElements) {
    std::generate(comps.begin(), comps.end(), [] { return MakeComp<SearchComp>(); });
    std::generate(weakComps.begin(), weakComps.end(),
                  [] { return MakeComp<Bare<WeakRefCount, WeakIComp>>(); });
    std::vector<SearchIComp*> raw(comps.size());
    std::transform(comps.begin(), comps.end(), raw.begin(),
                   [](const CompPtr<SearchIComp>& comp) { return comp.Get(); });
    pointers = keep(std::move(raw));
    handles = keep(comps);
    weakHandles = keep(std::vector<WeakCompPtr<WeakIComp>>(weakComps.begin(), weakComps.end()));
  }
};

const Objects& objects() {
  static const Objects made;
  return made;
}

/// Sorts the elements, from their shuffled order each time, which is put
/// back untimed.
template <typename Element>
void sortOfAMillion(benchmark::State& state, const Kept<Element>& (*kept)()) {
  PinThread(state);
  const std::vector<Element>& shuffled = kept().shuffled;
  std::vector<Element> sorting;
  for (auto _ : state) {
    state.PauseTiming();
    sorting = shuffled;
    state.ResumeTiming();
    std::sort(sorting.begin(), sorting.end(), std::less<>());
    benchmark::DoNotOptimize(sorting.data());
  }
}

/// Looks up one element after the other in the hashed set of all of them.
template <typename Element>
void lookupAmongAMillion(benchmark::State& state, const Kept<Element>& (*kept)()) {
  PinThread(state);
  const Kept<Element>& elements = kept();
  std::size_t next = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    found += elements.set.count(elements.probes[next]);
    next = next + 1 == elements.probes.size() ? 0 : next + 1;
  }
  if (found != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a lookup did not find an element of the set");
  }
}

const Kept<SearchIComp*>& pointers() { return objects().pointers; }
const Kept<CompPtr<SearchIComp>>& handles() { return objects().handles; }
const Kept<WeakCompPtr<WeakIComp>>& weakHandles() { return objects().weakHandles; }

}  // namespace

void RegisterContainerCases() {
  AddCase("containers/sort_pointers", sortOfAMillion<SearchIComp*>, pointers);
  AddCase("containers/sort_CompPtr", sortOfAMillion<CompPtr<SearchIComp>>, handles);
  AddCase("containers/sort_WeakCompPtr", sortOfAMillion<WeakCompPtr<WeakIComp>>, weakHandles);
  AddCase("containers/lookup_pointer", lookupAmongAMillion<SearchIComp*>, pointers);
  AddCase("containers/lookup_CompPtr", lookupAmongAMillion<CompPtr<SearchIComp>>, handles);
  AddCase("containers/lookup_WeakCompPtr", lookupAmongAMillion<WeakCompPtr<WeakIComp>>,
          weakHandles);
}

}  // namespace bench
