// A program whose two translation units create the same user's component,
// one built with REFCOUNT_TRACKING and one without: a tracking build must end
// it with one line that says so, whichever copy of the component's inline
// functions the linker kept, instead of a report of nonsense.

#include "Greeter.hpp"

int main() {
  IGreeter* const here = CreateComp<Greeter>();
  IGreeter* const there = MakeGreeterThere();
  const int greeted = here->Greet(1) + there->Greet(2);
  there->Release();
  here->Release();
  return greeted == 3 ? 0 : 1;
}
