// The count's protocol, model-checked: Relacy runs the very functions of
// CountProtocol that the components run, with its own atomic type in place of
// std::atomic and in the orders the protocol asks for, through every
// interleaving of the threads below, and reports any interleaving in which an
// object is destroyed twice or not at all, its storage is freed twice, not at
// all or under a thread that still reads it, a thread uses an object that it
// holds no reference to, or a Lock gets an object whose constructor has not
// returned.
//
// A fault, which ends the process, is recorded here instead, so that the
// model also sees what other threads can do between a faulty increment and
// the end: a destructor's AddRef of its own object must leave every Lock
// failing, for as long as the end takes.
//
// Deliberately weakened protocols keep the check honest, each the real one
// with one step changed: a Lock that increments first and undoes on zero; a
// Release that tests a second load of the count instead of the value its own
// decrement produced; a last Release that leaves the count at zero instead
// of marking it dead, and one that marks it with a plain store; a count that
// starts alive; an end of construction that stores 1 even where the
// constructor still holds a reference, one whose load has no order and one
// whose store has none; and a last Release that gives the storage back
// without the weak count's decrement even where a weak handle is left, and
// one that reads the weak count with no order first. The model must find
// the interleaving that breaks each of them; a model that passed them would
// prove nothing. Where a weakened protocol's fault can show only to a Lock,
// it must also hold where none races, or something else rejected it.
//
//   count-model SCENARIO   runs one scenario; `count-model` alone lists them

#include <array>
#include <cstdint>
#include <ostream>

#include "ModelRunner.hpp"
#include "component/CountProtocol.hpp"

namespace {

// Named before Relacy, which redefines the standard's memory orders as
// macros of its own.
constexpr std::memory_order noOrder = std::memory_order_relaxed;
constexpr std::memory_order acquireOrder = std::memory_order_acquire;
constexpr std::memory_order releaseOrder = std::memory_order_release;
constexpr std::memory_order seqCst = std::memory_order_seq_cst;

}  // namespace

// Last: Relacy redefines new, delete and the memory orders as macros.
#include <relacy/relacy.hpp>

namespace {

/// The model's object, in place of a weak-capable component and the storage
/// it shares with its counts. Every access is checked by Relacy for races,
/// and every count operation first reads `storage`, so that an operation on
/// freed counts, or one not ordered before the free, is reported too.
struct Model {
  rl::var<int> storage;      // 1 while allocated
  rl::var<int> state;        // 1 while the object is alive
  rl::var<int> constructed;  // 1 once its constructor has returned
  rl::atomic<int> destructions;
  rl::atomic<int> deallocations;

  /// Storage and an object in it, whose constructor has returned or, if
  /// `returned` is false, is still running.
  void Construct(bool returned) {
    storage(RL_INFO) = 1;
    state(RL_INFO) = 1;
    constructed(RL_INFO) = returned ? 1 : 0;
    destructions(RL_INFO).store(0, rl::mo_relaxed);
    deallocations(RL_INFO).store(0, rl::mo_relaxed);
  }
  /// The constructor's last write, as it returns.
  void Return() { constructed(RL_INFO) = 1; }
  void Use() { RL_ASSERT(state(RL_INFO) == 1); }
  /// A use through a reference that a Lock took: the object must be one,
  /// and its constructor's writes must happen before.
  void UseLocked() {
    Use();
    RL_ASSERT(constructed(RL_INFO) == 1);
  }
  void Destroy() {
    RL_ASSERT(state(RL_INFO) == 1);
    state(RL_INFO) = 0;
    destructions(RL_INFO).fetch_add(1, rl::mo_relaxed);
  }
  void Deallocate() {
    RL_ASSERT(storage(RL_INFO) == 1);
    RL_ASSERT(state(RL_INFO) == 0);
    storage(RL_INFO) = 0;
    deallocations(RL_INFO).fetch_add(1, rl::mo_relaxed);
  }
  void ExpectDestroyedAndDeallocatedOnce() {
    RL_ASSERT(destructions(RL_INFO).load(rl::mo_relaxed) == 1);
    RL_ASSERT(deallocations(RL_INFO).load(rl::mo_relaxed) == 1);
  }
};

/// std::atomic<std::int32_t>'s operations, as CountProtocol uses them, over
/// Relacy's atomic, in the order asked for (std::memory_order and
/// rl::memory_order list the orders alike); sequentially consistent where
/// none is named, as std::atomic's are. Each first reads the storage the
/// counts live in.
class ModelAtomic {
 public:
  void Bind(Model& model, std::int32_t value) {
    model_ = &model;
    value_(RL_INFO).store(value, rl::mo_seq_cst);
  }

  std::int32_t load(std::memory_order order = seqCst) {
    Touch();
    return value_(RL_INFO).load(To(order));
  }
  void store(std::int32_t value, std::memory_order order = seqCst) {
    Touch();
    value_(RL_INFO).store(value, To(order));
  }
  std::int32_t fetch_add(std::int32_t value) {
    Touch();
    return value_(RL_INFO).fetch_add(value, rl::mo_seq_cst);
  }
  std::int32_t exchange(std::int32_t value) {
    Touch();
    return value_(RL_INFO).exchange(value, rl::mo_seq_cst);
  }
  std::int32_t operator++() {
    Touch();
    return value_(RL_INFO).fetch_add(1, rl::mo_seq_cst) + 1;
  }
  std::int32_t operator--() {
    Touch();
    return value_(RL_INFO).fetch_sub(1, rl::mo_seq_cst) - 1;
  }
  bool compare_exchange_weak(std::int32_t& expected, std::int32_t desired,
                             std::memory_order success = seqCst,
                             std::memory_order failure = seqCst) {
    Touch();
    return value_(RL_INFO).compare_exchange_weak(expected, desired, To(success), To(failure));
  }
  bool compare_exchange_strong(std::int32_t& expected, std::int32_t desired,
                               std::memory_order success = seqCst,
                               std::memory_order failure = seqCst) {
    Touch();
    return value_(RL_INFO).compare_exchange_strong(expected, desired, To(success), To(failure));
  }

 private:
  static rl::memory_order To(std::memory_order order) {
    return static_cast<rl::memory_order>(static_cast<int>(order));
  }
  void Touch() { RL_ASSERT(model_->storage(RL_INFO) == 1); }

  rl::atomic<std::int32_t> value_;
  Model* model_ = nullptr;
};

/// Counts the faults the protocol reports, where a process would end.
struct RecordedFailure {
  static inline int failures = 0;  // NOLINT(*-avoid-non-const-global-variables): one run's record
  static void Fail(const char* /*message*/) { ++failures; }
};

using RealProtocol = refcount::detail::CountProtocol<ModelAtomic, RecordedFailure>;

/// A Lock that increments first and undoes on zero: between the two, a second
/// locker sees a count that says "alive" about a dying object.
struct LockThatIncrementsFirst : RealProtocol {
  static bool TryAddRef(ModelAtomic& count) {
    if (++count > 1) {
      return true;
    }
    --count;
    return false;
  }
};

/// A Release that tests a second load of the count: two racing last Releases
/// can both read 0.
struct ReleaseThatLoadsAgain : RealProtocol {
  template <typename Destroy>
  static void Release(ModelAtomic& count, Destroy destroy) {
    --count;
    if (count.load() == 0) {
      destroy();
    }
  }
};

/// A last Release that decrements, then marks the count dead with a plain
/// store: a faulty increment on another thread between the decrement and the
/// store makes it 1, a Lock takes the object, and the store writes over its
/// reference.
struct ReleaseThatMarksWithAStore : RealProtocol {
  template <typename Counts, typename Destroy, typename Deallocate>
  static void ReleaseStrongOfWeak(Counts& counts, Destroy destroy, Deallocate deallocate) {
    Release(counts.strong, [&] {
      counts.strong.store(dead, noOrder);
      destroy();
      ReleaseWeakOfTheStrong(counts.weak, deallocate);
    });
  }
};

/// A last Release that destroys without marking the count dead: a faulty
/// increment in the destructor takes it from 0 to 1, which Lock reads as
/// alive.
struct ReleaseThatLeavesZero : RealProtocol {
  template <typename Counts, typename Destroy, typename Deallocate>
  static void ReleaseStrongOfWeak(Counts& counts, Destroy destroy, Deallocate deallocate) {
    Release(counts.strong, [&] {
      destroy();
      ReleaseWeak(counts.weak, deallocate);
    });
  }
};

/// A constructor that starts the strong count at 1: while it unwinds, a Lock
/// takes an object that never was. The protocol's own functions read its
/// offset, not this one, so those that use it are written again with none:
/// the end of construction has nothing to take away, and a constructor that
/// threw leaves the count it started with.
struct ConstructorThatStartsAlive : RealProtocol {
  static constexpr std::int32_t constructing = 0;
  static void Constructed(ModelAtomic& /*count*/) {}
  template <typename Counts, typename Deallocate>
  static void AbandonWeak(Counts& counts, Deallocate deallocate) {
    Abandon(counts.strong, constructing + 1);
    ReleaseWeakOfTheStrong(counts.weak, deallocate);
  }
};

/// An end of construction that stores 1 whatever the count: it writes over
/// the references the constructor still holds, and their holder's Release
/// destroys the object under its creator.
struct ConstructionEndedByAStoreAlways : RealProtocol {
  static void Constructed(ModelAtomic& count) { count.store(1, releaseOrder); }
};

/// The real end of construction with the orders `load` and `store` of its
/// load and its store.
template <std::memory_order load, std::memory_order store>
struct ConstructionEndWithOrders : RealProtocol {
  static void Constructed(ModelAtomic& count) {
    if (count.load(load) == constructing + 1) {
      count.store(1, store);
      return;
    }
    count.fetch_add(-constructing);
  }
};

/// An end of construction whose load has no order: a thread that was handed
/// a reference by the constructor and gave it back still uses the object,
/// for all the destructor can tell.
using ConstructionEndThatLoadsWithNoOrder = ConstructionEndWithOrders<noOrder, releaseOrder>;

/// An end of construction whose store has no order: a Lock that reads its 1
/// takes an object whose constructor's writes it may not see.
using ConstructionEndThatStoresWithNoOrder = ConstructionEndWithOrders<acquireOrder, noOrder>;

/// A last Release that gives the storage back without the weak count's
/// decrement even where a weak handle is left, whose holder still reads the
/// counts and frees them again.
struct StorageGivenBackWithoutItsDecrement : RealProtocol {
  template <typename Counts, typename Destroy, typename Deallocate>
  static void ReleaseStrongOfWeak(Counts& counts, Destroy destroy, Deallocate deallocate) {
    ReleaseMarked(counts.strong, [&] {
      destroy();
      deallocate();
    });
  }
};

/// A last Release that reads the weak count with no order before it gives
/// the storage back without a decrement: the last weak handle's reads of the
/// counts race with the free.
struct WeakCountReadWithNoOrder : RealProtocol {
  template <typename Counts, typename Destroy, typename Deallocate>
  static void ReleaseStrongOfWeak(Counts& counts, Destroy destroy, Deallocate deallocate) {
    ReleaseMarked(counts.strong, [&] {
      destroy();
      if (counts.weak.load(noOrder) == 1) {
        deallocate();
      } else {
        ReleaseWeak(counts.weak, deallocate);
      }
    });
  }
};

/// The counts of one weak-capable object, and the protocol's operations on
/// them as the components make them.
template <typename Protocol>
struct WeakObject {
  Model model;
  ModelAtomic strong;
  ModelAtomic weak;
  /// Whether the destructor takes a reference to its own object, a fault.
  bool addRefInTheDestructor = false;

  /// One strong reference, and `weakReferences` weak ones; still under
  /// construction if `constructed` is false.
  void Create(std::int32_t weakReferences, bool constructed = true) {
    model.Construct(constructed);
    strong.Bind(model, constructed ? 1 : Protocol::constructing + 1);
    weak.Bind(model, weakReferences + 1);  // 1 for all the strong ones
  }
  /// What CreateComp does as the constructor returns.
  void Return() {
    model.Return();
    Protocol::Constructed(strong);
  }
  template <typename Destroy>
  void Release(Destroy destroy) {
    Protocol::ReleaseStrongOfWeak(*this, destroy, [this] { model.Deallocate(); });
  }
  /// The object's own destruction, whichever thread gives up its last
  /// reference.
  void Release() {
    Release([this] {
      model.Destroy();
      if (addRefInTheDestructor) {
        Protocol::AddRef(strong);
      }
    });
  }
  void ReleaseWeak() {
    Protocol::ReleaseWeak(weak, [this] { model.Deallocate(); });
  }
  /// What a weak handle's Lock and the handle it returns do.
  void LockAndUse() {
    if (Protocol::TryAddRef(strong)) {
      model.UseLocked();
      Release();
    }
  }
};

/// The last strong Release on thread 0 against Lock on every other thread,
/// each of which then drops its weak handle.
template <typename Protocol, std::size_t Threads>
struct LockAgainstTheLastRelease
    : rl::test_suite<LockAgainstTheLastRelease<Protocol, Threads>, Threads> {
  WeakObject<Protocol> object;

  void before() { object.Create(static_cast<std::int32_t>(Threads - 1)); }
  void thread(unsigned index) {
    if (index == 0) {
      object.Release();
    } else {
      object.LockAndUse();
      object.ReleaseWeak();
    }
  }
  void after() { object.model.ExpectDestroyedAndDeallocatedOnce(); }
};

/// The last two strong references of a weak-capable object given up on two
/// threads at once, against a Lock on a third: whichever reads 1, or makes 0,
/// destroys, once.
template <typename Protocol>
struct RacingLastReleasesAgainstALock
    : rl::test_suite<RacingLastReleasesAgainstALock<Protocol>, 3> {
  WeakObject<Protocol> object;

  void before() {
    object.Create(1);
    Protocol::AddRef(object.strong);
  }
  void thread(unsigned index) {
    if (index < 2) {
      object.model.Use();
      object.Release();
    } else {
      object.LockAndUse();
      object.ReleaseWeak();
    }
  }
  void after() { object.model.ExpectDestroyedAndDeallocatedOnce(); }
};

/// The last weak release against the last strong one.
template <typename Protocol>
struct LastWeakAgainstLastStrong : rl::test_suite<LastWeakAgainstLastStrong<Protocol>, 2> {
  WeakObject<Protocol> object;

  void before() { object.Create(1); }
  void thread(unsigned index) {
    if (index == 0) {
      object.Release();
    } else {
      object.ReleaseWeak();
    }
  }
  void after() { object.model.ExpectDestroyedAndDeallocatedOnce(); }
};

/// A destructor that makes a weak handle to its own object, locks it, and
/// drops it, while another thread locks and drops a weak handle of its own.
template <typename Protocol>
struct WeakHandleMadeInTheDestructor : rl::test_suite<WeakHandleMadeInTheDestructor<Protocol>, 2> {
  WeakObject<Protocol> object;

  void before() { object.Create(1); }
  void thread(unsigned index) {
    if (index == 0) {
      object.Release([this] {
        Protocol::AddWeak(object.weak);
        RL_ASSERT(!Protocol::TryAddRef(object.strong));
        object.ReleaseWeak();
        object.model.Destroy();
      });
    } else {
      object.LockAndUse();
      object.ReleaseWeak();
    }
  }
  void after() { object.model.ExpectDestroyedAndDeallocatedOnce(); }
};

/// The last Release on thread 0, whose destructor takes a reference to its
/// own object, against Lock on two other threads: from the moment the object
/// is destroyed, no Lock may succeed, though the faulty AddRef has moved the
/// count and the process has not ended yet.
template <typename Protocol>
struct FaultyAddRefInTheDestructor : rl::test_suite<FaultyAddRefInTheDestructor<Protocol>, 3> {
  WeakObject<Protocol> object;

  void before() {
    RecordedFailure::failures = 0;
    object.Create(2);
    object.addRefInTheDestructor = true;
  }
  void thread(unsigned index) {
    if (index == 0) {
      object.Release();
    } else {
      object.LockAndUse();
      object.ReleaseWeak();
    }
  }
  void after() { RL_ASSERT(RecordedFailure::failures == 1); }
};

/// The last Release on thread 0 against an AddRef by a thread that holds no
/// strong reference (a fault, which ends the process), and a Lock: the Lock
/// may get the object only while it is alive, and once the faulty AddRef
/// has revived it, nothing may destroy it under the Lock.
template <typename Protocol>
struct FaultyAddRefOnAnotherThread : rl::test_suite<FaultyAddRefOnAnotherThread<Protocol>, 3> {
  WeakObject<Protocol> object;

  void before() {
    RecordedFailure::failures = 0;
    object.Create(2);
  }
  void thread(unsigned index) {
    if (index == 0) {
      object.Release();
    } else if (index == 1) {
      Protocol::AddRef(object.strong);
      object.ReleaseWeak();
    } else {
      object.LockAndUse();
      object.ReleaseWeak();
    }
  }
};

/// A constructor that takes a reference to its own object and hands it to
/// thread 1 through a mailbox, against a Lock on thread 2 of a weak handle it
/// made: the reference counts, wherever it is given up, and the Lock gets the
/// object only once the constructor has returned. Whoever finds the
/// reference in the mailbox gives it up: thread 1, or the creator after the
/// constructor returned.
template <typename Protocol>
struct ReferenceTakenInTheConstructor
    : rl::test_suite<ReferenceTakenInTheConstructor<Protocol>, 3> {
  WeakObject<Protocol> object;
  rl::atomic<int> mailbox;  // 1 while it holds the reference

  void before() {
    object.Create(1, false);
    mailbox(RL_INFO).store(0, rl::mo_relaxed);
  }
  void thread(unsigned index) {
    if (index == 0) {
      Protocol::AddRef(object.strong);
      mailbox(RL_INFO).store(1, rl::mo_release);
      object.Return();
      object.model.Use();
      GiveUpTheHandedReference();
      object.Release();
    } else if (index == 1) {
      GiveUpTheHandedReference();
    } else {
      object.LockAndUse();
      object.ReleaseWeak();
    }
  }
  void after() { object.model.ExpectDestroyedAndDeallocatedOnce(); }

  void GiveUpTheHandedReference() {
    if (mailbox(RL_INFO).exchange(0, rl::mo_acq_rel) == 1) {
      object.model.Use();
      object.Release();
    }
  }
};

/// A thread that holds no strong reference, only a weak handle that the
/// constructor made, increments the count of the object under construction
/// (a fault), against a Lock: whether the increment counts or is lost, the
/// Lock gets the object only once its constructor has returned. The faulty
/// thread never gives that strong reference up; what it would do with it is
/// the fault's, not the count's.
template <typename Protocol>
struct FaultyAddRefDuringConstruction
    : rl::test_suite<FaultyAddRefDuringConstruction<Protocol>, 3> {
  WeakObject<Protocol> object;

  void before() { object.Create(2, false); }
  void thread(unsigned index) {
    if (index == 0) {
      object.Return();
      object.Release();
    } else if (index == 1) {
      Protocol::AddRef(object.strong);
      object.ReleaseWeak();
    } else {
      object.LockAndUse();
      object.ReleaseWeak();
    }
  }
};

/// What a constructor that throws did with references to its own object.
enum class Taken { none, givenBack, kept };

/// A constructor that made weak handles to its own object and threw, against
/// a Lock of one of them on another thread: no Lock may get the object while
/// the constructor unwinds, the storage goes back once, and a strong
/// reference that it kept is reported.
template <typename Protocol, Taken taken, bool locks = true>
struct ThrowingConstructorAgainstLock
    : rl::test_suite<ThrowingConstructorAgainstLock<Protocol, taken, locks>, 2> {
  WeakObject<Protocol> object;

  void before() {
    RecordedFailure::failures = 0;
    object.Create(1, false);
  }
  void thread(unsigned index) {
    if (index == 0) {
      if (taken != Taken::none) {
        Protocol::AddRef(object.strong);
      }
      if (taken == Taken::givenBack) {
        object.Release();
      }
      object.model.Destroy();  // the members and bases it had, unwound
      Protocol::AbandonWeak(object, [this] { object.model.Deallocate(); });
    } else {
      if (locks) {
        object.LockAndUse();
      }
      object.ReleaseWeak();
    }
  }
  void after() {
    object.model.ExpectDestroyedAndDeallocatedOnce();
    RL_ASSERT(RecordedFailure::failures == (taken == Taken::kept ? 1 : 0));
  }
};

/// The last two references of an object on a single count, as
/// AbstractRefCount keeps it, given up on two threads at once.
template <typename Protocol>
struct RacingLastReleases : rl::test_suite<RacingLastReleases<Protocol>, 2> {
  Model model;
  ModelAtomic count;

  void before() {
    model.Construct(true);
    count.Bind(model, 2);
  }
  void thread(unsigned /*index*/) {
    model.Use();
    Protocol::Release(count, [this] {
      model.Destroy();
      model.Deallocate();
    });
  }
  void after() { model.ExpectDestroyedAndDeallocatedOnce(); }
};

/// Explores every interleaving of `Scenario`; true if none breaks it.
template <typename Scenario>
bool holdsInEveryInterleaving(std::ostream& report) {
  rl::test_params params;
  params.search_type = rl::sched_full;
  params.output_stream = &report;
  params.progress_stream = &report;
  return rl::simulate<Scenario>(params);
}

template <typename Protocol>
using Thrown = ThrowingConstructorAgainstLock<Protocol, Taken::none>;
/// The same with a weak handle dropped and never locked, where a protocol
/// whose fault only a Lock can see must hold.
template <typename Protocol>
using ThrownWithoutALock = ThrowingConstructorAgainstLock<Protocol, Taken::none, false>;

const std::array<Case, 25> cases{{
    {"LockAgainstTheLastRelease",
     holdsInEveryInterleaving<LockAgainstTheLastRelease<RealProtocol, 2>>, true},
    {"TwoLocksAgainstTheLastRelease",
     holdsInEveryInterleaving<LockAgainstTheLastRelease<RealProtocol, 3>>, true},
    {"RacingLastReleasesAgainstALock",
     holdsInEveryInterleaving<RacingLastReleasesAgainstALock<RealProtocol>>, true},
    {"LastWeakAgainstLastStrong", holdsInEveryInterleaving<LastWeakAgainstLastStrong<RealProtocol>>,
     true},
    {"WeakHandleMadeInTheDestructor",
     holdsInEveryInterleaving<WeakHandleMadeInTheDestructor<RealProtocol>>, true},
    {"RacingLastReleases", holdsInEveryInterleaving<RacingLastReleases<RealProtocol>>, true},
    {"FaultyAddRefInTheDestructorAgainstTwoLocks",
     holdsInEveryInterleaving<FaultyAddRefInTheDestructor<RealProtocol>>, true},
    {"FaultyAddRefOnAnotherThreadAgainstALock",
     holdsInEveryInterleaving<FaultyAddRefOnAnotherThread<RealProtocol>>, true},
    {"ReferenceTakenInTheConstructorAgainstALock",
     holdsInEveryInterleaving<ReferenceTakenInTheConstructor<RealProtocol>>, true},
    {"FaultyAddRefDuringConstructionAgainstALock",
     holdsInEveryInterleaving<FaultyAddRefDuringConstruction<RealProtocol>>, true},
    {"ThrowingConstructorAgainstALock", holdsInEveryInterleaving<Thrown<RealProtocol>>, true},
    {"ThrowingConstructorThatGaveBackAReferenceAgainstALock",
     holdsInEveryInterleaving<ThrowingConstructorAgainstLock<RealProtocol, Taken::givenBack>>,
     true},
    {"ThrowingConstructorThatKeptAReferenceAgainstALock",
     holdsInEveryInterleaving<ThrowingConstructorAgainstLock<RealProtocol, Taken::kept>>, true},
    {"ALockThatIncrementsFirstIsRejected",
     holdsInEveryInterleaving<LockAgainstTheLastRelease<LockThatIncrementsFirst, 3>>, false},
    {"AReleaseThatLoadsAgainIsRejected",
     holdsInEveryInterleaving<RacingLastReleases<ReleaseThatLoadsAgain>>, false},
    {"ALastReleaseThatLeavesZeroIsRejected",
     holdsInEveryInterleaving<FaultyAddRefInTheDestructor<ReleaseThatLeavesZero>>, false},
    {"ALastReleaseThatMarksWithAStoreIsRejected",
     holdsInEveryInterleaving<FaultyAddRefOnAnotherThread<ReleaseThatMarksWithAStore>>, false},
    {"AConstructorThatStartsAliveIsRejected",
     holdsInEveryInterleaving<Thrown<ConstructorThatStartsAlive>>, false},
    {"AConstructorThatStartsAliveHoldsWhereNoLockRaces",
     holdsInEveryInterleaving<ThrownWithoutALock<ConstructorThatStartsAlive>>, true},
    {"AConstructorThatStartsAliveIsRejectedAgainstAFaultyAddRef",
     holdsInEveryInterleaving<FaultyAddRefDuringConstruction<ConstructorThatStartsAlive>>, false},
    {"AConstructionEndedByAStoreAlwaysIsRejected",
     holdsInEveryInterleaving<ReferenceTakenInTheConstructor<ConstructionEndedByAStoreAlways>>,
     false},
    {"AConstructionEndThatLoadsWithNoOrderIsRejected",
     holdsInEveryInterleaving<ReferenceTakenInTheConstructor<ConstructionEndThatLoadsWithNoOrder>>,
     false},
    {"AConstructionEndThatStoresWithNoOrderIsRejected",
     holdsInEveryInterleaving<ReferenceTakenInTheConstructor<ConstructionEndThatStoresWithNoOrder>>,
     false},
    {"AStorageGivenBackWithoutItsDecrementIsRejected",
     holdsInEveryInterleaving<LastWeakAgainstLastStrong<StorageGivenBackWithoutItsDecrement>>,
     false},
    {"AWeakCountReadWithNoOrderIsRejected",
     holdsInEveryInterleaving<LastWeakAgainstLastStrong<WeakCountReadWithNoOrder>>, false},
}};

}  // namespace

int main(int argc, char* argv[]) {
  return RunModelCase(argc, argv, cases,
                      {"count-model", "SCENARIO", ": holds in every interleaving"});
}
