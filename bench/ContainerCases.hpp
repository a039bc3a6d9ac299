// The cases of handles kept as containers keep them, by the million: sorted
// with std::sort, and looked up in a std::unordered_set, beside the same
// objects' raw pointers.

#ifndef REFCOUNT_BENCH_CONTAINER_CASES_HPP
#define REFCOUNT_BENCH_CONTAINER_CASES_HPP

namespace bench {

/// Registers the container cases, each under the name of its row. The
/// million objects they work on are made the first time one of them runs,
/// and live until the process ends.
void RegisterContainerCases();

}  // namespace bench

#endif  // REFCOUNT_BENCH_CONTAINER_CASES_HPP
