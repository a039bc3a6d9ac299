// The side built with NDEBUG.

#include <utility>

#include "LocalCounter.hpp"

#if !defined(REFCOUNT_TRACKING) || !REFCOUNT_TRACKING
static_assert(!refcount::detail::threadChecked, "this side checks no thread");
#endif

CompPtr<CounterIComp> MakeUnchecked() { return MakeComp<Counter>(); }

int UseUnchecked(const CompPtr<CounterIComp>& comp, int value) {
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a reference taken here
  const CompPtr<CounterIComp> copy = comp;
  // The second argument adds nothing; after 1, 10 and 100, a value of 1000 returns 1111.
  return copy->Execute(value, 0);
}

CompPtr<CounterIComp> HandOverUnchecked(CompPtr<CounterIComp> comp) {
  // Moved, not copied: a count change on this thread after the hand-over would claim the component
  // back.
  return HandOverComp(std::move(comp));
}
