// The cases of the benchmark's main table whose components are beside their
// loops, in this one file, each registered under the name of its row
// (Rows.hpp).

#ifndef REFCOUNT_BENCH_CASES_HPP
#define REFCOUNT_BENCH_CASES_HPP

namespace bench {

/// Registers these cases with Google Benchmark, on the threads each row asks
/// for. The objects they work on live until the process ends. Throws
/// std::logic_error where a case has no row.
void RegisterCases();

}  // namespace bench

#endif  // REFCOUNT_BENCH_CASES_HPP
