// The rows of the benchmark's main table: each case it measures, by the label
// the table gives it and the name Google Benchmark knows it by. A case is
// registered in Cases.cpp under its row's name.

#ifndef REFCOUNT_BENCH_ROWS_HPP
#define REFCOUNT_BENCH_ROWS_HPP

#include <array>
#include <cstddef>
#include <string_view>

namespace bench {

/// One row: its label in the table, its benchmark's name, and whether it
/// runs on threads.
struct Row {
  const char* label;
  const char* name;
  bool contended;
};

inline constexpr std::array rows{
    Row{"bare atomic floor", "floor/atomic", true},
    Row{"dispatched floor: virtual calls, unchecked", "floor/dispatched", true},
    Row{"`boost::intrusive_ptr` copy", "peer/intrusive_ptr_copy", true},
    Row{"`std::shared_ptr` copy", "peer/shared_ptr_copy", true},
    Row{"`AddRef` + `Release` through `SearchIComp*`", "AbstractRefCount/pair", true},
    Row{"`CompPtr` copy", "AbstractRefCount/CompPtr_copy", true},
    Row{"`ContendedRefCount`: `AddRef` + `Release`", "ContendedRefCount/pair", true},
    Row{"`ContendedRefCount`: `CompPtr` copy", "ContendedRefCount/CompPtr_copy", true},
    Row{"`WeakRefCount`: `AddRef` + `Release`", "WeakRefCount/pair", true},
    Row{"`AddRef` + `Release` through a second interface", "SeveralInterfaces/pair_second", false},
    Row{"`Query` for the second interface, and its release", "SeveralInterfaces/Query", false},
    Row{"`dynamic_cast` to the second interface", "peer/dynamic_cast", false},
    Row{"`WeakCompPtr` copy", "WeakRefCount/WeakCompPtr_copy", false},
    Row{"`WeakCompPtr::Lock()`, object alive", "WeakRefCount/Lock", false},
    Row{"`std::weak_ptr::lock()`, object alive", "peer/weak_ptr_lock", false},
    Row{"`WeakCompPtr::Lock()`, object gone", "WeakRefCount/Lock_expired", false},
    Row{"`WeakCompPtr::Lock()` of a second interface", "SeveralInterfaces/Lock_second", false},
    Row{"`CompPtr` moved out and back", "AbstractRefCount/CompPtr_move", false},
    Row{"`CreateComp<SearchComp>()` + `Release()`", "AbstractRefCount/create", false},
    Row{"`std::make_shared` + `reset()`", "peer/make_shared", false},
    Row{"the last `Release`'s decrement alone", "AbstractRefCount/last_decrement", false},
    Row{"`CreateComp` + `Release()`, weak-capable", "WeakRefCount/create", false},
    Row{"`CreateComp` + `Release()`, contended", "ContendedRefCount/create", false},
};

/// The row of the case `name`, or null where it has none.
constexpr const Row* RowNamed(std::string_view name) {
  for (const Row& row : rows) {
    if (name == row.name) {
      return &row;
    }
  }
  return nullptr;
}

/// The contended rows, each a series of the chart.
constexpr std::size_t ContendedRows() {
  std::size_t count = 0;
  for (const Row& row : rows) {
    count += row.contended ? 1 : 0;
  }
  return count;
}

}  // namespace bench

#endif  // REFCOUNT_BENCH_ROWS_HPP
