// The probes on every count, for typed tests that hold all the counts to the
// promises they share, each named after its count.

#ifndef REFCOUNT_TESTS_COUNTS_HPP
#define REFCOUNT_TESTS_COUNTS_HPP

#include <gtest/gtest.h>

#include "CountName.hpp"
#include "Probe.hpp"

using ProbeCounts = testing::Types<Probe, ContendedProbe, WeakCapableProbe>;

#endif  // REFCOUNT_TESTS_COUNTS_HPP
