// The rows of the benchmark's main table: each case it measures, by the label
// the table gives it and the name Google Benchmark knows it by. A case is
// registered in Cases.cpp under its row's name.

#ifndef REFCOUNT_BENCH_ROWS_HPP
#define REFCOUNT_BENCH_ROWS_HPP

#include <array>
#include <cstddef>
#include <string_view>

namespace bench {

/// One row: its label in the table, its benchmark's name, whether it runs
/// on threads, and whether it is then a series of the chart. The labels say
/// where a component is: beside the loop that calls it, where g++ sees its
/// class and inlines its AddRef and Release behind a check of the
/// virtual-table slot, or in a file of its own, where every call goes
/// through the virtual table, as in a client (OwnFileComponents.hpp). The
/// chart draws the first kind alone.
struct Row {
  const char* label = nullptr;
  const char* name = nullptr;
  bool contended = false;
  bool charted = contended;
  /// How many operations one iteration of the case makes: the table gives
  /// the time of one.
  std::size_t operations = 1;
};

/// How many elements a container case sorts, or looks up among.
inline constexpr std::size_t containerElements = 1'000'000;

inline constexpr std::array rows{
    Row{"bare atomic floor", "floor/atomic", true},
    Row{"dispatched floor: virtual calls, unchecked, component beside the loop", "floor/dispatched",
        true},
    Row{"dispatched floor: virtual calls, unchecked, component in a file of its own",
        "floor/dispatched_own_file", true, false},
    Row{"`boost::intrusive_ptr` copy", "peer/intrusive_ptr_copy", true},
    Row{"`std::shared_ptr` copy", "peer/shared_ptr_copy", true},
    Row{"`AddRef` + `Release` through `SearchIComp*`, component beside the loop",
        "AbstractRefCount/pair", true},
    Row{"`AddRef` + `Release`, component in a file of its own", "AbstractRefCount/pair_own_file",
        true, false},
    Row{"`CompPtr` copy, component beside the loop", "AbstractRefCount/CompPtr_copy", true},
    Row{"`CompPtr` copy, component in a file of its own", "AbstractRefCount/CompPtr_copy_own_file",
        true, false},
    Row{"`ContendedRefCount`: `AddRef` + `Release`, component beside the loop",
        "ContendedRefCount/pair", true},
    Row{"`ContendedRefCount`: `AddRef` + `Release`, component in a file of its own",
        "ContendedRefCount/pair_own_file", true, false},
    Row{"`ContendedRefCount`: `CompPtr` copy, component beside the loop",
        "ContendedRefCount/CompPtr_copy", true},
    Row{"`ContendedRefCount`: `CompPtr` copy, component in a file of its own",
        "ContendedRefCount/CompPtr_copy_own_file", true, false},
    Row{"`WeakRefCount`: `AddRef` + `Release`, component beside the loop", "WeakRefCount/pair",
        true},
    Row{"`WeakRefCount`: `AddRef` + `Release`, component in a file of its own",
        "WeakRefCount/pair_own_file", true, false},
    Row{"`AddRef` + `Release` through a first interface, component beside the loop",
        "SeveralInterfaces/pair_first", false},
    Row{"`AddRef` + `Release` through a first interface, component in a file of its own",
        "SeveralInterfaces/pair_first_own_file", false},
    Row{"`AddRef` + `Release` through a second interface, component beside the loop",
        "SeveralInterfaces/pair_second", false},
    Row{"`AddRef` + `Release` through a second interface, component in a file of its own",
        "SeveralInterfaces/pair_second_own_file", false},
    Row{"`Query` for the second interface, and its release", "SeveralInterfaces/Query", false},
    Row{"`dynamic_cast` to the second interface", "peer/dynamic_cast", false},
    Row{"`WeakCompPtr` copy, component beside the loop", "WeakRefCount/WeakCompPtr_copy", false},
    Row{"`WeakCompPtr` copy, component in a file of its own",
        "WeakRefCount/WeakCompPtr_copy_own_file", false},
    Row{"`WeakCompPtr::Lock()`, object alive, component beside the loop", "WeakRefCount/Lock",
        false},
    Row{"`WeakCompPtr::Lock()`, object alive, component in a file of its own",
        "WeakRefCount/Lock_own_file", false},
    Row{"`std::weak_ptr::lock()`, object alive", "peer/weak_ptr_lock", false},
    Row{"`WeakCompPtr::Lock()`, object gone, component beside the loop",
        "WeakRefCount/Lock_expired", false},
    Row{"`WeakCompPtr::Lock()`, object gone, component in a file of its own",
        "WeakRefCount/Lock_expired_own_file", false},
    Row{"`WeakCompPtr::Lock()` of a second interface, component beside the loop",
        "SeveralInterfaces/Lock_second", false},
    Row{"`WeakCompPtr::Lock()` of a second interface, component in a file of its own",
        "SeveralInterfaces/Lock_second_own_file", false},
    Row{"`CompPtr` moved out and back", "AbstractRefCount/CompPtr_move", false},
    Row{"`CreateComp<SearchComp>()` + `Release()`", "AbstractRefCount/create", false},
    Row{"`std::make_shared` + `reset()`", "peer/make_shared", false},
    Row{"the last `Release`'s decrement alone", "AbstractRefCount/last_decrement", false},
    Row{"`CreateComp` + `Release()`, weak-capable", "WeakRefCount/create", false},
    Row{"`CreateComp` + `Release()`, contended", "ContendedRefCount/create", false},
    Row{"`std::sort` of a million `SearchIComp*`, per pointer", "containers/sort_pointers", false,
        false, containerElements},
    Row{"`std::sort` of a million `CompPtr<SearchIComp>`, per handle", "containers/sort_CompPtr",
        false, false, containerElements},
    Row{"`std::sort` of a million `WeakCompPtr`, per handle", "containers/sort_WeakCompPtr", false,
        false, containerElements},
    Row{"`std::unordered_set` of a million `SearchIComp*`: a lookup", "containers/lookup_pointer",
        false},
    Row{"`std::unordered_set` of a million `CompPtr<SearchIComp>`: a lookup",
        "containers/lookup_CompPtr", false},
    Row{"`std::unordered_set` of a million `WeakCompPtr`: a lookup",
        "containers/lookup_WeakCompPtr", false},
    Row{"integer floor: a plain count by hand, virtual calls, component in a file of its own",
        "floor/integer_own_file", false},
    Row{"`LocalRefCount`: `AddRef` + `Release`, component in a file of its own",
        "LocalRefCount/pair_own_file", false},
    Row{"`LocalRefCount`: `CompPtr` copy, component in a file of its own",
        "LocalRefCount/CompPtr_copy_own_file", false},
    Row{"`boost::intrusive_ptr` copy, `thread_unsafe_counter`, object beside the loop",
        "peer/intrusive_ptr_unsafe_copy", false},
    Row{"`boost::intrusive_ptr` copy, `thread_unsafe_counter`, object in a file of its own",
        "peer/intrusive_ptr_unsafe_copy_own_file", false},
    Row{"`CreateComp` + `Release()`, for one thread", "LocalRefCount/create", false},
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

/// The rows the chart draws, each a series.
constexpr std::size_t ChartedRows() {
  std::size_t count = 0;
  for (const Row& row : rows) {
    count += row.contended && row.charted ? 1 : 0;
  }
  return count;
}

}  // namespace bench

#endif  // REFCOUNT_BENCH_ROWS_HPP
