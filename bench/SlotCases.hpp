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
  const char* label = nullptr;
  const char* name = nullptr;
  const char* writeLabel = nullptr;  // null where the kind shares another's writer
  bool tight = true;                 // whether it runs beside a writer in a tight loop too
};

/// The peers built from libraries found when the benchmark was configured
/// (liburcu, libcds) run only there; the tables leave out their rows where
/// they did not run.
inline constexpr std::array slotKinds{
    SlotKind{"`CompSlot::Load()`", "slot/Load", "`CompSlot::Store()`"},
    SlotKind{"`CompSlot::Visit()`", "slot/Visit", nullptr},
    SlotKind{"`std::atomic<std::shared_ptr>::load()`", "slot/peer_atomic_shared_ptr",
             "`std::atomic<std::shared_ptr>::store()`"},
    SlotKind{"`std::atomic_load` of a `std::shared_ptr`", "slot/peer_atomic_load",
             "`std::atomic_store` of a `std::shared_ptr`"},
    SlotKind{"mutex-guarded `CompPtr` copy", "slot/peer_mutex", "mutex-guarded `CompPtr` swap"},
    SlotKind{"liburcu (memb), load with a reference, `call_rcu` writer",
             "slot/peer_urcu_load_call_rcu", "liburcu `rcu_xchg_pointer` and `call_rcu`", false},
    SlotKind{"liburcu (memb), load with a reference, `synchronize_rcu` writer",
             "slot/peer_urcu_load_synchronize_rcu",
             "liburcu `rcu_xchg_pointer` and `synchronize_rcu`", false},
    SlotKind{"liburcu (memb), borrow, `call_rcu` writer", "slot/peer_urcu_borrow", nullptr, false},
    SlotKind{"libcds hazard pointers, load with a reference", "slot/peer_hp_load",
             "libcds hazard pointers' exchange and `retire`", false},
    SlotKind{"libcds hazard pointers, borrow", "slot/peer_hp_borrow", nullptr, false},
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

/// The counter a case beside a writer reports: the swaps the writer made per
/// microsecond while the readers read.
inline constexpr const char* writerRate = "swaps_per_us";

/// One thread's Store, on a slot that never had a crowd inside and on one
/// that once had `crowd` readers inside at once.
inline constexpr int crowd = 256;
inline constexpr const char* storeBeforeACrowd = "slot/Store_before_a_crowd";
inline constexpr const char* storeAfterACrowd = "slot/Store_after_a_crowd";

/// One reader's Load and Visit beside readers parked inside Visit: none, and
/// `parked`.
inline constexpr int parked = 64;
inline constexpr const char* loadBesideNoneParked = "slot/Load_beside_none_parked";
inline constexpr const char* loadBesideParked = "slot/Load_beside_parked";
inline constexpr const char* visitBesideNoneParked = "slot/Visit_beside_none_parked";
inline constexpr const char* visitBesideParked = "slot/Visit_beside_parked";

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
