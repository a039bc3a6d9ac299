// A host that loads a plug-in at run time: it opens the library named on its
// command line, adopts the component that the plug-in creates into a CompPtr,
// uses it, asks it for its other interface, gives up its last reference, and
// only then closes the library, whose code the component's destructor is.

#include <dlfcn.h>

#include <iostream>
#include <string>
#include <vector>

#include "PluginApi.hpp"
#include "component/CompPtr.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: plugin-host PLUGIN\n";
    return 2;
  }
  void* const library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::cerr << "plugin-host: " << dlerror() << '\n';
    return 1;
  }
  // POSIX guarantees that the address dlsym returns converts to a function.
  const auto create = reinterpret_cast<CreateFunction>(dlsym(library, createSymbol));
  if (create == nullptr) {
    std::cerr << "plugin-host: " << dlerror() << '\n';
    return 1;
  }

  bool asExpected = false;
  {
    const CompPtr<SearchIComp> search = CompPtr<SearchIComp>::Adopt(create());
    search->SetVerbose(true);
    const std::vector<std::string> found = search->Execute("plug", {"*.so"});
    for (const std::string& item : found) {
      std::cout << "\n  " << item;
    }
    // The other interface, asked of a component whose class only the
    // plug-in knows.
    const CompPtr<DescriptionIComp> description = search.Query<DescriptionIComp>();
    std::cout << "\n  " << (description ? description->Execute(1, 3) : "no description");
    asExpected = found == std::vector<std::string>{"plug/third result", "plug/second result",
                                                   "plug/first result"} &&
                 description == search;
  }  // the last reference, while the plug-in is still loaded
  std::cout << '\n';

  if (dlclose(library) != 0) {
    std::cerr << "plugin-host: " << dlerror() << '\n';
    return 1;
  }
  return asExpected ? 0 : 1;
}
