// A host that loads a plug-in at run time: it opens the library named on its
// command line, adopts the components that the plug-in creates into handles,
// uses them (it asks the search for its other interface, and copies,
// assigns, observes and locks the counter), gives up their last references,
// and only then closes the library, whose code the components' destructors
// are.

#include <dlfcn.h>

#include <iostream>
#include <string>
#include <vector>

#include "PluginApi.hpp"
#include "component/CompPtr.hpp"
#include "component/WeakCompPtr.hpp"

/// Hands a reference over from one handle to another, as a registry of the
/// host's would: the new holder is assigned, the old one let go.
void handOver(CompPtr<CounterIComp>& to, CompPtr<CounterIComp>& from) {
  to = from;
  from.Reset();
}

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
  const auto createCounter =
      reinterpret_cast<CreateCounterFunction>(dlsym(library, createCounterSymbol));
  if (create == nullptr || createCounter == nullptr) {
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
  {
    CompPtr<CounterIComp> counter = CompPtr<CounterIComp>::Adopt(createCounter());
    counter->SetVerbose(true);
    const WeakCompPtr<CounterIComp> observer = counter;
    CompPtr<CounterIComp> copy;
    handOver(copy, counter);  // the copy keeps the counter alive
    if (const CompPtr<CounterIComp> locked = observer.Lock()) {
      std::cout << "\n  counted to " << locked->Execute(2, 3);
    }
    copy.Reset();  // the last reference: the observer sees the counter gone
    asExpected = asExpected && observer.Expired() && !observer.Lock();
  }
  std::cout << '\n';

  if (dlclose(library) != 0) {
    std::cerr << "plugin-host: " << dlerror() << '\n';
    return 1;
  }
  return asExpected ? 0 : 1;
}
