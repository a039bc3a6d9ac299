// SlotProtocol: the operations of a CompSlot, written once.
//
// A slot holds one reference to its current component. Readers take the
// component while writers replace it, and the hard part is the reader's: it
// reads a pointer from the slot and must take a reference to what it points
// to, but between the read and its AddRef a writer may replace the component
// and give up the slot's reference, the last one, and the reader's AddRef
// would land on freed memory. Two things in the slot keep a reader safe: a
// hazard cell, where a reader announces the pointer it is about to use, and
// which a writer that replaces that pointer pays a reference of its own; and
// a bank, some references to a component taken in advance, from which a Load
// takes the one it returns. Nothing is deferred: the component is destroyed
// at its last Release, by whoever gives it up.
//
// Why a bank: a Load that announced, took its reference with an AddRef and
// then retracted would make four locked instructions where the floor it is
// held to, an AddRef and a Release, makes two; and under contention the
// retraction between the AddRef and the caller's Release takes the count's
// line away in between. A Load that takes from a bank makes one locked
// instruction on a line of its own and leaves the count alone until its
// caller's Release; the AddRefs that fill a bank run back to back.
//
// A bank holds references to one component `comp`, numbered by tickets: those
// from `taken` up to `limit`, none when `taken` has reached `limit`. Every
// change of a bank changes `taken`, and only ever upwards: a take moves it on
// by one, closing the bank moves it to `limit`, and filling it marks it busy
// (its top bit) and then moves it on by one. So no value of `taken` comes
// back, and a compare-and-swap from a value read before succeeds only if
// nothing in the bank changed since that read: no ABA, even after the bank
// was closed and filled again for a new component at the same address.
// (2^63 changes of one bank would take centuries.)
//
// A Load:
//   1. reads the bank of its home cell (`taken`, `comp`, `limit`), then the
//      slot's pointer `p`; null means the slot is empty;
//   2. if the bank holds a reference to `p`, takes it by a compare-and-swap
//      of `taken` to the next ticket and returns `p`. The bank's references
//      kept the component alive from before the read of the slot to the
//      swap, so the pointer read is the object the reference is to, and the
//      Load takes effect at that read. If the swap fails, another reader took
//      a reference, or the bank changed, and the Load starts again;
//   3. otherwise takes its reference under an announcement:
//      a. claims a free cell, its home cell if it can, by a compare-and-swap
//         from empty to `p`: the claim and the announcement are one
//         sequentially consistent step;
//      b. reads the slot again. If it still holds `p`, `p` is protected: any
//         writer that replaces it from now on will see the announcement (the
//         announcement and the writer's exchange are in one total order, and
//         each side reads after its own write). The Load takes its reference
//         with AddRef; announced in its home cell, it owns the cell's bank
//         and fills it too: it closes what the bank holds of another
//         component, takes references to `p` with AddRef back to back, and
//         sets the bank to them by plain stores, busy first. No one else
//         writes an empty bank, since every other change of `taken` is a swap
//         from a value that holds references;
//      c. retracts the announcement by a compare-and-swap from `p` to empty.
//         If that fails, a writer has paid the cell: `p` was replaced, so the
//         Load gives up the payment (never the last, it holds its own), and
//         closes the bank it filled and gives up what is left in it;
//      d. gives up what the bank held before, and returns `p`.
//      If the second read finds another pointer, the Load retracts. If it was
//      paid meanwhile, it owns a reference to `p`, which the slot held at its
//      first read: a valid result. Otherwise it starts again from the pointer
//      it has just read, and it starts again only because a writer got
//      through.
// A Visit makes steps a, b (calling `use` instead of taking a reference) and
// c, and gives up a payment after `use`; it takes no reference and needs no
// bank.
//
// A writer (Exchange, CompareExchange) exchanges the slot's pointer, then
// makes one pass over the cells. For each one still announcing the old
// pointer, it first takes a reference to the old component (it still holds
// the slot's, so the object is alive), then swaps the cell from that pointer
// to "paid"; if the swap fails, the reader retracted first, and the writer
// gives its extra reference back. The reference exists before the mark that
// says so, so a reader that sees "paid" may give it up at once. After the
// announcement of each of its own cells, it closes the cell's bank if it
// holds references to the old component, by a compare-and-swap of `taken` to
// `limit`, and gives them up. None of these Releases is the old component's
// last: the writer still holds the slot's reference, which it hands on only
// after the pass. A writer never waits for anyone.
//
// Why no bank of a replaced component outlives the operations: a bank is
// filled for the old component only by a reader that read the old pointer
// on its second read, before the writer's exchange, with its announcement in
// the bank's cell. If that announcement still stands when the writer reads
// the cell, the writer pays it, and the reader closes the bank it filled
// once it finds the payment. If it was retracted before, the filling is over
// and the writer, which reads the bank after the announcement, closes it.
// The writer leaves only a bank that is busy, and its filler is either
// filling it for the old component, and then was paid, or for another one,
// and then closed the old one first and gives up its references. So when an
// Exchange returns, the component it replaced holds no references in the
// slot's banks but those that readers inside it have taken over, and each of
// them gives those up before its operation returns.
//
// A cell's announcement is empty (null), an announced pointer, or paid,
// marked by the cell's own address: no component lives inside a slot, and a
// mark of the slot's own needs no object shared between shared libraries.
// Only its reader empties a paid cell; writers change only cells that announce
// the pointer they replaced. A pointer that comes back after its object died
// (a new component at a reused address, or the same one stored again) is
// harmless: the second read then finds an object the slot holds, and a writer
// pays only while it still holds the object it replaced.
//
// How many references a bank holds: none the first time it is filled for a
// component, one the next, and twice as many at each refill for the same
// one, up to `bankMost`. A component that stays has its AddRefs made 32 at a
// time; one that a writer replaces every microsecond leaves few references
// behind in the banks, and a writer that finds a bank empty only reads it.
//
// The cells sit in blocks, each cell on a cache line of its own, because each
// is written by the readers whose hint it is. The first block is in the slot,
// and its cells keep the banks; when a reader finds every cell of every block
// busy, it links a new block behind the last (one compare-and-swap; a reader
// that loses the race frees its own and uses the winner's). So any number of
// readers make progress without waiting for one another or for a writer;
// readers beyond the slot's own cells share banks, and a reader whose home
// cell is busy takes its reference as a Visit would protect it, which only
// makes them slower. The slot's memory is its first block plus the most
// blocks that readers ever needed at once, freed with the slot.
//
// A reader's home cell is a hint of its thread, moved on when the cell was
// busy or another reader took from the same bank at once, so that readers
// settle on cells of their own. The hint only makes readers faster; a wrong
// hint costs a few probes.
//
// The protocol is a template over the atomic type, as CountProtocol is, and
// over its steps, so that the very code the slots run also runs under a model
// checker with the checker's atomic type, and so that its deliberately
// weakened variants can show that the checker would notice (tests/model/).
// It deals in raw pointers that each stand for one reference, as the
// component interface does; CompSlot is its face with handles.

#ifndef REFCOUNT_COMPONENT_SLOT_PROTOCOL_HPP
#define REFCOUNT_COMPONENT_SLOT_PROTOCOL_HPP

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

#include "component/Version.hpp"

namespace refcount::detail {

/// The steps of the slot's protocol where its safety is decided, its sizes,
/// and the thread's hint. A variant derives from it and hides what it
/// changes.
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

  /// Takes every reference a bank holds, from ticket `seen` to `limit`, if
  /// its `taken` is still `seen`; else sets `seen` to what it is. One
  /// compare-and-swap, so that no reader takes a reference from the bank
  /// while it is closed.
  template <typename Taken, typename Ticket>
  static bool Close(Taken& taken, Ticket& seen, Ticket limit) {
    return taken.compare_exchange_strong(seen, limit);
  }

  /// Marks a bank busy, `taken` set to `busy`, before its filler changes its
  /// fields: a reader that reads a field already changed then fails to take
  /// the ticket it read before. A plain store: no one else writes an empty
  /// bank.
  template <typename Taken, typename Ticket>
  static void MarkBusy(Taken& taken, Ticket busy) {
    taken.store(busy, std::memory_order_relaxed);
  }

  /// What a reader that was paid while it filled `bank` for `comp`, which is
  /// no longer current, gives back once it has retracted: every reference to
  /// `comp` still in it.
  template <typename Bank, typename Comp>
  static std::uint32_t GiveBackStale(Bank& bank, Comp* comp) {
    return bank.Close(comp);
  }

  /// The line each cell has to itself, so that a reader's writes to its cell
  /// take no other reader's line away: 64 bytes, the line of every x86-64
  /// and of most ARM cores, as ContendedCount's.
  static constexpr std::size_t lineSize = 64;
  /// The most references a bank holds: a component in a slot may have this
  /// many per cell of the slot's own more than its handles.
  static constexpr std::uint32_t bankMost = 32;

  /// The cell of a block where this thread starts to look.
  static std::size_t FirstCell() { return Hint(); }
  /// Remembers that this thread should look at `cell` first from now on.
  static void Settle(std::size_t cell) { Hint() = cell; }

 private:
  /// The thread's hint, first from its id. Fibonacci hashing, because the ids
  /// of threads are addresses that share their low bits.
  static std::size_t& Hint() {
    // Constant-initialised, so that reading it needs no guard: the first
    // Load of a thread sees the mark and derives the hint then.
    constexpr std::size_t unset = ~std::size_t{0};
    thread_local std::size_t hint = unset;
    if (hint == unset) {
      hint = static_cast<std::size_t>(
          (std::hash<std::thread::id>()(std::this_thread::get_id()) * 0x9E3779B97F4A7C15U) >> 40U);
    }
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
  static_assert(Steps::bankMost > 0, "a bank holds at least one reference");

 public:
  /// An empty slot.
  SlotProtocol() = default;
  /// A slot that takes over the reference `comp` stands for; null is empty.
  explicit SlotProtocol(I* comp) : current_(comp) {}

  SlotProtocol(const SlotProtocol&) = delete;
  SlotProtocol& operator=(const SlotProtocol&) = delete;

  /// Gives up the slot's reference and every reference its banks hold, and
  /// frees the blocks readers linked. A destructor run by one of those
  /// Releases may still use the slot: it finds it empty, or what it stored,
  /// which is given up in turn, with the banks it filled.
  ~SlotProtocol() {
    Clear();
    for (Block* block = overflow_.load(); block != nullptr;) {
      Block* const next = block->next.load();
      delete block;
      block = next;
    }
  }

  /// Empties the slot, giving up its reference and every reference its banks
  /// hold, also of what a destructor run by those Releases stores in it. No
  /// other operation may run meanwhile.
  void Clear() {
    // Each Exchange closes the banks of what it replaces, and with no reader
    // inside, a bank holds references to nothing else.
    while (I* const comp = Exchange(nullptr)) {
      comp->Release();
    }
  }

  /// A new reference to the current component, or null.
  I* Load() {
    const std::size_t index = Steps::FirstCell() & (CellsPerBlock - 1);
    HomeCell& home = cells_[index];  // NOLINT(*-constant-array-index): masked into range
    Bank& bank = home.bank;
    for (;;) {
      // The bank first: if it holds a reference to what the slot then holds,
      // that component lives from this read to the swap below.
      Ticket seen = bank.taken.load();
      I* const banked = bank.comp.load();
      const Ticket limit = bank.limit.load();
      I* const current = current_.load();
      if (current == nullptr) {
        return nullptr;
      }
      // A busy bank's `taken` is above every limit.
      if (banked != current || seen >= limit) {
        return LoadProtected(home, current);
      }
      if (bank.taken.compare_exchange_strong(seen, seen + 1)) {
        return current;
      }
      if (seen < limit) {
        Steps::Settle(index + 1);  // another reader took from the bank: move on next time
      }
    }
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
  /// been paid, and every bank of it given back.
  I* Exchange(I* desired) {
    I* const old = current_.exchange(desired);
    Retire(old);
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
        Retire(seen);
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
  using Ticket = std::uint64_t;

  /// References to one component, taken in advance, that Loads take one at a
  /// time: the tickets from `taken` to `limit`, each one reference to `comp`.
  /// Every reader of the bank reads its fields at any time; `comp`, `limit`
  /// and `filled` are written only by the reader announced in its cell, while
  /// it holds no references and is marked busy, and released to whoever
  /// reads `taken` after.
  struct Bank {
    /// The top bit of `taken`: its reader is filling the bank.
    static constexpr Ticket busy = Ticket{1} << 63U;

    Atomic<Ticket> taken{0};
    Atomic<Ticket> limit{0};
    Atomic<I*> comp{nullptr};
    /// How many references the last filling put in.
    Atomic<std::uint32_t> filled{0};

    /// Takes every reference the bank holds, if they are to `of`, and
    /// returns how many; 0 if it holds none to `of`, or is busy, whose
    /// filler then gives back what it held.
    std::uint32_t Close(const I* of) {
      Ticket seen = taken.load();
      for (;;) {
        const Ticket end = limit.load();
        if (comp.load() != of || seen >= end) {
          return 0;
        }
        if (Steps::Close(taken, seen, end)) {
          return static_cast<std::uint32_t>(end - seen);
        }
      }
    }
  };

  /// Some references to one component, to give up.
  struct Withdrawn {
    I* comp = nullptr;
    std::uint32_t count = 0;
  };

  struct alignas(Steps::lineSize) Cell {
    CellValue value{nullptr};
  };
  /// One of the slot's own cells: an announcement, and the bank of the
  /// readers whose hint it is, on one line, which those readers write.
  struct alignas(Steps::lineSize) HomeCell {
    CellValue value{nullptr};
    Bank bank;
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

  /// A Load whose bank held no reference to `seen`, which it read from the
  /// slot: protects the current component by an announcement and takes its
  /// own reference to it. Announced in its home cell, it owns the cell's
  /// bank, and fills it.
  I* LoadProtected(HomeCell& home, I* seen) {
    while (seen != nullptr) {
      const bool owner = TryClaim(home.value, seen) != nullptr;
      CellValue& cell = owner ? home.value : Claim(seen);
      I* const again = Steps::ReadAgain(current_, seen);
      if (again == seen) {
        Withdrawn old;
        if (owner) {
          old = Fill(home.bank, seen);
        } else {
          seen->AddRef();
        }
        if (!Retract(cell, seen)) {
          seen->Release();  // the payment; never the last, the reader holds its own
          if (owner) {
            GiveBack({seen, Steps::GiveBackStale(home.bank, seen)});
          }
        }
        GiveBack(old);
        return seen;
      }
      if (!Retract(cell, seen)) {
        return seen;  // paid: a reference to what the slot held at the first read
      }
      seen = again;
    }
    return nullptr;
  }

  /// Takes a reference to `comp`, which the caller's announcement in the
  /// bank's cell protects, for the caller, and fills `bank` with more;
  /// returns what the bank held before, which the caller gives up once it
  /// has retracted its announcement. Only the announcement's owner fills a
  /// bank, and writers and readers change `taken` only by a swap from a value
  /// that holds references, so once the bank is empty its filler alone
  /// writes it, by plain stores.
  static Withdrawn Fill(Bank& bank, I* comp) {
    Withdrawn old;
    Ticket seen = bank.taken.load();
    for (;;) {
      old.comp = bank.comp.load();
      const Ticket end = bank.limit.load();
      if (seen >= end) {
        break;
      }
      if (old.comp == comp) {
        // Filled since this reader looked: its next ticket is the caller's.
        if (bank.taken.compare_exchange_strong(seen, seen + 1)) {
          return {};
        }
      } else if (Steps::Close(bank.taken, seen, end)) {
        old.count = static_cast<std::uint32_t>(end - seen);
        seen = end;
        break;
      }
    }
    const std::uint32_t last = bank.filled.load(std::memory_order_relaxed);
    const std::uint32_t count =
        old.comp == comp ? std::clamp(2 * last, std::uint32_t{1}, Steps::bankMost) : 0;
    for (std::uint32_t i = 0; i <= count; ++i) {  // and one for the caller
      comp->AddRef();
    }
    Steps::MarkBusy(bank.taken, seen | Bank::busy);
    bank.comp.store(comp, std::memory_order_release);
    bank.limit.store(seen + 1 + count, std::memory_order_release);
    bank.filled.store(count, std::memory_order_relaxed);
    bank.taken.store(seen + 1, std::memory_order_release);
    return old;
  }

  static void GiveBack(const Withdrawn& withdrawn) {
    for (std::uint32_t i = 0; i < withdrawn.count; ++i) {
      withdrawn.comp->Release();
    }
  }

  /// Claims a free cell for `comp`, from this thread's hint on, linking a
  /// new block when every cell is busy.
  CellValue& Claim(I* comp) {
    const std::size_t first = Steps::FirstCell();
    for (std::size_t probe = 0; probe < CellsPerBlock; ++probe) {
      const std::size_t index = (first + probe) & (CellsPerBlock - 1);
      // NOLINTNEXTLINE(*-constant-array-index): masked into range
      if (CellValue* const cell = TryClaim(cells_[index].value, comp)) {
        if (probe != 0) {
          Steps::Settle(index);
        }
        return *cell;
      }
    }
    for (Atomic<Block*>* link = &overflow_;;) {
      Block& block = Linked(*link);
      for (std::size_t probe = 0; probe < CellsPerBlock; ++probe) {
        const std::size_t index = (first + probe) & (CellsPerBlock - 1);
        if (CellValue* const cell = TryClaim(block.cells[index].value, comp)) {
          return *cell;
        }
      }
      link = &block.next;
    }
  }

  /// `cell`, announcing `comp`, if it was empty.
  static CellValue* TryClaim(CellValue& cell, I* comp) {
    // A read first, so that a busy cell's line is not taken from its reader
    // for nothing.
    if (cell.load(std::memory_order_relaxed) == nullptr && Steps::Announce(cell, comp)) {
      return &cell;
    }
    return nullptr;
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

  /// Pays every reader that announces `old`, which the slot no longer holds,
  /// then gives back every bank of it. The caller holds a reference to `old`
  /// throughout, so none of these Releases is its last.
  void Retire(I* old) {
    if (old == nullptr) {
      return;
    }
    // A cell's announcement before its bank: a reader filling a bank for
    // `old` that the close leaves to it is one that this payment reached.
    for (HomeCell& cell : cells_) {
      PayReader(cell, old);
      GiveBack({old, cell.bank.Close(old)});
    }
    for (Block* block = overflow_.load(); block != nullptr; block = block->next.load()) {
      for (Cell& cell : block->cells) {
        PayReader(cell, old);
      }
    }
  }
  template <typename AnyCell>
  static void PayReader(AnyCell& cell, I* old) {
    if (cell.value.load() == static_cast<const void*>(old)) {
      Steps::Pay(cell.value, old, static_cast<const void*>(&cell));
    }
  }

  /// The slot's one reference, and the first block readers linked, on a line
  /// of their own: readers only read it, while no writer replaces it.
  alignas(Steps::lineSize) Atomic<I*> current_{nullptr};
  Atomic<Block*> overflow_{nullptr};
  std::array<HomeCell, CellsPerBlock> cells_{};
};

}  // namespace refcount::detail

#endif  // REFCOUNT_COMPONENT_SLOT_PROTOCOL_HPP
