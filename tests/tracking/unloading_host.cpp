// A host that does not record the tracking library as needed, built without
// it or linked --as-needed, since it calls no function of the model: it
// loads the plug-in named on its command line, takes a component from it and
// forgets it, unloads the plug-in, and does it all again. Tracked, the plug-in loads the tracking
// library, which must stay for the rest of the run: one table for both loads, and one report, at
// the end, of both components.

#include <dlfcn.h>

#include <iostream>

#include "component/IComp.hpp"

namespace {

bool loadUseAndUnload(const char* plugin) {
  void* const library = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::cerr << "unloading-host: " << dlerror() << '\n';
    return false;
  }
  using Create = IComp<int, int, int>* (*)();
  // NOLINTNEXTLINE(*-reinterpret-cast): POSIX makes dlsym's address a function's
  const auto create = reinterpret_cast<Create>(dlsym(library, "forgetful_plugin_create"));
  return create != nullptr && create()->Execute(1, 2) == 3 && dlclose(library) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: unloading-host PLUGIN\n";
    return 2;
  }
  if (!loadUseAndUnload(argv[1])) {
    return 1;
  }
  std::cout << "unloaded\n" << std::flush;
  if (!loadUseAndUnload(argv[1])) {
    return 1;
  }
  std::cout << "unloaded again\n";
  return 0;
}
