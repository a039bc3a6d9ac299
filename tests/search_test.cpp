/*
 * Runs one search component through a table of paths and pattern lists, comparing both the
 * returned list and the text captured from the call with exact expected values. GoogleTest builds
 * a new fixture for each test and case, so each starts with its own component and capture. The
 * component is held by raw pointer, and the fixture, not the test body, gives up its reference.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CaseName.hpp"
#include "CoutCapture.hpp"
#include "component/CreateComp.hpp"
#include "search/SearchComp.hpp"

namespace {

struct SearchCase {
  const char* name;
  std::string path;
  std::vector<std::string> patts;
  // The whole expected output, with a space after each pattern, the last included: "a b.txt", " c
  // " and "" end the line with "a b.txt  c   ".
  std::string echo;
  // Compared in order; each entry is the path, a slash and a fixed ending, so "src/" yields
  // "src//first result".
  std::vector<std::string> results;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name as the
// parameter value.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class Search : public testing::TestWithParam<SearchCase> {
 protected:
  // Gives back the reference that creation returned, so a test body must not release it too.
  void TearDown() override { search->Release(); }

  SearchIComp* search = CreateComp<SearchComp>();
  CoutCapture out;
};

TEST_P(Search, EchoesPathAndPatternsAndReturnsThreeResultsUnderThePath) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(search->Execute(c.path, c.patts), c.results);
  EXPECT_EQ(out.str(), c.echo);
}

TEST_P(Search, ARepeatedCallRepeatsTheEchoAndTheResults) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(search->Execute(c.path, c.patts), c.results);
  EXPECT_EQ(search->Execute(c.path, c.patts), c.results);
  // The capture is not reset between the calls, so it holds both echoes back to back.
  EXPECT_EQ(out.str(), c.echo + c.echo);
}

INSTANTIATE_TEST_SUITE_P(
    , Search,
    testing::Values(
        SearchCase{"Defaults",
                   "foo/bar",
                   {"*.*"},
                   "\n  Simulated search with path: foo/bar and patterns: *.* ",
                   {"foo/bar/first result", "foo/bar/second result", "foo/bar/third result"}},
        SearchCase{"EmptyPath",
                   "",
                   {"*.*"},
                   "\n  Simulated search with path:  and patterns: *.* ",
                   {"/first result", "/second result", "/third result"}},
        SearchCase{"EmptyPatternList",
                   "foo/bar",
                   {},
                   "\n  Simulated search with path: foo/bar and patterns: ",
                   {"foo/bar/first result", "foo/bar/second result", "foo/bar/third result"}},
        SearchCase{"PathEndingInASlashIsNotTrimmed",
                   "src/",
                   {"*.h", "*.cpp"},
                   "\n  Simulated search with path: src/ and patterns: *.h *.cpp ",
                   {"src//first result", "src//second result", "src//third result"}},
        SearchCase{"PatternsWithSpacesAreEchoedWhole",
                   "my docs",
                   {"a b.txt", " c ", ""},
                   "\n  Simulated search with path: my docs and patterns: a b.txt  c   ",
                   {"my docs/first result", "my docs/second result", "my docs/third result"}}),
    CaseName());

}  // namespace
