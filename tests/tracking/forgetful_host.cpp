// Loads the plug-in named on its command line, takes a component from it and
// never gives it up, and unloads the plug-in: a tracking build must still
// report the leak at exit, by its class, and end with the status asked for.
// With "looked" after the plug-in, it first makes a report of a component
// of its own, as a test or a debugging session looks at the table while the
// program runs, and keeps the plug-in loaded: the exit report must name the
// plug-in's function that made the leak with its file and line, as it does
// for the host's.

#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"
#include "tracking/Tracking.hpp"

namespace {

class Looked final : public AbstractRefCount<IComp<int, int, int>> {
 public:
  int Execute(int first, int second) override { return first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Looked() override = default;
};

/// Reports the one component alive, which the host makes for it.
bool lookAtTheTable() {
  const CompPtr<Looked> looked = MakeComp<Looked>();
  std::FILE* const scratch = std::tmpfile();
  const std::size_t reported = refcount::tracking::Report(scratch);
  std::fclose(scratch);
  return reported == 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool looked = argc == 3 && std::string(argv[2]) == "looked";
  if (argc != 2 && !looked) {
    std::cerr << "usage: forgetful-host PLUGIN [looked]\n";
    return 2;
  }
  if (looked && !lookAtTheTable()) {
    return 1;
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
  return looked || dlclose(library) == 0 ? 0 : 1;
}
