/*
 * Echoes each search to std::cout and builds results from the path alone; SetVerbose stores a flag
 * the destructor reads.
 */
#include "search/SearchComp.hpp"

#include <iostream>
#include <string>
#include <vector>

std::vector<std::string> SearchComp::Execute(const std::string& path,
                                             const std::vector<std::string>& patts) {
  std::cout << "\n  Simulated search with path: " << path << " and patterns: ";
  for (const std::string& patt : patts) {
    std::cout << patt << " ";
  }

  // Separators are not merged: "foo/" gives "foo//first result", and an empty path gives "/first
  // result".
  std::vector<std::string> result{path + "/first result", path + "/second result",
                                  path + "/third result"};
  return result;
}

void SearchComp::SetVerbose(bool on) { verbose = on; }

SearchComp::~SearchComp() {
  // The base, which holds verbose, is destroyed only after this body.
  if (verbose) {
    std::cout << "\n  destroying SearchComp instance";
  }
}
