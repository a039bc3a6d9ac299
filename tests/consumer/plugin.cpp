// A plug-in: a shared library that defines components and hands them out
// through extern "C" functions, the bare reference and nothing else, as a
// host that knows only the interface needs. Inside, it uses the search of the
// static library it links, which is why that library must be
// position-independent.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "PluginApi.hpp"
#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/WeakRefCount.hpp"
#include "search/SearchComp.hpp"

namespace {

/// Searches with a SearchComp of its own, gives the results last first, and
/// describes itself.
class ReversedSearch final : public AbstractRefCount<SearchIComp, DescriptionIComp> {
 public:
  std::vector<std::string> Execute(const std::string& path,
                                   const std::vector<std::string>& patts) override {
    std::vector<std::string> found = search_->Execute(path, patts);
    std::reverse(found.begin(), found.end());
    return found;
  }
  std::string Execute(int first, int count) override {
    return "results " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
           ", last first";
  }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~ReversedSearch() override {
    if (verbose) {
      std::cout << "\n  destroying ReversedSearch";
    }
  }

  const CompPtr<SearchIComp> search_ = MakeComp<SearchComp>();
};

/// Counts on from zero; the host observes it with a weak handle.
class Counter final : public WeakRefCount<CounterIComp> {
 public:
  int Execute(int step, int times) override { return count_ += step * times; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Counter() override {
    if (verbose) {
      std::cout << "\n  destroying Counter at " << count_;
    }
  }

  int count_ = 0;
};

}  // namespace

extern "C" SearchIComp* consumer_plugin_create() { return CreateComp<ReversedSearch>(); }

extern "C" CounterIComp* consumer_plugin_create_counter() { return CreateComp<Counter>(); }
