// The probes on every count, for typed tests that hold all the counts to the
// promises they share, each named after its count; and the probes on the
// atomic counts alone, for the promises about threads, which a count for one
// thread does not make.

#ifndef REFCOUNT_TESTS_COUNTS_HPP
#define REFCOUNT_TESTS_COUNTS_HPP

#include <gtest/gtest.h>

#include "CountName.hpp"
#include "Probe.hpp"

using ProbeCounts = testing::Types<Probe, ContendedProbe, WeakCapableProbe, LocalProbe>;
using SharedProbeCounts = testing::Types<Probe, ContendedProbe, WeakCapableProbe>;

#endif  // REFCOUNT_TESTS_COUNTS_HPP
