// The other translation unit: it creates the user's component too.

#include "Greeter.hpp"

IGreeter* MakeGreeterThere() { return CreateComp<Greeter>(); }
