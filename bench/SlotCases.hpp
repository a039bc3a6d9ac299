// The slot's cases: a CompSlot and its peers read by 1 to 8 readers while a
// writer, at one of a few paces, replaces what they hold, and the writers
// beside readers. The kinds and the paces below name the rows of the slot's
// table; SlotCases.cpp registers a case for each.

#ifndef REFCOUNT_BENCH_SLOT_CASES_HPP
#define REFCOUNT_BENCH_SLOT_CASES_HPP

#include <array>
#include <string>

namespace bench {

/// A kind of shared component that readers read and a writer replaces.
struct SlotKind {
  const char* label;
  const char* name;
  const char* writeLabel;  // null where the kind shares another's writer
};

inline constexpr std::array slotKinds{
    SlotKind{"`CompSlot::Load()`", "slot/Load", "`CompSlot::Store()`"},
    SlotKind{"`CompSlot::Visit()`", "slot/Visit", nullptr},
    SlotKind{"`std::atomic<std::shared_ptr>::load()`", "slot/peer_atomic_shared_ptr",
             "`std::atomic<std::shared_ptr>::store()`"},
    SlotKind{"`std::atomic_load` of a `std::shared_ptr`", "slot/peer_atomic_load",
             "`std::atomic_store` of a `std::shared_ptr`"},
    SlotKind{"mutex-guarded `CompPtr` copy", "slot/peer_mutex", "mutex-guarded `CompPtr` swap"},
};

/// How often a writer replaces what the readers read.
enum class Pace { none, everyMicrosecond, tightLoop };

/// A writer's pace, as the slot's rows name it.
struct SlotPace {
  Pace pace;
  const char* label;
  const char* suffix;
};

inline constexpr std::array slotPaces{
    SlotPace{Pace::none, "", ""},
    SlotPace{Pace::everyMicrosecond, ", a writer every µs", "_writer_every_us"},
    SlotPace{Pace::tightLoop, ", a writer in a tight loop", "_writer_tight"},
};

/// The floor of the slot's table: a pair on the component a slot holds.
inline constexpr const char* slotFloor = "slot/floor";

/// The readers a writer runs beside, each a column of the writers' table.
inline constexpr std::array<int, 2> writerReaders{1, 7};

/// The name of the case that reads a `kind` beside a writer at `pace`.
std::string SlotName(const SlotKind& kind, const SlotPace& pace);

/// The name of the case that writes a `kind` beside `readers` readers.
std::string WriterName(const SlotKind& kind, int readers);

/// Registers the slot's cases with Google Benchmark. The objects they work on
/// live until the process ends.
void RegisterSlotCases();

}  // namespace bench

#endif  // REFCOUNT_BENCH_SLOT_CASES_HPP
