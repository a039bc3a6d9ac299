// CompSlot: a handle that many threads read while another replaces it.
//
// A configuration, a routing table, a plug-in registry: readers take the
// current component on every request, and now and then a writer swaps in a
// new one. A CompPtr may not be written on one thread while it is read on
// another; a CompSlot may:
//
//   #include "component/CompSlot.hpp"
//
//   CompSlot<ConfigIComp> config(MakeComp<Config>(defaults));
//
//   // on any number of reader threads
//   CompPtr<ConfigIComp> now = config.Load();   // a reference of the reader's own
//   config.Visit([](ConfigIComp& c) { c.Execute(...); });  // no reference taken
//
//   // on a writer thread
//   config.Store(MakeComp<Config>(reloaded));   // the old one goes at its last Release
//
// What it guarantees:
// - A component in a slot is destroyed exactly at its last Release, as
//   everywhere in this library: never while a Load or a Visit uses it, and
//   with no deferred reclamation or grace period.
// - Every operation is sequentially consistent: all of them, on all slots,
//   take effect in one order that every thread sees.
// - Everything a slot needs is inside it: no registry, no global list of
//   threads. (Each thread keeps a hint of which of a slot's cells it uses
//   first; it only makes readers faster, and a stale or shared hint changes
//   nothing but speed.)
// - Load and Visit are lock-free, and a writer never waits for a reader:
//   Store, Exchange and CompareExchange make one pass over the slot's cells.
//   When more readers announce at once than the slot has cells, the next
//   one links a further block of cells instead of waiting, so the slot grows
//   to the most readers that ever announced at once (readers beside a crowd
//   mostly borrow from their bank instead of announcing). The allocation of
//   such a block is the only call a reader may make that is not lock-free,
//   and it happens only when a new high-water mark is reached. If it fails,
//   the operation throws std::bad_alloc and has changed nothing (a failed
//   CompareExchange loads what the slot holds instead, and may throw so).
// - No lock is held while a reference is given up, so the destructor of a
//   component may use the slot that released it, even store into it.
// - The pointer is a whole pointer: nothing is packed into its bits.
// - References the slot holds: besides the one to its current component, a
//   slot keeps some references to it in each of its 8 cells, taken in
//   advance for the Loads to come, by the readers whose cell it is and by
//   the writer that stored it: about as many as those readers took between
//   two writers, and never more than 255 a cell, so a component in a slot
//   may have up to 2,040 references more than its handles. A writer that
//   replaces the component gives them all back before it returns, but those
//   that a reader inside the slot at that moment has taken over, which that
//   reader gives back before its operation returns; the slot's destructor
//   gives back the rest.
//
// How it is safe, and what it costs, is SlotProtocol's (SlotProtocol.hpp):
// a Load takes its reference from a bank of references in its cell by one
// compare-and-swap on a cache line of its own, and makes no locked
// instruction on the component's count at all: its caller's Release is the
// only one. The references in the banks come from the writer, taken before
// it stores the component, while no reader uses it yet, and from readers
// that find their bank empty, a few at a time. Such a reader announces the
// pointer it is about to take in a hazard cell of the slot, and a writer
// that replaces that pointer pays the reader a reference before it gives up
// the slot's. A Visit costs an announcement and its retraction, two
// compare-and-swaps on the reader's line; where another reader holds its
// cell, it borrows a reference from its bank instead, and gives it back.
// After a crowd of readers has gone, a writer's pass costs what it cost
// before: it skips the cells the crowd linked while no reader is in them.
//
// Memory: 64 bytes for the slot's pointer, 64 for what its writers keep,
// and 64 for each of its 8 cells (an announcement and a bank), 640 bytes
// aligned to 64; and 576 more for each further block of 8 cells that more
// than 8 readers announcing at once made it link, until the slot is
// destroyed.
//
// It works for components on every atomic count, and for any `I` with AddRef
// and Release, as CompPtr does. A slot of a component class on LocalRefCount,
// which belongs to one thread, is refused; a slot of an interface cannot know
// its components' counts, and where assertions are on, the first change of
// the count of one on LocalRefCount by a reader on another thread ends the
// process (LocalRefCount.hpp).

#ifndef REFCOUNT_COMPONENT_COMP_SLOT_HPP
#define REFCOUNT_COMPONENT_COMP_SLOT_HPP

#include <atomic>
#include <type_traits>
#include <utility>

#include "component/CompPtr.hpp"
#include "component/SlotProtocol.hpp"
#include "component/TrackingHooks.hpp"
#include "component/Version.hpp"

namespace refcount::detail {
class ThreadBound;  // LocalRefCount.hpp: the base of every count for one thread
}  // namespace refcount::detail

/// Holds one reference to an `I`, or nothing, that any thread may load,
/// visit or replace at any time.
template <typename I>
class REFCOUNT_ABI CompSlot {
  static_assert(!std::is_base_of_v<refcount::detail::ThreadBound, I>,
                "a CompSlot is shared by threads, and a component on LocalRefCount belongs to "
                "one: give it an atomic count, AbstractRefCount or ContendedRefCount");

 public:
  using element_type = I;

  /// An empty slot.
  CompSlot() = default;
  /// A slot that holds what `comp` held.
  explicit CompSlot(CompPtr<I> comp) : slot_(Keep(comp)) {}

  /// A slot is a place that threads share, not a value: neither copied nor
  /// moved.
  CompSlot(const CompSlot&) = delete;
  CompSlot& operator=(const CompSlot&) = delete;
  CompSlot(CompSlot&&) = delete;
  CompSlot& operator=(CompSlot&&) = delete;

  /// Gives up the references the slot holds. No other operation on the slot
  /// may run on another thread meanwhile.
  ~CompSlot() {
    REFCOUNT_TRACK_SLOT_HOLDER(this);
    slot_.Clear();
  }

  /// A new reference to the current component, or an empty handle.
  [[nodiscard]] CompPtr<I> Load() const {
    REFCOUNT_TRACK_SLOT_HOLDER(this);
    return Hand(slot_.Load());
  }

  /// Calls `use(I&)` on the current component and returns true, taking no
  /// reference of its own but, when another reader holds its cell, one of the
  /// slot's; returns false when the slot is empty. The component lives at
  /// least until `use` returns, whatever writers do meanwhile.
  template <typename Use>
  bool Visit(Use&& use) const {
    REFCOUNT_TRACK_SLOT_HOLDER(this);
    return slot_.Visit(REFCOUNT_TRACK_ON_CALLERS_BEHALF(Use, use));
  }

  /// Puts `desired` in the slot; the component it held is given up, after
  /// every reader that uses it has been paid its own reference, with every
  /// reference the slot held to it.
  void Store(CompPtr<I> desired) { const CompPtr<I> old = Exchange(std::move(desired)); }

  /// Puts `desired` in the slot and returns what it held, with the one
  /// reference the slot kept of it.
  [[nodiscard]] CompPtr<I> Exchange(CompPtr<I> desired) {
    I* const offered = Keep(desired);
    REFCOUNT_TRACK_SLOT_HOLDER(this);
    return Hand(slot_.Exchange(offered));
  }

  /// If the slot holds what `expected` holds, puts `desired` in it and
  /// returns true. Otherwise puts a new reference to the current component
  /// in `expected` and returns false. Never fails spuriously.
  [[nodiscard]] bool CompareExchange(CompPtr<I>& expected, CompPtr<I> desired) {
    I* seen = expected.Get();
    // Out of the handle before the slot may hold it: from then on another
    // thread may take the slot's reference into a handle of its own.
    I* const offered = Keep(desired);
    bool exchanged = false;
    try {
      REFCOUNT_TRACK_SLOT_HOLDER(this);
      exchanged = slot_.CompareExchange(seen, offered);
    } catch (...) {
      // Only a failed exchange allocates, to load what the slot holds
      // instead, and it throws before it has changed anything: `desired` is
      // still the caller's.
      desired = Hand(offered);
      throw;
    }
    if (exchanged) {
      return true;
    }
    desired = Hand(offered);
    expected = Hand(seen);
    return false;
  }

 private:
  /// The reference `handle` held, which the slot keeps from now on.
  I* Keep(CompPtr<I>& handle) noexcept {
    if (handle.comp_ != nullptr) {
      REFCOUNT_TRACK_STORED(handle.comp_, &handle, this);
    }
    return std::exchange(handle.comp_, nullptr);
  }
  /// A handle to one of the references the slot kept, or null.
  CompPtr<I> Hand(I* comp) const noexcept {
    CompPtr<I> handle;
    handle.comp_ = comp;
    if (comp != nullptr) {
      REFCOUNT_TRACK_TAKEN(comp, this, &handle);
    }
    return handle;
  }

  /// Mutable, because a reader's announcement is a write to a cell of the
  /// slot that leaves what the slot holds as it was.
  mutable refcount::detail::SlotProtocol<I, std::atomic> slot_;
};

#endif  // REFCOUNT_COMPONENT_COMP_SLOT_HPP
