// Names each case of a parameterised test after the `name` its table gives it,
// so that a failure reads "Search/EmptyPath" rather than "Search/1".

#ifndef REFCOUNT_TESTS_CASE_NAME_HPP
#define REFCOUNT_TESTS_CASE_NAME_HPP

#include <string>

#include <gtest/gtest.h>

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};

#endif  // REFCOUNT_TESTS_CASE_NAME_HPP
