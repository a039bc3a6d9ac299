// The probes on every count, for typed tests that hold all the counts to the
// promises they share, each named after its count.

#ifndef REFCOUNT_TESTS_COUNTS_HPP
#define REFCOUNT_TESTS_COUNTS_HPP

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "Probe.hpp"

using ProbeCounts = testing::Types<Probe, ContendedProbe, WeakCapableProbe>;

struct CountName {
  template <typename P>
  static std::string GetName(int /*index*/) {
    if constexpr (std::is_same_v<P, Probe>) {
      return "AbstractRefCount";
    } else if constexpr (std::is_same_v<P, ContendedProbe>) {
      return "ContendedRefCount";
    } else {
      static_assert(std::is_same_v<P, WeakCapableProbe>);
      return "WeakRefCount";
    }
  }
};

#endif  // REFCOUNT_TESTS_COUNTS_HPP
