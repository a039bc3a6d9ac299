// Makes a Loud and has the other translation unit count it, as the command
// line says:
//   keep  it takes a reference that nobody gives back, beside a handle
//   give  it gives up a raw reference taken here, beside a handle
//   last  it gives up the creation reference, the last one
// Built one way and the other translation unit the other, each ends the run
// with one line that says so, at the first change that this one makes, or
// as the component is destroyed; built both tracked, "keep" is a leak.

#include <string>

#include "Loud.hpp"
#include "component/CompPtr.hpp"
#include "component/CreateComp.hpp"

int main(int argc, char* argv[]) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "last") {
    GiveUpALoud(CreateComp<Loud>());
    return 0;
  }
  const CompPtr<Loud> loud = MakeComp<Loud>();
  if (mode == "keep") {
    KeepALoud(loud.Get());
  } else if (mode == "give") {
    loud->AddRef();
    GiveUpALoud(loud.Get());
  }
  return loud->Execute(1, 2) == 3 ? 0 : 1;
}
