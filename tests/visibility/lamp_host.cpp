// Creates a Lamp, whose library hides its symbols, and observes and locks it:
// the count's constructor in the library must see the construction that
// CreateComp, here, began.

#include "Lamp.hpp"
#include "component/CompPtr.hpp"
#include "component/WeakCompPtr.hpp"

int main() {
  CompPtr<LampIComp> lamp = MakeComp<Lamp>();
  const WeakCompPtr<LampIComp> observer = lamp;
  const bool lit = observer.Lock()->Execute(1, 2) == 3;
  lamp.Reset();
  return lit && observer.Expired() ? 0 : 1;
}
