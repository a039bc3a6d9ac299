// The cases of the benchmark's main table, each registered under the name of
// its row (Rows.hpp).

#ifndef REFCOUNT_BENCH_CASES_HPP
#define REFCOUNT_BENCH_CASES_HPP

namespace bench {

/// Registers every case of the main table with Google Benchmark, on the
/// threads its row asks for. The objects they work on live until the process
/// ends. Throws std::logic_error where a case has no row or a row no case.
void RegisterCases();

}  // namespace bench

#endif  // REFCOUNT_BENCH_CASES_HPP
