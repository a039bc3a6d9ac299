// A program of another project, built on refcount: a component of its own, on
// its own IComp instantiation, held by CompPtr beside a SearchComp. It checks
// what the components returned, and the tests compare what it printed.

#include <iostream>
#include <string>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"
#include "search/SearchComp.hpp"

using RepeatIComp = IComp<std::string, const std::string&, int>;

/// Repeats a word a number of times.
class Repeat final : public AbstractRefCount<RepeatIComp> {
 public:
  std::string Execute(const std::string& word, int times) override {
    std::string repeated;
    for (int i = 0; i < times; ++i) {
      repeated += word;
    }
    return repeated;
  }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Repeat() override {
    if (verbose) {
      std::cout << "\n  destroying Repeat";
    }
  }
};

int main() {
  bool asExpected = false;
  {
    const CompPtr<RepeatIComp> repeat = MakeComp<Repeat>();
    CompPtr<SearchIComp> search = MakeComp<SearchComp>();
    const CompPtr<SearchIComp> shared = search;
    repeat->SetVerbose(true);
    search->SetVerbose(true);
    search.Reset();  // shared keeps the search alive

    const std::string word = repeat->Execute("ab", 3);
    const std::vector<std::string> found = shared->Execute("src", {"*.cpp"});
    std::cout << "\n  " << word;
    for (const std::string& item : found) {
      std::cout << "\n  " << item;
    }
    asExpected = word == "ababab" &&
                 found == std::vector<std::string>{"src/first result", "src/second result",
                                                   "src/third result"};
  }  // shared goes first, and the search with it; then the repeater
  std::cout << '\n';
  return asExpected ? 0 : 1;
}
