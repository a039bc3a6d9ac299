// The other translation unit: it counts a Loud that it did not make.

#include "Loud.hpp"

void KeepALoud(Loud* loud) { loud->AddRef(); }

void GiveUpALoud(Loud* loud) { loud->Release(); }
