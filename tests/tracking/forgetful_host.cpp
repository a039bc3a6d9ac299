// Loads the plug-in named on its command line, takes a component from it and
// never gives it up, and unloads the plug-in: a tracking build must still
// report the leak at exit, by its class, and end with the status asked for.

#include <dlfcn.h>

#include <iostream>

#include "component/IComp.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: forgetful-host PLUGIN\n";
    return 2;
  }
  void* const library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::cerr << "forgetful-host: " << dlerror() << '\n';
    return 1;
  }
  using Create = IComp<int, int, int>* (*)();
  // NOLINTNEXTLINE(*-reinterpret-cast): POSIX makes dlsym's address a function's
  const auto create = reinterpret_cast<Create>(dlsym(library, "forgetful_plugin_create"));
  if (create == nullptr || create()->Execute(1, 2) != 3) {
    return 1;
  }
  return dlclose(library) == 0 ? 0 : 1;
}
