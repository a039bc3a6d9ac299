// A program of another project, built on refcount: a component of its own, on
// its own IComp instantiation, held by CompPtr beside a SearchComp, and a
// silent one on the count for one thread. It checks
// what the components returned, and the tests compare what it printed.

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/CompPtr.hpp"
#include "component/IComp.hpp"
#include "component/LocalRefCount.hpp"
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

using TallyIComp = IComp<int, int, int>;

/// Adds up what it is given, on one thread at a time.
class Tally final : public LocalRefCount<TallyIComp> {
 public:
  int Execute(int first, int second) override { return sum += first + second; }
  void SetVerbose(bool on) override { verbose = on; }

 private:
  ~Tally() override = default;

  int sum = 0;
};

int main() {
  bool asExpected = false;
  int tallied = 0;
  {
    CompPtr<TallyIComp> tally = MakeComp<Tally>();
    tally->Execute(1, 2);
    const CompPtr<TallyIComp> handedOver = HandOverComp(std::move(tally));
    const CompPtr<TallyIComp> copy = handedOver;  // this thread's again
    tallied = copy->Execute(3, 4);
  }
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
    asExpected = tallied == 10 && word == "ababab" &&
                 found == std::vector<std::string>{"src/first result", "src/second result",
                                                   "src/third result"};
  }  // shared goes first, and the search with it; then the repeater
  std::cout << '\n';
  return asExpected ? 0 : 1;
}
