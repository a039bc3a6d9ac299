// The slot's protocol, model-checked: Relacy runs the very SlotProtocol that
// CompSlot runs, with its own atomic type in place of std::atomic, through
// the interleavings of the threads below (all of them where there are few
// enough, else all with a few preemptions: see holdsInEveryInterleaving), on
// model components counted by the very CountProtocol of the components. It
// reports any interleaving in which a component is used, or a reference taken
// or given up, after its last Release, or not ordered before the destruction;
// in which a component is destroyed twice or never (a payment lost or made
// twice); in which a component the slot no longer holds is still alive once
// every operation has returned (a bank of it left behind); and any block of
// cells that the slot leaks.
//
// Seven deliberately weakened protocols keep the check honest: a reader's
// announcement made with a weaker order than sequential consistency, a
// reader that takes the pointer it announced without reading the slot
// again, a writer that marks a cell paid before it has taken the reference
// it pays with, a bank emptied by a store instead of a compare-and-swap, a
// deposit in a bank that does not read the slot again after it, a bank whose
// component changes without marking it busy first, and readers behind the
// slot's own cells that the writers do not count. The model must find the
// interleaving that breaks each of them in every scenario where the fault
// can show; a model that passed them would prove nothing.
//
//   slot-model SCENARIO   runs one scenario; `slot-model` alone lists them

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

#include "ModelRunner.hpp"
#include "component/CountProtocol.hpp"
#include "component/SlotProtocol.hpp"

namespace {

// Named before Relacy, which redefines the standard's memory orders as
// macros of its own.
constexpr std::memory_order seqCst = std::memory_order_seq_cst;
/// What a read-modify-write "needs", to someone who forgets the reads after it.
constexpr std::memory_order weakerOrder = std::memory_order_acq_rel;

}  // namespace

// Last: Relacy redefines new, delete and the memory orders as macros.
#include <relacy/relacy.hpp>

namespace {

/// std::atomic<T>'s operations, as SlotProtocol and CountProtocol use them,
/// over Relacy's atomic, in the order asked for (std::memory_order and
/// rl::memory_order list the orders alike). Pointers are kept as integers,
/// which Relacy's history of events can print whatever they point to.
template <typename T>
class ModelAtomic {
  using Kept = std::conditional_t<std::is_pointer_v<T>, std::uintptr_t, T>;

 public:
  ModelAtomic() = default;
  // NOLINTNEXTLINE(*-explicit-*): initialised as std::atomic is
  ModelAtomic(T value) : value_(Keep(value)) {}

  T load(std::memory_order order = seqCst) { return Out(value_(RL_INFO).load(To(order))); }
  void store(T value, std::memory_order order = seqCst) {
    value_(RL_INFO).store(Keep(value), To(order));
  }
  T exchange(T value, std::memory_order order = seqCst) {
    return Out(value_(RL_INFO).exchange(Keep(value), To(order)));
  }
  bool compare_exchange_strong(T& expected, T desired, std::memory_order order = seqCst) {
    Kept kept = Keep(expected);
    const bool exchanged = value_(RL_INFO).compare_exchange_strong(kept, Keep(desired), To(order));
    expected = Out(kept);
    return exchanged;
  }
  bool compare_exchange_weak(T& expected, T desired, std::memory_order order = seqCst) {
    Kept kept = Keep(expected);
    const bool exchanged = value_(RL_INFO).compare_exchange_weak(kept, Keep(desired), To(order));
    expected = Out(kept);
    return exchanged;
  }
  T operator++() { return value_(RL_INFO).fetch_add(1, rl::mo_seq_cst) + 1; }
  T operator--() { return value_(RL_INFO).fetch_sub(1, rl::mo_seq_cst) - 1; }

 private:
  static rl::memory_order To(std::memory_order order) {
    return static_cast<rl::memory_order>(static_cast<int>(order));
  }
  static Kept Keep(T value) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<std::uintptr_t>(value);  // NOLINT(*-reinterpret-cast)
    } else {
      return value;
    }
  }
  static T Out(Kept value) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(value);  // NOLINT(*-reinterpret-cast, performance-no-int-to-ptr)
    } else {
      return value;
    }
  }

  rl::atomic<Kept> value_;
};

/// A component as the slot sees one: AddRef and Release by the count's own
/// protocol. Every operation first checks that the component is alive, with
/// a plain variable that Relacy watches for races, so that a use after the
/// last Release, or one not ordered before it, is reported.
class Comp {
 public:
  using Count = refcount::detail::CountProtocol<ModelAtomic<std::int32_t>>;

  /// A new life at this address, holding its creator's reference.
  void Create() {
    state_(RL_INFO) = 1;
    count_.store(1);
    lives_(RL_INFO) = lives_(RL_INFO) + 1;
  }
  void Use() { RL_ASSERT(state_(RL_INFO) == 1); }
  Comp* AddRef() {
    Use();
    Count::AddRef(count_);
    return this;
  }
  /// True if this was the last reference.
  bool Release() {
    Use();
    bool last = false;
    Count::Release(count_, [&] {
      state_(RL_INFO) = 0;
      destructions_(RL_INFO).fetch_add(1, rl::mo_relaxed);
      if (atDestruction_ != nullptr) {
        atDestruction_(context_);
      }
      last = true;
    });
    return last;
  }
  /// Something the destructor does, as a component's destructor may.
  void AtDestruction(void (*what)(void* context), void* context) {
    atDestruction_ = what;
    context_ = context;
  }

  /// Each life ended exactly once, none is still going.
  void ExpectEveryLifeEndedOnce() {
    RL_ASSERT(destructions_(RL_INFO).load(rl::mo_relaxed) == lives_(RL_INFO));
    RL_ASSERT(state_(RL_INFO) == 0);
  }

 private:
  rl::var<int> state_{0};
  rl::var<int> lives_{0};
  ModelAtomic<std::int32_t> count_{0};
  rl::atomic<int> destructions_{0};
  void (*atDestruction_)(void* context) = nullptr;
  void* context_ = nullptr;
};

/// A number that Relacy does not follow: what sizes the references taken
/// ahead decides nothing the model checks, and following its every value
/// would multiply the interleavings to explore for nothing.
template <typename T>
class Unwatched {
 public:
  // NOLINTNEXTLINE(*-explicit-*): initialised as std::atomic is
  Unwatched(T value) : value_(value) {}
  [[nodiscard]] T load(std::memory_order /*order*/ = seqCst) const { return value_; }
  void store(T value, std::memory_order /*order*/ = seqCst) { value_ = value; }

 private:
  T value_;
};

/// Each reader starts at the first cell, so that readers collide on cells
/// and banks as often as they can; cells of the model's size, because Relacy
/// follows only the ordinary operator new, not the aligned one; readers that
/// put at most two references in a bank, and writers one, so that a bank is
/// filled with none, one and two, by readers and by writers.
struct ModelSteps : refcount::detail::SlotSteps {
  template <template <typename> class, typename T>
  using Sizing = Unwatched<T>;
  static constexpr std::size_t lineSize = alignof(std::max_align_t);
  static constexpr std::uint32_t bankMost = 2;
  static constexpr std::uint32_t aheadMost = 1;
  static std::size_t FirstCell() { return 0; }
  static void Settle(std::size_t /*cell*/) {}
};

/// An announcement with an order that only acquires and releases: the
/// writer's scan may then miss it while the reader's second read misses the
/// writer's exchange.
struct WeakerAnnouncement : ModelSteps {
  template <typename Cell, typename C>
  static bool Announce(Cell& cell, C* comp) {
    const void* empty = nullptr;
    return cell.compare_exchange_strong(empty, static_cast<const void*>(comp), weakerOrder);
  }
};

/// A reader that trusts its announcement without reading the slot again: a
/// writer may have replaced and given up the component before it.
struct NoSecondRead : ModelSteps {
  template <typename Current, typename C>
  static C* ReadAgain(Current& /*current*/, C* announced) {
    return announced;
  }
};

/// A writer that marks the cell paid first and takes the reference after: a
/// reader that sees the mark may give the reference up before it exists.
struct PaymentBeforeItsReference : ModelSteps {
  template <typename Cell, typename C>
  static bool Pay(Cell& cell, C* old, const void* paid, bool spare) {
    const void* announced = old;
    if (!cell.compare_exchange_strong(announced, paid)) {
      return false;
    }
    if (!spare) {
      old->AddRef();
    }
    return true;
  }
};

/// A bank emptied by a store instead of a compare-and-swap: a reader may take
/// a reference from it at that moment, which is then given up twice.
struct BankClosedByAStore : ModelSteps {
  template <typename State, typename Value>
  static bool Close(State& state, Value& /*seen*/, Value emptied) {
    state.store(emptied);
    return true;
  }
};

/// A reader or a writer that puts references in a bank and never reads the
/// slot again: a writer may have emptied the banks of that component before
/// they came in, and it lives on in the slot.
struct DepositNotRechecked : ModelSteps {
  template <typename Current, typename C>
  static bool StillHeld(Current& /*current*/, C* /*comp*/) {
    return true;
  }
};

/// A bank whose component is changed without marking it busy first: a reader
/// that read its state before may take a reference beside the new component,
/// or two fillers change it at once.
struct BankChangedWithoutMarkingItBusy : ModelSteps {
  template <typename State, typename Value>
  static bool MarkBusy(State& /*state*/, Value& /*seen*/, Value /*busy*/) {
    return true;
  }
};

/// Readers behind the slot's own cells that a writer does not count: it
/// skips their cells, and the reader's component dies under it.
struct OverflowNotCounted : ModelSteps {
  template <typename Count>
  static void EnterOverflow(Count& /*inside*/) {}
  template <typename Count>
  static void LeaveOverflow(Count& /*inside*/) {}
};

template <typename Steps, std::size_t Cells>
using Slot = refcount::detail::SlotProtocol<Comp, ModelAtomic, Cells, Steps>;

/// A slot and three components. Afterwards the slot is emptied, and every
/// life of every component must have ended once.
template <typename Steps, std::size_t Cells>
struct Setting {
  Comp a;
  Comp b;
  Comp c;
  Slot<Steps, Cells> slot;
  int wins = 0;  // of the CompareExchanges, which run as fibers of one thread

  /// The slot holds a new `a`, unless it starts empty. The other components
  /// are made by the threads that store them.
  void Start(bool empty = false) {
    if (!empty) {
      Give(slot.Exchange(New(a)));
    }
  }
  /// A new life for `comp`, holding the caller's reference.
  static Comp* New(Comp& comp) {
    comp.Create();
    return &comp;
  }
  /// Gives up the reference `comp` stands for, if any.
  static void Give(Comp* comp) {
    if (comp != nullptr) {
      comp->Release();
    }
  }
  void Read() {
    Comp* const loaded = slot.Load();
    if (loaded != nullptr) {
      loaded->Use();
      loaded->Release();
    }
  }
  void Visit() {
    slot.Visit([](Comp& comp) { comp.Use(); });
  }
  /// A Visit inside a Visit, which finds its cell busy with the first.
  void VisitInsideAVisit() {
    slot.Visit([this](Comp& outer) {
      Visit();
      outer.Use();
    });
  }
  void Store(Comp* comp) { Give(slot.Exchange(comp)); }
  /// Once every operation has returned, only what the slot holds is alive;
  /// then the slot is emptied, and every life has ended once.
  void Finish() {
    Comp* const current = slot.Exchange(nullptr);
    for (Comp* comp : {&a, &b, &c}) {
      if (comp != current) {
        comp->ExpectEveryLifeEndedOnce();
      }
    }
    Give(current);
    a.ExpectEveryLifeEndedOnce();
    b.ExpectEveryLifeEndedOnce();
    c.ExpectEveryLifeEndedOnce();
  }
};

/// What each thread does, by index, and how the slot starts.
template <typename Steps, std::size_t Cells, typename Plot, std::size_t Threads>
struct Scenario : rl::test_suite<Scenario<Steps, Cells, Plot, Threads>, Threads> {
  Setting<Steps, Cells> setting;

  void before() {
    setting.Start(Plot::startsEmpty);
    Plot::Before(setting);
  }
  void thread(unsigned index) { Plot::Thread(setting, index); }
  void after() {
    Plot::After(setting);
    setting.Finish();
  }
};

/// A Load against a writer that replaces what it loads and gives it up.
struct LoadAgainstExchange {
  static constexpr bool startsEmpty = false;
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Read();
    } else {
      s.Store(S::New(s.b));
    }
  }
  template <typename S>
  static void Before(S& /*s*/) {}
  template <typename S>
  static void After(S& /*s*/) {}
};

/// A Visit against the same writer.
struct VisitAgainstExchange : LoadAgainstExchange {
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Visit();
    } else {
      s.Store(S::New(s.b));
    }
  }
};

/// A Load and a Visit, which collide on the first cell, against the writer.
struct TwoReaders : LoadAgainstExchange {
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Read();
    } else if (index == 1) {
      s.Visit();
    } else {
      s.Store(S::New(s.b));
    }
  }
};

/// The writer replaces `a` and stores it again, giving up `b` at once: a
/// reader may read `a` before and find it again after.
struct SameComponentStoredAgain : LoadAgainstExchange {
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Read();
    } else {
      Comp* const old = s.slot.Exchange(S::New(s.b));
      s.Store(old);
    }
  }
};

/// The writer replaces `a`, and if that gave up its last reference, makes a
/// new component at its address and stores it: a reader that read the old
/// pointer finds the same address holding another object.
struct NewComponentAtAReusedAddress : LoadAgainstExchange {
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Read();
    } else if (s.slot.Exchange(S::New(s.b))->Release()) {
      s.Store(S::New(s.a));
    }
  }
};

/// The slot starts empty; the writer fills it and empties it again.
struct EmptyAndFull {
  static constexpr bool startsEmpty = true;
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Read();
      s.Visit();
    } else {
      s.Store(S::New(s.a));
      s.Store(nullptr);
    }
  }
  template <typename S>
  static void Before(S& /*s*/) {}
  template <typename S>
  static void After(S& /*s*/) {}
};

/// Two writers each replace `a` if the slot still holds it, one with `b`, one
/// with `c`, while a reader loads: exactly one of them succeeds, and the other
/// learns what the winner stored.
struct TwoCompareExchanges {
  static constexpr bool startsEmpty = false;

  /// Each writer holds a reference to what it expects.
  template <typename S>
  static void Before(S& s) {
    s.a.AddRef();
    s.a.AddRef();
  }
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 2) {
      s.Read();
      return;
    }
    Comp& desired = *S::New(index == 0 ? s.b : s.c);
    Comp* expected = &s.a;
    Comp* const held = expected;
    if (s.slot.CompareExchange(expected, &desired)) {
      ++s.wins;
      held->Release();
      return;
    }
    RL_ASSERT(expected == &s.b || expected == &s.c);
    held->Release();
    expected->Release();
    desired.Release();
  }
  template <typename S>
  static void After(S& s) {
    RL_ASSERT(s.wins == 1);
  }
};

/// Two writers replace the component at once while a reader loads.
struct TwoWriters : LoadAgainstExchange {
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Read();
    } else {
      s.Store(S::New(index == 1 ? s.b : s.c));
    }
  }
};

/// Two readers and one cell: the second links a block of cells, which the
/// writer must scan too, and the slot must free.
struct MoreReadersThanCells : TwoReaders {};

/// The bank knows `a` and is empty, so that the reader fills it with a
/// reference while the writer replaces `a`: whichever finds the other, the
/// bank is given back.
struct BankRefilledWhileAWriterReplacesIt : LoadAgainstExchange {
  template <typename S>
  static void Before(S& s) {
    s.Read();
  }
};

/// The bank holds a reference to `a` that the reader takes while the writer
/// replaces `a` and gives its bank back.
struct StaleBankGivenBackByTheWriter : LoadAgainstExchange {
  template <typename S>
  static void Before(S& s) {
    s.Read();
    s.Read();
  }
};

/// Two writers replace `a` at once while a reader takes from its bank, or
/// fills it for whichever component it finds.
struct TwoWritersAndABank : TwoWriters {
  template <typename S>
  static void Before(S& s) {
    s.Read();
    s.Read();
  }
};

/// Two readers of one bank, one filling it while the other reads it.
struct TwoReadersShareABank : LoadAgainstExchange {
  template <typename S>
  static void Thread(S& s, unsigned /*index*/) {
    s.Read();
    s.Read();
  }
};

/// The component's destructor loads the slot that released it, and gives up
/// what it loaded, while another writer replaces that.
struct DestructorThatUsesTheSlot : LoadAgainstExchange {
  template <typename S>
  static void Thread(S& s, unsigned index) {
    s.Store(S::New(index == 0 ? s.c : s.b));
  }
  template <typename S>
  static void AtDestructionOfA(S& s) {
    s.Read();
  }
};

/// The bank holds a reference to `a` when the writer replaces it, so that the
/// reader, filling the bank for `b`, may close `a`'s and give up its last
/// reference as its Load ends: `a`'s destructor then loads from the slot and
/// stores into it inside that Load, or inside the writer's Store.
struct DestructorRunByAReaderThatGivesBackABank : StaleBankGivenBackByTheWriter {
  template <typename S>
  static void AtDestructionOfA(S& s) {
    s.Read();
    s.Store(S::New(s.c));
  }
};

/// The bank's readers took a reference from it since the last writer's
/// pass, so the next writer takes one ahead and puts it in the bank once it
/// has stored `c`, while the reader loads: from the bank the writer filled,
/// or under an announcement, filling it itself.
struct WriterFillsTheBank : LoadAgainstExchange {
  template <typename S>
  static void Before(S& s) {
    s.Read();  // binds the bank to `a`
    s.Read();  // puts a reference to `a` in it
    s.Read();  // takes it
    s.Store(S::New(s.b));
  }
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Read();
    } else {
      s.Store(S::New(s.c));
    }
  }
};

/// Two writers, each with a reference taken ahead for the bank, store at
/// once while the reader loads: the reference of the writer that lost may
/// come into the bank after the winner passed it.
struct TwoWritersFillTheBank : WriterFillsTheBank {
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.Read();
    } else {
      s.Store(S::New(index == 1 ? s.c : s.a));
    }
  }
};

/// A Visit whose cell another Visit holds borrows the bank's reference to
/// `a` while the writer replaces `a`, and gives it back to a bank that may
/// hold `b` by then, or none.
struct VisitBorrowsFromTheBank : LoadAgainstExchange {
  template <typename S>
  static void Before(S& s) {
    s.Read();
    s.Read();
  }
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 0) {
      s.VisitInsideAVisit();
    } else {
      s.Store(S::New(s.b));
    }
  }
};

/// Two Visits and one cell: the second borrows a reference through the bank,
/// announced behind the slot's own cell, while the writer replaces `a`.
struct TwoVisitsAndOneCell : LoadAgainstExchange {
  template <typename S>
  static void Thread(S& s, unsigned index) {
    if (index == 2) {
      s.Store(S::New(s.b));
    } else {
      s.Visit();
    }
  }
};

template <typename Steps, std::size_t Cells, typename Plot>
struct DestructorScenario : rl::test_suite<DestructorScenario<Steps, Cells, Plot>, 2> {
  using S = Setting<Steps, Cells>;
  S setting;

  void before() {
    setting.Start();
    Plot::Before(setting);
    setting.a.AtDestruction(
        [](void* context) { Plot::AtDestructionOfA(*static_cast<S*>(context)); }, &setting);
  }
  void thread(unsigned index) { Plot::Thread(setting, index); }
  void after() { setting.Finish(); }
};

/// Explores the interleavings of `Suite`; true if none breaks it. With
/// `preemptions` 0, every interleaving; else every one in which threads are
/// preempted, switched away from while they could go on, at most that many
/// times. Only the smallest scenario has few enough interleavings to explore
/// them all in seconds; the rest would take many minutes. A bound is enough
/// for what is checked here because each fault needs only a few preemptions
/// in the right places: every weakened protocol below breaks, in every
/// scenario where it can show, with one, two or at most three (a payment
/// made before its reference needs three in EmptyAndFull, where it shows only
/// on the writer's second Store, and in
/// DestructorRunByAReaderThatGivesBackABank). Each scenario's bound, in
/// `scenarios`, is the most preemptions it explores in some twenty seconds,
/// never fewer than three.
template <typename Suite, unsigned preemptions = 0>
bool holdsInEveryInterleaving(std::ostream& report) {
  rl::test_params params;
  if (preemptions == 0) {
    params.search_type = rl::sched_full;
  } else {
    params.search_type = rl::sched_bound;
    params.context_bound = preemptions;
  }
  params.output_stream = &report;
  params.progress_stream = &report;
  return rl::simulate<Suite>(params);
}

template <typename Plot, typename Steps, std::size_t Cells = 1, std::size_t Threads = 2,
          unsigned preemptions = 0>
bool holds(std::ostream& report) {
  return holdsInEveryInterleaving<Scenario<Steps, Cells, Plot, Threads>, preemptions>(report);
}

/// Every scenario on the protocol as it ships, then on each weakened one.
template <typename Steps>
constexpr std::array<bool (*)(std::ostream&), 19> scenarios{
    holds<LoadAgainstExchange, Steps, 1, 2, 9>,
    holds<VisitAgainstExchange, Steps>,
    holds<TwoReaders, Steps, 2, 3, 4>,
    holds<SameComponentStoredAgain, Steps, 1, 2, 7>,
    holds<NewComponentAtAReusedAddress, Steps, 1, 2, 7>,
    holds<EmptyAndFull, Steps, 1, 2, 10>,
    holds<TwoCompareExchanges, Steps, 2, 3, 3>,
    holds<TwoWriters, Steps, 2, 3, 4>,
    holds<MoreReadersThanCells, Steps, 1, 3, 3>,
    holdsInEveryInterleaving<DestructorScenario<Steps, 1, DestructorThatUsesTheSlot>, 7>,
    holds<BankRefilledWhileAWriterReplacesIt, Steps, 1, 2, 8>,
    holds<StaleBankGivenBackByTheWriter, Steps, 1, 2, 10>,
    holds<TwoWritersAndABank, Steps, 1, 3, 4>,
    holds<TwoReadersShareABank, Steps, 1, 2, 3>,
    holdsInEveryInterleaving<DestructorScenario<Steps, 1, DestructorRunByAReaderThatGivesBackABank>,
                             4>,
    holds<WriterFillsTheBank, Steps, 1, 2, 7>,
    holds<TwoWritersFillTheBank, Steps, 1, 3, 4>,
    holds<VisitBorrowsFromTheBank, Steps, 1, 2, 6>,
    holds<TwoVisitsAndOneCell, Steps, 1, 3, 4>,
};

constexpr std::array<const char*, 19> scenarioNames{
    "LoadAgainstExchange",
    "VisitAgainstExchange",
    "TwoReaders",
    "SameComponentStoredAgain",
    "NewComponentAtAReusedAddress",
    "EmptyAndFull",
    "TwoCompareExchanges",
    "TwoWriters",
    "MoreReadersThanCells",
    "DestructorThatUsesTheSlot",
    "BankRefilledWhileAWriterReplacesIt",
    "StaleBankGivenBackByTheWriter",
    "TwoWritersAndABank",
    "TwoReadersShareABank",
    "DestructorRunByAReaderThatGivesBackABank",
    "WriterFillsTheBank",
    "TwoWritersFillTheBank",
    "VisitBorrowsFromTheBank",
    "TwoVisitsAndOneCell",
};

struct Variant {
  const char* suffix;
  const std::array<bool (*)(std::ostream&), 19>& checks;
  bool mustHold;
  /// The scenarios in which the weakened protocol's fault cannot show.
  std::vector<const char*> blind;
};

// Where a weakened protocol's fault cannot show, and why, one reason a line.
const std::array<Variant, 8> variants{{
    {"", scenarios<ModelSteps>, true, {}},
    {".WeakerAnnouncementIsRejected",
     scenarios<WeakerAnnouncement>,
     false,
     {
         // The reader announces only what no writer replaces while it is inside:
         "StaleBankGivenBackByTheWriter",
         // No writer, so no exchange for an announcement to be missed by:
         "TwoReadersShareABank",
     }},
    {".NoSecondReadIsRejected",
     scenarios<NoSecondRead>,
     false,
     {
         // The reader announces only what no writer replaces while it is inside:
         "StaleBankGivenBackByTheWriter",
         // No writer, so the slot never changes after the first read:
         "TwoReadersShareABank",
     }},
    {".PaymentBeforeItsReferenceIsRejected",
     scenarios<PaymentBeforeItsReference>,
     false,
     {
         // Each writer holds what it expects until its pass is over, so a
         // payment given up early is never the last reference:
         "TwoCompareExchanges",
         // The reader announces only what no writer replaces while it is inside:
         "StaleBankGivenBackByTheWriter",
         // No writer, so no payment:
         "TwoReadersShareABank",
     }},
    {".BankClosedByAStoreIsRejected",
     scenarios<BankClosedByAStore>,
     false,
     {
         // A reader's first Load of a component puts no reference in its
         // bank, and no reader here loads one twice, so no bank a writer
         // empties holds one for a take to race:
         "LoadAgainstExchange",
         "TwoReaders",
         "SameComponentStoredAgain",
         "NewComponentAtAReusedAddress",
         "EmptyAndFull",
         "TwoCompareExchanges",
         "TwoWriters",
         "DestructorThatUsesTheSlot",
         // A Visit with an empty bank takes nothing from it:
         "VisitAgainstExchange",
         // No writer, and both readers load what the slot keeps, so no one
         // empties a bank while they run:
         "TwoReadersShareABank",
     }},
    {".DepositNotRecheckedIsRejected",
     scenarios<DepositNotRechecked>,
     false,
     {
         // No reference goes into a bank while a writer may replace what it
         // is to: a reader's first Load of a component puts none there, and
         // a lone writer's references are to what it stored:
         "LoadAgainstExchange",
         "TwoReaders",
         "SameComponentStoredAgain",
         "NewComponentAtAReusedAddress",
         "EmptyAndFull",
         "TwoCompareExchanges",
         "TwoWriters",
         "DestructorThatUsesTheSlot",
         "StaleBankGivenBackByTheWriter",
         "TwoWritersAndABank",
         "WriterFillsTheBank",
         // A Visit with an empty bank puts nothing in it:
         "VisitAgainstExchange",
         // No writer, so what goes into the bank stays the slot's:
         "TwoReadersShareABank",
     }},
    {".BankChangedWithoutMarkingItBusyIsRejected",
     scenarios<BankChangedWithoutMarkingItBusy>,
     false,
     {
         // The bank's component changes only while it holds no reference
         // and no one else changes it:
         "LoadAgainstExchange",
         "SameComponentStoredAgain",
         "NewComponentAtAReusedAddress",
         "EmptyAndFull",
         "TwoWriters",
         "DestructorThatUsesTheSlot",
         "BankRefilledWhileAWriterReplacesIt",
         // A Visit with an empty bank changes nothing in it:
         "VisitAgainstExchange",
     }},
    {".OverflowNotCountedIsRejected",
     scenarios<OverflowNotCounted>,
     false,
     {
         // No reader goes behind the slot's own cells: one reader, or a
         // cell for each:
         "LoadAgainstExchange",
         "VisitAgainstExchange",
         "TwoReaders",
         "SameComponentStoredAgain",
         "NewComponentAtAReusedAddress",
         "EmptyAndFull",
         "TwoCompareExchanges",
         "TwoWriters",
         "DestructorThatUsesTheSlot",
         "BankRefilledWhileAWriterReplacesIt",
         "StaleBankGivenBackByTheWriter",
         "TwoWritersAndABank",
         "WriterFillsTheBank",
         "TwoWritersFillTheBank",
         "VisitBorrowsFromTheBank",
         // No writer, so no one skips a cell:
         "TwoReadersShareABank",
     }},
}};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Variant& variant : variants) {
    for (std::size_t i = 0; i < scenarioNames.size(); ++i) {
      const auto blind = [&](const char* name) {
        return std::strcmp(name, scenarioNames.at(i)) == 0;
      };
      if (std::none_of(variant.blind.begin(), variant.blind.end(), blind)) {
        all.push_back({std::string(scenarioNames.at(i)) + variant.suffix, variant.checks.at(i),
                       variant.mustHold});
      }
    }
  }
  return all;
}

}  // namespace

int main(int argc, char* argv[]) {
  return RunModelCase(
      argc, argv, cases(),
      {"slot-model", "SCENARIO[.VARIANT]", ": holds in every interleaving explored"});
}
