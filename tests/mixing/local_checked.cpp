// The side built without NDEBUG, which checks threads. Its components and the
// other side's are made, used and handed over by either, and each goes to
// another thread that gives up its last reference there: whichever side's
// copies of Counter's functions the linker kept, the sums and the
// destructions must come out right (under AddressSanitizer, with no access
// outside an object), and no check may end this correct program.

#include <thread>
#include <utility>

#include "LocalCounter.hpp"

static_assert(refcount::detail::threadChecked, "this side checks threads");

namespace {

CompPtr<CounterIComp> MakeChecked() { return MakeComp<Counter>(); }

/// Uses `comp` on both sides, hands it over with `handOver`, and has
/// another thread use it, on both sides, and give it up; the sum it ended
/// with.
int UseHereThereAndOnAnotherThread(CompPtr<CounterIComp> comp,
                                   CompPtr<CounterIComp> (*handOver)(CompPtr<CounterIComp>)) {
  comp->Execute(1, 0);
  UseUnchecked(comp, 10);
  int sum = 0;
  std::thread([&sum, comp = handOver(std::move(comp))]() mutable {
    const CompPtr<CounterIComp> copy = comp;
    copy->Execute(100, 0);
    sum = UseUnchecked(comp, 1000);
    comp.Reset();
  }).join();
  return sum;
}

CompPtr<CounterIComp> HandOverChecked(CompPtr<CounterIComp> comp) {
  return HandOverComp(std::move(comp));
}

}  // namespace

int main() {
  int right = 0;
  for (auto* const make : {&MakeChecked, &MakeUnchecked}) {
    for (auto* const handOver : {&HandOverChecked, &HandOverUnchecked}) {
      right += UseHereThereAndOnAnotherThread(make(), handOver) == 1111 ? 1 : 0;
    }
  }
  return right == 4 && Counter::destructions == 4 ? 0 : 1;
}
