// What a writer of the slot's cases swaps between, and the slot's peers from
// other libraries, each where CMake found it: an RCU-protected pointer to a
// counted component (liburcu, its memb flavour), and a pointer protected by
// hazard pointers (libcds). Both reclaim late: a component they replace goes
// after a grace period, or once a scan of the hazard pointers finds it free,
// not at its last Release as in a CompSlot.

#ifndef REFCOUNT_BENCH_SLOT_PEERS_HPP
#define REFCOUNT_BENCH_SLOT_PEERS_HPP

#include <benchmark/benchmark.h>

#include "Components.hpp"
#include "component/CompPtr.hpp"

#if defined(REFCOUNT_BENCH_LIBURCU)
#define RCU_MEMB
#include <urcu.h>
#include <urcu/compiler.h>
#endif

#if defined(REFCOUNT_BENCH_LIBCDS)
#include <cds/gc/hp.h>
#include <cds/init.h>
#include <cds/threading/model.h>
#include <atomic>
#endif

namespace bench {

/// Two components for a writer to swap between, each kept alive by the
/// shared object throughout, so that no case measures a destruction.
template <typename Handle>
struct Alternating {
  Handle first;
  Handle second;
  bool flip = false;  // the writer's alone

  const Handle& Next() {
    flip = !flip;
    return flip ? second : first;
  }
};

/// A new reference to what `handle` holds, as a raw pointer for a peer to keep.
inline SlotIComp* ReferenceTo(const CompPtr<SlotIComp>& handle) {
  SlotIComp* const comp = handle.Get();
  comp->AddRef();
  return comp;
}

#if defined(REFCOUNT_BENCH_LIBURCU)

/// An RCU-protected pointer that holds one reference to its component: a
/// reader takes its own under rcu_read_lock, the writer exchanges the
/// pointer and gives the old reference up after a grace period, waited for
/// (`synchronize_rcu`) or handed to liburcu's thread (`call_rcu`).
class UrcuSlot {
 public:
  /// liburcu reads only from threads registered with it.
  struct ThreadScope {
    ThreadScope() { rcu_register_thread(); }
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;
    ThreadScope(ThreadScope&&) = delete;
    ThreadScope& operator=(ThreadScope&&) = delete;
    ~ThreadScope() { rcu_unregister_thread(); }
  };

  explicit UrcuSlot(bool synchronous)
      : synchronous_(synchronous), current_(ReferenceTo(comps_.first)) {}
  UrcuSlot(const UrcuSlot&) = delete;
  UrcuSlot& operator=(const UrcuSlot&) = delete;
  UrcuSlot(UrcuSlot&&) = delete;
  UrcuSlot& operator=(UrcuSlot&&) = delete;
  ~UrcuSlot() {
    rcu_barrier();
    current_->Release();
  }

  /// Load with a reference.
  void Read() const {
    rcu_read_lock();
    SlotIComp* const comp = rcu_dereference(current_);
    comp->AddRef();
    rcu_read_unlock();
    benchmark::DoNotOptimize(comp);
    comp->Release();
  }

  void Write() {
    SlotIComp* const old = rcu_xchg_pointer(&current_, ReferenceTo(comps_.Next()));
    if (synchronous_) {
      synchronize_rcu();
      old->Release();
      return;
    }
    call_rcu(&(new Retired{{}, old})->head, [](rcu_head* head) {
      Retired* const retired = caa_container_of(head, Retired, head);
      retired->comp->Release();
      delete retired;
    });
  }

 protected:
  /// The component the pointer holds, which only an RCU reader may use.
  [[nodiscard]] SlotIComp* Current() const { return rcu_dereference(current_); }

 private:
  /// A reference given up after the next grace period.
  struct Retired {
    rcu_head head;
    SlotIComp* comp;
  };

  Alternating<CompPtr<SlotIComp>> comps_{MakeComp<SlotComp>(), MakeComp<SlotComp>()};
  bool synchronous_;
  SlotIComp* current_;
};

/// The same pointer borrowed: the component is used inside the read-side
/// critical section, and no reference is taken.
class UrcuBorrow : public UrcuSlot {
 public:
  UrcuBorrow() : UrcuSlot(false) {}

  void Read() const {
    rcu_read_lock();
    SlotIComp* const comp = Current();
    benchmark::DoNotOptimize(comp);
    rcu_read_unlock();
  }
};

#endif

#if defined(REFCOUNT_BENCH_LIBCDS)

/// A pointer that holds one reference to its component, protected by
/// libcds' hazard pointers: a reader takes its own under a guard, the writer
/// exchanges the pointer and retires the old reference, given up once a
/// scan of the hazard pointers, which libcds makes when enough are retired,
/// finds that no reader guards it.
class HazardPointerSlot {
 public:
  /// libcds' hazard pointers serve only threads attached to it.
  struct ThreadScope {
    ThreadScope() { cds::threading::Manager::attachThread(); }
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;
    ThreadScope(ThreadScope&&) = delete;
    ThreadScope& operator=(ThreadScope&&) = delete;
    // NOLINTNEXTLINE(bugprone-exception-escape): throws only for a thread never attached
    ~ThreadScope() { cds::threading::Manager::detachThread(); }
  };

  HazardPointerSlot() : current_(ReferenceTo(comps_.first)) {}
  HazardPointerSlot(const HazardPointerSlot&) = delete;
  HazardPointerSlot& operator=(const HazardPointerSlot&) = delete;
  HazardPointerSlot(HazardPointerSlot&&) = delete;
  HazardPointerSlot& operator=(HazardPointerSlot&&) = delete;
  ~HazardPointerSlot() { current_.load()->Release(); }

  /// Load with a reference.
  void Read() const {
    SlotIComp* comp = nullptr;
    {
      cds::gc::HP::Guard guard;
      comp = guard.protect(current_);
      comp->AddRef();
    }
    benchmark::DoNotOptimize(comp);
    comp->Release();
  }

  void Write() {
    SlotIComp* const old = current_.exchange(ReferenceTo(comps_.Next()));
    cds::gc::HP::retire(old, [](void* comp) { static_cast<SlotIComp*>(comp)->Release(); });
  }

 protected:
  /// The pointer, which only a guard may read.
  [[nodiscard]] std::atomic<SlotIComp*>& Pointer() const { return current_; }

 private:
  /// libcds' library and its hazard pointers, set up once before any thread
  /// attaches.
  struct Initialized {
    Initialized() { cds::Initialize(); }
    Initialized(const Initialized&) = delete;
    Initialized& operator=(const Initialized&) = delete;
    Initialized(Initialized&&) = delete;
    Initialized& operator=(Initialized&&) = delete;
    // NOLINTNEXTLINE(bugprone-exception-escape): throws only if deleting its own key fails
    ~Initialized() { cds::Terminate(); }
  };
  struct Library {
    Initialized initialized;
    cds::gc::HP hazardPointers;
  };
  static Library& TheLibrary() {
    static Library library;
    return library;
  }

  const Library& library_ = TheLibrary();
  Alternating<CompPtr<SlotIComp>> comps_{MakeComp<SlotComp>(), MakeComp<SlotComp>()};
  mutable std::atomic<SlotIComp*> current_;
};

/// The same pointer borrowed: the component is used under the guard, and no
/// reference is taken.
class HazardPointerBorrow : public HazardPointerSlot {
 public:
  void Read() const {
    cds::gc::HP::Guard guard;
    SlotIComp* const comp = guard.protect(Pointer());
    benchmark::DoNotOptimize(comp);
  }
};

#endif

}  // namespace bench

#endif  // REFCOUNT_BENCH_SLOT_PEERS_HPP
