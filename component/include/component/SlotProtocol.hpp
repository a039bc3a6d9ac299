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
// held to, an AddRef and a Release, makes two. A Load that takes from a bank
// makes one locked instruction on a line of its own and leaves the count
// alone until its caller's Release.
//
// Why writers fill the banks: a writer that replaces the component every
// microsecond would otherwise leave every bank holding references to what it
// replaced, and every reader would take its next reference under an
// announcement and fill its bank again, with AddRefs on a count that the
// other readers' Releases fight over. So a writer takes references to what
// it stores before it stores it, while no reader uses it yet and its count's
// line is the writer's alone, as many for each bank as that bank's readers
// took since the last writer's pass; and in its pass over the cells it puts
// them in the banks in place of those to what it replaced, with the
// compare-and-swap that empties the bank. Readers then find references to
// the new component in their banks, and their own fills only top them up.
//
// A bank holds some references to one component, `comp`: as many as its
// state counts. Its state also holds a busy bit and the number of its
// changes, which goes up with every change of the bank, so a
// compare-and-swap from a state read before succeeds only if nothing in the
// bank changed since that read: no ABA, even after the bank was emptied and
// filled again for a new component at the same address. (2^55 changes of one
// bank would take years.) Its component changes only while it is busy, and
// only the one that marked it busy changes it.
//
// A Load:
//   1. reads the bank of its home cell (state, `comp`), then the slot's
//      pointer `p`; null means the slot is empty;
//   2. if the bank holds a reference to `p`, takes it by a compare-and-swap
//      of the state to one less, and returns `p`. The bank's references kept
//      the component alive from before the read of the slot to the swap, so
//      the pointer read is the object the reference is to, and the Load
//      takes effect at that read. If the swap fails, another reader took a
//      reference, or the bank changed, and the Load starts again;
//   3. otherwise takes its reference under an announcement:
//      a. claims a free cell, its home cell if it can, by a compare-and-swap
//         from empty to `p`: the claim and the announcement are one
//         sequentially consistent step;
//      b. reads the slot again. If it still holds `p`, `p` is protected: any
//         writer that replaces it from now on will see the announcement (the
//         announcement and the writer's exchange are in one total order, and
//         each side reads after its own write). The Load takes its reference
//         with AddRef, and a few more for its bank;
//      c. retracts the announcement by a compare-and-swap from `p` to empty.
//         If that fails, a writer has paid the cell: `p` was replaced, so the
//         Load gives up the payment and the references for the bank (never
//         the last, it holds its own) and returns `p`;
//      d. puts the references for the bank in its bank, beside those it
//         holds if they are to `p`, else in place of them (marked busy first),
//         and reads the slot again: if it no longer holds `p`, a writer may
//         have emptied the banks before these came in, and the Load takes
//         them out again. The deposit and that read, the writer's exchange
//         and its read of the bank, are in one total order, so one of the
//         two sees the other;
//      e. returns `p`.
//      If the second read finds another pointer, the Load retracts. If it was
//      paid meanwhile, it owns a reference to `p`, which the slot held at its
//      first read: a valid result. Otherwise it starts again from the pointer
//      it has just read, and it starts again only because a writer got
//      through.
// A Visit makes steps a, b (calling `use` instead of taking a reference) and
// c in its home cell, and gives up a payment after `use`; it takes no
// reference. Where another reader holds its home cell, as when a crowd is
// inside, it takes a reference from its bank as a Load would, and after
// `use` gives it back to the bank, reading the slot again as a deposit does,
// or gives it up if the bank holds another component by then.
//
// A writer (Exchange, CompareExchange) takes the references it will put in
// the banks, exchanges the slot's pointer, then makes one pass over the
// cells. For each one it empties the bank of the component it replaced and
// puts the new one's references there, and if the cell still announces the
// old pointer, it pays the reader a reference, one the banks gave back or
// one it takes, before it swaps the cell from that pointer to "paid"; if the
// swap fails, the reader retracted first, and the writer keeps the
// reference. The reference exists before the mark that says so, so a reader
// that sees "paid" may give it up at once. After the pass it reads the slot
// again, as a reader's deposit does, and takes its references out of the
// banks again if another writer replaced what it stored meanwhile. Then it
// gives up the references to the old component that the banks gave back:
// none of these Releases is the old component's last, since the writer
// still holds the slot's reference, which it hands on only after the pass.
// A writer never waits for anyone.
//
// So when an Exchange returns, the component it replaced holds no
// references in the slot's banks, nor in any announcement, but those that
// readers inside the slot at that moment have taken over, and each of them
// gives those up before its operation returns.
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
// How many references a bank holds: a writer puts in as many as the bank's
// readers took since the last pass, up to `aheadMost`; a reader that finds
// it empty puts in none the first time, then one, and twice as many each
// time it runs dry again, up to `bankMost`. A slot replaced every
// microsecond leaves few of them unused, and a writer that finds a bank
// empty only reads it.
//
// The cells sit in blocks, each cell on a cache line of its own, because each
// is written by the readers whose hint it is. The first block is in the slot,
// and its cells keep the banks; when a reader finds every cell of every block
// busy, it links a new block behind the last (one compare-and-swap; a reader
// that loses the race frees its own and uses the winner's). So any number of
// readers make progress without waiting for one another or for a writer.
// A reader counts itself in before it announces in a cell behind the slot's
// own, and out once it has left it, and a writer that finds the count zero
// after its exchange skips those cells: a crowd that once linked blocks
// costs later writers nothing once it has gone. (A reader that counts itself
// in after the writer read zero reads the writer's pointer on its second
// read, so it needs no payment.) The slot's memory is its own cells plus the
// most blocks that readers ever needed at once, freed with the slot.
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
  /// cell `paid`: a spare one the caller holds, if it says so, else one it
  /// takes first; true if the reader took it, false if it retracted first,
  /// and then the reference taken is given back. The caller holds a
  /// reference to `old` throughout.
  template <typename Cell, typename Comp>
  static bool Pay(Cell& cell, Comp* old, const void* paid, bool spare) {
    if (!spare) {
      old->AddRef();
    }
    const void* announced = old;
    if (cell.compare_exchange_strong(announced, paid)) {
      return true;
    }
    if (!spare) {
      old->Release();
    }
    return false;
  }

  /// Takes every reference a bank holds, its state moved from `seen` to
  /// `emptied`, if it is still `seen`; else sets `seen` to what it is. One
  /// compare-and-swap, so that no reader takes a reference from the bank
  /// while it is emptied.
  template <typename State, typename Value>
  static bool Close(State& state, Value& seen, Value emptied) {
    return state.compare_exchange_strong(seen, emptied);
  }

  /// Marks a bank `busy` before its component changes, if its state is still
  /// `seen`: a reader that read the old component then fails to take a
  /// reference by the state it read before, and no one else changes the bank
  /// until it is no longer busy.
  template <typename State, typename Value>
  static bool MarkBusy(State& state, Value& seen, Value busy) {
    return state.compare_exchange_strong(seen, busy);
  }

  /// Whether the slot still holds `comp`, read after references to it were
  /// put in a bank: if it does not, a writer may have emptied the banks
  /// before those came in, and whoever put them there takes them out again.
  /// Sequentially consistent, as the writer's exchange and its reads of the
  /// banks are: one of the two sees the other.
  template <typename Current, typename Comp>
  static bool StillHeld(Current& current, Comp* comp) {
    return current.load() == comp;
  }

  /// Counts a reader in before it announces in a cell behind the slot's own,
  /// and out once that cell is empty again. Sequentially consistent: a writer
  /// that finds the count zero after its exchange skips those cells, and the
  /// reader then reads the writer's pointer on its second read.
  template <typename Count>
  static void EnterOverflow(Count& inside) {
    ++inside;
  }
  template <typename Count>
  static void LeaveOverflow(Count& inside) {
    --inside;
  }
  /// Whether a writer must look at the cells behind the slot's own.
  template <typename Count>
  static bool OverflowOccupied(Count& inside) {
    return inside.load() != 0;
  }

  /// The type of the numbers that only size what is taken ahead: atomic, as
  /// readers and writers read and write them at once, without order, since
  /// any value of theirs is safe.
  template <template <typename> class Atomic, typename T>
  using Sizing = Atomic<T>;

  /// The line each cell has to itself, so that a reader's writes to its cell
  /// take no other reader's line away: 64 bytes, the line of every x86-64
  /// and of most ARM cores, as ContendedCount's.
  static constexpr std::size_t lineSize = 64;
  /// The most references a reader puts in its bank at once.
  static constexpr std::uint32_t bankMost = 32;
  /// The most references a writer puts in one bank for the component it
  /// stores: what the bank's readers took from it since the last writer's
  /// pass, up to this.
  static constexpr std::uint32_t aheadMost = 64;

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
  static_assert(Steps::bankMost > 0, "a reader puts at least one reference in a bank");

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
    // Each Exchange empties the banks of what it replaces, and with no reader
    // inside, a bank holds references to nothing else.
    while (I* const comp = Exchange(nullptr)) {
      comp->Release();
    }
  }

  /// A new reference to the current component, or null.
  I* Load() {
    const std::size_t index = Home();
    Bank& bank = Cell(index).bank;
    for (;;) {
      // The bank first: if it holds a reference to what the slot then holds,
      // that component lives from this read to the swap below.
      State seen = bank.state.load();
      I* const banked = bank.comp.load();
      I* const current = current_.load();
      if (current == nullptr) {
        return nullptr;
      }
      const std::uint32_t held = Bank::Count(seen);  // none while busy
      if (banked != current || held == 0) {
        return LoadProtected(index, current);
      }
      if (bank.state.compare_exchange_strong(seen, Bank::Changed(seen, held - 1))) {
        return current;
      }
      if (Bank::Count(seen) + 1 == held) {
        Steps::Settle(index + 1);  // another reader took from the bank: move on next time
      }
    }
  }

  /// Calls `use(I&)` on the current component and returns true, or returns
  /// false if the slot is empty. The component lives until `use` returns.
  template <typename Use>
  bool Visit(Use&& use) {
    const std::size_t index = Home();
    HomeCell& home = Cell(index);
    // Announced in its home cell if it is free; else, as when a crowd is
    // inside, with a reference borrowed from its bank, if the bank holds one
    // to what the slot then holds.
    while (home.value.load(std::memory_order_relaxed) != nullptr) {
      State seen = home.bank.state.load();
      I* const banked = home.bank.comp.load();
      I* const current = current_.load();
      const std::uint32_t held = Bank::Count(seen);
      if (current == nullptr || banked != current || held == 0) {
        break;
      }
      if (home.bank.state.compare_exchange_strong(seen, Bank::Changed(seen, held - 1))) {
        const Borrowed borrowed{*this, home.bank, current};
        std::forward<Use>(use)(*current);
        return true;
      }
    }
    return VisitProtected(index, current_.load(), std::forward<Use>(use));
  }

  /// Takes over the reference `desired` stands for and returns the slot's
  /// reference to what it held, or null; every reader protecting that has
  /// been paid, and every bank of it emptied.
  I* Exchange(I* desired) {
    const std::uint32_t ahead = TakeAhead(desired);
    I* const old = current_.exchange(desired);
    Retire(old, desired, ahead);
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
      const std::uint32_t ahead = TakeAhead(desired);
      I* seen = expected;
      if (current_.compare_exchange_strong(seen, desired)) {
        Retire(seen, desired, ahead);
        if (seen != nullptr) {
          seen->Release();  // never the last: the caller holds `expected`
        }
        return true;
      }
      GiveBack({desired, ahead});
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
  using State = std::uint64_t;
  using Size = typename Steps::template Sizing<Atomic, std::uint32_t>;

  /// References to one component, `comp`, taken in advance: as many as its
  /// state counts, which Loads take one at a time. Its state is a count in
  /// its low bits, a busy bit, and above them the number of its changes:
  /// every change of the bank changes the state, and that number only ever
  /// goes up, so a compare-and-swap from a state read before succeeds only
  /// if nothing in the bank changed since that read, even if it was emptied
  /// and filled again for a new component at the same address. (2^55 changes
  /// of one bank would take years.) Its component changes only while it is
  /// busy, and only the one that marked it busy changes it.
  struct Bank {
    static constexpr State countMost = 0xFF;
    static constexpr State busy = countMost + 1;
    static constexpr State change = busy << 1U;

    Atomic<State> state{0};
    Atomic<I*> comp{nullptr};
    /// What readers may need: the references put in since the last writer's
    /// pass, and how many the last reader that filled it put in. Read and
    /// written without order: they only size what is taken ahead.
    Size putIn{0};
    Size lastFill{0};

    static std::uint32_t Count(State state) {
      return static_cast<std::uint32_t>(state & countMost);
    }
    /// The state after `state` that counts `count` references.
    static State Changed(State state, std::uint32_t count) {
      return ((state | (change - 1)) + 1) | count;
    }
    static State Busy(State state) { return Changed(state, 0) | busy; }

    /// Takes every reference the bank holds, if they are to `of`, and
    /// returns how many; 0 if it holds none to `of`, or is busy, whose
    /// marker then gives back what it held.
    std::uint32_t Close(const I* of) {
      State seen = state.load();
      for (;;) {
        if (Count(seen) == 0 || comp.load() != of) {
          return 0;
        }
        if (Steps::Close(state, seen, Changed(seen, 0))) {
          return Count(seen);
        }
      }
    }
  };

  /// Some references to one component, to give up.
  struct Withdrawn {
    I* comp = nullptr;
    std::uint32_t count = 0;
  };

  /// What a deposit in a bank left: the references to another component it
  /// took out to make room, and how many of its own it did not put in.
  struct Deposited {
    Withdrawn replaced;
    std::uint32_t left = 0;
  };

  struct alignas(Steps::lineSize) OverflowCell {
    CellValue value{nullptr};
  };
  /// One of the slot's own cells: an announcement, and the bank of the
  /// readers whose hint it is, on one line, which those readers write.
  struct alignas(Steps::lineSize) HomeCell {
    CellValue value{nullptr};
    Bank bank;
  };

  /// A block that readers linked behind the slot's own cells: its cells, and
  /// the link to the next, which readers set and writers follow.
  struct Block {
    std::array<OverflowCell, CellsPerBlock> cells{};
    Atomic<Block*> next{nullptr};
  };

  /// What the writers keep, on a line that only they and readers in the
  /// cells behind the slot's own write: how many references the next writer
  /// takes ahead for each bank, and how many readers are in those cells.
  struct alignas(Steps::lineSize) Writers {
    struct Planned {
      Size count{0};
    };
    std::array<Planned, CellsPerBlock> ahead{};
    Atomic<std::uint32_t> overflowInside{0};
  };

  /// A cell a reader claimed, and whether it is behind the slot's own.
  struct Claimed {
    CellValue* cell;
    bool overflow;
  };

  /// A reader's hold on a cell while it uses the component: on leaving it
  /// retracts the announcement if the cell was not paid, and gives up the
  /// payment if it was, so that `use` may throw.
  class Protection {
   public:
    Protection(SlotProtocol& slot, const Claimed& claimed, I* comp, bool paid)
        : slot_(&slot), claimed_(claimed), comp_(comp), paid_(paid) {}
    Protection(const Protection&) = delete;
    Protection& operator=(const Protection&) = delete;
    ~Protection() {
      if (paid_ || !slot_->Retract(claimed_, comp_)) {
        comp_->Release();
      }
    }

   private:
    SlotProtocol* slot_;
    Claimed claimed_;
    I* comp_;
    bool paid_;
  };

  /// A reference a Visit took from a bank while it uses the component: on
  /// leaving it goes back to the bank if the bank still holds that
  /// component, and is given up if not.
  class Borrowed {
   public:
    Borrowed(SlotProtocol& slot, Bank& bank, I* comp) : slot_(&slot), bank_(&bank), comp_(comp) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() { slot_->Return(*bank_, comp_); }

   private:
    SlotProtocol* slot_;
    Bank* bank_;
    I* comp_;
  };

  /// The index of this thread's home cell.
  static std::size_t Home() { return Steps::FirstCell() & (CellsPerBlock - 1); }
  HomeCell& Cell(std::size_t index) {
    return cells_[index];  // NOLINT(*-constant-array-index): callers mask into range
  }

  /// A Load whose bank held no reference to `seen`, which it read from the
  /// slot: protects the current component by an announcement, takes its own
  /// reference to it, and more for its home bank, which it fills once it
  /// has retracted.
  I* LoadProtected(std::size_t index, I* seen) {
    Bank& bank = Cell(index).bank;
    while (seen != nullptr) {
      const Claimed claimed = Claim(index, seen, true);
      I* const again = Steps::ReadAgain(current_, seen);
      if (again == seen) {
        const std::uint32_t more = FillSize(bank, seen);
        for (std::uint32_t i = 0; i <= more; ++i) {  // and one for the caller
          seen->AddRef();
        }
        if (!Retract(claimed, seen)) {
          // Paid: `seen` is no longer the slot's, so its bank gets nothing.
          GiveBack({seen, more + 1});  // never the last: the reader holds its own
          return seen;
        }
        Fill(bank, seen, more);
        return seen;
      }
      if (!Retract(claimed, seen)) {
        return seen;  // paid: a reference to what the slot held at the first read
      }
      seen = again;
    }
    return nullptr;
  }

  /// A Visit whose bank held no reference to `seen`: protects it by an
  /// announcement in one of the slot's own cells. When every one of them is
  /// busy it borrows a reference through the bank instead, filled by an
  /// announcement behind them, so that a crowd inside the slot sends later
  /// readers to their bank and not down the cells.
  template <typename Use>
  bool VisitProtected(std::size_t index, I* seen, Use&& use) {
    while (seen != nullptr) {
      const Claimed claimed = Claim(index, seen, false);
      if (claimed.cell == nullptr) {
        I* const held = LoadProtected(index, seen);
        if (held == nullptr) {
          return false;
        }
        const Borrowed borrowed{*this, Cell(index).bank, held};
        std::forward<Use>(use)(*held);
        return true;
      }
      I* const again = Steps::ReadAgain(current_, seen);
      // Paid: `seen` was replaced, and this reader owns a reference to it.
      const bool paid = again != seen && !Retract(claimed, seen);
      if (again == seen || paid) {
        const Protection protection{*this, claimed, seen, paid};
        std::forward<Use>(use)(*seen);
        return true;
      }
      seen = again;
    }
    return false;
  }

  /// How many references a reader puts in `bank` for `comp` besides its own:
  /// none the first time since a writer filled it, or since it held another
  /// component, then one, and twice as many each time its readers took all
  /// of them, up to `bankMost`.
  static std::uint32_t FillSize(Bank& bank, const I* comp) {
    if (bank.comp.load() != comp) {
      return 0;
    }
    return std::min(bank.lastFill.load(std::memory_order_relaxed), Steps::bankMost);
  }

  /// Puts the `more` references to `comp` that the caller took besides its
  /// own in `bank`, and gives up those that do not fit, and what the bank
  /// held of another component.
  void Fill(Bank& bank, I* comp, std::uint32_t more) {
    if (current_.load() != comp) {
      GiveBack({comp, more});  // replaced already: never the last, the caller holds its own
      return;
    }
    if (more == 0) {
      // Bound to `comp` with none, so that the next fill is one.
      bank.lastFill.store(1, std::memory_order_relaxed);
      if (bank.comp.load() != comp) {
        GiveBack(Deposit(bank, comp, 0, true).replaced);
      }
      return;
    }
    const Deposited deposited = Deposit(bank, comp, more, true);
    Withdrawn back{comp, deposited.left};
    if (deposited.left < more) {
      const std::uint32_t in = more - deposited.left;
      bank.lastFill.store(2 * in, std::memory_order_relaxed);
      bank.putIn.store(bank.putIn.load(std::memory_order_relaxed) + in, std::memory_order_relaxed);
      if (!Steps::StillHeld(current_, comp)) {
        back.count += bank.Close(comp);
      }
    }
    GiveBack(back);  // never the last: the caller holds its own
    GiveBack(deposited.replaced);
  }

  /// Gives the reference to `comp` a Visit borrowed back to `bank`, or up if
  /// the bank holds another component now.
  void Return(Bank& bank, I* comp) {
    if (Deposit(bank, comp, 1, false).left != 0) {
      comp->Release();
    } else if (!Steps::StillHeld(current_, comp)) {
      GiveBack({comp, bank.Close(comp)});
    }
  }

  /// Puts `count` references to `comp`, which the caller holds, in `bank`:
  /// beside those it holds if it holds `comp`, else, where `rebind` allows,
  /// in place of those it holds of another component, which it takes out.
  /// The caller puts references only to what the slot held when it took
  /// them, and reads the slot again after: if it no longer holds `comp`, the
  /// caller takes them out again.
  static Deposited Deposit(Bank& bank, I* comp, std::uint32_t count, bool rebind) {
    State seen = bank.state.load();
    for (;;) {
      if ((seen & Bank::busy) != 0) {
        return {{}, count};  // another is filling it: this one's references stay its own
      }
      I* const bound = bank.comp.load();
      if (bound == comp) {
        const std::uint32_t held = Bank::Count(seen);
        const std::uint32_t in =
            std::min(count, static_cast<std::uint32_t>(Bank::countMost) - held);
        if (in == 0) {
          return {{}, count};
        }
        if (bank.state.compare_exchange_strong(seen, Bank::Changed(seen, held + in))) {
          return {{}, count - in};
        }
      } else if (!rebind) {
        return {{}, count};
      } else if (const State busy = Bank::Busy(seen); Steps::MarkBusy(bank.state, seen, busy)) {
        const std::uint32_t in = std::min(count, static_cast<std::uint32_t>(Bank::countMost));
        bank.comp.store(comp, std::memory_order_release);
        bank.state.store(Bank::Changed(busy, in));
        return {{bound, Bank::Count(seen)}, count - in};
      }
    }
  }

  static void GiveBack(const Withdrawn& withdrawn) {
    for (std::uint32_t i = 0; i < withdrawn.count; ++i) {
      withdrawn.comp->Release();
    }
  }

  /// Claims a free cell for `comp`, from this thread's hint on, and behind
  /// the slot's own cells where `behind` allows, linking a new block when
  /// every cell is busy; a null cell if every one of the slot's own is busy
  /// and `behind` does not allow.
  Claimed Claim(std::size_t first, I* comp, bool behind) {
    // The first cell alone here, small enough to be inlined into every
    // reader: it is free unless a crowd is inside, and the walk over the
    // others and the blocks behind them, with its handler, is a call.
    if (CellValue* const cell = TryClaim(Cell(first).value, comp)) {
      return {cell, false};
    }
    return ClaimFurther(first, comp, behind);
  }

  /// Claim's walk from the cell after `first` on.
  Claimed ClaimFurther(std::size_t first, I* comp, bool behind) {
    for (std::size_t probe = 1; probe < CellsPerBlock; ++probe) {
      const std::size_t index = (first + probe) & (CellsPerBlock - 1);
      if (CellValue* const cell = TryClaim(Cell(index).value, comp)) {
        Steps::Settle(index);
        return {cell, false};
      }
    }
    if (!behind) {
      return {nullptr, false};
    }
    Steps::EnterOverflow(writers_.overflowInside);
    try {
      for (Atomic<Block*>* link = &overflow_;;) {
        Block& block = Linked(*link);
        for (std::size_t probe = 0; probe < CellsPerBlock; ++probe) {
          const std::size_t index = (first + probe) & (CellsPerBlock - 1);
          // NOLINTNEXTLINE(*-constant-array-index): masked into range
          if (CellValue* const cell = TryClaim(block.cells[index].value, comp)) {
            return {cell, true};
          }
        }
        link = &block.next;
      }
    } catch (...) {
      Steps::LeaveOverflow(writers_.overflowInside);
      throw;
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

  /// Retracts the announcement of `comp` in a claimed cell; false if a
  /// writer paid it, in which case the reader owns that reference. The cell
  /// is empty again either way.
  bool Retract(const Claimed& claimed, I* comp) {
    // A cell behind the slot's own is a call, so that the common retraction
    // stays small enough to be inlined into every reader.
    return claimed.overflow ? RetractBehind(*claimed.cell, comp) : RetractCell(*claimed.cell, comp);
  }

  static bool RetractCell(CellValue& cell, I* comp) {
    const void* announced = comp;
    if (cell.compare_exchange_strong(announced, nullptr)) {
      return true;
    }
    cell.store(nullptr);
    return false;
  }

  bool RetractBehind(CellValue& cell, I* comp) {
    const bool retracted = RetractCell(cell, comp);
    Steps::LeaveOverflow(writers_.overflowInside);
    return retracted;
  }

  /// The references to `desired` that a writer takes before it stores it,
  /// one for each that it will put in the banks, while no reader uses it
  /// yet.
  std::uint32_t TakeAhead(I* desired) {
    if (desired == nullptr) {
      return 0;
    }
    std::uint32_t ahead = 0;
    for (typename Writers::Planned& planned : writers_.ahead) {
      ahead += planned.count.load(std::memory_order_relaxed);
    }
    for (std::uint32_t i = 0; i < ahead; ++i) {
      desired->AddRef();
    }
    return ahead;
  }

  /// After the exchange of `old` for `desired`: empties every bank of `old`,
  /// fills the banks with the `ahead` references to `desired` taken before,
  /// and pays every reader that announces `old`, with the references to it
  /// that the banks gave back where there are some. The caller holds a
  /// reference to `old` throughout, so none of its Releases here is its
  /// last; they come after the pass, when readers have moved on to `desired`.
  void Retire(I* old, I* desired, std::uint32_t ahead) {
    Pass pass{old, desired, ahead, {old, 0}, {}, false};
    for (std::size_t i = 0; i < CellsPerBlock; ++i) {
      HomeCell& cell = cells_[i];  // NOLINT(*-constant-array-index): in range
      Refill(pass, i);
      if (old != nullptr) {
        PayReader(cell, pass.spareOld);
      }
    }
    if (old != nullptr && Steps::OverflowOccupied(writers_.overflowInside)) {
      for (Block* block = overflow_.load(); block != nullptr; block = block->next.load()) {
        for (OverflowCell& cell : block->cells) {
          PayReader(cell, pass.spareOld);
        }
      }
    }
    if (pass.filled && !Steps::StillHeld(current_, desired)) {
      // Another writer replaced `desired` meanwhile, and may have passed
      // banks before these references came in.
      for (HomeCell& cell : cells_) {
        pass.spare += cell.bank.Close(desired);
      }
    }
    GiveBack({desired, pass.spare});
    GiveBack(pass.spareOld);
    for (const Withdrawn& withdrawn : pass.replaced) {
      GiveBack(withdrawn);
    }
  }

  /// A writer's pass over the banks: what it replaced and stores, the
  /// references to `desired` it still holds, those to `old` the banks gave
  /// back, those to other components it took out, and whether it put any in.
  struct Pass {
    I* old = nullptr;
    I* desired = nullptr;
    std::uint32_t spare = 0;
    Withdrawn spareOld;
    std::array<Withdrawn, CellsPerBlock> replaced{};
    bool filled = false;
  };

  /// Empties bank `i` of `pass.old` and puts in what the pass took ahead for
  /// it; plans what the next writer takes ahead for it: what its readers
  /// took from it since the last pass.
  void Refill(Pass& pass, std::size_t i) {
    Bank& bank = cells_[i].bank;  // NOLINT(*-constant-array-index): in range
    const std::uint32_t putIn = bank.putIn.load(std::memory_order_relaxed);
    const std::uint32_t left = Bank::Count(bank.state.load());
    const std::uint32_t taken = putIn > left ? std::min(putIn - left, Steps::aheadMost) : 0;
    std::uint32_t in = 0;
    if (const std::uint32_t want =
            std::min(writers_.ahead.at(i).count.load(std::memory_order_relaxed), pass.spare);
        want != 0) {
      const Deposited deposited = Deposit(bank, pass.desired, want, true);
      in = want - deposited.left;
      pass.spare -= in;
      pass.filled = pass.filled || in != 0;
      if (deposited.replaced.comp == pass.old) {
        pass.spareOld.count += deposited.replaced.count;
      } else {
        pass.replaced.at(i) = deposited.replaced;
      }
    }
    if (pass.old != nullptr && pass.old != pass.desired) {
      pass.spareOld.count += bank.Close(pass.old);
    }
    writers_.ahead.at(i).count.store(taken, std::memory_order_relaxed);
    bank.putIn.store(in, std::memory_order_relaxed);
    bank.lastFill.store(0, std::memory_order_relaxed);
  }

  /// Pays the reader in `cell` if it announces `spare.comp`, with one of the
  /// `spare` references if there is one.
  template <typename AnyCell>
  static void PayReader(AnyCell& cell, Withdrawn& spare) {
    if (cell.value.load() == static_cast<const void*>(spare.comp) &&
        Steps::Pay(cell.value, spare.comp, static_cast<const void*>(&cell), spare.count != 0) &&
        spare.count != 0) {
      --spare.count;
    }
  }

  /// The slot's one reference, and the first block readers linked, on a line
  /// of their own: readers only read it, while no writer replaces it.
  alignas(Steps::lineSize) Atomic<I*> current_{nullptr};
  Atomic<Block*> overflow_{nullptr};
  Writers writers_;
  std::array<HomeCell, CellsPerBlock> cells_{};
};

}  // namespace refcount::detail

#endif  // REFCOUNT_COMPONENT_SLOT_PROTOCOL_HPP
