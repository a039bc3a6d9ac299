// The cases whose components are in a file of their own
// (OwnFileComponents.hpp): each pair, copy and Lock of the main table again,
// through interfaces whose classes this file cannot see.

#ifndef REFCOUNT_BENCH_OWN_FILE_CASES_HPP
#define REFCOUNT_BENCH_OWN_FILE_CASES_HPP

namespace bench {

/// Registers the cases whose components are in a file of their own, each
/// under the name of its row. The objects they work on live until the
/// process ends.
void RegisterOwnFileCases();

}  // namespace bench

#endif  // REFCOUNT_BENCH_OWN_FILE_CASES_HPP
