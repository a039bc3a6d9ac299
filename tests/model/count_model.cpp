// The count's protocol, model-checked: Relacy runs the very functions of
// CountProtocol that the components run, with its own atomic type in place of
// std::atomic, through every interleaving of the threads below, and reports
// any interleaving in which an object is destroyed twice or not at all, its
// storage is freed twice, not at all or under a thread that still reads it,
// or a thread uses an object that it holds no reference to.
//
// A fault, which ends the process, is recorded here instead, so that the
// model also sees what other threads can do between a faulty increment and
// the end: a destructor's AddRef of its own object must leave every Lock
// failing, for as long as the end takes.
//
// Three deliberately weakened protocols keep the check honest: a Lock that
// increments first and undoes on zero, a Release that tests a second load of
// the count instead of the value its own decrement produced, and a last
// Release that leaves the count at zero instead of marking it dead. The model
// must find the interleaving that breaks each of them; a model that passed
// them would prove nothing.
//
//   count-model SCENARIO   runs one scenario; `count-model` alone lists them

#include <array>
#include <cstdint>
#include <ostream>

#include "ModelRunner.hpp"
#include "component/CountProtocol.hpp"

namespace {

/// Whether the protocol asked for no order, said before Relacy renames the
/// standard's orders.
constexpr bool isRelaxed(std::memory_order order) { return order == std::memory_order_relaxed; }
constexpr std::memory_order noOrder = std::memory_order_relaxed;

}  // namespace

// Last: Relacy redefines new, delete and the memory orders as macros.
#include <relacy/relacy.hpp>

namespace {

/// The model's object, in place of a weak-capable component and the storage
/// it shares with its counts. Every access is checked by Relacy for races,
/// and every count operation first reads `storage`, so that an operation on
/// freed counts, or one not ordered before the free, is reported too.
struct Model {
  rl::var<int> storage;  // 1 while allocated
  rl::var<int> state;    // 1 while the object is alive
  rl::atomic<int> destructions;
  rl::atomic<int> deallocations;

  void Construct() {
    storage(RL_INFO) = 1;
    state(RL_INFO) = 1;
    destructions(RL_INFO).store(0, rl::mo_relaxed);
    deallocations(RL_INFO).store(0, rl::mo_relaxed);
  }
  void Use() { RL_ASSERT(state(RL_INFO) == 1); }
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

/// std::atomic<std::int32_t>'s operators, as CountProtocol uses them, over
/// Relacy's atomic, each sequentially consistent as std::atomic's are. Each
/// first reads the storage the counts live in.
class ModelAtomic {
 public:
  void Bind(Model& model, std::int32_t value) {
    model_ = &model;
    value_(RL_INFO).store(value, rl::mo_seq_cst);
  }

  std::int32_t load() {
    Touch();
    return value_(RL_INFO).load(rl::mo_seq_cst);
  }
  template <typename Order>
  void store(std::int32_t value, Order order) {
    Touch();
    value_(RL_INFO).store(value, isRelaxed(order) ? rl::mo_relaxed : rl::mo_seq_cst);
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
  bool compare_exchange_weak(std::int32_t& expected, std::int32_t desired) {
    Touch();
    return value_(RL_INFO).compare_exchange_weak(expected, desired, rl::mo_seq_cst);
  }
  bool compare_exchange_strong(std::int32_t& expected, std::int32_t desired) {
    Touch();
    return value_(RL_INFO).compare_exchange_strong(expected, desired, rl::mo_seq_cst);
  }

 private:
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

/// A last Release that marks the count dead with a plain store: a faulty
/// increment on another thread between the decrement and the store makes it
/// 1, a Lock takes the object, and the store writes over its reference.
struct ReleaseThatMarksWithAStore : RealProtocol {
  template <typename Counts, typename Destroy, typename Deallocate>
  static void ReleaseStrongOfWeak(Counts& counts, Destroy destroy, Deallocate deallocate) {
    Release(counts.strong, [&] {
      counts.strong.store(dead, noOrder);
      destroy();
      ReleaseWeak(counts.weak, deallocate);
    });
  }
};

/// A constructor that starts the strong count at 1: while it unwinds, a Lock
/// takes an object that never was.
struct ConstructorThatStartsAlive : RealProtocol {
  static constexpr std::int32_t constructing = 0;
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
    model.Construct();
    strong.Bind(model, constructed ? 1 : Protocol::constructing + 1);
    weak.Bind(model, weakReferences + 1);  // 1 for all the strong ones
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
      model.Use();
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

/// A constructor that made weak handles to its own object and threw, against
/// a Lock of one of them on another thread: no Lock may get the object while
/// the constructor unwinds, and the storage goes back once.
template <typename Protocol>
struct ThrowingConstructorAgainstLock
    : rl::test_suite<ThrowingConstructorAgainstLock<Protocol>, 2> {
  WeakObject<Protocol> object;

  void before() { object.Create(1, false); }
  void thread(unsigned index) {
    if (index == 0) {
      object.model.Destroy();  // the members and bases it had, unwound
      Protocol::AbandonWeak(object, [this] { object.model.Deallocate(); });
    } else {
      object.LockAndUse();
      object.ReleaseWeak();
    }
  }
  void after() { object.model.ExpectDestroyedAndDeallocatedOnce(); }
};

/// The last two references of an object on a single count, as
/// AbstractRefCount keeps it, given up on two threads at once.
template <typename Protocol>
struct RacingLastReleases : rl::test_suite<RacingLastReleases<Protocol>, 2> {
  Model model;
  ModelAtomic count;

  void before() {
    model.Construct();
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

const std::array<Case, 13> cases{{
    {"LockAgainstTheLastRelease",
     holdsInEveryInterleaving<LockAgainstTheLastRelease<RealProtocol, 2>>, true},
    {"TwoLocksAgainstTheLastRelease",
     holdsInEveryInterleaving<LockAgainstTheLastRelease<RealProtocol, 3>>, true},
    {"LastWeakAgainstLastStrong", holdsInEveryInterleaving<LastWeakAgainstLastStrong<RealProtocol>>,
     true},
    {"WeakHandleMadeInTheDestructor",
     holdsInEveryInterleaving<WeakHandleMadeInTheDestructor<RealProtocol>>, true},
    {"RacingLastReleases", holdsInEveryInterleaving<RacingLastReleases<RealProtocol>>, true},
    {"FaultyAddRefInTheDestructorAgainstTwoLocks",
     holdsInEveryInterleaving<FaultyAddRefInTheDestructor<RealProtocol>>, true},
    {"ALastReleaseThatLeavesZeroIsRejected",
     holdsInEveryInterleaving<FaultyAddRefInTheDestructor<ReleaseThatLeavesZero>>, false},
    {"FaultyAddRefOnAnotherThreadAgainstALock",
     holdsInEveryInterleaving<FaultyAddRefOnAnotherThread<RealProtocol>>, true},
    {"ALastReleaseThatMarksWithAStoreIsRejected",
     holdsInEveryInterleaving<FaultyAddRefOnAnotherThread<ReleaseThatMarksWithAStore>>, false},
    {"ThrowingConstructorAgainstALock",
     holdsInEveryInterleaving<ThrowingConstructorAgainstLock<RealProtocol>>, true},
    {"AConstructorThatStartsAliveIsRejected",
     holdsInEveryInterleaving<ThrowingConstructorAgainstLock<ConstructorThatStartsAlive>>, false},
    {"ALockThatIncrementsFirstIsRejected",
     holdsInEveryInterleaving<LockAgainstTheLastRelease<LockThatIncrementsFirst, 3>>, false},
    {"AReleaseThatLoadsAgainIsRejected",
     holdsInEveryInterleaving<RacingLastReleases<ReleaseThatLoadsAgain>>, false},
}};

}  // namespace

int main(int argc, char* argv[]) {
  return RunModelCase(argc, argv, cases,
                      {"count-model", "SCENARIO", ": holds in every interleaving"});
}
