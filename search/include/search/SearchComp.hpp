// SearchComp: a component that simulates a file search.
//
// Given a search path and a list of file-name patterns, it echoes both and
// returns three made-up result paths under the path. It touches no file
// system; the patterns serve only for the echo. Clients reach it through
// SearchIComp:
//
//   SearchIComp* search = CreateComp<SearchComp>();
//   std::vector<std::string> found = search->Execute("foo/bar", {"*.*"});
//   search->Release();

#ifndef REFCOUNT_SEARCH_SEARCH_COMP_HPP
#define REFCOUNT_SEARCH_SEARCH_COMP_HPP

#include <string>
#include <vector>

#include "component/AbstractRefCount.hpp"
#include "component/IComp.hpp"

/// The search interface: a path and a pattern list in, result paths out.
using SearchIComp =
    IComp<std::vector<std::string>, const std::string&, const std::vector<std::string>&>;

/// The simulated search. Its count and verbose flag are AbstractRefCount's.
class SearchComp final : public AbstractRefCount<SearchIComp> {
 public:
  SearchComp() = default;

  /// Writes "Simulated search with path: <path> and patterns: " and each
  /// pattern followed by a space, with no newline at the end; returns
  /// `path + "/first result"`, `"/second result"` and `"/third result"`, the
  /// path used exactly as given.
  std::vector<std::string> Execute(const std::string& path,
                                   const std::vector<std::string>& patts) override;

  /// Switches the destruction messages on or off.
  void SetVerbose(bool on) override;

 private:
  /// Private: the last Release destroys a SearchComp, nothing else may.
  ~SearchComp() override;  // only its last Release destroys it: never delete one
};

#endif  // REFCOUNT_SEARCH_SEARCH_COMP_HPP
