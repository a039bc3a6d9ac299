// SlotProtocol: the operations of a CompSlot, written once.
//
// A slot holds one reference to its current component. Readers take the
// component while writers replace it, and the hard part is the reader's: it
// reads a pointer from the slot and must take a reference to what it points
// to, but between the read and its AddRef a writer may replace the component
// and give up the slot's reference, the last one, and the reader's AddRef
// would land on freed memory. Here a reader first announces the pointer it is
// about to take, in a hazard cell kept in the slot, and a writer that replaces
// that pointer pays each reader it finds announcing it a reference of its
// own, before it gives up the slot's. Nothing is deferred: the component is
// destroyed at its last Release, by whoever gives it up.
//
// A reader (Load, Visit):
//   1. reads the slot's pointer `p` (nothing to do if it is null);
//   2. claims a free cell by a compare-and-swap from empty to `p`: the claim
//      and the announcement are one sequentially consistent step;
//   3. reads the slot again. If it still holds `p`, `p` is protected: any
//      writer that replaces it from now on will see the announcement (step 2
//      and the writer's exchange are in one total order, and each side reads
//      after its own write). Load then takes a reference of its own with
//      AddRef, and Visit calls `use` on it;
//   4. retracts the announcement by a compare-and-swap from `p` to empty. If
//      that fails, a writer has paid the cell: the reader owns one reference
//      more than it took, and gives it up (Load at once, Visit after `use`).
//   If the second read finds another pointer, the reader retracts. If it was
//   paid meanwhile, it owns a reference to `p`, which the slot held at its
//   first read: a valid result. Otherwise it starts again from the pointer it
//   has just read, and it starts again only because a writer got through.
//
// A writer (Exchange, CompareExchange) exchanges the slot's pointer, then
// reads every cell and, for each one still announcing the old pointer, first
// takes a reference to the old component (it still holds the slot's, so the
// object is alive), then swaps the cell from that pointer to "paid". If the
// swap fails, the reader retracted first, and the writer gives its extra
// reference back: never the last, it still holds the slot's. The reference
// exists before the mark that says so, so a reader that sees "paid" may give
// it up at once. Only after the scan does the writer hand on the slot's old
// reference. A writer never waits for a reader; the scan is one pass over the
// cells.
//
// A cell is empty (null), an announced pointer, or paid, marked by the cell's
// own address: no component lives inside a slot, and a mark of the slot's own
// needs no object shared between shared libraries. Only its reader empties a
// paid cell; writers change only cells that announce the pointer they replaced.
// A pointer that comes back after its object died (a new component at a
// reused address, or the same one stored again) is harmless: the second read
// then finds an object the slot holds, and a writer pays only while it still
// holds the object it replaced.
//
// The cells sit in blocks, each cell on a cache line of its own,
// because each is written by the reader inside it. The first block is in the
// slot; when a reader finds every cell of every block busy, it links a new
// block behind the last (one compare-and-swap; a reader that loses the race
// frees its own and uses the winner's). So any number of readers make
// progress without waiting for one another or for a writer, and the slot's
// memory is its first block plus the most blocks that readers ever needed at
// once, freed with the slot.
//
// Where a reader starts to look for a free cell is a hint of its thread,
// moved on when the cell was busy, so that readers settle on cells of their
// own. The hint only makes readers faster; a wrong hint costs a few probes.
//
// The protocol is a template over the atomic type, as CountProtocol is, and
// over its steps, so that the very code the slots run also runs under a model
// checker with the checker's atomic type, and so that its deliberately
// weakened variants can show that the checker would notice (tests/model/).
// It deals in raw pointers that each stand for one reference, as the
// component interface does; CompSlot is its face with handles.

#ifndef REFCOUNT_COMPONENT_SLOT_PROTOCOL_HPP
#define REFCOUNT_COMPONENT_SLOT_PROTOCOL_HPP

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

#include "component/Version.hpp"

/// The steps of the slot's protocol where its safety is decided, and the
/// thread's hint. A variant derives from it and hides the step it changes.
struct SlotSteps {
  /// Claims `cell` for `comp`, if it is empty. Sequentially consistent: the
  /// announcement must come before the second read of the slot in the order
  /// every writer sees, or a writer could miss it while the reader misses the
  /// writer's exchange.
  template <typename Cell, typename Comp>
  static bool Announce(Cell& cell, Comp* comp) {
    const void* empty = nullptr;
    return cell.compare_exchange_strong(empty, static_cast<const void*>(comp));
  }

  /// The slot's pointer read again after the announcement of `announced`.
  template <typename Current, typename Comp>
  static Comp* ReadAgain(Current& current, Comp* /*announced*/) {
    return current.load();
  }

  /// Pays the reader announcing `old` in `cell` one reference, marking the
  /// cell `paid`; gives the reference back if the reader retracted first.
  /// The caller holds a reference to `old` throughout.
  template <typename Cell, typename Comp>
  static void Pay(Cell& cell, Comp* old, const void* paid) {
    old->AddRef();
    const void* announced = old;
    if (!cell.compare_exchange_strong(announced, paid)) {
      old->Release();
    }
  }

  /// The line each cell has to itself, so that a reader's writes to its cell
  /// take no other reader's line away: 64 bytes, the line of every x86-64
  /// and of most ARM cores, as ContendedCount's.
  static constexpr std::size_t lineSize = 64;

  /// The cell of a block where this thread starts to look.
  static std::size_t FirstCell() { return Hint(); }
  /// Remembers that this thread found `cell` free after a busy one.
  static void Settle(std::size_t cell) { Hint() = cell; }

 private:
  /// The thread's hint, first from its id. Fibonacci hashing, because the ids
  /// of threads are addresses that share their low bits.
  static std::size_t& Hint() {
    thread_local std::size_t hint = static_cast<std::size_t>(
        (std::hash<std::thread::id>()(std::this_thread::get_id()) * 0x9E3779B97F4A7C15U) >> 40U);
    return hint;
  }
};

/// A slot's state and operations on an `I` with AddRef and Release, over the
/// atomic type `Atomic<T>` with std::atomic's operations, with
/// `CellsPerBlock` cells to a block and the `Steps` of SlotSteps. Every
/// operation is sequentially consistent. No operation may run concurrently
/// with the destructor.
template <typename I, template <typename> class Atomic, std::size_t CellsPerBlock = 8,
          typename Steps = SlotSteps>
class SlotProtocol {
  static_assert(CellsPerBlock > 0 && (CellsPerBlock & (CellsPerBlock - 1)) == 0,
                "a block has a power of two cells");

 public:
  /// An empty slot.
  SlotProtocol() = default;
  /// A slot that takes over the reference `comp` stands for; null is empty.
  explicit SlotProtocol(I* comp) : current_(comp) {}

  SlotProtocol(const SlotProtocol&) = delete;
  SlotProtocol& operator=(const SlotProtocol&) = delete;

  /// Gives up the slot's reference, and frees the blocks readers linked. A
  /// destructor run by that Release may still use the slot: it finds it
  /// empty, or what it stored, which is given up in turn.
  ~SlotProtocol() {
    while (I* const comp = Exchange(nullptr)) {
      comp->Release();
    }
    for (Block* block = overflow_.load(); block != nullptr;) {
      Block* const next = block->next.load();
      delete block;
      block = next;
    }
  }

  /// A new reference to the current component, or null.
  I* Load() {
    I* seen = current_.load();
    while (seen != nullptr) {
      CellValue& cell = Claim(seen);
      I* const again = Steps::ReadAgain(current_, seen);
      if (again == seen) {
        seen->AddRef();
        if (!Retract(cell, seen)) {
          seen->Release();  // the payment; never the last, the reader holds its own
        }
        return seen;
      }
      if (!Retract(cell, seen)) {
        return seen;  // paid: a reference to what the slot held at the first read
      }
      seen = again;
    }
    return nullptr;
  }

  /// Calls `use(I&)` on the current component and returns true, or returns
  /// false if the slot is empty. The component lives until `use` returns.
  template <typename Use>
  bool Visit(Use&& use) {
    I* seen = current_.load();
    while (seen != nullptr) {
      CellValue& cell = Claim(seen);
      I* const again = Steps::ReadAgain(current_, seen);
      if (again == seen) {
        const Protection protection{*this, cell, seen, false};
        std::forward<Use>(use)(*seen);
        return true;
      }
      if (!Retract(cell, seen)) {
        const Protection paid{*this, cell, seen, true};
        std::forward<Use>(use)(*seen);
        return true;
      }
      seen = again;
    }
    return false;
  }

  /// Takes over the reference `desired` stands for and returns the slot's
  /// reference to what it held, or null; every reader protecting that has
  /// been paid.
  I* Exchange(I* desired) {
    I* const old = current_.exchange(desired);
    PayReaders(old);
    return old;
  }

  /// If the slot holds `expected`, replaces it with `desired`, whose
  /// reference it takes over, gives up its reference to `expected` and
  /// returns true. Otherwise sets `expected` to a new reference to the
  /// current component, or null, and returns false; `desired` stays the
  /// caller's. The caller holds a reference to `expected` and to `desired`,
  /// so the pointers compared are of live objects.
  bool CompareExchange(I*& expected, I* desired) {
    for (;;) {
      I* seen = expected;
      if (current_.compare_exchange_strong(seen, desired)) {
        PayReaders(seen);
        if (seen != nullptr) {
          seen->Release();  // never the last: the caller holds `expected`
        }
        return true;
      }
      // What the failed exchange saw may be freed at once: load it as a
      // reader would. A slot that holds `expected` again by then is tried
      // again, so that a failure always reports another component.
      I* const current = Load();
      if (current != expected) {
        expected = current;
        return false;
      }
      if (current != nullptr) {
        current->Release();  // the caller's `expected` keeps it alive
      }
    }
  }

  /// How many blocks of cells the slot has, its own among them.
  [[nodiscard]] std::size_t Blocks() const {
    std::size_t blocks = 1;
    for (const Block* block = overflow_.load(); block != nullptr; block = block->next.load()) {
      ++blocks;
    }
    return blocks;
  }

 private:
  using CellValue = Atomic<const void*>;

  struct alignas(Steps::lineSize) Cell {
    CellValue value{nullptr};
  };
  using Cells = std::array<Cell, CellsPerBlock>;

  /// A block that readers linked behind the slot's own cells: its cells, and
  /// the link to the next, which readers set and writers follow.
  struct Block {
    Cells cells{};
    Atomic<Block*> next{nullptr};
  };

  /// A reader's hold on a cell while it uses the component: on leaving it
  /// retracts the announcement if the cell was not paid, and gives up the
  /// payment if it was, so that `use` may throw.
  class Protection {
   public:
    Protection(SlotProtocol& slot, CellValue& cell, I* comp, bool paid)
        : slot_(&slot), cell_(&cell), comp_(comp), paid_(paid) {}
    Protection(const Protection&) = delete;
    Protection& operator=(const Protection&) = delete;
    ~Protection() {
      if (paid_ || !slot_->Retract(*cell_, comp_)) {
        comp_->Release();
      }
    }

   private:
    SlotProtocol* slot_;
    CellValue* cell_;
    I* comp_;
    bool paid_;
  };

  /// Claims a free cell for `comp`, from this thread's hint on, linking a
  /// new block when every cell is busy.
  CellValue& Claim(I* comp) {
    const std::size_t first = Steps::FirstCell();
    Cells* cells = &cells_;
    for (Atomic<Block*>* link = &overflow_;;) {
      for (std::size_t probe = 0; probe < CellsPerBlock; ++probe) {
        const std::size_t index = (first + probe) & (CellsPerBlock - 1);
        CellValue& cell = (*cells)[index].value;
        // A read first, so that a busy cell's line is not taken from its
        // reader for nothing.
        if (cell.load(std::memory_order_relaxed) == nullptr && Steps::Announce(cell, comp)) {
          if (probe != 0) {
            Steps::Settle(index);
          }
          return cell;
        }
      }
      Block& block = Linked(*link);
      cells = &block.cells;
      link = &block.next;
    }
  }

  /// The block behind `link`, linked by this reader if there is none.
  static Block& Linked(Atomic<Block*>& link) {
    Block* next = link.load();
    if (next == nullptr) {
      auto* const fresh = new Block;
      if (link.compare_exchange_strong(next, fresh)) {
        return *fresh;
      }
      delete fresh;  // another reader linked one first: `next` is it
    }
    return *next;
  }

  /// Retracts the announcement of `comp` in `cell`; false if a writer paid
  /// it, in which case the reader owns that reference and the cell is empty
  /// again.
  bool Retract(CellValue& cell, I* comp) {
    const void* announced = comp;
    if (cell.compare_exchange_strong(announced, nullptr)) {
      return true;
    }
    cell.store(nullptr);
    return false;
  }

  /// Pays every reader that announces `old`, which the slot no longer holds.
  void PayReaders(I* old) {
    if (old == nullptr) {
      return;
    }
    PayReaders(cells_, old);
    for (Block* block = overflow_.load(); block != nullptr; block = block->next.load()) {
      PayReaders(block->cells, old);
    }
  }
  static void PayReaders(Cells& cells, I* old) {
    const void* const announced = old;
    for (Cell& cell : cells) {
      if (cell.value.load() == announced) {
        Steps::Pay(cell.value, old, static_cast<const void*>(&cell));
      }
    }
  }

  /// The slot's one reference, and the first block readers linked, on a line
  /// of their own: readers only read it, while no writer replaces it.
  alignas(Steps::lineSize) Atomic<I*> current_{nullptr};
  Atomic<Block*> overflow_{nullptr};
  Cells cells_{};
};

#endif  // REFCOUNT_COMPONENT_SLOT_PROTOCOL_HPP
