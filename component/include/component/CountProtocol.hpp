// CountProtocol: the operations on a reference count, written once.
//
// AbstractRefCount, WeakRefCount and ContendedRefCount count their references
// with these functions, and WeakCompPtr locks and drops weak references with
// them. They are templates over the atomic type for one reason: so that the very code the
// components run can also run under a model checker, with the checker's atomic
// type in place of std::atomic, and be checked in every interleaving of
// threads (tests/model/). A copy of the protocol written for the checker
// would prove only the copy.
//
//   using Count = CountProtocol<std::atomic<std::int32_t>>;
//   std::atomic<std::int32_t> count{1};
//   Count::AddRef(count);                        // 2
//   Count::Release(count, [&] { delete comp; });  // 1: nothing is destroyed
//   Count::Release(count, [&] { delete comp; });  // 0: comp is deleted
//
// Every operation is sequentially consistent: the atomic type's operators and
// its load and compare-exchange without an order are. Release on the
// decrement and acquire at zero would be enough for the strong count; the
// stronger order is the one nobody has to argue about, and on x86 it costs
// nothing more, since every locked read-modify-write is a full barrier.

#ifndef REFCOUNT_COMPONENT_COUNT_PROTOCOL_HPP
#define REFCOUNT_COMPONENT_COUNT_PROTOCOL_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "component/Version.hpp"

/// The strong and the weak count's operations, over an atomic 32-bit integer
/// type `Atomic` with std::atomic's operators.
template <typename Atomic>
struct CountProtocol {
  /// Takes one more strong reference. Ends the process if the count would
  /// pass INT32_MAX or the object's last reference is gone.
  static void AddRef(Atomic& count) {
    // A legitimate AddRef is made by a holder of a reference, so the count it
    // makes is at least 2. One test of the count it made catches both faults:
    // 1 means the count was 0, so the object's last reference is gone (it is
    // being destroyed, or has been); INT32_MIN and just above mean it passed
    // INT32_MAX and wrapped. That needs the value the increment made (`lock
    // xadd` and a compare, where a test of the sign could branch on the flags
    // of a `lock add`), and it spares the last Release any store of its own:
    // the count it leaves, 0, is the mark of a dead object.
    const std::int32_t made = ++count;
    if (made <= 1) {
      FailAddRef(made);
    }
  }

  /// Gives up one strong reference. The Release that gives up the last one
  /// calls `destroy`.
  template <typename Destroy>
  static void Release(Atomic& count, Destroy destroy) {
    // The test uses the value this decrement produced, never a second load:
    // when the last references are given up on several threads at once,
    // exactly one decrement produces 0, so exactly one Release destroys. A
    // Release on a dead object takes the count below 0, from where only a
    // faulty AddRef, which ends the process, could bring it back: it cannot
    // destroy twice.
    if (--count == 0) {
      destroy();
    }
  }

  /// Takes one more strong reference if the object still has one, as a weak
  /// handle's Lock does; false once the last is gone. Ends the process if the
  /// count would pass INT32_MAX.
  static bool TryAddRef(Atomic& count) {
    // Never an increment first and an undo on zero: between the two, the count
    // says "alive" about an object that is being destroyed, and a second
    // locker that reads it would take a reference to it. A count that has
    // reached zero is never moved by a Lock.
    std::int32_t seen = count.load();
    do {
      if (seen <= 0) {
        return false;
      }
      if (seen == std::numeric_limits<std::int32_t>::max()) {
        FailAddRef(std::numeric_limits<std::int32_t>::min());  // the count it would wrap to
      }
    } while (!count.compare_exchange_weak(seen, seen + 1));
    return true;
  }

  /// Takes one more weak reference. Ends the process if the weak count would
  /// pass INT32_MAX, which would free the storage under its holders.
  static void AddWeak(Atomic& weak) {
    if (++weak < 0) {
      Fail("refcount: a weak reference would take the weak count past INT32_MAX\n");
    }
  }

  /// Gives up one weak reference. The last one calls `deallocate`: the
  /// storage of the counts is then no one's.
  template <typename Deallocate>
  static void ReleaseWeak(Atomic& weak, Deallocate deallocate) {
    if (--weak == 0) {
      deallocate();
    }
  }

  /// Gives up one strong reference of an object whose `counts` have a
  /// `strong` and a `weak` count, and whose strong references hold one weak
  /// reference together: at the last, destroys the object, then gives up that
  /// weak reference, which deallocates the storage if no weak handle holds it
  /// any more. So the destructor runs exactly at the last strong reference,
  /// and the counts outlive it for as long as a weak handle can read them.
  template <typename Counts, typename Destroy, typename Deallocate>
  static void ReleaseStrongOfWeak(Counts& counts, Destroy destroy, Deallocate deallocate) {
    Release(counts.strong, [&] {
      destroy();
      ReleaseWeak(counts.weak, deallocate);
    });
  }

  /// Reports the fault that made an increment fail, from the count it made,
  /// and ends the process. A wrapped count is far below zero; a count that was
  /// 0, or below it after Releases too many, is near it. Half of INT32_MIN
  /// tells the two apart even after a great many racing AddRefs or Releases.
  [[noreturn]] static void FailAddRef(std::int32_t made) noexcept {
    constexpr std::int32_t wrapped = std::numeric_limits<std::int32_t>::min() / 2;
    Fail(made > wrapped ? "refcount: AddRef on an object whose last reference is gone\n"
                        : "refcount: AddRef would take the reference count past INT32_MAX\n");
  }

  /// Reports a fault and ends the process. std::abort, not an exception: the
  /// caller holds a pointer it must not use, and nothing between here and a
  /// handler could make it safe.
  [[noreturn]] static void Fail(const char* message) noexcept {
    std::fputs(message, stderr);
    std::abort();
  }
};

#endif  // REFCOUNT_COMPONENT_COUNT_PROTOCOL_HPP
